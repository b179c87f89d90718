// What both board drivers' DMA engines do alike with a DMA request: its checks and queueing,
// its direction and caller buffer, the references a running transfer holds, and its timing.
#pragma once

#include "driver/common/framework.h"
#include "torvane/device/driver_tables.h"

namespace driver {

// How a driver checks a DMA request before it is queued.
struct DmaRequestCheck {
  ULONG Unit;             // the caller buffer is a whole number of these, at least one
  ULONG MaxSize;          // the largest caller buffer accepted
  const char* AddrLabel;  // what the request's Addr is called in the DBG line
  // Optional: records what the driver keeps in the request, before another thread can see it.
  void (*Prepare)(PIRP irp, const DmaRequest& request);
};

// A DMA control request: fails it with STATUS_INVALID_PARAMETER on a link error or a malformed
// request; otherwise sets its deadline, queues it and runs the queue. Returns its status.
NTSTATUS QueueDmaRequest(DEVICE_EXTENSION* ext, PIRP irp, const DmaRequestCheck& check);

inline const char* DmaDirection(bool write) { return write ? "PC->HW" : "HW->PC"; }

inline bool IsDmaWrite(DEVICE_EXTENSION* ext, PIRP irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode == ext->Desc->IoctlDmaWrite;
}

inline UCHAR* DmaCallerBuffer(PIRP irp) {
  return static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
}

// Under Lock: a started transfer holds an I/O reference and a stop-lock count, so the device
// neither stops nor goes away under the hardware; released when the transfer ends. A device that
// is being removed refuses the reference: false, nothing is held and the transfer must not start.
bool DmaHoldDevice(DEVICE_EXTENSION* ext);
void DmaReleaseDevice(DEVICE_EXTENSION* ext);
// Under Lock: ends a request whose transfer the device refused (STATUS_NO_SUCH_DEVICE); returns
// true, the request is finished.
bool DmaRefused(DEVICE_EXTENSION* ext, PIRP irp);

// Microseconds since `start_counter` (a performance counter value), at least 1 so a speed can be
// worked out from it; 1 when the counter's frequency is unknown.
LONGLONG DmaElapsedMicroseconds(DEVICE_EXTENSION* ext, LONGLONG start_counter);

}  // namespace driver
