/*
 * A test function driver sits above a bus PDO, records what it observes in one process-wide
 * DriverRecord, and serves control codes. TestDriverEntry resets the record and installs the
 * dispatch routines. AddDevice attaches the device and registers its interface. A PnP start maps
 * the first translated memory range and enables the interface; stop, surprise removal and remove
 * undo that, and remove also deletes the device. Power turns a system set-power into a device
 * set-power requested on the PDO. kIoctlPend parks one IRP under the extension's spin lock, and it
 * leaves through CancelParked or CompleteParked.
 */
#include "test_driver.h"

#include <cstring>

namespace kernel::testing {
namespace {

// `link` is the interface's symbolic link, held until remove frees it; `bar0` and `bar0_length`
// describe the start-time mapping and are null and unused while stopped.
struct Extension {
  PDEVICE_OBJECT self;
  PDEVICE_OBJECT pdo;
  PDEVICE_OBJECT lower;
  UNICODE_STRING link;
  KSPIN_LOCK lock;
  PIRP parked;  // guarded by lock
  PVOID bar0;
  ULONG bar0_length;
};

// One record for the whole process: a second AddDevice overwrites `device` and `pdo`.
DriverRecord g_record;

Extension* Ext(PDEVICE_OBJECT device) { return static_cast<Extension*>(device->DeviceExtension); }

// Returns the status so dispatch routines can return the result of completing directly.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Skipping rather than copying hands the lower driver this driver's stack location, so no
// completion routine of this driver runs.
NTSTATUS Passthrough(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(Ext(device)->lower, irp);
}

// STATUS_MORE_PROCESSING_REQUIRED stops completion here and leaves the IRP to PassDownAndWait's
// caller. The event is set only when the lower driver pended, the one case in which anyone waits.
NTSTATUS SetEventRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The event lives in this stack frame, so a pended request is waited for before returning; the IRP
// comes back uncompleted and the caller must complete it.
NTSTATUS PassDownAndWait(PDEVICE_OBJECT device, PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, &SetEventRoutine, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(Ext(device)->lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

// Only the first full descriptor's partial list is copied; a null list leaves `out` empty.
void CopyList(PCM_RESOURCE_LIST list, std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>* out) {
  out->clear();
  if (list == nullptr) return;
  auto& partial = list->List[0].PartialResourceList;
  for (ULONG i = 0; i < partial.Count; ++i) out->push_back(partial.PartialDescriptors[i]);
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
  Extension* ext = Ext(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      NTSTATUS status = PassDownAndWait(device, irp);
      if (NT_SUCCESS(status)) {
        CopyList(stack->Parameters.StartDevice.AllocatedResources, &g_record.raw);
        CopyList(stack->Parameters.StartDevice.AllocatedResourcesTranslated, &g_record.translated);
        for (auto& d : g_record.translated) {
          // Only the first memory range is mapped, because `bar0` is no longer null after it: a
          // translated list of port, memory A, memory B maps A.
          if (d.Type == CmResourceTypeMemory && ext->bar0 == nullptr) {
            ext->bar0 = MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached);
            ext->bar0_length = d.u.Memory.Length;
          }
        }
        // Stays null when no memory range was given.
        g_record.bar0 = static_cast<volatile ULONG*>(ext->bar0);
        // The interface is enabled only after the lower drivers started and BAR 0 is mapped; its
        // status becomes the start's result.
        status = IoSetDeviceInterfaceState(&ext->link, TRUE);
      }
      // The start is completed here because the completion routine stopped it on the way up.
      return Complete(irp, status, 0);
    }
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE: {
      // All three undo a start. Nulling `bar0` keeps a stop followed by a remove from unmapping
      // twice.
      IoSetDeviceInterfaceState(&ext->link, FALSE);
      if (ext->bar0 != nullptr) MmUnmapIoSpace(ext->bar0, ext->bar0_length);
      ext->bar0 = nullptr;
      g_record.bar0 = nullptr;
      irp->IoStatus.Status = STATUS_SUCCESS;
      // Stop and surprise removal keep the device. Only a remove goes on to free the link, detach
      // and delete, and it does so after the lower driver has seen the IRP.
      if (stack->MinorFunction != IRP_MN_REMOVE_DEVICE) return Passthrough(device, irp);
      NTSTATUS status = Passthrough(device, irp);
      RtlFreeUnicodeString(&ext->link);
      IoDetachDevice(ext->lower);
      IoDeleteDevice(device);
      // A null device makes CompleteParked return false instead of reaching the deleted extension.
      g_record.device = nullptr;
      return status;
    }
    default:
      return Passthrough(device, irp);
  }
}

// Runs when the requested device power IRP finishes. `context` is the system IRP held by
// SystemPowerDone: it takes the device IRP's status, lets the next power IRP start, and completes.
void DevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status) {
  PIRP system_irp = static_cast<PIRP>(context);
  system_irp->IoStatus.Status = status->Status;
  PoStartNextPowerIrp(system_irp);
  IoCompleteRequest(system_irp, IO_NO_INCREMENT);
}

NTSTATUS SystemPowerDone(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  POWER_STATE state;
  // Working maps to D0 and every other system state to D3: for example, PowerSystemSleeping3
  // requests D3.
  state.DeviceState = stack->Parameters.Power.State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
  PoRequestPowerIrp(Ext(device)->pdo, IRP_MN_SET_POWER, state, &DevicePowerDone, irp, nullptr);
  // Holds the system IRP until DevicePowerDone completes it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MinorFunction != IRP_MN_SET_POWER) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device)->lower, irp);
  }
  if (stack->Parameters.Power.Type == SystemPowerState) {
    // 'S' plus the enum number: PowerSystemWorking records "S1".
    g_record.power.push_back("S" + std::to_string(stack->Parameters.Power.State.SystemState));
    // Marked pending before it goes down, because the IRP completes later from DevicePowerDone and
    // this routine returns STATUS_PENDING whatever PoCallDriver says.
    IoMarkIrpPending(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, &SystemPowerDone, nullptr, TRUE, TRUE, TRUE);
    PoCallDriver(Ext(device)->lower, irp);
    return STATUS_PENDING;
  }
  // 'D' plus the enum number: PowerDeviceD0 records "D1" and PowerDeviceD3 records "D4".
  g_record.power.push_back("D" + std::to_string(stack->Parameters.Power.State.DeviceState));
  PoSetPowerState(device, DevicePowerState, stack->Parameters.Power.State);
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(Ext(device)->lower, irp);
}

