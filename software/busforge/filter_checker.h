// Keys under which the index builder files recorded frames: a correct frame's identifier
// under a mask, or an error frame's error code with bit 31 set, so that the two share one
// key space without colliding.
#pragma once

#include <cstdint>

#include "busforge/can_record.h"
#include "platform/base/export.h"

// Filter parameters as the index builder keeps them. Mode 0: `mask` applies to identifiers
// (0x1FFFFFFF keeps all 29 bits) and there is no table. Other modes carry a byte count in
// `mask` and filter data in `table`.
struct FilterParam {
  uint32_t mode;
  uint32_t mask;
  const uint8_t* table;  // stays the caller's; referenced, never copied or freed
};

constexpr uint32_t kErrorKeyBit = 0x80000000;

// The mode-0 mask (and filter size) that keeps all 29 identifier bits: no filter.
constexpr uint32_t kNoFilterSize = 0x1FFFFFFF;

// The mode-0 key of a recorded frame: the error code with kErrorKeyBit for an error frame,
// else the identifier under `mask`.
inline uint32_t MaskKey(const _CAN_RECORD& record, uint32_t mask) {
  const uint8_t error = record.body.error_code;
  return error != 0 ? (kErrorKeyBit | error) : (record.body.identifier & mask);
}

// One checker per index builder; not thread-safe. Freed through its virtual destructor.
// Rules exist for mode 0 only: before an Init with mode 0, and after an Init with another
// mode, Match, KeyOf and KeyOfValue refuse (return false).
class TORVANE_EXPORT IFilterChecker {
 public:
  virtual ~IFilterChecker() = default;
  // Copies mode, mask and table pointer; mode 0 installs the built-in rules.
  virtual void Init(const FilterParam* param) = 0;
  // True when the frame's identifier field falls under `key`.
  virtual bool Match(const _CAN_RECORD* record, uint32_t key) = 0;
  // The key of a recorded frame.
  virtual bool KeyOf(const _CAN_RECORD* record, uint32_t* key) = 0;
  // Maps a user-given identifier or error key into the key space of KeyOf.
  virtual bool KeyOfValue(uint32_t value, uint32_t* key) = 0;
};

// A new checker (mode 0, mask kNoFilterSize, no table, no rules until Init), or null when
// memory is exhausted.
extern "C" TORVANE_EXPORT IFilterChecker* CreatFilterChecker();
