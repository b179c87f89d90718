#include "communication/large_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace comm {

namespace {

// Under AddressSanitizer every block comes from, and goes back to, the checked allocator (so a
// use after the give-back of a kept block is still found).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
constexpr bool kKeepBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
constexpr bool kKeepBlocks = true;
#endif

struct Kept {
  void* block;
  size_t bytes;
};

struct KeptBlocks {
  std::mutex mu;
  std::vector<Kept> blocks;  // guarded by mu
  size_t bytes = 0;          // guarded by mu
};

// Lives to the end of the process: blocks given back during exit still find it.
KeptBlocks& Pool() {
  static auto* pool = new KeptBlocks;
  return *pool;
}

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

void* TakeKeptBlock(size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  if (kKeepBlocks) {
    KeptBlocks& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mu);
    for (size_t k = 0; k < pool.blocks.size(); ++k) {
      if (pool.blocks[k].bytes != bytes) continue;
      void* block = pool.blocks[k].block;
      pool.blocks[k] = pool.blocks.back();
      pool.blocks.pop_back();
      pool.bytes -= bytes;
      return block;
    }
  }
  return AllocateBlock(bytes);
}

void GiveBackKeptBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes == 0) bytes = 1;
  if (kKeepBlocks) {
    KeptBlocks& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.bytes + bytes <= kKeptBytes) {
      try {
        pool.blocks.push_back(Kept{block, bytes});
        pool.bytes += bytes;
        return;
      } catch (const std::bad_alloc&) {
        // Not kept: freed below.
      }
    }
  }
  FreeBlock(block, bytes);
}

}  // namespace comm
