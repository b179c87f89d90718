// Control requests: register access served at once, DMA requests through the queue with its
// cancel routine, deadlines and completion outside the lock.

#include "driver/common/framework_internal.h"
#include "driver/common/names.h"
#include "torvane/device/driver_tables.h"

namespace driver {
namespace {

// Driver context words of a queued request: [0] the deadline; [3] set once the request is
// finished and taken out of the queue's hands (never examined again).
constexpr int kDeadlineSlot = 0;
// IsFinished depends on IrpMarkPending clearing this slot before queueing; otherwise a leftover
// value could mark a fresh request finished.
constexpr int kFinishedSlot = 3;
static_assert(sizeof(PVOID) >= sizeof(LONGLONG), "a 64-bit deadline fits one pointer-sized slot");

bool IsFinished(PIRP irp) { return irp->Tail.Overlay.DriverContext[kFinishedSlot] != nullptr; }
void MarkFinished(PIRP irp) { irp->Tail.Overlay.DriverContext[kFinishedSlot] = reinterpret_cast<PVOID>(1); }

// Recovers the request from the list entry embedded in its Tail.Overlay, the field that links it
// into ext->Queue.
PIRP IrpOf(PLIST_ENTRY entry) { return CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry); }

bool IsDmaCode(DEVICE_EXTENSION* ext, PIRP irp) {
  ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  return code == ext->Desc->IoctlDmaRead || code == ext->Desc->IoctlDmaWrite;
}

// Runs outside Lock. Without `force`, each request keeps the status and byte count already set by
// DmaCheckIrp or CheckTimeouts; with it, every request gets `forced` and 0 bytes.
void CompleteList(PLIST_ENTRY list, NTSTATUS forced, bool force) {
  while (!IsListEmpty(list)) {
    PIRP irp = IrpOf(RemoveHeadList(list));
    if (force) {
      irp->IoStatus.Status = forced;
      irp->IoStatus.Information = 0;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

// Reached only after the I/O manager cleared the cancel routine, which is why the other paths skip
// a request whose IoSetCancelRoutine returns null. It releases the cancel spin lock before taking
// Lock, resets the request's DMA state, dequeues it and completes it outside Lock.
void CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  if (ext->Desc->Hw.DmaCleanupIrp != nullptr) ext->Desc->Hw.DmaCleanupIrp(ext, irp, true);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&ext->Lock, old);
  internal::CompleteRequest(irp, STATUS_CANCELLED, 0);
}

// Serves a register read or write at once and completes the request in every case. Each failed
// check completes it with STATUS_INVALID_PARAMETER, and success reports the byte count.
NTSTATUS CtrlRW(DEVICE_EXTENSION* ext, PIRP irp, bool write) {
  const char* routine = "CtrlRW";
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PVOID in = irp->AssociatedIrp.SystemBuffer;
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  // The direct methods deliver the register data in the second buffer, described by the MDL; its
  // byte count is the access size.
  PVOID data = irp->MdlAddress != nullptr ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority) : nullptr;
  ULONG size = irp->MdlAddress != nullptr ? MmGetMdlByteCount(irp->MdlAddress) : 0;
  auto fail = [&] { return internal::CompleteRequest(irp, STATUS_INVALID_PARAMETER, 0); };
  if (LinkLost(ext)) {
    FW_LINE(ERR, ext, routine, "PCI-E LinkError, operation aborted");
    return fail();
  }
  if (in == nullptr || in_length != sizeof(RegisterAccess)) {
    FW_LINE(ERR, ext, routine, "Invalid parameter(s): InBuffer=0x%p, InLength=%d", in, in_length);
    return fail();
  }
  if (data == nullptr || size == 0) {
    FW_LINE(ERR, ext, routine, "Invalid parameter(s): OutBuffer=0x%p, OutLength=%d", data, size);
    return fail();
  }
  RegisterAccess rw;
  memcpy(&rw, in, sizeof(rw));
  if (rw.Id >= MAX_PCI_BARS) {
    FW_LINE(ERR, ext, routine, "Invalid parameter: Id(%d) >= MAX_PCI_BARS(%d)", rw.Id, MAX_PCI_BARS);
    return fail();
  }
  const BarSlot& slot = ext->Mem[rw.Id];
  // Refuses unmapped slots, which include I/O-space ports and failed mappings.
  if (!slot.Mapped || slot.Address == nullptr) {
    FW_LINE(ERR, ext, routine, "Invalid MEM-ID: id=%d", rw.Id);
    return fail();
  }
  uint64_t end = uint64_t{rw.Addr} + size;  // no wrap-around
  for (size_t i = 0; i < ext->Desc->ForbiddenCount; ++i) {
    const ForbiddenRange& r = ext->Desc->Forbidden[i];
    // Refuses any overlap with a forbidden range in the same slot. For example, range Start 0x100,
    // Length 0x10 covers 0x100 to 0x10F; Addr 0xF8 with size 16 ends at 0x108, overlaps it, and is
    // denied.
    if (r.Bar == rw.Id && r.Start < end && uint64_t{rw.Addr} <= uint64_t{r.Start} + r.Length - 1) {
      FW_LINE(ERR, ext, routine, "Invalid parameter(s): access denied");
      return fail();
    }
  }
  if (rw.Mode >= 3) {
    FW_LINE(ERR, ext, routine, "Invalid parameter: rw.Mode=%d", rw.Mode);
    return fail();
  }
  // Mode 0, 1 and 2 give an element width of 1, 2 and 4 bytes. For example, Mode 2 with size 12
  // gives count 3.
  ULONG align = 1u << rw.Mode;
  if (size % align != 0) {
    FW_LINE(ERR, ext, routine, "Invalid parameter(s): rw.Size=%d, align=%d", size, align);
    return fail();
  }
  // For example, Addr 0xFFC with size 8 ends at 0x1004 and fails against a slot length of 0x1000.
  if (end > slot.Length) {
    FW_LINE(ERR, ext, routine, "Invalid parameter(s): rw.Addr=0x%08x, rw.Size=0x%08x(%d), Mem[%d].Length=%d", rw.Addr,
            size, size, rw.Id, slot.Length);
    return fail();
  }
  ULONG count = size / align;
  if (ext->Desc->RegisterLineHasId) {
    FW_DBG(ext, routine, "%s: Mode=%d, Addr=0x%08x, Size=0x%08x(%d), align=%d, count=%d, id=%d", write ? "WR" : "RD",
           rw.Mode, rw.Addr, size, size, align, count, rw.Id);
  } else {
    FW_DBG(ext, routine, "%s: Mode=%d, Addr=0x%08x, Size=0x%08x(%d), align=%d, count=%d", write ? "WR" : "RD", rw.Mode,
           rw.Addr, size, size, align, count);
  }
  auto* reg = static_cast<UCHAR*>(slot.Address) + rw.Addr;
  KIRQL old;
  // Register transfers run under Lock, so they never interleave with each other or with the
  // queue's DMA steps.
  KeAcquireSpinLock(&ext->Lock, &old);
  switch (rw.Mode) {
    case kRegisterMode8:
      if (write) {
        WRITE_REGISTER_BUFFER_UCHAR(reg, static_cast<UCHAR*>(data), count);
      } else {
        READ_REGISTER_BUFFER_UCHAR(reg, static_cast<UCHAR*>(data), count);
      }
      break;
    case kRegisterMode16:
      if (write) {
        WRITE_REGISTER_BUFFER_USHORT(reinterpret_cast<USHORT*>(reg), static_cast<USHORT*>(data), count);
      } else {
        READ_REGISTER_BUFFER_USHORT(reinterpret_cast<USHORT*>(reg), static_cast<USHORT*>(data), count);
      }
      break;
    default:
      if (write) {
        WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<ULONG*>(reg), static_cast<ULONG*>(data), count);
      } else {
        READ_REGISTER_BUFFER_ULONG(reinterpret_cast<ULONG*>(reg), static_cast<ULONG*>(data), count);
      }
      break;
  }
  KeReleaseSpinLock(&ext->Lock, old);
  return internal::CompleteRequest(irp, STATUS_SUCCESS, size);
}

}  // namespace

