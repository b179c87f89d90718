// Power requests: system requests are passed down and turned into device requests for the
// PDO; device set-power requests are finished at PASSIVE_LEVEL (directly, or on the worker
// through PowerWorkItem) and passed down. Each power IRP holds an I/O reference from dispatch
// to completion.

#include "driver/common/framework_internal.h"
#include "driver/common/names.h"

namespace driver::internal {
namespace {

NTSTATUS PassDownPower(DEVICE_EXTENSION* ext, PIRP irp) {
  // The next power request is let in before this one goes down. The reference is released after
  // the call, since no completion routine is set.
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = PoCallDriver(ext->LowerDeviceObject, irp);
  IoDecrement(ext);
  return status;
}

// Runs when the device request asked for by SystemPowerComplete completes. The pending system
// request is taken with an atomic exchange, so it is completed once; null means nothing is
// pending. A query passes on the device query's status; a set reports success and records the
// system state. The final IoDecrement releases the reference that Power took for the system
// request.
void DevicePowerComplete(PDEVICE_OBJECT, UCHAR minor, POWER_STATE, PVOID context, PIO_STATUS_BLOCK io_status) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  PIRP system_irp =
      static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&ext->SystemPowerIrp), nullptr));
  if (system_irp == nullptr) return;
  if (minor == IRP_MN_QUERY_POWER) {
    FW_DBG(ext, "DevicePowerComplete", "IRP_MN_QUERY_POWER: status=0x%08x(%s)", io_status->Status,
           NtStatusName(io_status->Status));
    system_irp->IoStatus.Status = io_status->Status;
  } else {
    system_irp->IoStatus.Status = STATUS_SUCCESS;
    ext->SystemPowerState = IoGetCurrentIrpStackLocation(system_irp)->Parameters.Power.State.SystemState;
    FW_DBG(ext, "DevicePowerComplete", "SystemPowerState: %s", SystemPowerStateName(ext->SystemPowerState));
  }
  PoStartNextPowerIrp(system_irp);
  IoCompleteRequest(system_irp, IO_NO_INCREMENT);
  IoDecrement(ext);
}

// On success it asks the PDO for the matching device state: D0 for PowerSystemWorking and D3 for
// anything else (Sleeping3 gives D3). Returning STATUS_MORE_PROCESSING_REQUIRED keeps the system
// request alive until DevicePowerComplete completes it.
NTSTATUS SystemPowerComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  NTSTATUS status = irp->IoStatus.Status;
  FW_DBG(ext, "SystemPowerComplete", "*** status=0x%08x(%s)", status, NtStatusName(status));
  if (NT_SUCCESS(status)) {
    // The requested state is the IRP's own (a query records none in the extension).
    SYSTEM_POWER_STATE requested = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
    POWER_STATE device_state;
    device_state.DeviceState = requested == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    FW_DBG(ext, "SystemPowerComplete", "DevicePowerState: curr %s, next %s",
           DevicePowerStateName(ext->DevicePowerState), DevicePowerStateName(device_state.DeviceState));
    // Stored before the request is made, since the callback may run before PoRequestPowerIrp
    // returns.
    ext->SystemPowerIrp = irp;
    status = PoRequestPowerIrp(ext->PhysicalDeviceObject, IoGetCurrentIrpStackLocation(irp)->MinorFunction,
                               device_state, &DevicePowerComplete, ext, nullptr);
    if (NT_SUCCESS(status)) return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // Reached when the lower status or the device request failed; the system request finishes with
  // that status, and its reference is released here.
  ext->SystemPowerIrp = nullptr;
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = status;
  IoDecrement(ext);
  return STATUS_SUCCESS;
}

NTSTATUS SystemPower(DEVICE_EXTENSION* ext, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MinorFunction == IRP_MN_SET_POWER) {
    FW_DBG(ext, "SystemPower", "SetPower: request: %s, current: %s",
           SystemPowerStateName(stack->Parameters.Power.State.SystemState),
           SystemPowerStateName(ext->SystemPowerState));
    // Recorded at dispatch: what reads it while the device request is under way sees the
    // state the system is going to.
    ext->SystemPowerState = stack->Parameters.Power.State.SystemState;
  }
  // Marked pending because the completion routine may hold the request; STATUS_PENDING is returned
  // whatever PoCallDriver gives back.
  IoMarkIrpPending(irp);
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The routine runs on success, error and cancel alike, so each path releases the reference.
  IoSetCompletionRoutine(irp, &SystemPowerComplete, ext, TRUE, TRUE, TRUE);
  PoCallDriver(ext->LowerDeviceObject, irp);
  return STATUS_PENDING;
}

