#include <map>

#include "driver/common/framework_internal.h"
#include "driver/common/names.h"
#include "platform/base/lock.h"

namespace driver {
namespace internal {
namespace {

base::Lock g_descriptions_mu;
std::map<PDRIVER_OBJECT, const DriverDescription*> g_descriptions GUARDED_BY(g_descriptions_mu);

constexpr LONGLONG kDbgChkPeriod = 50000000;  // 5 s in 100 ns units

NTSTATUS CreateCleanupClose(PDEVICE_OBJECT device, PIRP irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  const char* routine = "Create";
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  if (major == IRP_MJ_CLEANUP) routine = "Cleanup";
  if (major == IRP_MJ_CLOSE) routine = "Close";
  FW_DBG(ext, routine, "***");
  return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS ReadWrite(PDEVICE_OBJECT, PIRP irp) { return CompleteRequest(irp, STATUS_NOT_IMPLEMENTED, 0); }

NTSTATUS SystemControl(PDEVICE_OBJECT device, PIRP irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  FW_DBG(ext, "SystemControl", "***");
  if (!IoIncrement(ext)) {
    FW_LINE(WRN, ext, "SystemControl", "Device has been removed");
    irp->IoStatus.Status = STATUS_DELETE_PENDING;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_DELETE_PENDING;
  }
  return PassDown(ext, irp);
}

void Unload(PDRIVER_OBJECT driver) {
  const DriverDescription* desc = DescriptionOf(driver);
  if (desc != nullptr) KD_LINE(INF, desc->Prefix, "Unload", "***");
  base::AutoLock lock(g_descriptions_mu);
  g_descriptions.erase(driver);
}

void DbgChkWork(PDEVICE_OBJECT device, PVOID) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  InterlockedExchange(&ext->DbgChkQueued, 0);
  DbgChk(ext);
  IoDecrement(ext);  // the reference taken when the item was queued
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  const DriverDescription* desc = DescriptionOf(driver);
  KD_LINE(INF, desc->Prefix, "AddDevice", "***");
  PDEVICE_OBJECT device = nullptr;
  ULONG size = static_cast<ULONG>(sizeof(DEVICE_EXTENSION) + desc->HardwareSize);
  NTSTATUS status = IoCreateDevice(driver, size, nullptr, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    KD_LINE(ERR, desc->Prefix, "AddDevice", "IoCreateDevice failed: status=0x%08x(%s)", status, NtStatusName(status));
    return status;
  }
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  RtlZeroMemory(ext, size);
  ext->DriverObject = driver;
  ext->DeviceObject = device;
  ext->PhysicalDeviceObject = pdo;
  ext->PnpState = ext->PrevPnpState = kNotStarted;
  ext->Desc = desc;
  ext->Hw = desc->HardwareSize > 0 ? reinterpret_cast<char*>(ext) + sizeof(DEVICE_EXTENSION) : nullptr;
  DbgChk(ext);

  LARGE_INTEGER frequency;
  KeQueryPerformanceCounter(&frequency);
  ext->PerfFreq = frequency.QuadPart;

  KeInitializeTimer(&ext->Timer);
  KeInitializeDpc(&ext->TimerDpc, &DpcForTimer, ext);
  ext->IoCount = 1;
  KeInitializeEvent(&ext->RemoveEvent, NotificationEvent, FALSE);
  KeInitializeSpinLock(&ext->Lock);
  KeInitializeEvent(&ext->StopEvent, NotificationEvent, FALSE);
  ext->Stopped = 1;
  InitializeListHead(&ext->Queue);

  auto fail = [&](NTSTATUS failure) {
    if (ext->LowerDeviceObject != nullptr) IoDetachDevice(ext->LowerDeviceObject);
    if (ext->PowerWorkItem != nullptr) IoFreeWorkItem(ext->PowerWorkItem);
    if (ext->DbgChkWorkItem != nullptr) IoFreeWorkItem(ext->DbgChkWorkItem);
    IoDeleteDevice(device);
    return failure;
  };
  if (ext->PerfFreq == 0 && desc->ZeroPerfFreqFails) {
    FW_LINE(ERR, ext, "AddDevice", "KeQueryPerformanceCounter(Freq) failed");
    return fail(STATUS_DEVICE_CONFIGURATION_ERROR);
  }
  ext->PowerWorkItem = IoAllocateWorkItem(device);
  if (ext->PowerWorkItem == nullptr) {
    FW_LINE(ERR, ext, "AddDevice", "IoAllocateWorkItem(PowerWorkItem) failed");
    return fail(STATUS_INSUFFICIENT_RESOURCES);
  }
  ext->DbgChkWorkItem = IoAllocateWorkItem(device);
  if (ext->DbgChkWorkItem == nullptr) {
    FW_LINE(ERR, ext, "AddDevice", "IoAllocateWorkItem(DbgChkWorkItem) failed");
    return fail(STATUS_INSUFFICIENT_RESOURCES);
  }
  device->Flags |= DO_POWER_INRUSH | DO_DIRECT_IO;
  ext->DevicePowerState = PowerDeviceD3;
  ext->SystemPowerState = PowerSystemWorking;
  FW_DBG(ext, "AddDevice", "DevicePowerState: %s", DevicePowerStateName(ext->DevicePowerState));
  FW_DBG(ext, "AddDevice", "SystemPowerState: %s", SystemPowerStateName(ext->SystemPowerState));
  POWER_STATE state;
  state.DeviceState = PowerDeviceD3;
  PoSetPowerState(device, DevicePowerState, state);

  ext->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, pdo);
  if (ext->LowerDeviceObject == nullptr) {
    FW_LINE(ERR, ext, "AddDevice", "LowerDeviceObject == NULL");
    return fail(STATUS_NO_SUCH_DEVICE);
  }
  status = IoRegisterDeviceInterface(pdo, &desc->InterfaceGuid, nullptr, &ext->LinkName);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "AddDevice", "IoRegisterDeviceInterface failed: status=0x%08x(%s)", status, NtStatusName(status));
    return fail(status);
  }
  FW_DBG(ext, "AddDevice", "Interface: %ws", ext->LinkName.Buffer);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace

const DriverDescription* DescriptionOf(PDRIVER_OBJECT driver) {
  base::AutoLock lock(g_descriptions_mu);
  auto it = g_descriptions.find(driver);
  return it != g_descriptions.end() ? it->second : nullptr;
}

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

namespace {

NTSTATUS SetEventWhenPended(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS PassDownAndWaitImpl(DEVICE_EXTENSION* ext, PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, &SetEventWhenPended, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(ext->LowerDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

namespace {

void TimerWork(DEVICE_EXTENSION* ext) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  if (ext->Desc->Hw.LinkCheck != nullptr) ext->Desc->Hw.LinkCheck(ext);
  RunQueue(ext);
  CheckTimeouts(ext, now.QuadPart);
  if (now.QuadPart >= ext->NextDbgChk) {
    ext->NextDbgChk = now.QuadPart <= ext->NextDbgChk + kDbgChkPeriod ? ext->NextDbgChk + kDbgChkPeriod
                                                                      : now.QuadPart + kDbgChkPeriod;
    // The item holds an I/O reference until it ran, and is not queued again while queued.
    if (InterlockedExchange(&ext->DbgChkQueued, 1) == 0) {
      if (IoIncrement(ext)) {
        IoQueueWorkItem(ext->DbgChkWorkItem, &DbgChkWork, DelayedWorkQueue, nullptr);
      } else {
        InterlockedExchange(&ext->DbgChkQueued, 0);
      }
    }
  }
}

}  // namespace

void DpcForTimer(KDPC*, PVOID context, PVOID, PVOID) {
  RunUnderStopLock(static_cast<DEVICE_EXTENSION*>(context), "DpcForTimer", &TimerWork);
}

}  // namespace internal

bool IoIncrement(DEVICE_EXTENSION* ext) {
  InterlockedIncrement(&ext->IoCount);
  if (internal::PnpStateOf(ext) == kRemoved) {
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
  if (--ext->HwUseCount == 0) KeSetEvent(&ext->StopEvent, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&ext->Lock, old);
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

NTSTATUS PassDownAndWait(DEVICE_EXTENSION* ext, PIRP irp) { return internal::PassDownAndWaitImpl(ext, irp); }

NTSTATUS FrameworkDriverEntry(PDRIVER_OBJECT driver, const DriverDescription* desc, const char* build_date,
                              const char* build_time) {
  KD_LINE_AS(INF, desc->Prefix, "DriverEntry", "*** %s %s", build_date, build_time);
  {
    base::AutoLock lock(internal::g_descriptions_mu);
    internal::g_descriptions[driver] = desc;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = &internal::CreateCleanupClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = &internal::CreateCleanupClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = &internal::CreateCleanupClose;
  driver->MajorFunction[IRP_MJ_READ] = &internal::ReadWrite;
  driver->MajorFunction[IRP_MJ_WRITE] = &internal::ReadWrite;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &internal::Control;
  driver->MajorFunction[IRP_MJ_POWER] = &internal::Power;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = &internal::SystemControl;
  driver->MajorFunction[IRP_MJ_PNP] = &internal::Pnp;
  driver->DriverExtension->AddDevice = &internal::AddDevice;
  driver->DriverUnload = &internal::Unload;
  return STATUS_SUCCESS;
}

}  // namespace driver
