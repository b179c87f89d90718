// The Plug and Play dispatcher, start and the stop sequence.

#include "driver/common/framework_internal.h"
#include "driver/common/names.h"

namespace driver::internal {
namespace {

// Empty until SetRemovalMarkedHookForTesting stores a function, which is why the removal path
// tests it before calling it.
std::function<void()>& RemovalMarkedHook() {
  static std::function<void()> hook;
  return hook;
}

// Saves the current state before replacing it, so a cancel can go back to it through PrevPnpState;
// only one level is kept, so two calls in a row lose the older state.
void SetState(DEVICE_EXTENSION* ext, ULONG state) {
  ext->PrevPnpState = ext->PnpState;
  SetPnpState(ext, state);
}

// Sends a Plug and Play query to the top of the stack and waits for it.
NTSTATUS QueryStack(DEVICE_EXTENSION* ext, const char* routine, UCHAR minor, IO_STACK_LOCATION parameters) {
  // The reference on the top device is released on every return path below, including the failure
  // to build the request.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(ext->DeviceObject);
  KEVENT event;
  // The I/O manager signals this event when the synchronous request completes; it is waited on
  // only if the call returns STATUS_PENDING.
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
  if (irp == nullptr) {
    FW_LINE(ERR, ext, routine, "IoBuildSynchronousFsdRequest failed");
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // A Plug and Play request must start as STATUS_NOT_SUPPORTED, so a stack that ignores the query
  // reports it as unhandled and not as a success.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MinorFunction = minor;
  // Only the Parameters union is copied from the caller's template; MinorFunction is set on its
  // own just above.
  stack->Parameters = parameters.Parameters;
  NTSTATUS status = IoCallDriver(top, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // iosb holds the result only after completion; when the call did not pend, its return value is
    // already final.
    status = iosb.Status;
  }
  ObDereferenceObject(top);
  return status;
}

NTSTATUS GetDeviceCapabilities(DEVICE_EXTENSION* ext) {
  RtlZeroMemory(&ext->Capabilities, sizeof(ext->Capabilities));
  ext->Capabilities.Size = sizeof(DEVICE_CAPABILITIES);
  ext->Capabilities.Version = 1;
  ext->Capabilities.Address = 0xFFFFFFFF;
  ext->Capabilities.UINumber = 0xFFFFFFFF;
  IO_STACK_LOCATION parameters{};
  // Lower drivers fill ext->Capabilities in place through this pointer, so the header fields set
  // above must be ready before the query.
  parameters.Parameters.DeviceCapabilities.Capabilities = &ext->Capabilities;
  return QueryStack(ext, "GetDeviceCapabilities", IRP_MN_QUERY_CAPABILITIES, parameters);
}

NTSTATUS GetBusInterfaceStandard(DEVICE_EXTENSION* ext) {
  IO_STACK_LOCATION parameters{};
  parameters.Parameters.QueryInterface.InterfaceType = &GUID_BUS_INTERFACE_STANDARD;
  parameters.Parameters.QueryInterface.Size = sizeof(BUS_INTERFACE_STANDARD);
  parameters.Parameters.QueryInterface.Version = 1;
  // The interface is written straight into ext->BusInterface.
  parameters.Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&ext->BusInterface);
  parameters.Parameters.QueryInterface.InterfaceSpecificData = nullptr;
  NTSTATUS status = QueryStack(ext, "GetBusInterfaceStandard", IRP_MN_QUERY_INTERFACE, parameters);
  // StopDevice dereferences the interface only when this flag shows that it was obtained.
  ext->HasBusInterface = NT_SUCCESS(status);
  return status;
}

// Each handler's opening: its line and an I/O reference; false when the device is gone (the
// request is then completed).
bool Enter(DEVICE_EXTENSION* ext, PIRP irp, const char* routine) {
  // When IoIncrement fails, no reference was taken, so the caller returns without IoDecrement.
  FW_DBG(ext, routine, "***");
  if (IoIncrement(ext)) return true;
  FW_DBG(ext, routine, "Device has been removed");
  irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return false;
}

// Pairs with Enter: it completes the request and only then releases the reference that Enter took.
NTSTATUS CompleteAndLeave(DEVICE_EXTENSION* ext, PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  IoDecrement(ext);
  return status;
}

}  // namespace

void SetRemovalMarkedHookForTesting(std::function<void()> hook) { RemovalMarkedHook() = std::move(hook); }

// Called only after the lower drivers have completed the start. Any failed step returns at once
// without undoing the earlier steps; Pnp calls StopDevice for that.
NTSTATUS StartDevice(DEVICE_EXTENSION* ext, PIRP irp) {
  FW_DBG(ext, "StartDevice", "***");
  ext->DevicePowerState = PowerDeviceD0;
  FW_DBG(ext, "StartDevice", "SetPowerState: %s", DevicePowerStateName(ext->DevicePowerState));
  POWER_STATE state;
  state.DeviceState = PowerDeviceD0;
  PoSetPowerState(ext->DeviceObject, DevicePowerState, state);

  NTSTATUS status = GetDeviceCapabilities(ext);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "StartDevice", "GetDeviceCapabilities failed: status=0x%08x(%s)", status, NtStatusName(status));
    return status;
  }
  status = GetBusInterfaceStandard(ext);
  if (!NT_SUCCESS(status)) {
    KD_LINE(ERR, ext->Desc->Prefix, "StartDevice", "%sGetBusInterfaceStandard failed: status=0x%08x(%s)",
            ext->Desc->Prefix, status, NtStatusName(status));
    return status;
  }
  if (ext->Desc->Hw.HwInit != nullptr) {
    status = ext->Desc->Hw.HwInit(ext, irp);
    if (!NT_SUCCESS(status)) {
      KD_LINE(ERR, ext->Desc->Prefix, "StartDevice", "%sHwInit failed: status=0x%08x(%s)", ext->Desc->Prefix, status,
              NtStatusName(status));
      return status;
    }
  }
  status = IoSetDeviceInterfaceState(&ext->LinkName, TRUE);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "StartDevice", "IoSetDeviceInterfaceState failed: status=0x%08x(%s)", status,
            NtStatusName(status));
    return status;
  }
  // Cleared only once every setup step has succeeded.
  InterlockedExchange(&ext->Stopped, 0);
  LARGE_INTEGER due;
  // Relative due time in 100-ns units: -20 * 10000 is 200000 units, which is 20 ms, matching the
  // 20 ms period.
  due.QuadPart = -20 * 10000;
  KeSetTimerEx(&ext->Timer, due, 20, &ext->TimerDpc);
  FW_LINE(INF, ext, "StartDevice", "Initialization succeeded");
  if (ext->Desc->Hw.HwPostInit != nullptr) ext->Desc->Hw.HwPostInit(ext);
  return STATUS_SUCCESS;
}