void FinishDevicePower(DEVICE_EXTENSION* ext, PIRP irp) {
  // The request goes down with success, and the reference that Power took is released after the
  // call.
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  PoCallDriver(ext->LowerDeviceObject, irp);
  IoDecrement(ext);
}

PIRP TakeDevicePowerIrp(DEVICE_EXTENSION* ext) {
  // Atomic take, so the stored request is handed to only one caller.
  return static_cast<PIRP>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&ext->DevicePowerIrp), nullptr));
}

void PowerUpWork(PDEVICE_OBJECT device, PVOID) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  FW_DBG(ext, "PowerUpWork", "***");
  PIRP irp = TakeDevicePowerIrp(ext);
  FW_DBG(ext, "OnPowerUp", "***");
  ext->DevicePowerState = PowerDeviceD0;
  POWER_STATE state;
  state.DeviceState = PowerDeviceD0;
  PoSetPowerState(device, DevicePowerState, state);
  FinishDevicePower(ext, irp);
}

void PowerDownWork(PDEVICE_OBJECT device, PVOID) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  FW_DBG(ext, "PowerDownWork", "***");
  PIRP irp = TakeDevicePowerIrp(ext);
  FW_DBG(ext, "OnPowerDown", "***");
  // The target state is the one in the request; the system is told of it before the extension
  // records it.
  POWER_STATE state = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State;
  PoSetPowerState(device, DevicePowerState, state);
  ext->DevicePowerState = state.DeviceState;
  FW_DBG(ext, "PowerDownWork", "DevicePowerState: %s", DevicePowerStateName(ext->DevicePowerState));
  FinishDevicePower(ext, irp);
}

// Only one slot exists for the pending device request, and it is set before the work runs. Below
// DISPATCH_LEVEL the work runs inline; at DISPATCH_LEVEL or above it is queued on the worker
// through PowerWorkItem.
NTSTATUS DevicePower(DEVICE_EXTENSION* ext, PIRP irp) {
  DEVICE_POWER_STATE requested = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState;
  FW_DBG(ext, "DevicePower", "*** request: %s, current: %s", DevicePowerStateName(requested),
         DevicePowerStateName(ext->DevicePowerState));
  ext->DevicePowerIrp = irp;
  IoMarkIrpPending(irp);
  PIO_WORKITEM_ROUTINE work = requested == PowerDeviceD0 ? &PowerUpWork : &PowerDownWork;
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
    work(ext->DeviceObject, nullptr);
  } else {
    IoQueueWorkItem(ext->PowerWorkItem, work, DelayedWorkQueue, nullptr);
  }
  return STATUS_PENDING;
}

}  // namespace

NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  FW_DBG(ext, "Power", "***");
  if (!IoIncrement(ext)) {
    FW_DBG(ext, "Power", "Device has been removed");
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
  }
  // A device that has not started passes every power request down untouched.
  if (PnpStateOf(ext) == kNotStarted) {
    FW_DBG(ext, "Power", "Device not started");
    return PassDownPower(ext, irp);
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  bool device_state = stack->Parameters.Power.Type == DevicePowerState;
  switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
      if (device_state) {
        FW_DBG(ext, "Power", "IRP_MN_SET_POWER(Device)");
        return DevicePower(ext, irp);
      }
      FW_DBG(ext, "Power", "IRP_MN_SET_POWER(System)");
      return SystemPower(ext, irp);
    case IRP_MN_QUERY_POWER:
      if (device_state) {
        FW_DBG(ext, "Power", "IRP_MN_QUERY_POWER(Device)");
        irp->IoStatus.Status = STATUS_SUCCESS;  // always granted
        return PassDownPower(ext, irp);
      }
      FW_DBG(ext, "Power", "IRP_MN_QUERY_POWER(System)");
      return SystemPower(ext, irp);
    default:
      FW_DBG(ext, "Power", "%s", PowerMinorName(stack->MinorFunction));
      return PassDownPower(ext, irp);
  }
}

}  // namespace driver::internal
