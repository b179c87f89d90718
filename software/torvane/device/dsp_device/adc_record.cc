/*
 * Parses raw waveform blocks and manages the record views over them. ParseRaw walks the headers of
 * a block and builds, for each one, an ADCRecord that borrows its samples from the block. Only
 * when every record fits does it hand the records and the block to a new ADCRecordBulk.
 */
#include "torvane/device/dsp_device/adc_record.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/base/logging.h"

namespace {

constexpr uint64_t kHeadSize = sizeof(ADCRecordHead);
constexpr uint64_t kRecordAlign = 128;
constexpr size_t kCountOffset = offsetof(ADCRecordHead, block_record_count);
// A layout change of ADCRecordHead fails the build here rather than misreading the count or the
// byte count.
static_assert(kCountOffset == 40);
static_assert(offsetof(ADCRecordHead, byte_count) == 28);

}  // namespace

ADCRecord::ADCRecord(const ADCRecordHead& head, uint8_t* data, bool owns) : data_(data), owns_(owns) {
  std::memcpy(&head_, &head, sizeof(head_));
}

ADCRecord::ADCRecord(const ADCRecord& other) : data_(nullptr), owns_(true) {
  std::memcpy(&head_, &other.head_, sizeof(head_));
  // The buffer is allocated even for a zero byte count, so an owning copy never holds null; the
  // copy is made whatever other.owns says.
  data_ = new uint8_t[other.size()];
  if (other.size() > 0) std::memcpy(data_, other.data_, other.size());
}

ADCRecord::~ADCRecord() {
  if (owns_) delete[] data_;
}

ADCRecordBulk::ADCRecordBulk() = default;

ADCRecordBulk::ADCRecordBulk(uint8_t* raw, int size) : raw_(raw), size_(size) {}

ADCRecordBulk::~ADCRecordBulk() = default;

const ADCRecord* ADCRecordBulk::record(int index) const {
  if (index < 0 || index >= set_size()) return nullptr;
  return records_[static_cast<size_t>(index)].get();
}

void ADCRecordBulk::set_raw(uint8_t* raw, int size) {
  DEBUG_CHECK(raw_.get() == NULL);
  raw_.reset(raw);
  size_ = size;
}

void ADCRecordBulk::AddRecord(std::unique_ptr<ADCRecord> record) { records_.push_back(std::move(record)); }

torvane::device::Error ParseRaw(uint8_t* data, int size, ADCRecordBulk** bulk) {
  FATAL_CHECK(data);
  FATAL_CHECK(size >= 0);
  // The block is untrusted: all bounds arithmetic is 64-bit so no count can wrap past a check.
  const uint64_t total = static_cast<uint64_t>(size);
  if (total < kHeadSize) return torvane::device::ERR_BULK_PARSE;
  uint32_t count_word;
  std::memcpy(&count_word, data + kCountOffset, sizeof(count_word));
  // The count is a signed quantity on the board: a value read as negative is no count.
  const int32_t count = static_cast<int32_t>(count_word);
  // Zero is refused too, so a parsed bulk always has at least one record.
  if (count <= 0) return torvane::device::ERR_BULK_PARSE;

  std::vector<std::unique_ptr<ADCRecord>> records;
  uint64_t offset = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (offset + kHeadSize > total) return torvane::device::ERR_BULK_PARSE;
    ADCRecordHead head;
    std::memcpy(&head, data + offset, sizeof(head));
    // The length of header plus samples is rounded up to 128. With byte_count 100, 64 + 100 = 164
    // rounds to 256, so the next record starts 256 bytes later.
    const uint64_t length = (kHeadSize + head.byte_count + kRecordAlign - 1) / kRecordAlign * kRecordAlign;
    if (offset + length > total) return torvane::device::ERR_BULK_PARSE;
    // The records borrow the block's bytes. On any failure above, the vector frees only the record
    // objects, and the block stays with the caller.
    records.push_back(std::make_unique<ADCRecord>(head, data + offset + kHeadSize, false));
    offset += length;
  }
  auto* parsed = new ADCRecordBulk(data, size);
  for (auto& record : records) parsed->AddRecord(std::move(record));
  *bulk = parsed;
  return torvane::device::OK;
}
