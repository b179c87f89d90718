#include "platform/kernel/device_keys.h"

#include <algorithm>

#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "platform/os/text.h"

namespace kernel {

void DeviceKeys::SetValue(const std::string& node, const std::string& name, ULONG type, std::vector<uint8_t> data) {
  base::AutoLock lock(mu_);
  keys_[node][os::AsciiToLower(name)] = Value{type, std::move(data)};
}

void DeviceKeys::SetDword(const std::string& node, const std::string& name, uint32_t value) {
  std::vector<uint8_t> data(4);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
  SetValue(node, name, REG_DWORD, std::move(data));
}

void DeviceKeys::DeleteValue(const std::string& node, const std::string& name) {
  base::AutoLock lock(mu_);
  auto key = keys_.find(node);
  if (key != keys_.end()) key->second.erase(os::AsciiToLower(name));
}

std::optional<DeviceKeys::Value> DeviceKeys::GetValue(const std::string& node, const std::string& name) const {
  base::AutoLock lock(mu_);
  auto key = keys_.find(node);
  if (key == keys_.end()) return std::nullopt;
  auto value = key->second.find(os::AsciiToLower(name));
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

HANDLE DeviceKeys::Open(const std::string& node) {
  base::AutoLock lock(mu_);
  keys_[node];
  uintptr_t handle = next_handle_;
  next_handle_ += 4;
  handles_[handle] = node;
  return reinterpret_cast<HANDLE>(handle);
}

std::optional<std::string> DeviceKeys::NodeOf(HANDLE handle) const {
  base::AutoLock lock(mu_);
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

bool DeviceKeys::Close(HANDLE handle) {
  base::AutoLock lock(mu_);
  return handles_.erase(reinterpret_cast<uintptr_t>(handle)) > 0;
}

size_t DeviceKeys::OpenHandleCount() const {
  base::AutoLock lock(mu_);
  return handles_.size();
}

}  // namespace kernel

namespace {

std::string NameOf(PUNICODE_STRING name) {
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
  constexpr ULONG kFixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  ULONG needed = kFixed + static_cast<ULONG>(value->data.size());
  if (result_length != nullptr) *result_length = needed;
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
  if (machine != nullptr && machine->device_keys().Close(handle)) return STATUS_SUCCESS;
  kernel::ReportViolation("ZwClose of an unknown handle");
  return STATUS_INVALID_HANDLE;
}

void RtlInitUnicodeString(PUNICODE_STRING destination, const WCHAR* source) {
  size_t length = source != nullptr ? std::char_traits<char16_t>::length(source) : 0;
  destination->Buffer = const_cast<WCHAR*>(source);
  destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
  destination->MaximumLength = static_cast<USHORT>(source != nullptr ? destination->Length + sizeof(WCHAR) : 0);
}
