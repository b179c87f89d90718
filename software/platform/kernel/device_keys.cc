/*
 * Keeps every value in keys_ under its node name and its lower-cased value name, so "Mode" and
 * "MODE" are one value, and tracks open handles as numbers mapped to node names in handles_. Each
 * method holds mu_ for its whole body, so a value set by a test is seen whole by the next query.
 */
#include "platform/kernel/device_keys.h"

#include <algorithm>

#include "platform/os/text.h"

namespace kernel {

void DeviceKeys::SetValue(const std::string& node, const std::string& name, ULONG type, std::vector<uint8_t> data) {
  base::AutoLock lock(mu_);
  // Setting an existing name replaces both its type and its data.
  keys_[node][os::AsciiToLower(name)] = Value{type, std::move(data)};
}

void DeviceKeys::SetDword(const std::string& node, const std::string& name, uint32_t value) {
  std::vector<uint8_t> data(4);
  // Stored little-endian, least significant byte first: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
  SetValue(node, name, REG_DWORD, std::move(data));
}

void DeviceKeys::DeleteValue(const std::string& node, const std::string& name) {
  base::AutoLock lock(mu_);
  auto key = keys_.find(node);
  // Deleting from an unknown node or a missing name does nothing and creates no key.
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
  // operator[] creates an empty key for a node not seen yet, so opening a node with no values
  // still succeeds.
  keys_[node];
  uintptr_t handle = next_handle_;
  // Handles step by 4 from 0x1000 (0x1000, 0x1004, ...) and are never reused, so a closed handle
  // stays unknown to NodeOf.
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
  // False for a handle that was never opened or is already closed.
  return handles_.erase(reinterpret_cast<uintptr_t>(handle)) > 0;
}

size_t DeviceKeys::OpenHandleCount() const {
  base::AutoLock lock(mu_);
  return handles_.size();
}

}  // namespace kernel
