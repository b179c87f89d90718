// The framework both board drivers are built from: driver entry and dispatch table, device
// creation, the Plug and Play states, the outstanding-I/O count with its remove event, the stop
// lock that guards hardware access, the 20 ms timer, the periodic re-read of "Debug", control
// requests with register access and the DMA request queue, and power handling.
//
// Each driver describes itself by one `DriverDescription` (log prefix, interface, control
// codes, forbidden register ranges, queue depth, hardware entry points) and calls
// `FrameworkDriverEntry` from its DriverEntry. Routines log as "<prefix><Routine>".
//
// Threads and levels: Plug and Play, power and work items at PASSIVE_LEVEL; the timer DPC, the
// ISR's DPC, completion routines and possibly the control dispatch at up to DISPATCH_LEVEL.
// The device spin lock `Lock` guards the request queue, the stop lock's count and register
// transfers; the I/O count and the stopped flag change only by interlocked operations.
// Requests are always completed outside `Lock`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/common/debug_log.h"
#include "driver/common/ioctl_codes.h"
#include "platform/kernel/wdm.h"

namespace driver {

constexpr ULONG MAX_PCI_BARS = 6;

// Plug and Play states of a device.
enum PnpState : ULONG {
  kNotStarted = 0,
  kStarted = 1,
  kStopPending = 2,
  kStopped = 3,
  kRemovePending = 4,
  kRemoved = 5,
  kSurpriseRemoved = 6,
};

// One BAR slot, filled in resource-list order by the driver's hardware layer.
struct BarSlot {
  UCHAR IsPort;
  UCHAR Mapped;   // the address must be unmapped at clean-up
  PVOID Address;  // mapped virtual address, or the port number of an I/O-space port
  ULONG Length;
};

struct ForbiddenRange {
  ULONG Bar;
  ULONG Start;
  ULONG Length;
};

struct DEVICE_EXTENSION;

// The hardware entry points a driver fills; a null entry does nothing (returns success).
struct HardwareOps {
  NTSTATUS (*HwInit)(DEVICE_EXTENSION* ext, PIRP start_irp);
  void (*HwPostInit)(DEVICE_EXTENSION* ext);
  NTSTATUS (*HwStop)(DEVICE_EXTENSION* ext);
  void (*HwCleanup)(DEVICE_EXTENSION* ext);
  // The timer's link check (may set LinkError).
  void (*LinkCheck)(DEVICE_EXTENSION* ext);
  // A DMA control request (after the I/O and stop-lock references were taken): validates it,
  // sets its deadline, queues it with IrpMarkPending and runs the queue; returns its status.
  NTSTATUS (*CtrlDma)(DEVICE_EXTENSION* ext, PIRP irp);
  // Under Lock: advances a queued DMA request; true when it is finished (status and byte
  // count set).
  bool (*DmaCheckIrp)(DEVICE_EXTENSION* ext, PIRP irp);
  // Under Lock: releases what the request holds of the DMA engine (with a controller reset
  // when `reset`).
  void (*DmaCleanupIrp)(DEVICE_EXTENSION* ext, PIRP irp, bool reset);
  // From the timer, before the time-out pass.
  void (*DmaWatchdog)(DEVICE_EXTENSION* ext, LONGLONG now);
};

struct DriverDescription {
  const char* Prefix;  // "TvDaq", "TvDsp"
  GUID InterfaceGuid;
  IoctlTable Ioctls;
  ULONG IoctlRead;
  ULONG IoctlWrite;
  ULONG IoctlDmaRead;
  ULONG IoctlDmaWrite;
  const ForbiddenRange* Forbidden;
  size_t ForbiddenCount;
  int QueueExamined;       // queued requests a queue run examines (1 or 2)
  bool ZeroPerfFreqFails;  // AddDevice fails when the performance frequency is 0
  bool RegisterLineHasId;  // the register DBG line ends with ", id=%d"
  ULONG HardwareSize;      // bytes of the driver's own hardware state (ext->Hw)
  HardwareOps Hw;
};

// One per device object, zeroed at creation; the driver's hardware state follows it (Hw).
struct DEVICE_EXTENSION {
  // 1
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT DeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT LowerDeviceObject;
  // 2
  ULONG PrevPnpState;
  ULONG PnpState;
  // 3
  PIRP DevicePowerIrp;
  PIRP SystemPowerIrp;
  // 4
  DEVICE_POWER_STATE DevicePowerState;
  SYSTEM_POWER_STATE SystemPowerState;
  // 5
  PIO_WORKITEM PowerWorkItem;
  // 6
  volatile LONG IoCount;
  KEVENT RemoveEvent;
  // 7
  UNICODE_STRING LinkName;
  // 8
  DEVICE_CAPABILITIES Capabilities;
  // 9
  BUS_INTERFACE_STANDARD BusInterface;
  BOOLEAN HasBusInterface;
  // 10
  KTIMER Timer;
  KDPC TimerDpc;
  // 11: resources and the ISR's DPC; the rest of the hardware and DMA state is the driver's.
  BarSlot Mem[MAX_PCI_BARS];
  KDPC IsrDpc;
  PVOID Hw;
  // 12
  LONGLONG PerfFreq;
  // 13: sticky; set under Lock (and under the interrupt's lock too where the ISR reads it), so
  // the request path reads it under Lock (LinkLost).
  UCHAR LinkError;
  // 14
  KSPIN_LOCK Lock;
  // 15
  LONG HwUseCount;
  volatile LONG Stopped;
  KEVENT StopEvent;
  // 16
  LIST_ENTRY Queue;
  // 17
  PIO_WORKITEM DbgChkWorkItem;
  volatile LONG DbgChkQueued;  // set while the work item is queued
  // 18
  LONGLONG NextDbgChk;
  // 19
  ULONG Debug;
  const DriverDescription* Desc;
};

namespace internal {

// Any thread takes an I/O reference (IoIncrement counts itself in, then checks the state) while
// Plug and Play changes the state (the removal sets it, then counts its own reference out): both
// sides are sequentially consistent, so a reference either sees the removal or is waited for.
inline ULONG PnpStateOf(const DEVICE_EXTENSION* ext) { return __atomic_load_n(&ext->PnpState, __ATOMIC_SEQ_CST); }
inline void SetPnpState(DEVICE_EXTENSION* ext, ULONG state) {
  __atomic_store_n(&ext->PnpState, state, __ATOMIC_SEQ_CST);
}

}  // namespace internal

// Fills the dispatch table; writes the driver-entry line. Returns STATUS_SUCCESS.
NTSTATUS FrameworkDriverEntry(PDRIVER_OBJECT driver, const DriverDescription* desc, const char* build_date,
                              const char* build_time);

inline DEVICE_EXTENSION* ExtensionOf(PDEVICE_OBJECT device) {
  return static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
}

// Common routines.
bool IoIncrement(DEVICE_EXTENSION* ext);
void IoDecrement(DEVICE_EXTENSION* ext);
bool StopLockAcquire(DEVICE_EXTENSION* ext);
void StopLockRelease(DEVICE_EXTENSION* ext);
// Whether the board has left the bus (LinkError), read under Lock.
bool LinkLost(DEVICE_EXTENSION* ext);
// A deferred routine's work, under an I/O reference and the stop lock; skipped with a warning
// when the device is removed or stopping.
void RunUnderStopLock(DEVICE_EXTENSION* ext, const char* routine, void (*work)(DEVICE_EXTENSION* ext));
NTSTATUS PassDownAndWait(DEVICE_EXTENSION* ext, PIRP irp);

// The request queue (DMA requests).
void SetDeadline(PIRP irp, ULONG timeout_ms);
LONGLONG DeadlineOf(PIRP irp);
// Queues a request: STATUS_PENDING, or STATUS_CANCELLED (completed) when it was cancelled already.
NTSTATUS IrpMarkPending(DEVICE_EXTENSION* ext, PIRP irp);
void RunQueue(DEVICE_EXTENSION* ext);
void CheckTimeouts(DEVICE_EXTENSION* ext, LONGLONG now);
void CancelAllIrps(DEVICE_EXTENSION* ext);

// The driver-facing log lines of the framework's routines.
#define FW_LINE(level, ext, routine, ...) KD_LINE(level, (ext)->Desc->Prefix, routine, __VA_ARGS__)
#define FW_DBG(ext, routine, ...) KD_DBG((ext)->Debug, ::driver::kDebugTrace, (ext)->Desc->Prefix, routine, __VA_ARGS__)

}  // namespace driver
