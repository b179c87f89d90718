// The driver entry: the dispatch table, the description each driver registers, and device
// creation.
#include <map>

#include "driver/common/framework_internal.h"
#include "driver/common/names.h"
#include "platform/base/lock.h"

namespace driver {
namespace internal {
namespace {

// Maps each driver object to the description it registered in FrameworkDriverEntry, so the same
// dispatch code can serve more than one driver. The pointer is stored, not copied, so the
// description must stay valid while the driver is loaded.
base::Lock g_descriptions_mu;
std::map<PDRIVER_OBJECT, const DriverDescription*> g_descriptions GUARDED_BY(g_descriptions_mu);

// Create, cleanup and close keep no per-handle state. Each one is logged under its own routine
// name and succeeds with no bytes.
NTSTATUS CreateCleanupClose(PDEVICE_OBJECT device, PIRP irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  const char* routine = "Create";
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  if (major == IRP_MJ_CLEANUP) routine = "Cleanup";
  if (major == IRP_MJ_CLOSE) routine = "Close";
  FW_DBG(ext, routine, "***");
  return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

// Plain read and write are refused with STATUS_NOT_IMPLEMENTED, because register and DMA data
// travel only through control requests.
NTSTATUS ReadWrite(PDEVICE_OBJECT, PIRP irp) { return CompleteRequest(irp, STATUS_NOT_IMPLEMENTED, 0); }

NTSTATUS SystemControl(PDEVICE_OBJECT device, PIRP irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  FW_DBG(ext, "SystemControl", "***");
  // PassDown drops the I/O reference taken here after it calls the lower driver. A removed device
  // instead completes the request itself with STATUS_DELETE_PENDING.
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
  // The line is logged before the entry is erased, while the prefix can still be looked up.
  if (desc != nullptr) KD_LINE(INF, desc->Prefix, "Unload", "***");
  base::AutoLock lock(g_descriptions_mu);
  g_descriptions.erase(driver);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  const DriverDescription* desc = DescriptionOf(driver);
  KD_LINE(INF, desc->Prefix, "AddDevice", "***");
  PDEVICE_OBJECT device = nullptr;
  // The driver's own hardware state is allocated in the same block, directly after the extension,
  // and is reached through ext->Hw.
  ULONG size = static_cast<ULONG>(sizeof(DEVICE_EXTENSION) + desc->HardwareSize);
  NTSTATUS status = IoCreateDevice(driver, size, nullptr, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    KD_LINE(ERR, desc->Prefix, "AddDevice", "IoCreateDevice failed: status=0x%08x(%s)", status, NtStatusName(status));
    return status;
  }
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  // Zeroing starts every field not set below at 0. The fail lambda relies on this to free only
  // what was allocated, and it also starts NextDbgChk, HwUseCount and Debug at 0.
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
  // This first reference belongs to the device itself. WaitForSafeRemove drops it and then waits
  // for RemoveEvent, so the count can reach 0 only during removal.
  ext->IoCount = 1;
  KeInitializeEvent(&ext->RemoveEvent, NotificationEvent, FALSE);
  KeInitializeSpinLock(&ext->Lock);
  KeInitializeEvent(&ext->StopEvent, NotificationEvent, FALSE);
  // The device starts stopped, so StopLockAcquire, RunQueue and IrpMarkPending refuse hardware
  // work until the flag is cleared.
  ext->Stopped = 1;
  InitializeListHead(&ext->Queue);

  // Undoes whatever has been set up so far, in reverse order, and deletes the device. Every
  // failure after IoCreateDevice returns through it.
  auto fail = [&](NTSTATUS failure) {
    if (ext->LowerDeviceObject != nullptr) IoDetachDevice(ext->LowerDeviceObject);
    if (ext->PowerWorkItem != nullptr) IoFreeWorkItem(ext->PowerWorkItem);
    if (ext->DbgChkWorkItem != nullptr) IoFreeWorkItem(ext->DbgChkWorkItem);
    IoDeleteDevice(device);
    return failure;
  };
  // A zero frequency is accepted unless the description says otherwise. In that case
  // DmaElapsedMicroseconds reports 1.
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
  // DO_DIRECT_IO makes buffered data arrive described by an MDL rather than copied.
  device->Flags |= DO_POWER_INRUSH | DO_DIRECT_IO;
  ext->DevicePowerState = PowerDeviceD3;
  ext->SystemPowerState = PowerSystemWorking;
  FW_DBG(ext, "AddDevice", "DevicePowerState: %s", DevicePowerStateName(ext->DevicePowerState));
  FW_DBG(ext, "AddDevice", "SystemPowerState: %s", SystemPowerStateName(ext->SystemPowerState));
  POWER_STATE state;
  state.DeviceState = PowerDeviceD3;
  // The device reports D3 until it is powered up. IrpMarkPending asks for D0 when a DMA request
  // arrives outside D0.
  PoSetPowerState(device, DevicePowerState, state);

  ext->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, pdo);
  if (ext->LowerDeviceObject == nullptr) {
    FW_LINE(ERR, ext, "AddDevice", "LowerDeviceObject == NULL");
    return fail(STATUS_NO_SUCH_DEVICE);
  }
  // LinkName receives the symbolic link string of the registered interface, which is logged next.
  status = IoRegisterDeviceInterface(pdo, &desc->InterfaceGuid, nullptr, &ext->LinkName);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "AddDevice", "IoRegisterDeviceInterface failed: status=0x%08x(%s)", status, NtStatusName(status));
    return fail(status);
  }
  FW_DBG(ext, "AddDevice", "Interface: %ws", ext->LinkName.Buffer);
  // Cleared last, so no request reaches the device before its extension, work items and lower
  // device are all in place.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace

// Returns null for a driver object that never registered or has already been unloaded.
const DriverDescription* DescriptionOf(PDRIVER_OBJECT driver) {
  base::AutoLock lock(g_descriptions_mu);
  auto it = g_descriptions.find(driver);
  return it != g_descriptions.end() ? it->second : nullptr;
}

}  // namespace internal

NTSTATUS FrameworkDriverEntry(PDRIVER_OBJECT driver, const DriverDescription* desc, const char* build_date,
                              const char* build_time) {
  KD_LINE_AS(INF, desc->Prefix, "DriverEntry", "*** %s %s", build_date, build_time);
  {
    base::AutoLock lock(internal::g_descriptions_mu);
    // The description is registered before the dispatch table is filled, so AddDevice and the
    // dispatch routines find it from their first call.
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
