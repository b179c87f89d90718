#include "platform/base/lock.h"
// The waveform block pool of one device object: blocks of up to 0xA00000 bytes of waveform
// records that the DSP reader (or the simulator) fills and the recording engine drains.
//
// Blocks cycle free -> filling (taken by the producer) -> full -> handed out (to the consumer)
// -> free. The free and full lists are first-in first-out. Every operation takes the pool
// lock, so one producer thread and any consumer threads may call at once. A block is only
// accepted back in the state its operation expects: a pointer this pool did not hand out, or
// one given back twice, is refused.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

// Header in front of each block's data area; the magic marks the pool's blocks.
struct WaveBlockHeader {
  uint32_t magic;
  uint32_t byte_count;  // valid data bytes
};
static_assert(sizeof(WaveBlockHeader) == 8);

class WaveBlockPool {
 public:
  static constexpr uint32_t kBlockSize = 0xA00000;
  static constexpr uint32_t kBlockCount = 50;
  static constexpr uint32_t kMagic = 0x87963148;

  // Tests may ask for fewer or smaller blocks.
  explicit WaveBlockPool(uint32_t block_size = kBlockSize, uint32_t block_count = kBlockCount);
  ~WaveBlockPool();
  WaveBlockPool(const WaveBlockPool&) = delete;
  WaveBlockPool& operator=(const WaveBlockPool&) = delete;

  // Allocates the blocks on the first call (as many as memory allows), then puts every block
  // on the free list; blocks on the full list are dropped. A block handed out to the consumer
  // stays with it and joins the free list when it is given back. Returns the number of blocks
  // the pool holds.
  uint32_t Reset();

  // Producer side.
  bool TakeFree(uint8_t** block);
  bool PutFull(uint8_t* block, uint32_t byte_count);
  // Takes a block the producer holds out of use for good, because a transfer into it may still
  // be in flight: it is never handed out again, nor freed (not even by the destructor).
  bool Retire(uint8_t* block);
  // Consumer side.
  bool TakeFull(uint8_t** block, uint32_t* byte_count);
  bool PutFree(uint8_t* block);

  unsigned FullCount();
  unsigned FreeCount();

  // The block hand-out slots of the device objects that own a pool (GetWaveBlockCount,
  // BeginReadWave, FinishReadWave): 1 or 0, the outputs untouched when nothing is full.
  unsigned GetWaveBlockCount() { return FullCount(); }
  int32_t BeginReadWave(uint8_t*& block, uint32_t& length) { return TakeFull(&block, &length) ? 1 : 0; }
  int32_t FinishReadWave(uint8_t* block) { return PutFree(block) ? 1 : 0; }
  uint32_t block_size() const { return block_size_; }

 private:
  enum class State { kFree, kFilling, kFull, kHandedOut, kRetired };
  struct Block {
    WaveBlockHeader* header;
    State state;
  };
  Block* Find(uint8_t* data) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const uint32_t block_size_;
  const uint32_t block_count_;
  base::Lock mu_;
  std::vector<Block> blocks_ GUARDED_BY(mu_);
  std::deque<Block*> free_ GUARDED_BY(mu_);
  std::deque<Block*> full_ GUARDED_BY(mu_);
};
