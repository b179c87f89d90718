/*
 * Tests parsing a raw ADC block into records that borrow their samples, copying a record, and
 * replacing a bulk's raw area. The parse table fixes the expected layout: a header, then its
 * samples, with the next header at the next 128-byte boundary. Every failing case must leave the
 * output pointer and the block untouched, and the block stays the caller's. On success the bulk
 * takes the block itself and frees it.
 */
#include "torvane/device/dsp_device/adc_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Writes a record header at `offset` of `block`.
void PutHead(uint8_t* block, size_t offset, uint32_t byte_count, uint32_t block_count, uint64_t number) {
  // Zero-initialized, so any header field not set here reads as 0.
  ADCRecordHead head{};
  head.record_number = number;
  head.byte_count = byte_count;
  head.block_record_count = block_count;
  std::memcpy(block + offset, &head, sizeof(head));
}

// Where one header is placed and the byte count it claims.
struct Rec {
  size_t offset;
  uint32_t byte_count;
};

struct ParseCase {
  const char* name;
  int size;
  uint32_t count;
  std::vector<Rec> records;
  torvane::device::Error expected;
  std::vector<size_t> data_offsets;  // of each parsed record's samples
};

// Worked layouts: 65 sample bytes after the 64-byte header end at 129 and pad to 256, so a
// 255-byte block must fail. 200 bytes end at 264, so the second header sits at 384 and its samples
// at 448.
TEST(ParseRawTest, Table) {
  const ParseCase cases[] = {
      {"one 64-byte record in 128 bytes", 128, 1, {{0, 64}}, torvane::device::OK, {64}},
      {"padded end exactly at block end", 256, 1, {{0, 65}}, torvane::device::OK, {64}},
      {"one byte short of padded end", 255, 1, {{0, 65}}, torvane::device::ERR_BULK_PARSE, {}},
      {"zero-length record puts next at 128", 256, 2, {{0, 0}, {128, 64}}, torvane::device::OK, {64, 192}},
      {"second record after 200 bytes at 384", 512, 2, {{0, 200}, {384, 64}}, torvane::device::OK, {64, 448}},
      {"count 0", 128, 0, {{0, 64}}, torvane::device::ERR_BULK_PARSE, {}},
      {"negative count", 128, 0x80000000u, {{0, 64}}, torvane::device::ERR_BULK_PARSE, {}},
      {"count larger than fits", 256, 3, {{0, 64}, {128, 64}}, torvane::device::ERR_BULK_PARSE, {}},
      {"block shorter than a header", 63, 1, {}, torvane::device::ERR_BULK_PARSE, {}},
      {"byte count near 2^32 does not wrap", 256, 1, {{0, 0xFFFFFFC0u}}, torvane::device::ERR_BULK_PARSE, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The trailing () zero-fills the block, so bytes not written as headers are 0.
    auto* block = new uint8_t[static_cast<size_t>(c.size)]();
    for (size_t i = 0; i < c.records.size(); ++i) {
      PutHead(block, c.records[i].offset, c.records[i].byte_count, i == 0 ? c.count : 0, 100 + i);
    }
    // With no header laid out, the count is still written at byte 40, but only when the block has
    // room for those 4 bytes.
    if (c.records.empty() && c.size >= 44) std::memcpy(block + 40, &c.count, sizeof(c.count));
    std::vector<uint8_t> before(block, block + c.size);
    // A distinct non-null address that is never dereferenced; it shows whether a failed parse
    // wrote to `bulk`.
    auto* sentinel = reinterpret_cast<ADCRecordBulk*>(&before);
    ADCRecordBulk* bulk = sentinel;
    EXPECT_EQ(c.expected, ParseRaw(block, c.size, &bulk));
    if (c.expected != torvane::device::OK) {
      EXPECT_EQ(sentinel, bulk);
      EXPECT_EQ(0, std::memcmp(before.data(), block, before.size()));
      delete[] block;  // still the caller's
      continue;
    }
    ASSERT_NE(sentinel, bulk);
    // The bulk keeps the very block passed in, and each record's data points into it without
    // owning it.
    EXPECT_EQ(block, bulk->raw());
    EXPECT_EQ(c.size, bulk->size());
    ASSERT_EQ(static_cast<int>(c.data_offsets.size()), bulk->set_size());
    for (int i = 0; i < bulk->set_size(); ++i) {
      const ADCRecord* record = bulk->record(i);
      EXPECT_FALSE(record->owns());
      EXPECT_EQ(block + c.data_offsets[static_cast<size_t>(i)], record->data());
      EXPECT_EQ(100u + static_cast<unsigned>(i), record->head().record_number);
    }
    // An index one past the last record yields nullptr.
    EXPECT_EQ(nullptr, bulk->record(bulk->set_size()));
    delete bulk;  // frees the block
  }
}

// A copy always gets its own buffer, even from a borrowed record. Changing the source afterwards
// leaves the copy as it was, and a 0-byte record still copies to a non-null owned buffer.
TEST(ADCRecordTest, CopyOwnsItsSamples) {
  uint8_t samples[4] = {1, 2, 3, 4};
  ADCRecordHead head{};
  head.byte_count = 4;
  ADCRecord borrowed(head, samples, false);
  ADCRecord copy(borrowed);
  EXPECT_TRUE(copy.owns());
  EXPECT_NE(samples, copy.data());
  samples[0] = 9;
  EXPECT_EQ(1, copy.data()[0]);
  EXPECT_EQ(4u, copy.size());

  head.byte_count = 0;
  ADCRecord empty(head, nullptr, false);
  ADCRecord empty_copy(empty);
  EXPECT_TRUE(empty_copy.owns());
  EXPECT_NE(nullptr, empty_copy.data());
  EXPECT_EQ(0u, empty_copy.size());
}

TEST(ADCRecordBulkTest, SetRawReplacesAndFrees) {
  // A default bulk has no raw area, size 0 and no records.
  ADCRecordBulk bulk;
  EXPECT_EQ(nullptr, bulk.raw());
  EXPECT_EQ(0, bulk.size());
  EXPECT_EQ(0, bulk.set_size());
  bulk.set_raw(new uint8_t[8](), 8);
  bulk.set_raw(new uint8_t[16](), 16);  // the first area is freed (ASan would report a leak)
  EXPECT_EQ(16, bulk.size());
}

}  // namespace