void CancelParked(PDEVICE_OBJECT device, PIRP irp) {
  // The routine is entered holding the cancel spin lock and drops it at once, at the IRQL saved in
  // the IRP.
  g_record.cancel_ran_at_dispatch = KeGetCurrentIrql() == DISPATCH_LEVEL;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  Extension* ext = Ext(device);
  KIRQL old;
  KeAcquireSpinLock(&ext->lock, &old);
  // The slot is cleared only if it still holds this IRP, since another request may have been
  // parked since.
  if (ext->parked == irp) ext->parked = nullptr;
  KeReleaseSpinLock(&ext->lock, old);
  Complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
  Extension* ext = Ext(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  // Recorded before the switch, so it holds for every control code, unknown ones included.
  g_record.last_control_had_mdl = irp->MdlAddress != nullptr;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlBuffered:
      // Each input byte inverted, in place: as many bytes back as came in.
      for (ULONG i = 0; i < in; ++i) buffer[i] = static_cast<UCHAR>(~buffer[i]);
      // Information is the smaller length: 8 bytes in and 4 out return 4.
      return Complete(irp, STATUS_SUCCESS, std::min(in, out));
    case kIoctlOutDirect: {
      // Without an MDL nothing is written and Information is 0.
      if (irp->MdlAddress == nullptr) return Complete(irp, STATUS_SUCCESS, 0);
      auto* data = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
      // Output byte i is i plus the first input byte (0 with no input): a first byte of 10 and
      // three output bytes give 10, 11, 12.
      for (ULONG i = 0; i < out; ++i) data[i] = static_cast<UCHAR>(i + (in > 0 ? buffer[0] : 0));
      return Complete(irp, STATUS_SUCCESS, out);
    }
    case kIoctlPend: {
      KIRQL old;
      // Parking, setting the cancel routine and marking pending happen under one lock, so
      // CompleteParked never finds a parked IRP without its cancel routine.
      KeAcquireSpinLock(&ext->lock, &old);
      ext->parked = irp;
      IoSetCancelRoutine(irp, &CancelParked);
      IoMarkIrpPending(irp);
      KeReleaseSpinLock(&ext->lock, old);
      return STATUS_PENDING;
    }
    case kIoctlReadRegister: {
      // Needs a mapped BAR 0 and four bytes each way. The first four input bytes are a byte offset
      // into BAR 0, and the register value read there replaces them.
      if (ext->bar0 == nullptr || in < 4 || out < 4) return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
      ULONG offset;
      memcpy(&offset, buffer, 4);
      ULONG value = READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<UCHAR*>(ext->bar0) + offset));
      memcpy(buffer, &value, 4);
      return Complete(irp, STATUS_SUCCESS, 4);
    }
    case kIoctlCompleteTwice:
      Complete(irp, STATUS_SUCCESS, 0);
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
    case kIoctlPendUnmarked:
      Complete(irp, STATUS_SUCCESS, 0);
      return STATUS_PENDING;
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

