// A map from preference name to owned value, iterated in name order.
//
// Names are flat: "CANH.Range" is one name, never a path. The map owns its values; `SetValue`
// takes ownership. Not synchronised: it belongs to its owner's thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/values.h"

namespace base {

class PrefValueMap {
 public:
  using Map = std::map<std::string, std::unique_ptr<Value>>;
  using const_iterator = Map::const_iterator;

  PrefValueMap();
  ~PrefValueMap();
  PrefValueMap(const PrefValueMap&) = delete;
  PrefValueMap& operator=(const PrefValueMap&) = delete;

  // Returned values stay owned by the map. False when the name is missing.
  bool GetValue(const std::string& key, const Value** value) const;
  bool GetValue(const std::string& key, Value** value);
  // Takes ownership of `value` (not null). True when the map changed; an equal value is deleted
  // and the map left alone.
  bool SetValue(const std::string& key, Value* value);
  // True when the name was there.
  bool RemoveValue(const std::string& key);
  void Clear();
  void Swap(PrefValueMap* other) { map_.swap(other->map_); }

  bool GetBoolean(const std::string& key, bool* value) const;
  void SetBoolean(const std::string& key, bool value);
  bool GetInteger(const std::string& key, int* value) const;
  void SetInteger(const std::string& key, int value);
  bool GetString(const std::string& key, std::string* value) const;
  void SetString(const std::string& key, const std::string& value);

  // The names whose values differ between the two maps (present in one only, or unequal).
  void GetDifferingKeys(const PrefValueMap* other, std::vector<std::string>* differing_keys) const;

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

}  // namespace base
