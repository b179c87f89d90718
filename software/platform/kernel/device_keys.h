// The registry keys of device nodes: one in-memory key per device node, named by the node
// (a test's name for it or the machine description's), holding typed values. Drivers read a
// key through a handle (`Open`, then ZwQueryValueKey and ZwClose); tests and the machine seed
// and change values at any time, and a driver sees the change at its next query.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/lock.h"
#include "platform/kernel/wdm.h"

namespace kernel {

class DeviceKeys {
 public:
  struct Value {
    ULONG type = REG_NONE;
    std::vector<uint8_t> data;
  };

  DeviceKeys() = default;
  DeviceKeys(const DeviceKeys&) = delete;
  DeviceKeys& operator=(const DeviceKeys&) = delete;

  // Value names are compared without regard to ASCII case, as the registry does.
  void SetValue(const std::string& node, const std::string& name, ULONG type, std::vector<uint8_t> data);
  void SetDword(const std::string& node, const std::string& name, uint32_t value);
  void DeleteValue(const std::string& node, const std::string& name);
  std::optional<Value> GetValue(const std::string& node, const std::string& name) const;

  // A handle on the node's key (made empty when it has none yet); closed with ZwClose.
  HANDLE Open(const std::string& node);
  // The node a handle refers to, or nothing for an unknown or closed handle.
  std::optional<std::string> NodeOf(HANDLE handle) const;
  bool Close(HANDLE handle);
  // Handles not closed yet (a leak at machine stop).
  size_t OpenHandleCount() const;

 private:
  using Key = std::map<std::string, Value>;  // by lower-case name

  mutable base::Lock mu_;
  // State below is protected by mu_.
  std::map<std::string, Key> keys_ GUARDED_BY(mu_);
  std::map<uintptr_t, std::string> handles_ GUARDED_BY(mu_);
  uintptr_t next_handle_ GUARDED_BY(mu_) = 0x1000;
};

}  // namespace kernel
