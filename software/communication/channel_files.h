// Record layouts of a recording project's channel files, one family per CAN channel N:
// canN.frame, canN.phead, canN.pidx, canN.time, canN.widx (written while recording) and
// canN.imp, canN.filter, canN.head, canN.idx (written by the index builder). Every writer and
// reader uses these layouts. All numbers are little-endian; no file has a header; a file that
// has not been written is empty. Record n of a file of fixed-size records lies at n x size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "busforge/can_record.h"
#include "torvane/device/pelmar_interface.h"

// canN.frame: 40-byte _CAN_RECORDs in arrival order; a partial record at the end is ignored.
constexpr uint32_t kFrameRecordSize = 40;
static_assert(sizeof(_CAN_RECORD) == kFrameRecordSize);
// Frames per block of the primary index and per chunk of the identifier index.
constexpr uint32_t kFramesPerBlock = 4000;
// One canN.time item per 0.1 s, in 10 ns units.
constexpr uint64_t kTimeIndexUnit = 10000000;
// Kind 0 entries of the identifier index list at most this many frames; kind 1 counters stop at
// this count.
constexpr uint32_t kMaxListedFrames = 100;
constexpr uint32_t kMaxQuarterCounter = 254;

#pragma pack(push, 1)

// canN.phead: one per block of canN.pidx; block k covers frames 4000k .. 4000k + 3999.
struct PrimaryIndexHead {
  uint64_t offset;       // byte offset of the block in canN.pidx
  uint16_t entry_count;  // 8-byte entries in the block
  uint16_t word_count;   // 16-bit words in the block, after the entries
};
static_assert(sizeof(PrimaryIndexHead) == 12);
static_assert(offsetof(PrimaryIndexHead, entry_count) == 8);
static_assert(offsetof(PrimaryIndexHead, word_count) == 10);

// Kinds of a primary index entry.
enum PrimaryEntryKind : uint32_t {
  kPrimaryOffsets = 0,   // a and b: frame offsets in the block (a = b for one frame)
  kPrimaryWords = 1,     // a .. b: byte range of the key's offset words, from the block start
  kPrimaryCounters = 2,  // the four bytes at +4: frame counts per quarter of the block
  kPrimaryCount = 3,     // the four bytes at +4: the key's frame count in the block
};

// canN.pidx: one entry per key that occurs among a block's frames.
struct PrimaryIndexEntry {
  uint32_t key_word;  // bit 0 error key, bits 1-2 kind, bits 3-31 the key
  uint16_t a;
  uint16_t b;

  bool error_key() const { return (key_word & 1) != 0; }
  uint32_t kind() const { return (key_word >> 1) & 3; }
  uint32_t key() const { return key_word >> 3; }
  static uint32_t MakeKeyWord(uint32_t key, uint32_t kind, bool error_key) {
    return (key << 3) | ((kind & 3) << 1) | (error_key ? 1u : 0u);
  }
};
static_assert(sizeof(PrimaryIndexEntry) == 8);
static_assert(offsetof(PrimaryIndexEntry, a) == 4);
static_assert(offsetof(PrimaryIndexEntry, b) == 6);

// canN.time: item k describes the frames from k x 0.1 s on and the interval before it.
struct TimeIndexItem {
  uint64_t frame_word;        // bits 14-51 record number of the first frame at or after k x 0.1 s,
                              // bits 52-63 error frames in the interval before (0 in item 0)
  uint32_t last_wave_number;  // highest waveform record number (low 32 bits) before k x 0.1 s
  uint32_t wave_counts;       // bits 0-11 waveform records of the first input in the interval,
                              // bits 12-23 of the second input
  uint8_t reserved[8];

