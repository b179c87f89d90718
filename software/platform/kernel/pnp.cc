// Plug and Play and power calls of the drivers, on the current machine: device keys and
// their values, device interfaces, power states and power requests.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/kernel/bus.h"
#include "platform/kernel/internal/io_manager.h"
#include "platform/kernel/internal/irp_state.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "platform/os/text.h"

using kernel::Bus;
using kernel::DeviceNode;
using kernel::Machine;

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT physical_device, ULONG which, ACCESS_MASK, PHANDLE key) {
  DeviceNode* node = Bus::NodeOf(physical_device);
  Machine* machine = Machine::Current();
  if (node == nullptr || machine == nullptr) return STATUS_INVALID_PARAMETER;
  // Any `which` other than the device key opens the "Driver" subkey of the instance.
  std::string name = which == PLUGPLAY_REGKEY_DEVICE ? node->instance : node->instance + "\\Driver";
  *key = machine->device_keys().Open(name);
  return STATUS_SUCCESS;
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physical_device, const GUID* guid, PUNICODE_STRING,
                                   PUNICODE_STRING symbolic_link) {
  DeviceNode* node = Bus::NodeOf(physical_device);
  Machine* machine = Machine::Current();
  if (node == nullptr || machine == nullptr || guid == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string link = machine->io_manager().Register(physical_device, node->instance, *guid);
  // The buffer also holds the link's terminating null, while Length counts only the characters.
  // The caller frees it with RtlFreeUnicodeString.
  size_t bytes = link.size() * sizeof(WCHAR);
  auto* buffer = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), 0x6b6e694c));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  memcpy(buffer, link.c_str(), bytes + sizeof(WCHAR));
  symbolic_link->Buffer = buffer;
  symbolic_link->Length = static_cast<USHORT>(bytes);
  symbolic_link->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolic_link, BOOLEAN enable) {
  Machine* machine = Machine::Current();
  if (machine == nullptr || symbolic_link == nullptr || symbolic_link->Buffer == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Length is in bytes, so it is divided by the character size to count UTF-16 units.
  return machine->io_manager().SetState(
      std::u16string_view(symbolic_link->Buffer, symbolic_link->Length / sizeof(WCHAR)), enable != FALSE);
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  if (string->Buffer != nullptr) ExFreePool(string->Buffer);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

void PoStartNextPowerIrp(PIRP) {}

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); }

// Returns the state stored before and stores the new one in the device object, device or system
// state as `type` says.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state) {
  POWER_STATE old;
  if (type == DevicePowerState) {
    old.DeviceState = static_cast<DEVICE_POWER_STATE>(device->StandInDevicePower);
    device->StandInDevicePower = state.DeviceState;
  } else {
    old.SystemState = static_cast<SYSTEM_POWER_STATE>(device->StandInSystemPower);
    device->StandInSystemPower = state.SystemState;
  }
  return old;
}

