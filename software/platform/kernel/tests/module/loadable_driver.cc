// A pass-through function driver built as its own library, so the bus loads it by name.

#include "platform/kernel/wdm.h"

namespace {

// Per-device state in the device extension: `lower` is the device returned by the attach, and
// every request is forwarded to it.
struct Extension {
  PDEVICE_OBJECT lower;
};

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<Extension*>(device->DeviceExtension);
  PDEVICE_OBJECT lower = ext->lower;
  // Read before IoCallDriver, because the lower driver may complete the IRP once it is passed on;
  // the detach and delete wait until the remove has gone down.
  bool remove = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_PNP &&
                IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_REMOVE_DEVICE;
  // Each PnP request is marked successful by this layer before forwarding; other major functions
  // keep the status they carry.
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_PNP) irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(lower, irp);
  if (remove) {
    IoDetachDevice(lower);
    IoDeleteDevice(device);
  }
  return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT device;
  NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  static_cast<Extension*>(device->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(device, pdo);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // Every major function, PnP and power included, goes to PassDown, so this device passes all
  // requests through its stack.
  for (auto& dispatch : driver->MajorFunction) dispatch = &PassDown;
  driver->DriverExtension->AddDevice = &AddDevice;
  return STATUS_SUCCESS;
}
