// The simulated DSP board's channel commands when reads wait for data, as the firmware's do.
#include "platform/boards/dsp_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace boards {
namespace {

using namespace dsp;

// Host memory at physical address 0, and the interrupts raised.
class Host : public BoardHost {
 public:
  // Records each message number raised, in order, so tests compare the whole sequence.
  void RaiseInterrupt(int message) override { interrupts.push_back(message); }
  bool ReadHost(uint64_t physical, void* data, size_t size) override {
    // `physical` is an offset into `memory`; a transfer past its end returns false and copies
    // nothing.
    if (physical + size > memory.size()) return false;
    memcpy(data, memory.data() + physical, size);
    return true;
  }
  bool WriteHost(uint64_t physical, const void* data, size_t size) override {
    if (physical + size > memory.size()) return false;
    memcpy(memory.data() + physical, data, size);
    return true;
  }

  // Filled with 0xEE so bytes the board never wrote stand apart from the zeros it writes after a
  // short block.
  std::vector<uint8_t> memory = std::vector<uint8_t>(64 * kUnit, 0xEE);
  std::vector<int> interrupts;
};

class DspBoardTest : public testing::Test {
 protected:
  // The board stays attached to host_ for the whole test and is detached before either member is
  // destroyed.
  DspBoardTest() : board_(WaitingOptions()) { board_.Attach(&host_); }
  ~DspBoardTest() override { board_.Attach(nullptr); }

  // With reads_wait_for_data, a read started with nothing queued on its channel completes only at
  // a later Feed.
  static DspBoard::Options WaitingOptions() {
    DspBoard::Options options;
    options.reads_wait_for_data = true;
    return options;
  }

  // A read of `units` into host memory at 0 on `channel`.
  void StartRead(int channel, uint16_t units) {
    // Channel mailboxes lie kMailboxStride apart from kMailbox0, so channel 1's is kMailbox0 +
    // kMailboxStride.
    const uint32_t base = kMailbox0 + static_cast<uint32_t>(channel) * kMailboxStride;
    board_.WriteRegister(0, base + kMailboxAddress, 4, 0);
    board_.WriteRegister(0, base + kMailboxLength, 2, units);
    // Done is cleared first so a later Done check reflects this read alone; the doorbell write,
    // carrying the channel number, comes last, after every field is set.
    board_.WriteRegister(0, base + kMailboxDone, 1, 0);
    board_.WriteRegister(0, base + kMailboxDirection, 1, kFromDsp);
    board_.WriteRegister(0, kDoorbell, 4, static_cast<uint32_t>(channel));
  }

  // Byte i is seed + 13 * i modulo 256, so blocks with different seeds differ already in their
  // first byte.
  static std::vector<uint8_t> Block(size_t size, uint8_t seed) {
    std::vector<uint8_t> block(size);
    for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(seed + i * 13);
    return block;
  }

  Host host_;
  DspBoard board_;
};

TEST_F(DspBoardTest, AReadWaitsForItsChannelsBlockAndTakesThatBlockAlone) {
  StartRead(1, 4);
  board_.Feed(0, Block(kUnit, 1));  // the other channel's data does not complete it
  EXPECT_TRUE(host_.interrupts.empty());
  EXPECT_EQ(board_.mailbox(1).Done & kDoneBit, 0);

  const std::vector<uint8_t> first = Block(4 * kUnit, 7);
  board_.Feed(1, first);
  // Fed after the read completed, this block queues on channel 1 for the next read.
  board_.Feed(1, Block(4 * kUnit, 9));
  // One interrupt whose message number is the channel, and Length reports the 4 units moved.
  ASSERT_EQ(host_.interrupts, std::vector<int>{1});
  EXPECT_EQ(board_.mailbox(1).Length, 4);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), host_.memory.begin()));

  // The next read finds the second block waiting; a short block is followed by zeros, not by
  // the next block.
  StartRead(1, 4);
  // Starting the read alone copies the queued block; no Feed is needed.
  EXPECT_EQ(host_.memory[0], Block(4 * kUnit, 9)[0]);
  board_.Feed(1, Block(100, 3));
  board_.Feed(1, Block(kUnit, 5));
  // The 100-byte block completes this 4-unit read, and the kUnit block stays queued for the next
  // one.
  StartRead(1, 4);
  EXPECT_EQ(board_.mailbox(1).Length, 4);
  EXPECT_EQ(host_.memory[99], Block(100, 3)[99]);
  EXPECT_TRUE(
      std::all_of(host_.memory.begin() + 100, host_.memory.begin() + 4 * kUnit, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(host_.memory[4 * kUnit], 0xEE);  // nothing past the transfer moved
  StartRead(1, 4);
  EXPECT_EQ(host_.memory[0], Block(kUnit, 5)[0]);
}

// A 6-unit block fed before any read is split: the first 4-unit read takes 4 units, the second the
// remaining 2, and the rest of that transfer is zero.
TEST_F(DspBoardTest, ABlockLargerThanTheReadCompletesSeveralReads) {
  const std::vector<uint8_t> block = Block(6 * kUnit, 5);
  board_.Feed(0, block);
  StartRead(0, 4);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 4 * kUnit, host_.memory.begin()));
  StartRead(0, 4);
  EXPECT_TRUE(std::equal(block.begin() + 4 * kUnit, block.end(), host_.memory.begin()));
  EXPECT_EQ(host_.memory[2 * kUnit], 0);
}

TEST_F(DspBoardTest, AnAbortDropsTheWaitingReadAndKeepsTheData) {
  StartRead(0, 8);
  // These two doorbell values, in this order, drop the waiting read, so the Feed below raises no
  // interrupt and its block stays queued.
  board_.WriteRegister(0, kDoorbell, 4, kAbortFirst);
  board_.WriteRegister(0, kDoorbell, 4, kAbortSecond);
  board_.Feed(0, Block(kUnit, 2));
  EXPECT_TRUE(host_.interrupts.empty());
  // The new read completes at once from the kept block and raises message 0.
  StartRead(0, 8);
  EXPECT_EQ(host_.interrupts, std::vector<int>{0});
  EXPECT_EQ(host_.memory[0], Block(kUnit, 2)[0]);
}

}  // namespace
}  // namespace boards
