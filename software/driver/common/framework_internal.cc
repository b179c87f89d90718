/*
 * Holds the periodic work behind the device timer and the device's life-cycle waits. Each timer
 * DPC runs TimerWork under an I/O reference and the stop lock. That work runs the driver's link
 * check, a queue run and the time-out pass. Every 5 s it also queues a work item that re-reads the
 * device key's "Debug" value at PASSIVE_LEVEL. WaitForSafeStop and WaitForSafeRemove block on the
 * events that the stop-lock and I/O counts set when they fall to zero.
 */
#include "driver/common/framework_internal.h"

#include "driver/common/names.h"

namespace driver {
namespace internal {
namespace {

constexpr LONGLONG kDbgChkPeriod = 50000000;  // 5 s in 100 ns units

void DbgChkWork(PDEVICE_OBJECT device, PVOID) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  // The flag is cleared before the read, so a timer tick during the read can queue the next check.
  InterlockedExchange(&ext->DbgChkQueued, 0);
  DbgChk(ext);
  IoDecrement(ext);  // the reference taken when the item was queued
}

void TimerWork(DEVICE_EXTENSION* ext) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  if (ext->Desc->Hw.LinkCheck != nullptr) ext->Desc->Hw.LinkCheck(ext);
  RunQueue(ext);
  CheckTimeouts(ext, now.QuadPart);
  if (now.QuadPart >= ext->NextDbgChk) {
    // Keeps a steady 5 s cadence while the timer is at most one period late, otherwise restarts
    // from now. For example, with NextDbgChk at 0 after creation, the next check is set to now
    // plus 5 s.
    ext->NextDbgChk = now.QuadPart <= ext->NextDbgChk + kDbgChkPeriod ? ext->NextDbgChk + kDbgChkPeriod
                                                                      : now.QuadPart + kDbgChkPeriod;
    // The item holds an I/O reference until it ran, and is not queued again while queued.
    if (InterlockedExchange(&ext->DbgChkQueued, 1) == 0) {
      if (IoIncrement(ext)) {
        IoQueueWorkItem(ext->DbgChkWorkItem, &DbgChkWork, DelayedWorkQueue, nullptr);
      } else {
        // The device is being removed, so the item is not queued and the flag is reset to allow no
        // further attempt to be blocked.
        InterlockedExchange(&ext->DbgChkQueued, 0);
      }
    }
  }
}

}  // namespace

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS PassDown(DEVICE_EXTENSION* ext, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(ext->LowerDeviceObject, irp);
  IoDecrement(ext);
  return status;
}

NTSTATUS PassDownWithSuccess(DEVICE_EXTENSION* ext, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PassDown(ext, irp);
}

void DbgChk(DEVICE_EXTENSION* ext) {
  ULONG value = 0;
  HANDLE key = nullptr;
  NTSTATUS status = IoOpenDeviceRegistryKey(ext->PhysicalDeviceObject, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "DbgChk", "IoOpenDeviceRegistryKey failed: status=0x%08x(%s)", status, NtStatusName(status));
  } else {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Debug");
    alignas(8) UCHAR buffer[272];
    ULONG length = 0;
    // A missing key or value leaves `value` at 0, which turns the debug flags off. Only the first
    // four data bytes are taken.
    if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &length))) {
      auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
      memcpy(&value, info->Data, sizeof(value));
    }
    ZwClose(key);
  }
  // Written only when it changes: DMA paths read the flags at the same time.
  if (value != ext->Debug) {
    FW_LINE(INF, ext, "DbgChk", "debug=%d", value);
    ext->Debug = value;
  }
}

void WaitForSafeStop(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "WaitForSafeStop", "+++");
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  // The event is cleared under Lock before the count is read. A release to zero after this point
  // therefore sets the event, and the wait cannot miss it.
  KeClearEvent(&ext->StopEvent);
  LONG count = ext->HwUseCount;
  KeReleaseSpinLock(&ext->Lock, old);
  if (count != 0) KeWaitForSingleObject(&ext->StopEvent, Executive, KernelMode, FALSE, nullptr);
  FW_DBG(ext, "WaitForSafeStop", "---");
}

void WaitForSafeRemove(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "WaitForSafeRemove", "+++");
  IoDecrement(ext);  // the reference held since creation
  KeWaitForSingleObject(&ext->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
  FW_DBG(ext, "WaitForSafeRemove", "---");
}

void DpcForTimer(KDPC*, PVOID context, PVOID, PVOID) {
  RunUnderStopLock(static_cast<DEVICE_EXTENSION*>(context), "DpcForTimer", &TimerWork);
}

}  // namespace internal
}  // namespace driver