  uint64_t frame_number() const { return (frame_word >> 14) & ((1ull << 38) - 1); }
  uint32_t error_count() const { return static_cast<uint32_t>(frame_word >> 52); }
  void set_frame_number(uint64_t n) {
    frame_word = (frame_word & ~(((1ull << 38) - 1) << 14)) | ((n & ((1ull << 38) - 1)) << 14);
  }
  void set_error_count(uint32_t n) {
    frame_word = (frame_word & ((1ull << 52) - 1)) | (static_cast<uint64_t>(n & 0xFFF) << 52);
  }
  uint32_t wave_count(int input) const { return (wave_counts >> (12 * input)) & 0xFFF; }
  void set_wave_count(int input, uint32_t n) {
    const int shift = 12 * input;
    wave_counts = (wave_counts & ~(0xFFFu << shift)) | ((n & 0xFFF) << shift);
  }
};
static_assert(sizeof(TimeIndexItem) == 24);
static_assert(offsetof(TimeIndexItem, last_wave_number) == 8);
static_assert(offsetof(TimeIndexItem, wave_counts) == 12);
static_assert(offsetof(TimeIndexItem, reserved) == 16);

// Where a waveform record's header stands in a raw waveform file: a 60-bit byte offset and
// the raw file number (0: wave0.bin@disk0, 1: wave1.bin@disk1).
struct WaveLocation {
  uint32_t offset_low;   // byte offset, bits 0-31
  uint32_t offset_word;  // bits 0-27 byte offset bits 32-59, bits 28-31 the raw file number

  uint64_t offset() const { return offset_low | (static_cast<uint64_t>(offset_word & 0x0FFFFFFF) << 32); }
  uint32_t file() const { return offset_word >> 28; }
};
static_assert(sizeof(WaveLocation) == 8);

// wave<j>.idx (one per analogue input): records in ascending record-number order; in a dense
// file record k holds number k.
struct WaveIdxRecord {
  uint64_t record_number;
  uint64_t time_stamp;    // 10 ns units
  uint32_t sample_count;  // 0: the record holds no samples
  uint32_t reserved;
  WaveLocation location;  // of the record's ADCRecordHead
};
static_assert(sizeof(WaveIdxRecord) == 32);
static_assert(offsetof(WaveIdxRecord, time_stamp) == 8);
static_assert(offsetof(WaveIdxRecord, sample_count) == 16);
static_assert(offsetof(WaveIdxRecord, location) == 24);

// canN.widx holds _ADC_RECORD_INDEX_K records (declared with the device records), one per
// waveform record number; numbers that never occurred are all zero.
static_assert(sizeof(_ADC_RECORD_INDEX_K) == 40);

// canN.head: one per key group of the finished index, in ascending key order.
struct IFrameIndexHead {
  uint32_t key;          // identifier masked by the filter, or 0x80000000 plus an error code
  uint32_t count_low;    // the key's frame count, bits 0-31
  uint32_t count_high;   // bits 32-39 (bits 8-31 are 0)
  uint64_t offset;       // byte offset of the group's entries in canN.idx
  uint32_t entry_count;  // 16-byte entries
  uint32_t word_count;   // 16-bit words after the entries

  uint64_t count() const { return count_low | (static_cast<uint64_t>(count_high & 0xFF) << 32); }
  void set_count(uint64_t n) {
    count_low = static_cast<uint32_t>(n);
    count_high = static_cast<uint32_t>(n >> 32) & 0xFF;
  }
};
static_assert(sizeof(IFrameIndexHead) == 28);
static_assert(offsetof(IFrameIndexHead, count_low) == 4);
static_assert(offsetof(IFrameIndexHead, count_high) == 8);
static_assert(offsetof(IFrameIndexHead, offset) == 12);
static_assert(offsetof(IFrameIndexHead, entry_count) == 20);
static_assert(offsetof(IFrameIndexHead, word_count) == 24);

// Kinds of an identifier index entry.
enum FrameEntryKind : uint32_t {
  kFrameList = 0,      // the first frame's number, then n - 1 offset words from it
  kFrameCounters = 1,  // counters of the chunk's four thousand-frame quarters
  kFrameTotal = 2,     // the count only
};

// canN.idx: per group its entries, one per chunk in which the key occurs, then its words.
struct FrameIndexEntry {
  uint64_t first;   // bits 0-3 kind, 4-15 frames covered, 16-23 kind 1 counter of offsets
                    // 0-999, 24-63 frame number (kind 0: first listed; else the chunk's first)
  uint64_t second;  // bits 0-23: kind 0 index of the first word in the group's word array,
                    // kind 1 counters of 1000-1999 (16-23), 2000-2999 (8-15), 3000-3999 (0-7);
                    // bits 24-63: the key's frames in all earlier entries of the group

