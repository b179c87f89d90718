// A set of register images that answers reads and writes of board addresses, as a board would:
// the simulated acquisition board is one (torvane_device_register_group.h).
//
// Each entry is an image (not owned; it must outlive the group) with an optional hook. An
// access goes to the first entry, in the order they were added, whose block overlaps it.
// - An access wholly inside that block copies the bytes. A read calls the hook first and
//   returns its error without copying; a write copies, calls the hook and, when the hook fails,
//   puts the old bytes back and returns its error.
// - An access that runs past its block touches nothing and returns ERR_INVAILD_VALUE.
// - An access that overlaps no block touches nothing and returns OK (debug check logged).
// No lock: the group lives on the device thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/callback.h"
#include "torvane/device/device_error.h"
#include "torvane/device/register/register_memory.h"

namespace torvane {
namespace device {

class RegisterGroup {
 public:
  // Called with the block, the offset of the access inside it, its size and whether it reads.
  using Hook = base::Callback<Error(RegisterMemory* memory, uint32_t offset, uint32_t size, bool is_read)>;

  RegisterGroup();
  virtual ~RegisterGroup();
  RegisterGroup(const RegisterGroup&) = delete;
  RegisterGroup& operator=(const RegisterGroup&) = delete;

  // Adds `memory` without a hook (a null memory is a debug check and is not added).
  void AddMemory(RegisterMemory* memory);
  // Gives `memory`'s entry a hook, replacing any earlier one (with a warning).
  void SetHook(RegisterMemory* memory, Hook hook);

  Error Read(uint32_t address, uint8_t* buffer, uint32_t size);
  Error Write(uint32_t address, const uint8_t* buffer, uint32_t size);

 private:
  struct Entry {
    RegisterMemory* memory;
    Hook hook;
  };

  Entry* Find(uint32_t address, uint32_t size);

  std::vector<Entry> entries_;
};

}  // namespace device
}  // namespace torvane