// System time counts in 100 ns units, so 500 ms adds 5,000,000 to now.
void SetDeadline(PIRP irp, ULONG timeout_ms) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  LONGLONG deadline = now.QuadPart + static_cast<LONGLONG>(timeout_ms) * 10000;
  irp->Tail.Overlay.DriverContext[kDeadlineSlot] = reinterpret_cast<PVOID>(static_cast<intptr_t>(deadline));
}

LONGLONG DeadlineOf(PIRP irp) {
  return static_cast<LONGLONG>(reinterpret_cast<intptr_t>(irp->Tail.Overlay.DriverContext[kDeadlineSlot]));
}

// Queues a DMA request under Lock and returns STATUS_PENDING, or completes it at once when the
// device is stopping or the request is already cancelled. If the request is not in D0, it then
// asks for D0 outside Lock.
NTSTATUS IrpMarkPending(DEVICE_EXTENSION* ext, PIRP irp) {
  FW_DBG(ext, "IrpMarkPending", "***");
  irp->Tail.Overlay.DriverContext[kFinishedSlot] = nullptr;
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  // A request that passed the stop-lock check just before a stop began would be queued after the
  // stop emptied the queue, and the stop would wait for it for ever.
  if (ext->Stopped != 0) {
    KeReleaseSpinLock(&ext->Lock, old);
    FW_LINE(WRN, ext, "IrpMarkPending", "Device is stopping, request refused");
    return internal::CompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
  }
  InsertTailList(&ext->Queue, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, &CancelRoutine);
  // A null result means the cancel routine is already running and will dequeue and complete the
  // request, so the request is left queued and reported pending.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->Lock, old);
    return internal::CompleteRequest(irp, STATUS_CANCELLED, 0);
  }
  IoMarkIrpPending(irp);
  KeReleaseSpinLock(&ext->Lock, old);
  if (ext->DevicePowerState != PowerDeviceD0) {
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    PoRequestPowerIrp(ext->PhysicalDeviceObject, IRP_MN_SET_POWER, state, nullptr, nullptr, nullptr);
  }
  return STATUS_PENDING;
}

