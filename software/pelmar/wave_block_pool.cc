/*
 * Implements the block pool. Each block is one malloc holding the header followed by block_size_
 * data bytes, and callers only ever see the data pointer. The block records live in blocks_, which
 * the first Reset fills and which never grows after that, so the free and full queues can keep
 * pointers into it. Each operation maps a data pointer back to its record by a linear search and
 * checks the record's state before moving it, all under mu_.
 */
#include "pelmar/wave_block_pool.h"

#include <algorithm>
#include <cstdlib>

#include "pelmar/kept_memory.h"
#include "platform/base/logging.h"

namespace {

// header + 1 skips exactly one 8-byte header, so the data area starts right after it.
uint8_t* DataOf(WaveBlockHeader* header) { return reinterpret_cast<uint8_t*>(header + 1); }

}  // namespace

WaveBlockPool::WaveBlockPool(uint32_t block_size, uint32_t block_count)
    : block_size_(block_size), block_count_(block_count) {}

WaveBlockPool::~WaveBlockPool() {
  for (Block& block : blocks_) {
    // Retired blocks were given to KeepAllocated and are never freed here.
    if (block.state != State::kRetired) std::free(block.header);
  }
}

uint32_t WaveBlockPool::Reset() {
  base::AutoLock lock(mu_);
  // Allocation happens only once; later calls just rebuild the lists.
  if (blocks_.empty()) {
    blocks_.reserve(block_count_);
    for (uint32_t i = 0; i < block_count_; ++i) {
      auto* header = static_cast<WaveBlockHeader*>(std::malloc(sizeof(WaveBlockHeader) + block_size_));
      // A failed allocation ends the loop. With 50 requested and the 31st failing, the pool holds
      // 30 blocks and Reset returns 30.
      if (header == nullptr) {
        LOG(ERROR) << "waveform block pool: only " << i << " of " << block_count_ << " blocks allocated";
        break;
      }
      *header = WaveBlockHeader{kMagic, 0};
      blocks_.push_back(Block{header, State::kFree});
    }
  }
  free_.clear();
  // Clearing full_ drops the data those blocks hold. They become free again, and so does any block
  // a producer is still filling, so a later PutFull of that block is refused.
  full_.clear();
  for (Block& block : blocks_) {
    // A block the consumer still holds may still be being written out: it is not filled again
    // before it comes back through PutFree.
    if (block.state == State::kHandedOut || block.state == State::kRetired) continue;
    block.state = State::kFree;
    block.header->byte_count = 0;
    free_.push_back(&block);
  }
  return static_cast<uint32_t>(blocks_.size());
}

WaveBlockPool::Block* WaveBlockPool::Find(uint8_t* data) {
  // The scan compares each block's data address, so only pointers this pool handed out match.
  if (data == nullptr) return nullptr;
  for (Block& block : blocks_) {
    if (DataOf(block.header) == data) return &block;
  }
  return nullptr;
}

bool WaveBlockPool::TakeFree(uint8_t** data) {
  base::AutoLock lock(mu_);
  if (free_.empty()) return false;
  Block* block = free_.front();
  free_.pop_front();
  block->state = State::kFilling;
  // byte_count is cleared so that a block being filled never shows a stale length.
  block->header->byte_count = 0;
  *data = DataOf(block->header);
  return true;
}

bool WaveBlockPool::PutFull(uint8_t* data, uint32_t byte_count) {
  base::AutoLock lock(mu_);
  Block* block = Find(data);
  if (block == nullptr || block->state != State::kFilling) return false;
  block->state = State::kFull;
  // The count is capped at the block size, so 0xB00000 reported for a 0xA00000 block is kept as
  // 0xA00000.
  block->header->byte_count = std::min(byte_count, block_size_);
  full_.push_back(block);
  return true;
}

bool WaveBlockPool::Retire(uint8_t* data) {
  base::AutoLock lock(mu_);
  Block* block = Find(data);
  // Only a block the producer holds can be retired; it stays off both queues and keeps its memory.
  if (block == nullptr || block->state != State::kFilling) return false;
  block->state = State::kRetired;
  KeepAllocated(block->header);
  LOG(WARNING) << "waveform block retired: a transfer into it may still be in flight";
  return true;
}

bool WaveBlockPool::TakeFull(uint8_t** data, uint32_t* byte_count) {
  base::AutoLock lock(mu_);
  if (full_.empty()) return false;
  Block* block = full_.front();
  full_.pop_front();
  // Blocks leave the full queue in arrival order, and Reset does not reclaim one until PutFree
  // gives it back.
  block->state = State::kHandedOut;
  *data = DataOf(block->header);
  *byte_count = block->header->byte_count;
  return true;
}

bool WaveBlockPool::PutFree(uint8_t* data) {
  base::AutoLock lock(mu_);
  Block* block = Find(data);
  // A pointer given back twice fails here, because its state is already kFree.
  if (block == nullptr || block->state != State::kHandedOut) return false;
  block->state = State::kFree;
  block->header->byte_count = 0;
  free_.push_back(block);
  return true;
}

unsigned WaveBlockPool::FullCount() {
  base::AutoLock lock(mu_);
  return static_cast<unsigned>(full_.size());
}

unsigned WaveBlockPool::FreeCount() {
  base::AutoLock lock(mu_);
  return static_cast<unsigned>(free_.size());
}
