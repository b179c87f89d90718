/*
 * Keeps the two counts that let Plug and Play wait out other threads. The I/O count sets
 * RemoveEvent when it falls to zero, and the stop lock's HwUseCount, changed under Lock, sets
 * StopEvent when it falls to zero. Callers take an I/O reference first and the stop lock second,
 * then release them in reverse order, as RunUnderStopLock does. PassDownAndWait hands a request to
 * the lower driver and gets it back for further work.
 */
#include "driver/common/framework.h"

namespace driver {
namespace {

NTSTATUS SetEventWhenPended(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

bool IoIncrement(DEVICE_EXTENSION* ext) {
  InterlockedIncrement(&ext->IoCount);
  if (internal::PnpStateOf(ext) == kRemoved) {
    // This undo may drop the last reference, and then it sets RemoveEvent for the waiting removal.
    IoDecrement(ext);
    return false;
  }
  return true;
}

void IoDecrement(DEVICE_EXTENSION* ext) {
  if (InterlockedDecrement(&ext->IoCount) == 0) KeSetEvent(&ext->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

bool StopLockAcquire(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  bool open = ext->Stopped == 0;
  if (open) ext->HwUseCount++;
  KeReleaseSpinLock(&ext->Lock, old);
  return open;
}

void StopLockRelease(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  // WaitForSafeStop waits on this event once the last holder leaves.
  if (--ext->HwUseCount == 0) KeSetEvent(&ext->StopEvent, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&ext->Lock, old);
}

bool LinkLost(DEVICE_EXTENSION* ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  const bool lost = ext->LinkError != 0;
  KeReleaseSpinLock(&ext->Lock, old);
  return lost;
}

void RunUnderStopLock(DEVICE_EXTENSION* ext, const char* routine, void (*work)(DEVICE_EXTENSION* ext)) {
  if (!IoIncrement(ext)) {
    FW_LINE(WRN, ext, routine, "Device has been removed");
    return;
  }
  if (!StopLockAcquire(ext)) {
    FW_LINE(WRN, ext, routine, "Device resource unavailable");
  } else {
    work(ext);
    StopLockRelease(ext);
  }
  IoDecrement(ext);
}

NTSTATUS PassDownAndWait(DEVICE_EXTENSION* ext, PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  // Returning STATUS_MORE_PROCESSING_REQUIRED stops completion, so the request comes back here and
  // the caller must complete it. The event is set only when the lower driver pended, because a
  // synchronous return needs no wait.
  IoSetCompletionRoutine(irp, &SetEventWhenPended, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(ext->LowerDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

}  // namespace driver