// Advances at most QueueExamined requests from the head of the queue, and does nothing after a
// link error or while the device is stopped. Each request that DmaCheckIrp finishes is marked,
// then moved out under Lock and completed afterwards with the status DmaCheckIrp set.
void RunQueue(DEVICE_EXTENSION* ext) {
  LIST_ENTRY done;
  InitializeListHead(&done);
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  if (!ext->LinkError && ext->Stopped == 0) {
    PLIST_ENTRY entry = ext->Queue.Flink;
    for (int examined = 0; examined < ext->Desc->QueueExamined && entry != &ext->Queue; ++examined) {
      PIRP irp = IrpOf(entry);
      // The next entry is read before this one may be removed from the queue.
      entry = entry->Flink;
      // A finished request, or one being cancelled, starts nothing more.
      if (IsFinished(irp) || irp->Cancel || !IsDmaCode(ext, irp) || ext->Desc->Hw.DmaCheckIrp == nullptr) continue;
      if (!ext->Desc->Hw.DmaCheckIrp(ext, irp)) continue;
      // A request is marked finished even when its cancel routine already has it. It then stays
      // queued until that routine removes it, and no pass touches it again.
      MarkFinished(irp);
      if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
      }
    }
  }
  KeReleaseSpinLock(&ext->Lock, old);
  CompleteList(&done, STATUS_SUCCESS, false);
}

