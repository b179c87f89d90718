/*
 * Routes board-address accesses by a linear scan of the entries, turning the address into an
 * offset inside the matched block before calling its hook and copying bytes. A read lets the hook
 * change the image before the bytes are copied out. A write keeps the bytes it replaces so that a
 * failing hook can be undone.
 */
#include "torvane/device/register/register_group.h"

#include <cstring>
#include <utility>

#include "platform/base/logging.h"

namespace torvane {
namespace device {

RegisterGroup::RegisterGroup() = default;

RegisterGroup::~RegisterGroup() = default;

void RegisterGroup::AddMemory(RegisterMemory* memory) {
  if (!DEBUG_CHECK(memory)) return;
  for (const Entry& entry : entries_) {
    // A repeated image is only reported and is still added again. Find always stops at the first
    // of its entries.
    if (entry.memory == memory) DEBUG_CHECK_MSG(false, "repeat add memory");
  }
  entries_.push_back(Entry{memory, Hook()});
}

void RegisterGroup::SetHook(RegisterMemory* memory, Hook hook) {
  for (Entry& entry : entries_) {
    if (entry.memory != memory) continue;
    if (entry.hook) LOG(WARNING) << "overwrite exist callback";
    entry.hook = std::move(hook);
    return;
  }
  DEBUG_CHECK_MSG(false, "no register memory");
}

// Overlap, not containment, picks the entry, so an access straddling a block's end is found here
// and then refused by Contains instead of reaching a later block.
RegisterGroup::Entry* RegisterGroup::Find(uint32_t address, uint32_t size) {
  for (Entry& entry : entries_) {
    if (entry.memory->Overlaps(address, size)) return &entry;
  }
  return nullptr;
}

Error RegisterGroup::Read(uint32_t address, uint8_t* buffer, uint32_t size) {
  if (!DEBUG_CHECK(size > 0)) return ERR_INVAILD_VALUE;
  Entry* entry = Find(address, size);
  if (entry == nullptr) {
    DEBUG_CHECK_MSG(false, "read no register space");
    return OK;
  }
  RegisterMemory* memory = entry->memory;
  if (!memory->Contains(address, size)) {
    DEBUG_CHECK_MSG(false, "read range over register");
    return ERR_INVAILD_VALUE;
  }
  // For example, a read at 0xC14 of the 0xC00 block gives offset 0x14.
  const uint32_t offset = address - memory->start_addr();
  // Because the hook runs before the copy, any change it makes to the image is what the caller
  // receives.
  if (entry->hook) {
    const Error error = entry->hook(memory, offset, size, true);
    if (error != OK) return error;
  }
  std::memcpy(buffer, memory->data() + offset, size);
  return OK;
}

Error RegisterGroup::Write(uint32_t address, const uint8_t* buffer, uint32_t size) {
  if (!DEBUG_CHECK(size > 0)) return ERR_INVAILD_VALUE;
  Entry* entry = Find(address, size);
  if (entry == nullptr) {
    DEBUG_CHECK_MSG(false, "write to space no register");
    return OK;
  }
  RegisterMemory* memory = entry->memory;
  if (!memory->Contains(address, size)) {
    DEBUG_CHECK_MSG(false, "write range over register");
    return ERR_INVAILD_VALUE;
  }
  const uint32_t offset = address - memory->start_addr();
  uint8_t* bytes = memory->data() + offset;
  // The replaced bytes are kept so that a failing hook leaves the image as before. The hook itself
  // already sees the new bytes in place.
  std::vector<uint8_t> saved(bytes, bytes + size);
  std::memcpy(bytes, buffer, size);
  if (entry->hook) {
    const Error error = entry->hook(memory, offset, size, false);
    if (error != OK) {
      std::memcpy(bytes, saved.data(), size);
      return error;
    }
  }
  return OK;
}

}  // namespace device
}  // namespace torvane
