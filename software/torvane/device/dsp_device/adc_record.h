// Structured access to a raw waveform block without copying it: each record is a 64-byte
// ADCRecordHead followed by its samples, every record starting on a 128-byte boundary from the
// block start, the record count in the first header.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "busforge/can_record.h"
#include "platform/base/export.h"
#include "torvane/device/device_error.h"

// One record: a copy of its header and a pointer to its samples, owned or borrowed.
class TORVANE_EXPORT ADCRecord {
 public:
  ADCRecord(const ADCRecordHead& head, uint8_t* data, bool owns);
  // A deep copy that owns its samples.
  ADCRecord(const ADCRecord& other);
  ADCRecord& operator=(const ADCRecord&) = delete;
  ~ADCRecord();

  const ADCRecordHead& head() const { return head_; }
  uint8_t* data() const { return data_; }
  bool owns() const { return owns_; }
  // The sample byte count from the header.
  uint32_t size() const { return head_.byte_count; }

 private:
  ADCRecordHead head_;
  uint8_t* data_;
  bool owns_;
};

// A parsed block: the block bytes (owned, freed as a byte array) and its records in block order.
class TORVANE_EXPORT ADCRecordBulk {
 public:
  ADCRecordBulk();
  // Takes ownership of `raw` (a heap byte array of `size` bytes).
  ADCRecordBulk(uint8_t* raw, int size);
  ADCRecordBulk(const ADCRecordBulk&) = delete;
  ADCRecordBulk& operator=(const ADCRecordBulk&) = delete;
  ~ADCRecordBulk();

  const uint8_t* raw() const { return raw_.get(); }
  int size() const { return size_; }
  // The number of records.
  int set_size() const { return static_cast<int>(records_.size()); }
  // Record `index` in block order, null outside 0 .. set_size() - 1.
  const ADCRecord* record(int index) const;

  // Installs a raw area; replacing an existing one fails a debug check and frees the old one.
  void set_raw(uint8_t* raw, int size);
  // Appends a record, taking ownership.
  void AddRecord(std::unique_ptr<ADCRecord> record);

 private:
  // Declared before raw_ so the raw area is freed first, then the records.
  std::vector<std::unique_ptr<ADCRecord>> records_;
  std::unique_ptr<uint8_t[]> raw_;
  int size_ = 0;
};

// Parses a heap byte block. OK stores in *bulk a new bulk that owns the block (the caller owns
// the bulk); ERR_BULK_PARSE stores nothing and leaves the block with the caller. A null block or
// a negative size ends the process.
TORVANE_EXPORT torvane::device::Error ParseRaw(uint8_t* data, int size, ADCRecordBulk** bulk);