// Runs the driver's watchdog outside Lock, then walks the whole queue. It ends every unfinished
// request past its deadline with STATUS_IO_TIMEOUT, or every unfinished request with
// STATUS_DEVICE_REMOVED once the link is lost. Each such request is reset, dequeued and completed
// outside Lock.
void CheckTimeouts(DEVICE_EXTENSION* ext, LONGLONG now) {
  if (ext->Desc->Hw.DmaWatchdog != nullptr) ext->Desc->Hw.DmaWatchdog(ext, now);
  LIST_ENTRY done;
  InitializeListHead(&done);
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  for (PLIST_ENTRY entry = ext->Queue.Flink; entry != &ext->Queue;) {
    PIRP irp = IrpOf(entry);
    entry = entry->Flink;
    // A board gone from the bus serves nothing more: its requests end now, not at their deadline.
    const bool gone = ext->LinkError != 0;
    if (IsFinished(irp) || (DeadlineOf(irp) > now && !gone)) continue;
    FW_DBG(ext, "CheckTimeouts", "IRP(0x%p, %s) %s", irp,
           IoctlName(ext->Desc->Ioctls, IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode),
           gone ? "link lost" : "timeout");
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;  // its cancel routine has it
    if (IsDmaCode(ext, irp) && ext->Desc->Hw.DmaCleanupIrp != nullptr) ext->Desc->Hw.DmaCleanupIrp(ext, irp, true);
    MarkFinished(irp);
    irp->IoStatus.Status = gone ? STATUS_DEVICE_REMOVED : STATUS_IO_TIMEOUT;
    irp->IoStatus.Information = 0;
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
  }
  KeReleaseSpinLock(&ext->Lock, old);
  CompleteList(&done, STATUS_SUCCESS, false);
}

// Takes every queued request whose cancel routine it can still clear. It resets the DMA engine for
// each one and completes them all with STATUS_CANCELLED and 0 bytes; requests already held by
// their cancel routine are left to it.
void CancelAllIrps(DEVICE_EXTENSION* ext) {
  LIST_ENTRY done;
  InitializeListHead(&done);
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  for (PLIST_ENTRY entry = ext->Queue.Flink; entry != &ext->Queue;) {
    PIRP irp = IrpOf(entry);
    entry = entry->Flink;
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;
    if (ext->Desc->Hw.DmaCleanupIrp != nullptr) ext->Desc->Hw.DmaCleanupIrp(ext, irp, true);
    MarkFinished(irp);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
  }
  KeReleaseSpinLock(&ext->Lock, old);
  CompleteList(&done, STATUS_CANCELLED, true);
}

namespace internal {

// Every control request is handled under an I/O reference and the stop lock, and both are released
// once the handler returns. A DMA request left pending in the queue therefore holds neither.
// Unknown codes, and DMA codes when the driver has no CtrlDma, end with
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  if (!IoIncrement(ext)) {
    FW_LINE(WRN, ext, "Control", "Device has been removed");
    return CompleteRequest(irp, STATUS_NO_SUCH_DEVICE, 0);
  }
  if (!StopLockAcquire(ext)) {
    FW_LINE(WRN, ext, "Control", "Device resource unavailable");
    // The request is completed before the I/O reference is dropped, so removal cannot finish while
    // this request is still being handled.
    CompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
    IoDecrement(ext);
    return STATUS_INVALID_DEVICE_STATE;
  }
  ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  NTSTATUS status;
  if (code == ext->Desc->IoctlRead || code == ext->Desc->IoctlWrite) {
    status = CtrlRW(ext, irp, code == ext->Desc->IoctlWrite);
  } else if ((code == ext->Desc->IoctlDmaRead || code == ext->Desc->IoctlDmaWrite) &&
             ext->Desc->Hw.CtrlDma != nullptr) {
    status = ext->Desc->Hw.CtrlDma(ext, irp);
  } else {
    status = CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  StopLockRelease(ext);
  IoDecrement(ext);
  return status;
}

}  // namespace internal
}  // namespace driver
