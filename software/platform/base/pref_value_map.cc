/*
 * Holds preferences as owned values in a std::map sorted by name. The typed setters wrap each
 * value in a new FundamentalValue or StringValue and pass it to SetValue, which owns it from then
 * on. The typed getters read through the const GetValue. GetDifferingKeys relies on both maps
 * being sorted to compare them in one pass.
 */
#include "platform/base/pref_value_map.h"

#include "platform/base/logging.h"

namespace base {

PrefValueMap::PrefValueMap() = default;
PrefValueMap::~PrefValueMap() = default;

bool PrefValueMap::GetValue(const std::string& key, const Value** value) const {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  if (value) *value = it->second.get();
  return true;
}

bool PrefValueMap::GetValue(const std::string& key, Value** value) {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  if (value) *value = it->second.get();
  return true;
}

bool PrefValueMap::SetValue(const std::string& key, Value* value) {
  // A null value returns before map_[key] runs, so no empty slot is left behind.
  CHECK_OR_RETURN(value, false);
  auto& slot = map_[key];
  if (slot.get() == value) return false;  // the stored value itself: nothing changes
  std::unique_ptr<Value> owned(value);
  // The slot may be empty when map_[key] has just created it; Equals is only consulted when a
  // value is already stored.
  if (slot && slot->Equals(owned.get())) return false;
  slot = std::move(owned);
  return true;
}

bool PrefValueMap::RemoveValue(const std::string& key) { return map_.erase(key) != 0; }

void PrefValueMap::Clear() { map_.clear(); }

bool PrefValueMap::GetBoolean(const std::string& key, bool* value) const {
  const Value* v = nullptr;
  // False both for a missing name and for a stored value of another type, which GetAsBoolean
  // rejects.
  return GetValue(key, &v) && v->GetAsBoolean(value);
}
void PrefValueMap::SetBoolean(const std::string& key, bool value) { SetValue(key, new FundamentalValue(value)); }

bool PrefValueMap::GetInteger(const std::string& key, int* value) const {
  const Value* v = nullptr;
  return GetValue(key, &v) && v->GetAsInteger(value);
}
void PrefValueMap::SetInteger(const std::string& key, int value) { SetValue(key, new FundamentalValue(value)); }

bool PrefValueMap::GetString(const std::string& key, std::string* value) const {
  const Value* v = nullptr;
  return GetValue(key, &v) && v->GetAsString(value);
}
void PrefValueMap::SetString(const std::string& key, const std::string& value) {
  SetValue(key, new StringValue(value));
}

void PrefValueMap::GetDifferingKeys(const PrefValueMap* other, std::vector<std::string>* differing_keys) const {
  differing_keys->clear();
  auto a = map_.begin();
  auto b = other->map_.begin();
  // Merge walk over the two sorted maps: the smaller name is unique to its map and is reported;
  // equal names are reported only when their values differ. Example: {a, b} against {b, c} with
  // equal b values gives [a, c].
  while (a != map_.end() || b != other->map_.end()) {
    if (b == other->map_.end() || (a != map_.end() && a->first < b->first)) {
      differing_keys->push_back((a++)->first);
    } else if (a == map_.end() || b->first < a->first) {
      differing_keys->push_back((b++)->first);
    } else {
      if (!a->second->Equals(b->second.get())) differing_keys->push_back(a->first);
      ++a;
      ++b;
    }
  }
}

}  // namespace base
