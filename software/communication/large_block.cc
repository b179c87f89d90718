#include "communication/large_block.h"

#include <sys/mman.h>

#include <cstdlib>

namespace comm {

namespace {

// Under AddressSanitizer every block comes from the checked allocator.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

bool Mapped(size_t bytes) { return kMapLargeBlocks && bytes >= kLargeBlockBytes; }

}  // namespace

void* AllocateBlock(size_t bytes) noexcept {
  if (!Mapped(bytes)) return std::malloc(bytes == 0 ? 1 : bytes);
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void FreeBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (!Mapped(bytes)) {
    std::free(block);
  } else {
    munmap(block, bytes);
  }
}

}  // namespace comm