namespace {

// Lives from PoRequestPowerIrp until the IRP's done callback, and holds a reference on the top
// device for that whole time.
struct PowerRequest {
  WORK_QUEUE_ITEM work;
  PDEVICE_OBJECT pdo;
  PDEVICE_OBJECT top;
  PIRP irp;
  UCHAR minor;
  POWER_STATE state;
  PREQUEST_POWER_COMPLETE completion;
  PVOID context;
};

// Called when the IRP is done. The status is copied before the IRP is released, and the caller's
// callback, if any, runs before the reference and the request are dropped.
void PowerRequestDone(PIRP irp, void* context) {
  auto* request = static_cast<PowerRequest*>(context);
  IO_STATUS_BLOCK status = irp->IoStatus;
  if (request->completion != nullptr) {
    request->completion(request->pdo, request->minor, request->state, request->context, &status);
  }
  kernel::internal::ReleaseIrp(irp);
  ObDereferenceObject(request->top);
  delete request;
}

void SendPowerRequest(PVOID context) {
  auto* request = static_cast<PowerRequest*>(context);
  // Runs on the worker thread. The returned status is not kept, since the outcome arrives through
  // PowerRequestDone.
  IoCallDriver(request->top, request->irp);
}

}  // namespace

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT physical_device, UCHAR minor, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* out_irp) {
  if (Bus::NodeOf(physical_device) == nullptr) return STATUS_INVALID_PARAMETER;
  if (minor != IRP_MN_SET_POWER && minor != IRP_MN_QUERY_POWER) return STATUS_INVALID_PARAMETER_2;
  auto* request = new PowerRequest{};
  request->pdo = physical_device;
  request->top = IoGetAttachedDeviceReference(physical_device);
  // The IRP gets the top device's stack size, since it is sent there.
  request->irp = IoAllocateIrp(request->top->StackSize, FALSE);
  request->minor = minor;
  request->state = state;
  request->completion = completion;
  request->context = context;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(request->irp);
  stack->MajorFunction = IRP_MJ_POWER;
  stack->MinorFunction = minor;
  // The type is always the device power state, whatever the minor function.
  stack->Parameters.Power.Type = DevicePowerState;
  stack->Parameters.Power.State = state;
  // This is the status the request ends with if no driver sets another.
  request->irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  kernel::internal::StateOf(request->irp)->done = &PowerRequestDone;
  kernel::internal::StateOf(request->irp)->done_context = request;
  // The IRP is handed back before it is queued, so the caller has it before any driver sees it.
  if (out_irp != nullptr) *out_irp = request->irp;
  // Sent at PASSIVE_LEVEL from the worker, as the power manager does.
  ExInitializeWorkItem(&request->work, &SendPowerRequest, request);
  ExQueueWorkItem(&request->work, DelayedWorkQueue);
  // Every accepted request returns pending; its outcome goes to `completion`.
  return STATUS_PENDING;
}

namespace {

std::string NameOf(PUNICODE_STRING name) {
  // Gives an empty name for a null name or one that does not convert to UTF-8.
  if (name == nullptr || name->Buffer == nullptr) return "";
  auto utf8 = os::Utf16ToUtf8(std::u16string_view(name->Buffer, name->Length / sizeof(WCHAR)));
  return utf8 ? *utf8 : std::string();
}

}  // namespace

NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING value_name, KEY_VALUE_INFORMATION_CLASS info_class, PVOID info,
                         ULONG length, PULONG result_length) {
  kernel::Machine* machine = kernel::Machine::Current();
  if (machine == nullptr) return STATUS_INVALID_HANDLE;
  auto node = machine->device_keys().NodeOf(key);
  if (!node) return STATUS_INVALID_HANDLE;
  if (info_class != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  auto value = machine->device_keys().GetValue(*node, NameOf(value_name));
  if (!value) return STATUS_OBJECT_NAME_NOT_FOUND;
  // This is the size of the header before Data; if it is 12, a 4-byte DWORD needs 16 bytes.
  constexpr ULONG kFixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  ULONG needed = kFixed + static_cast<ULONG>(value->data.size());
  // The size needed is reported even when the call fails, so a caller can retry with that size.
  if (result_length != nullptr) *result_length = needed;
  // Below the header size nothing is written. Between the header size and `needed`, the header is
  // filled and BUFFER_OVERFLOW is returned without data.
  if (length < kFixed || info == nullptr) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(info);
  out->TitleIndex = 0;
  out->Type = value->type;
  out->DataLength = static_cast<ULONG>(value->data.size());
  if (length < needed) return STATUS_BUFFER_OVERFLOW;
  std::copy(value->data.begin(), value->data.end(), out->Data);
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  kernel::Machine* machine = kernel::Machine::Current();
  // A handle not opened through the device keys, or a call with no machine, is reported and
  // refused.
  if (machine != nullptr && machine->device_keys().Close(handle)) return STATUS_SUCCESS;
  kernel::ReportViolation("ZwClose of an unknown handle");
  return STATUS_INVALID_HANDLE;
}

void RtlInitUnicodeString(PUNICODE_STRING destination, const WCHAR* source) {
  // Points at `source` without copying it. Length leaves out the terminating null and
  // MaximumLength counts it, so u"ab" gives 4 and 6. A null source gives zeros.
  size_t length = source != nullptr ? std::char_traits<char16_t>::length(source) : 0;
  destination->Buffer = const_cast<WCHAR*>(source);
  destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
  destination->MaximumLength = static_cast<USHORT>(source != nullptr ? destination->Length + sizeof(WCHAR) : 0);
}