// Create, cleanup and close all succeed with no data.
NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT device;
  NTSTATUS status =
      IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  Extension* ext = Ext(device);
  ext->self = device;
  ext->pdo = pdo;
  KeInitializeSpinLock(&ext->lock);
  ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
  // The interface is registered on the PDO here but stays disabled until a start.
  status = IoRegisterDeviceInterface(pdo, &kTestInterface, nullptr, &ext->link);
  if (!NT_SUCCESS(status)) {
    IoDetachDevice(ext->lower);
    IoDeleteDevice(device);
    return status;
  }
  device->Flags |= DO_DIRECT_IO;
  // Cleared last, after the extension is filled, so requests reach the device only once it is
  // ready.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  g_record.device = device;
  g_record.pdo = pdo;
  return STATUS_SUCCESS;
}

}  // namespace

DriverRecord& Record() { return g_record; }

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // Each load starts from an empty record.
  g_record = DriverRecord{};
  driver->MajorFunction[IRP_MJ_CREATE] = &CreateClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = &CreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = &CreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &Control;
  driver->MajorFunction[IRP_MJ_PNP] = &Pnp;
  driver->MajorFunction[IRP_MJ_POWER] = &Power;
  driver->DriverExtension->AddDevice = &AddDevice;
  return STATUS_SUCCESS;
}

bool CompleteParked(NTSTATUS status, ULONG_PTR information) {
  if (g_record.device == nullptr) return false;
  Extension* ext = Ext(g_record.device);
  KIRQL old;
  KeAcquireSpinLock(&ext->lock, &old);
  PIRP irp = ext->parked;
  // Taking the cancel routine back decides the race with cancellation: a null result means
  // CancelParked owns the IRP and will complete it.
  if (irp != nullptr && IoSetCancelRoutine(irp, nullptr) == nullptr) irp = nullptr;  // being cancelled
  ext->parked = nullptr;
  KeReleaseSpinLock(&ext->lock, old);
  // The IRP is completed outside the spin lock.
  if (irp == nullptr) return false;
  Complete(irp, status, information);
  return true;
}

}  // namespace kernel::testing