// Runs after a failed start, on stop, on surprise removal and on removal. Surprise removal and
// removal each call it, so it must bear a second call: clearing HasBusInterface makes the
// interface dereference happen once.
void StopDevice(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "StopDevice", "***");
  NTSTATUS status = IoSetDeviceInterfaceState(&ext->LinkName, FALSE);
  if (!NT_SUCCESS(status)) {
    FW_LINE(WRN, ext, "StopDevice", "IoSetDeviceInterfaceState failed: status=0x%08x(%s)", status,
            NtStatusName(status));
  }
  // The timer is cancelled and Stopped is set before requests are cancelled and awaited, so the
  // hardware hooks below run only after WaitForSafeStop returns.
  KeCancelTimer(&ext->Timer);
  InterlockedExchange(&ext->Stopped, 1);
  CancelAllIrps(ext);
  WaitForSafeStop(ext);
  if (ext->Desc->Hw.HwStop != nullptr) ext->Desc->Hw.HwStop(ext);
  if (ext->HasBusInterface) {
    if (ext->BusInterface.InterfaceDereference != nullptr) {
      ext->BusInterface.InterfaceDereference(ext->BusInterface.Context);
    }
    ext->HasBusInterface = FALSE;
    // Zeroed so that no field of the released interface is used again.
    RtlZeroMemory(&ext->BusInterface, sizeof(ext->BusInterface));
  }
  if (ext->Desc->Hw.HwCleanup != nullptr) ext->Desc->Hw.HwCleanup(ext);
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  switch (minor) {
    case IRP_MN_START_DEVICE: {
      if (!Enter(ext, irp, "PnP_IRP_MN_START_DEVICE")) return STATUS_NO_SUCH_DEVICE;
      // Start is handled after the lower drivers finish with it, so the hardware setup runs on top
      // of a started stack.
      NTSTATUS status = PassDownAndWait(ext, irp);
      if (!NT_SUCCESS(status)) {
        FW_LINE(ERR, ext, "PnP_IRP_MN_START_DEVICE", "PassDownAndWait(IRP_MN_START_DEVICE) failed: status=0x%08x(%s)",
                status, NtStatusName(status));
      } else {
        status = StartDevice(ext, irp);
        if (!NT_SUCCESS(status)) {
          FW_LINE(ERR, ext, "PnP_IRP_MN_START_DEVICE", "StartDevice failed: status=0x%08x(%s)", status,
                  NtStatusName(status));
          // Undoes whatever part of the start succeeded; the Plug and Play state stays unchanged
          // on failure.
          StopDevice(ext);
        } else {
          SetState(ext, kStarted);
        }
      }
      return CompleteAndLeave(ext, irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
      if (!Enter(ext, irp, "PnP_IRP_MN_QUERY_STOP_DEVICE")) return STATUS_NO_SUCH_DEVICE;
      // Recorded with the previous state saved, so a cancel can restore it.
      SetState(ext, kStopPending);
      return PassDownWithSuccess(ext, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE: {
      bool stop = minor == IRP_MN_CANCEL_STOP_DEVICE;
      const char* routine = stop ? "PnP_IRP_MN_CANCEL_STOP_DEVICE" : "PnP_IRP_MN_CANCEL_REMOVE_DEVICE";
      if (!Enter(ext, irp, routine)) return STATUS_NO_SUCH_DEVICE;
      NTSTATUS status = PassDownAndWait(ext, irp);
      if (NT_SUCCESS(status)) {
        // Restores the state saved by the query. Example: Started, then a stop query gives
        // StopPending with Started saved, and the cancel returns the state to Started.
        SetPnpState(ext, ext->PrevPnpState);
      } else if (stop) {
        FW_LINE(WRN, ext, routine, "Cancel stop failed: status=0x%08x(%s)", status, NtStatusName(status));
      } else {
        FW_LINE(ERR, ext, routine, "Cancel remove failed: status=0x%08x(%s)", status, NtStatusName(status));
      }
      return CompleteAndLeave(ext, irp, status);
    }
    case IRP_MN_STOP_DEVICE:
      if (!Enter(ext, irp, "PnP_IRP_MN_STOP_DEVICE")) return STATUS_NO_SUCH_DEVICE;
      StopDevice(ext);
      SetState(ext, kStopped);
      return PassDownWithSuccess(ext, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
      if (!Enter(ext, irp, "PnP_IRP_MN_QUERY_REMOVE_DEVICE")) return STATUS_NO_SUCH_DEVICE;
      SetState(ext, kRemovePending);
      return PassDownWithSuccess(ext, irp);
    case IRP_MN_SURPRISE_REMOVAL:
      if (!Enter(ext, irp, "PnP_IRP_MN_SURPRISE_REMOVAL")) return STATUS_NO_SUCH_DEVICE;
      StopDevice(ext);
      SetState(ext, kSurpriseRemoved);
      return PassDownWithSuccess(ext, irp);
    case IRP_MN_REMOVE_DEVICE: {
      if (!Enter(ext, irp, "PnP_IRP_MN_REMOVE_DEVICE")) return STATUS_NO_SUCH_DEVICE;
      // Removed before waiting, so requests arriving meanwhile are refused. A request already inside
      // may still reach the queue before the stop: its transfer is refused the device's reference
      // and it fails, and the removal waits for the reference the request holds.
      SetState(ext, kRemoved);
      // The hook runs with the state already kRemoved while this request's reference is still
      // held.
      if (RemovalMarkedHook()) RemovalMarkedHook()();
      StopDevice(ext);
      // Dropped here and not through CompleteAndLeave, because this request is passed down and not
      // completed; WaitForSafeRemove would otherwise wait on it.
      IoDecrement(ext);  // this request's reference
      WaitForSafeRemove(ext);
      // The timer was cancelled by the stop; a DPC it had queued still runs and must be done
      // before the extension goes.
      KeFlushQueuedDpcs();
      irp->IoStatus.Status = STATUS_SUCCESS;
      // Passed down with success and the same stack location, as a handled removal.
      IoSkipCurrentIrpStackLocation(irp);
      NTSTATUS status = IoCallDriver(ext->LowerDeviceObject, irp);
      // Detached only after the request has gone down. ext is not touched after IoDeleteDevice.
      IoDetachDevice(ext->LowerDeviceObject);
      RtlFreeUnicodeString(&ext->LinkName);
      IoFreeWorkItem(ext->PowerWorkItem);
      IoFreeWorkItem(ext->DbgChkWorkItem);
      IoDeleteDevice(device);
      return status;
    }
    default:
      FW_DBG(ext, "PnP_Default", "*** %s", PnpMinorName(minor));
      // Unhandled minors take a reference as Enter does, and go down unchanged through PassDown.
      if (!IoIncrement(ext)) {
        FW_DBG(ext, "PnP_Default", "Device has been removed");
        irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_NO_SUCH_DEVICE;
      }
      return PassDown(ext, irp);
  }
}

}  // namespace driver::internal
