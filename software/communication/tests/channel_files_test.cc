/*
 * Checks the packed layouts of the channel files. Bytes written with explicit little-endian stores
 * are read back as each struct through its accessors. Structs built through their setters are
 * compared byte for byte with those same bytes.
 */
#include "communication/channel_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/endian.h"

namespace comm {
namespace {

template <typename T>
T FromBytes(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

TEST(ChannelFilesTest, TimeIndexItemFieldsSitAtTheirBits) {
  uint8_t bytes[24] = {};
  // Record number 0x2A_BCDE_F012 (38 bits) at bits 14-51, 0xABC error frames at 52-63.
  os::StoreLE64(bytes, (0x2ABCDEF012ull << 14) | (0xABCull << 52));
  os::StoreLE32(bytes + 8, 0x12345678);
  // Two 12-bit wave counts share one word: channel 0 in bits 0-11 and channel 1 in bits 12-23.
  os::StoreLE32(bytes + 12, (0x456u << 12) | 0x123u);
  auto item = FromBytes<TimeIndexItem>(bytes);
  EXPECT_EQ(0x2ABCDEF012ull, item.frame_number());
  EXPECT_EQ(0xABCu, item.error_count());
  EXPECT_EQ(0x12345678u, item.last_wave_number);
  EXPECT_EQ(0x123u, item.wave_count(0));
  EXPECT_EQ(0x456u, item.wave_count(1));

  TimeIndexItem built{};
  built.set_frame_number(0x2ABCDEF012ull);
  built.set_error_count(0xABC);
  built.last_wave_number = 0x12345678;
  built.set_wave_count(1, 0x456);
  built.set_wave_count(0, 0x123);
  // The setters run in a different order from the layout and still give the same bytes, so each
  // setter touches only its own bits.
  EXPECT_EQ(0, std::memcmp(bytes, &built, sizeof(built)));
  built.set_error_count(0x1FFF);  // 12 bits only: never spills into the record number
  EXPECT_EQ(0x2ABCDEF012ull, built.frame_number());
  EXPECT_EQ(0xFFFu, built.error_count());
}

TEST(ChannelFilesTest, IndexEntriesAndHeadsRoundTrip) {
  uint8_t pidx[8];
  // In the key word, bit 0 is the error flag, bit 1 set gives kind kPrimaryWords, and the key
  // starts at bit 3. MakeKeyWord rebuilds the same word.
  os::StoreLE32(pidx, (0x1ABCDEFu << 3) | (1u << 1) | 1u);
  os::StoreLE16(pidx + 4, 16);
  os::StoreLE16(pidx + 6, 22);
  auto entry = FromBytes<PrimaryIndexEntry>(pidx);
  EXPECT_TRUE(entry.error_key());
  EXPECT_EQ(kPrimaryWords, entry.kind());
  EXPECT_EQ(0x1ABCDEFu, entry.key());
  EXPECT_EQ(16, entry.a);
  EXPECT_EQ(22, entry.b);
  EXPECT_EQ(entry.key_word, PrimaryIndexEntry::MakeKeyWord(0x1ABCDEF, kPrimaryWords, true));

  // Kind 1 entry: 101 frames over the four quarters 40, 30, 20, 11 of the chunk at frame
  // 0x12_3456_7890, after 0x98_7654_3210 earlier frames of the group.
  auto counters =
      FrameIndexEntry::Make(kFrameCounters, 101, 40, 0x1234567890ull, (30u << 16) | (20u << 8) | 11u, 0x9876543210ull);
  uint8_t idx[16];
  std::memcpy(idx, &counters, sizeof(idx));
  // In the first word, the kind is in bits 0-3, the count in 4-15, the first quarter counter in
  // 16-23 and the frame number from bit 24. In the second word, the other three quarters fill the
  // low 24 bits, with quarter 3 lowest, and the earlier count starts at bit 24.
  EXPECT_EQ(1u | (101ull << 4) | (40ull << 16) | (0x1234567890ull << 24), os::LoadLE64(idx));
  EXPECT_EQ(((30u << 16) | (20u << 8) | 11u) | (0x9876543210ull << 24), os::LoadLE64(idx + 8));
  EXPECT_EQ(kFrameCounters, counters.kind());
  EXPECT_EQ(101u, counters.count());
  EXPECT_EQ(0x1234567890ull, counters.frame_number());
  EXPECT_EQ(0x9876543210ull, counters.earlier_count());
  uint32_t sum = 0;
  for (int q = 0; q < 4; ++q) sum += counters.quarter_counter(q);
  // The quarters add up to the entry's count: 40 + 30 + 20 + 11 = 101.
  EXPECT_EQ(101u, sum);
  EXPECT_EQ(11u, counters.quarter_counter(3));

  uint8_t head[28] = {};
  os::StoreLE32(head, 0x80000005);
  os::StoreLE32(head + 4, 0xFFFFFFFF);
  os::StoreLE32(head + 8, 0x7F);
  os::StoreLE64(head + 12, 0x0102030405060708ull);
  auto h = FromBytes<IFrameIndexHead>(head);
  // The count takes the whole word at byte 4 and gets its top bits from the 0x7F at byte 8:
  // 0xFFFFFFFF plus 0x7F << 32 makes 0x7FFFFFFFFF.
  EXPECT_EQ(0x7FFFFFFFFFull, h.count());
  EXPECT_EQ(0x0102030405060708ull, uint64_t{h.offset});
  IFrameIndexHead built{};
  built.key = 0x80000005;
  built.set_count(0x7FFFFFFFFFull);
  built.offset = 0x0102030405060708ull;
  EXPECT_EQ(0, std::memcmp(head, &built, sizeof(built)));
}

TEST(ChannelFilesTest, BuilderStateLaysOutAsSaved) {
  IndexBuilderState state{0xFFFFFFFF, 5, 9, 0x1122334455667788ull, 0x99ull, 42.5};
  uint8_t bytes[36];
  std::memcpy(bytes, &state, sizeof(bytes));
  EXPECT_EQ(0xFFFFFFFFu, os::LoadLE32(bytes));
  EXPECT_EQ(9u, os::LoadLE32(bytes + 8));
  EXPECT_EQ(0x1122334455667788ull, os::LoadLE64(bytes + 12));
  EXPECT_EQ(0x99ull, os::LoadLE64(bytes + 20));
  double progress;
  std::memcpy(&progress, bytes + 28, 8);
  EXPECT_EQ(42.5, progress);
}

}  // namespace
}  // namespace comm
