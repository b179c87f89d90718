// Pool blocks carry their size in front, so a free can be checked for live kernel objects.

#include <cstdlib>

#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

namespace {

struct alignas(16) BlockHeader {
  size_t size;
  ULONG tag;
};

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE, size_t bytes, ULONG tag) {
  auto* header = static_cast<BlockHeader*>(malloc(sizeof(BlockHeader) + bytes));
  if (header == nullptr) return nullptr;
  header->size = bytes;
  header->tag = tag;
  return header + 1;
}

PVOID ExAllocatePool(POOL_TYPE pool_type, size_t bytes) { return ExAllocatePoolWithTag(pool_type, bytes, 0); }

void ExFreePoolWithTag(PVOID block, ULONG) {
  if (block == nullptr) {
    kernel::ReportViolation("ExFreePool of a null block");
    return;
  }
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  kernel::CheckFreedMemory(block, header->size, "a pool block");
  free(header);
}

void ExFreePool(PVOID block) { ExFreePoolWithTag(block, 0); }