  uint32_t kind() const { return static_cast<uint32_t>(first & 0xF); }
  uint32_t count() const { return static_cast<uint32_t>((first >> 4) & 0xFFF); }
  uint32_t first_counter() const { return static_cast<uint32_t>((first >> 16) & 0xFF); }
  uint64_t frame_number() const { return first >> 24; }
  uint32_t low_field() const { return static_cast<uint32_t>(second & 0xFFFFFF); }
  uint64_t earlier_count() const { return second >> 24; }
  // Counter of quarter q (0-3) of a kind 1 entry.
  uint32_t quarter_counter(int q) const {
    return q == 0 ? first_counter() : static_cast<uint32_t>((second >> (8 * (3 - q))) & 0xFF);
  }

  static FrameIndexEntry Make(uint32_t kind, uint32_t count, uint32_t first_counter, uint64_t frame_number,
                              uint32_t low_field, uint64_t earlier_count) {
    const uint64_t k40 = (1ull << 40) - 1;
    return {(kind & 0xFu) | (static_cast<uint64_t>(count & 0xFFF) << 4) |
                (static_cast<uint64_t>(first_counter & 0xFF) << 16) | ((frame_number & k40) << 24),
            (low_field & 0xFFFFFFu) | ((earlier_count & k40) << 24)};
  }
};
static_assert(sizeof(FrameIndexEntry) == 16);
static_assert(offsetof(FrameIndexEntry, second) == 8);

// One block of canN.imp, the builder's spill file: the spilled groups' entries and words,
// then one IFrameIndexHead per group (offsets into canN.imp).
struct ImpBlockDescriptor {
  uint32_t upper_key;  // upper key bound of the build when the block was written
  uint32_t reserved0;
  uint64_t position;     // build position when the block was written
  uint64_t offset;       // byte offset of the block in canN.imp
  uint32_t head_offset;  // byte offset of the head array from the block's start
  uint32_t head_count;
  uint8_t reserved1[8];
};
static_assert(sizeof(ImpBlockDescriptor) == 40);
static_assert(offsetof(ImpBlockDescriptor, position) == 8);
static_assert(offsetof(ImpBlockDescriptor, offset) == 16);
static_assert(offsetof(ImpBlockDescriptor, head_offset) == 24);
static_assert(offsetof(ImpBlockDescriptor, head_count) == 28);
static_assert(offsetof(ImpBlockDescriptor, reserved1) == 32);

// canN.filter, the builder's saved state: IndexBuilderStateHead; filter_size bytes of filter
// data when filter_enable is not 0; then, only when pending_count is not 0, pending_count
// ImpBlockDescriptors (oldest first) and IndexBuilderState. A file that ends after the filter
// data holds a finished build.
struct IndexBuilderStateHead {
  uint32_t pending_count;  // pending ImpBlockDescriptors
  uint32_t filter_enable;  // the IndexFilter's enable
  uint32_t filter_size;    // the IndexFilter's size
};
static_assert(sizeof(IndexBuilderStateHead) == 12);
static_assert(offsetof(IndexBuilderStateHead, filter_enable) == 4);
static_assert(offsetof(IndexBuilderStateHead, filter_size) == 8);

struct IndexBuilderState {
  uint32_t key_span;
  uint32_t lower_key;
  uint32_t upper_key;
  uint64_t position;  // build position
  uint64_t end;       // build end
  double progress;    // 0 to 100
};
static_assert(sizeof(IndexBuilderState) == 36);
static_assert(offsetof(IndexBuilderState, lower_key) == 4);
static_assert(offsetof(IndexBuilderState, upper_key) == 8);
static_assert(offsetof(IndexBuilderState, position) == 12);
static_assert(offsetof(IndexBuilderState, end) == 20);
static_assert(offsetof(IndexBuilderState, progress) == 28);

#pragma pack(pop)
