/*
 * Table-driven tests of ParseWaveBlock, MakeInputMap and EventWindow. Block places ADCRecordHead
 * heads at chosen offsets in a zeroed buffer and fills each record's samples with 0x5A, stopping
 * at the block's end. Parse runs ParseWaveBlock over such a block, collects each record's number,
 * absolute position and byte count, and checks that every payload byte handed on is 0x5A. The
 * parser cases copy each block into an allocation of exactly its length.
 */
#include "TorvaneApp/TorvaneApp/engine/write_slot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "TorvaneApp/TorvaneApp/engine/recording_context.h"

namespace {

// One record to place: where its head starts, how many sample bytes the head claims, and the input
// it names.
struct Record {
  uint32_t offset;
  uint32_t byte_count;
  uint8_t input;
};

// A block with the given records (heads at their offsets, samples of value 0x5A); the first
// head carries `count`.
std::vector<uint8_t> Block(uint32_t length, const std::vector<Record>& records, uint32_t count) {
  std::vector<uint8_t> block(length, 0);
  // Records are numbered from 1 in list order, which the parser tests check as index plus one.
  uint64_t number = 1;
  for (const Record& r : records) {
    ADCRecordHead head{};
    head.record_number = number++;
    head.input = r.input;
    head.byte_count = r.byte_count;
    // Only the head at offset 0 carries the count.
    if (r.offset == 0) head.block_record_count = count;
    std::memcpy(block.data() + r.offset, &head, sizeof(head));
    // The fill ends at the block's length, so a record claiming more bytes than remain writes no
    // sample past the block.
    const uint64_t end = std::min<uint64_t>(length, uint64_t{r.offset} + sizeof(head) + r.byte_count);
    std::memset(block.data() + r.offset + sizeof(head), 0x5A, end - r.offset - sizeof(head));
  }
  return block;
}

struct Visited {
  uint64_t number;
  uint64_t position;
  uint32_t byte_count;
};

std::vector<Visited> Parse(const uint8_t* block, uint32_t length, uint64_t file_offset) {
  std::vector<Visited> out;
  ParseWaveBlock(block, length, file_offset, [&](const ADCRecordHead& head, const uint8_t* payload, uint64_t position) {
    // Every sample handed on lies inside the block.
    for (uint32_t i = 0; i < head.byte_count; ++i) EXPECT_EQ(0x5A, payload[i]);
    out.push_back({head.record_number, position, head.byte_count});
  });
  return out;
}

TEST(ParseWaveBlock, RecordsAndTheirPositions) {
  struct Row {
    const char* name;
    uint32_t length;
    std::vector<Record> records;
    uint32_t count;
    std::vector<uint64_t> positions;  // relative to the file offset
  };
  const Row rows[] = {
      {"three records at 0, 256, 640", 1024, {{0, 100, 0}, {256, 200, 0}, {640, 60, 0}}, 3, {0, 256, 640}},
      {"the count bounds the walk", 1024, {{0, 100, 0}, {256, 200, 0}, {640, 60, 0}}, 2, {0, 256}},
      {"count 0 still takes the first", 1024, {{0, 100, 0}, {256, 200, 0}}, 0, {0}},
      {"a truncated last record is left out", 700, {{0, 100, 0}, {256, 200, 0}, {640, 60, 0}}, 3, {0, 256}},
      {"a head cut by the block's end is not read", 680, {{0, 100, 0}, {256, 200, 0}, {640, 60, 0}}, 3, {0, 256}},
      {"a first record larger than the block", 128, {{0, 100, 0}}, 1, {}},
      {"a block shorter than a head", 40, {}, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Building at least 1024 bytes lets heads lie past a short row length, such as the record at
    // 640 in the 680-byte row, before only row.length bytes are copied.
    std::vector<uint8_t> bytes = Block(std::max<uint32_t>(row.length, 1024), row.records, row.count);
    // The block handed out is exactly `length` bytes: anything behind it is another allocation.
    auto block = std::make_unique<uint8_t[]>(row.length);
    std::memcpy(block.get(), bytes.data(), row.length);
    // The offset 1<<33 lies beyond 32 bits, so an expected position such as (1<<33) + 256 holds
    // only if positions are summed in 64 bits.
    const auto visited = Parse(block.get(), row.length, 1ull << 33);
    ASSERT_EQ(row.positions.size(), visited.size());
    for (size_t i = 0; i < visited.size(); ++i) {
      EXPECT_EQ((1ull << 33) + row.positions[i], visited[i].position);
      EXPECT_EQ(i + 1, visited[i].number);
    }
  }
}

TEST(ParseWaveBlock, LastRecordClaimingMoreThanRemains) {
  constexpr uint32_t kLength = 0xA00000;
  std::vector<Record> records;
  uint32_t offset = 0;
  // Heads go every 256 bytes up to 0x9FFE00, and the loop leaves offset at 0x9FFF00, the last 256
  // bytes.
  for (; offset + 256 <= kLength - 256; offset += 256) records.push_back({offset, 100, 0});
  auto block = std::make_unique<uint8_t[]>(kLength);
  // A count of 0xFFFFFFFF never bounds the walk, so only the block's end can stop it.
  const std::vector<uint8_t> bytes = Block(kLength, records, 0xFFFFFFFF);
  std::memcpy(block.get(), bytes.data(), kLength);
  // The last head claims far more samples than the block has left.
  ADCRecordHead last{};
  last.record_number = records.size() + 1;
  // Summed in 32 bits, 0x9FFF00 + 0xFFFFFF00 wraps to 0x9FFE00, inside the block; the expectation
  // that this record is left out holds only when the end check does not wrap.
  last.byte_count = 0xFFFFFF00;
  std::memcpy(block.get() + offset, &last, sizeof(last));
  EXPECT_EQ(records.size(), Parse(block.get(), kLength, 0).size());
}

TEST(ParseWaveBlock, OtherInputsAreHandedOnForTheCallerToSkip) {
  // Input 5 is stepped over by the engine; the records after it are still entered.
  const std::vector<uint8_t> block = Block(1024, {{0, 100, 0}, {256, 100, 5}, {512, 100, 1}}, 3);
  std::vector<uint8_t> inputs;
  ParseWaveBlock(block.data(), 1024, 0,
                 [&](const ADCRecordHead& head, const uint8_t*, uint64_t) { inputs.push_back(head.input); });
  EXPECT_EQ((std::vector<uint8_t>{0, 5, 1}), inputs);
}

// Per the expected maps, mode 0 takes an input pair (channels 0 and 1 take inputs 0 and 1,
// channels 2 and 3 take 2 and 3), with second_line 1 on the pair's second input; mode 1 takes only
// the input equal to the channel.
TEST(InputMap, ModesAndChannels) {
  struct Wave {
    uint8_t channel, mode;
  };
  struct Row {
    const char* name;
    std::vector<Wave> enabled;
    InputMap expected;
  };
  const Row rows[] = {
      {"nothing enabled: no input belongs to a channel", {}, {}},
      {"channel 0 mode 0 takes inputs 0 and 1", {{0, 0}}, {{{0, 0}, {0, 1}, {kNoChannel, 0}, {kNoChannel, 0}}}},
      // Configurations every path refuses: an input two channels take is nobody's, so neither
      // channel's records are filed under the other.
      {"channel 0 mode 0 and channel 1 mode 1 share input 1",
       {{0, 0}, {1, 1}},
       {{{0, 0}, {kNoChannel, 0}, {kNoChannel, 0}, {kNoChannel, 0}}}},
      {"channels 0 and 1 both in mode 0 share inputs 0 and 1",
       {{0, 0}, {1, 0}},
       {{{kNoChannel, 0}, {kNoChannel, 0}, {kNoChannel, 0}, {kNoChannel, 0}}}},
      {"channel 3 mode 0 takes inputs 2 and 3", {{3, 0}}, {{{kNoChannel, 0}, {kNoChannel, 0}, {3, 0}, {3, 1}}}},
      {"every channel in mode 1", {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}},
      {"channel 2 mode 1 and channel 3 mode 0 share input 2",
       {{2, 1}, {3, 0}},
       {{{kNoChannel, 0}, {kNoChannel, 0}, {kNoChannel, 0}, {3, 1}}}},
      {"channels 0 and 1 differential, channel 2 mode 0", {{0, 1}, {1, 1}, {2, 0}}, {{{0, 0}, {1, 0}, {2, 0}, {2, 1}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Zero-initialised, so every channel the row does not list stays disabled.
    _PELMAR_CONFIG config{};
    for (const Wave& w : row.enabled) {
      config.wave[w.channel].enable = 1;
      config.wave[w.channel].wave_mode = w.mode;
    }
    const InputMap map = MakeInputMap(config);
    for (unsigned i = 0; i < kWaveChannels; ++i) {
      EXPECT_EQ(row.expected[i].channel, map[i].channel) << "input " << i;
      EXPECT_EQ(row.expected[i].second_line, map[i].second_line) << "input " << i;
    }
  }
}

// The expectations fit the first argument times 10 over the second: 1000000 * 10 / 500000 is 20;
// 500000000 * 10 wraps in 32 bits to 705032704, giving 705; a zero second argument gives 0.
TEST(EventWindow, BitRateZeroGivesZero) {
  EXPECT_EQ(0u, EventWindow(1000000, 0));
  EXPECT_EQ(20u, EventWindow(1000000, 500000));
  // 32-bit arithmetic, as the device computes it.
  EXPECT_EQ(static_cast<uint32_t>(500000000u * 10u) / 1000000u, EventWindow(500000000, 1000000));
}

}  // namespace
