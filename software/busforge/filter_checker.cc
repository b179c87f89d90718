/*
 * Decides whether a recorded frame passes a filter, and under which key it is filed, through three
 * rule pointers that Init picks from the parameters' mode. Only mode 0 has rules: they compare the
 * identifier under the mask, unless the identifier carries kErrorKeyBit. For other modes, and
 * before any Init, the pointers are null and every query returns false.
 */
#include "busforge/filter_checker.h"

#include <new>

namespace {

class CFilterChecker final : public IFilterChecker {
 public:
  CFilterChecker() = default;
  ~CFilterChecker() override = default;

  void Init(const FilterParam* param) override;
  bool Match(const _CAN_RECORD* record, uint32_t key) override {
    return match_ && record ? match_(*this, *record, key) : false;
  }
  bool KeyOf(const _CAN_RECORD* record, uint32_t* key) override {
    return key_of_ && record && key ? key_of_(*this, *record, key) : false;
  }
  bool KeyOfValue(uint32_t value, uint32_t* key) override {
    return key_of_value_ && key ? key_of_value_(*this, value, key) : false;
  }

 private:
  using MatchRule = bool (*)(const CFilterChecker&, const _CAN_RECORD&, uint32_t);
  using KeyOfRule = bool (*)(const CFilterChecker&, const _CAN_RECORD&, uint32_t*);
  using KeyOfValueRule = bool (*)(const CFilterChecker&, uint32_t, uint32_t*);

  // The built-in rules of mode 0.
  static bool MaskMatch(const CFilterChecker& self, const _CAN_RECORD& record, uint32_t key) {
    const uint32_t id = record.body.identifier;
    // An identifier with kErrorKeyBit set must equal the key in full; any other identifier matches
    // when its masked bits equal the key.
    return (id & kErrorKeyBit) ? id == key : (id & self.mask_) == key;
  }
  static bool MaskKeyOf(const CFilterChecker& self, const _CAN_RECORD& record, uint32_t* key) {
    *key = MaskKey(record, self.mask_);
    return true;
  }
  static bool MaskKeyOfValue(const CFilterChecker& self, uint32_t value, uint32_t* key) {
    *key = (value & kErrorKeyBit) ? value : (value & self.mask_);
    return true;
  }

  uint32_t mode_ = 0;
  uint32_t mask_ = kNoFilterSize;
  const uint8_t* table_ = nullptr;
  MatchRule match_ = nullptr;
  KeyOfRule key_of_ = nullptr;
  KeyOfValueRule key_of_value_ = nullptr;
};

void CFilterChecker::Init(const FilterParam* param) {
  // A null parameter leaves the previous mode, mask and rules in place.
  if (!param) return;
  mode_ = param->mode;
  mask_ = param->mask;
  table_ = param->table;
  if (mode_ == 0) {
    match_ = &MaskMatch;
    key_of_ = &MaskKeyOf;
    key_of_value_ = &MaskKeyOfValue;
  } else {
    // No rules are defined for the other modes: refuse rather than apply a byte count as a mask.
    match_ = nullptr;
    key_of_ = nullptr;
    key_of_value_ = nullptr;
  }
}

}  // namespace

// Returns null when allocation fails; the new checker has no rules until Init is called.
extern "C" IFilterChecker* CreatFilterChecker() { return new (std::nothrow) CFilterChecker(); }
