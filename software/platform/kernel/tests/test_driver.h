// A small function driver for the kernel stand-in's tests: it starts on a board (mapping BAR 0
// and recording its resources), registers an interface, turns system power requests into
// device power requests, and serves a few control codes that exercise each transfer method,
// pending and cancellation, and the faults the I/O manager checks.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/wdm.h"

namespace kernel::testing {

// {6B3C1F30-2A44-4E39-9C56-0D1E2F3A4B5C}
inline const GUID kTestInterface = {0x6B3C1F30, 0x2A44, 0x4E39, {0x9C, 0x56, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C}};

constexpr ULONG kIoctlBuffered = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlOutDirect = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG kIoctlPend = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlReadRegister = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlCompleteTwice = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIoctlPendUnmarked = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS);

// What the driver saw; reset by DriverEntry.
struct DriverRecord {
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> raw;
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> translated;
  std::vector<std::string> power;  // "S<n>" and "D<n>" of the power IRPs that reached it
  bool last_control_had_mdl = false;
  bool cancel_ran_at_dispatch = false;
  volatile ULONG* bar0 = nullptr;  // mapped at start
  PDEVICE_OBJECT device = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
};

DriverRecord& Record();

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

// Completes the request parked by kIoctlPend; false when none is parked.
bool CompleteParked(NTSTATUS status, ULONG_PTR information);

}  // namespace kernel::testing
