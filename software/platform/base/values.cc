/*
 * Implements the value tree. Each node fixes its type at construction. The virtual GetAs
 * accessors, DeepCopy and Equals are overridden by the classes that hold that kind of data, so the
 * base versions answer false, a fresh null or a type-only match. Dictionaries keep members in a
 * std::map of unique_ptr and lists in a vector of unique_ptr, so a container deletes its members
 * when it is destroyed, cleared or overwritten. The typed getters of both containers share one
 * helper, and copying and comparing recurse member by member.
 */
#include "platform/base/values.h"

namespace base {

Value::~Value() = default;

Value* Value::CreateNullValue() { return new Value(TYPE_NULL); }
Value* Value::CreateBooleanValue(bool v) { return new FundamentalValue(v); }
Value* Value::CreateIntegerValue(int v) { return new FundamentalValue(v); }
Value* Value::CreateDoubleValue(double v) { return new FundamentalValue(v); }
Value* Value::CreateStringValue(const std::string& v) { return new StringValue(v); }

bool Value::GetAsBoolean(bool*) const { return false; }
bool Value::GetAsInteger(int*) const { return false; }
bool Value::GetAsDouble(double*) const { return false; }
bool Value::GetAsString(std::string*) const { return false; }
bool Value::GetAsList(ListValue**) { return false; }
bool Value::GetAsList(const ListValue**) const { return false; }
bool Value::GetAsDictionary(DictionaryValue**) { return false; }
bool Value::GetAsDictionary(const DictionaryValue**) const { return false; }

Value* Value::DeepCopy() const { return CreateNullValue(); }  // only the null value lands here
// Every subclass overrides Equals, so this runs for the plain null value, where having the same
// type is having the same content.
bool Value::Equals(const Value* other) const { return other && other->IsType(GetType()); }

bool Value::Equals(const Value* a, const Value* b) {
  // With a null pointer on either side the result is true only when both are null; otherwise the
  // first value's virtual Equals decides.
  if (!a || !b) return a == b;
  return a->Equals(b);
}

// Only the member named by the type is set; the other two keep their zero defaults, and DeepCopy
// and Equals switch on the type to read the right one.
FundamentalValue::FundamentalValue(bool v) : Value(TYPE_BOOLEAN), boolean_(v) {}
FundamentalValue::FundamentalValue(int v) : Value(TYPE_INTEGER), integer_(v) {}
FundamentalValue::FundamentalValue(double v) : Value(TYPE_DOUBLE), double_(v) {}

bool FundamentalValue::GetAsBoolean(bool* out) const {
  if (!IsType(TYPE_BOOLEAN)) return false;
  if (out) *out = boolean_;
  return true;
}

bool FundamentalValue::GetAsInteger(int* out) const {
  if (!IsType(TYPE_INTEGER)) return false;
  if (out) *out = integer_;
  return true;
}

// An integer also answers here, converted on reading: a value made from 3 gives 3.0, while
// GetAsInteger on a double value still fails.
bool FundamentalValue::GetAsDouble(double* out) const {
  if (IsType(TYPE_DOUBLE)) {
    if (out) *out = double_;
    return true;
  }
  if (IsType(TYPE_INTEGER)) {
    if (out) *out = integer_;
    return true;
  }
  return false;
}

Value* FundamentalValue::DeepCopy() const {
  switch (GetType()) {
    case TYPE_BOOLEAN:
      return new FundamentalValue(boolean_);
    case TYPE_INTEGER:
      return new FundamentalValue(integer_);
    // The default branch covers TYPE_DOUBLE, the only other type a FundamentalValue constructor
    // sets.
    default:
      return new FundamentalValue(double_);
  }
}

bool FundamentalValue::Equals(const Value* other) const {
  // Types must match first, so integer 3 and double 3.0 compare unequal even though GetAsDouble
  // reads both as 3.0.
  if (!other || other->GetType() != GetType()) return false;
  switch (GetType()) {
    case TYPE_BOOLEAN: {
      bool v;
      return other->GetAsBoolean(&v) && v == boolean_;
    }
    case TYPE_INTEGER: {
      int v;
      return other->GetAsInteger(&v) && v == integer_;
    }
    default: {
      double v;
      return other->GetAsDouble(&v) && v == double_;
    }
  }
}

StringValue::StringValue(const std::string& v) : Value(TYPE_STRING), value_(v) {}

// A StringValue is always TYPE_STRING, so no type test precedes the copy.
bool StringValue::GetAsString(std::string* out) const {
  if (out) *out = value_;
  return true;
}

Value* StringValue::DeepCopy() const { return new StringValue(value_); }

bool StringValue::Equals(const Value* other) const {
  std::string v;
  return other && other->IsType(TYPE_STRING) && other->GetAsString(&v) && v == value_;
}

DictionaryValue::DictionaryValue() : Value(TYPE_DICTIONARY) {}
DictionaryValue::~DictionaryValue() = default;

bool DictionaryValue::HasKey(const std::string& key) const { return map_.count(key) != 0; }
void DictionaryValue::Clear() { map_.clear(); }

// Wraps the raw pointer at once, so the dictionary owns the value from here on and deletes it on
// replacement.
void DictionaryValue::Set(const std::string& key, Value* value) { Set(key, std::unique_ptr<Value>(value)); }

void DictionaryValue::Set(const std::string& key, std::unique_ptr<Value> value) {
  // A null value leaves the dictionary untouched: no key is created.
  if (!value) return;
  std::unique_ptr<Value>& slot = map_[key];
  // When the slot already holds this very object, assigning would delete the object the slot keeps
  // pointing to, so the incoming owner gives it up instead.
  if (slot.get() == value.get()) {
    (void)value.release();  // setting a member to itself: it is owned here already
    return;
  }
  // Move-assignment deletes whatever value the key held before.
  slot = std::move(value);
}

void DictionaryValue::SetBoolean(const std::string& key, bool v) { Set(key, new FundamentalValue(v)); }
void DictionaryValue::SetInteger(const std::string& key, int v) { Set(key, new FundamentalValue(v)); }
void DictionaryValue::SetDouble(const std::string& key, double v) { Set(key, new FundamentalValue(v)); }
void DictionaryValue::SetString(const std::string& key, const std::string& v) { Set(key, new StringValue(v)); }

// No type check here; the pointer stays owned by the dictionary and lives until the key is
// replaced or removed, or the dictionary is cleared or destroyed.
bool DictionaryValue::Get(const std::string& key, const Value** out) const {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  if (out) *out = it->second.get();
  return true;
}

bool DictionaryValue::Get(const std::string& key, Value** out) {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  if (out) *out = it->second.get();
  return true;
}

namespace {
// Shared by both containers: Key is a name for a dictionary and an index for a list. The container
// is const, so its const Get is chosen. The getter is called through virtual dispatch, so
// GetInteger on a member holding a string returns false from the base accessor.
template <typename Container, typename Key, typename Out, typename Getter>
bool GetTyped(const Container& c, const Key& key, Out* out, Getter getter) {
  const Value* v = nullptr;
  return c.Get(key, &v) && (v->*getter)(out);
}
}  // namespace

bool DictionaryValue::GetBoolean(const std::string& key, bool* out) const {
  return GetTyped(*this, key, out, &Value::GetAsBoolean);
}
bool DictionaryValue::GetInteger(const std::string& key, int* out) const {
  return GetTyped(*this, key, out, &Value::GetAsInteger);
}
bool DictionaryValue::GetDouble(const std::string& key, double* out) const {
  return GetTyped(*this, key, out, &Value::GetAsDouble);
}
bool DictionaryValue::GetString(const std::string& key, std::string* out) const {
  return GetTyped(*this, key, out, &Value::GetAsString);
}
// Fetches the member, then lets its GetAsDictionary decide: only a DictionaryValue answers true,
// so a key holding a list or number returns false.
bool DictionaryValue::GetDictionary(const std::string& key, const DictionaryValue** out) const {
  const Value* v = nullptr;
  return Get(key, &v) && v->GetAsDictionary(out);
}
bool DictionaryValue::GetDictionary(const std::string& key, DictionaryValue** out) {
  Value* v = nullptr;
  return Get(key, &v) && v->GetAsDictionary(out);
}
bool DictionaryValue::GetList(const std::string& key, const ListValue** out) const {
  const Value* v = nullptr;
  return Get(key, &v) && v->GetAsList(out);
}
bool DictionaryValue::GetList(const std::string& key, ListValue** out) {
  Value* v = nullptr;
  return Get(key, &v) && v->GetAsList(out);
}

// With out set, release hands the object to the caller before erase; with out null, erase's
// unique_ptr deletes it.
bool DictionaryValue::Remove(const std::string& key, Value** out) {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  if (out) *out = it->second.release();
  map_.erase(it);
  return true;
}

void DictionaryValue::MergeDictionary(const DictionaryValue* other) {
  for (const auto& [key, value] : other->map_) {
    const DictionaryValue* from = nullptr;
    DictionaryValue* into = nullptr;
    // Recursion needs dictionaries on both sides; otherwise the member of other is deep-copied
    // over what this held. Example: {a:{x:1}, c:5} merged with {a:{y:2}, c:{z:3}} gives
    // {a:{x:1,y:2}, c:{z:3}}.
    if (value->GetAsDictionary(&from) && GetDictionary(key, &into)) {
      into->MergeDictionary(from);
    } else {
      Set(key, value->DeepCopy());
    }
  }
}

bool DictionaryValue::GetAsDictionary(DictionaryValue** out) {
  if (out) *out = this;
  return true;
}

bool DictionaryValue::GetAsDictionary(const DictionaryValue** out) const {
  if (out) *out = this;
  return true;
}

DictionaryValue* DictionaryValue::DeepCopy() const {
  auto* copy = new DictionaryValue;
  // Each member copies itself through its own DeepCopy, so nested containers are copied
  // recursively; the result belongs to the caller.
  for (const auto& [key, value] : map_) copy->map_[key].reset(value->DeepCopy());
  return copy;
}

bool DictionaryValue::Equals(const Value* other) const {
  const DictionaryValue* d = nullptr;
  // Sizes are compared first, so the second iterator never passes its end in the loop.
  if (!other || !other->GetAsDictionary(&d) || d->map_.size() != map_.size()) return false;
  auto a = map_.begin();
  auto b = d->map_.begin();
  // std::map keeps keys sorted, so walking both maps in step pairs members of equal rank; any key
  // or value mismatch there means the contents differ.
  for (; a != map_.end(); ++a, ++b) {
    if (a->first != b->first || !a->second->Equals(b->second.get())) return false;
  }
  return true;
}

ListValue::ListValue() : Value(TYPE_LIST) {}
ListValue::~ListValue() = default;

void ListValue::Append(Value* value) { Append(std::unique_ptr<Value>(value)); }
void ListValue::Append(std::unique_ptr<Value> value) {
  // A null value is dropped without adding a slot, so GetSize counts only real members.
  if (value) list_.push_back(std::move(value));
}

// Padding example: on a list of size 1, Set(3, v) appends nulls until the size is 4, leaving
// indices 1 and 2 null before index 3 takes v.
bool ListValue::Set(size_t index, Value* value) {
  if (!value) return false;
  while (list_.size() <= index) list_.emplace_back(CreateNullValue());
  // Skipping the reset when the slot already holds this object keeps reset from deleting the
  // object being stored.
  if (list_[index].get() != value) list_[index].reset(value);
  return true;
}

// Out of range gives false with out untouched; a returned pointer stays owned by the list.
bool ListValue::Get(size_t index, const Value** out) const {
  if (index >= list_.size()) return false;
  if (out) *out = list_[index].get();
  return true;
}

bool ListValue::Get(size_t index, Value** out) {
  if (index >= list_.size()) return false;
  if (out) *out = list_[index].get();
  return true;
}

bool ListValue::GetBoolean(size_t index, bool* out) const { return GetTyped(*this, index, out, &Value::GetAsBoolean); }
bool ListValue::GetInteger(size_t index, int* out) const { return GetTyped(*this, index, out, &Value::GetAsInteger); }
bool ListValue::GetDouble(size_t index, double* out) const { return GetTyped(*this, index, out, &Value::GetAsDouble); }
bool ListValue::GetString(size_t index, std::string* out) const {
  return GetTyped(*this, index, out, &Value::GetAsString);
}
bool ListValue::GetDictionary(size_t index, const DictionaryValue** out) const {
  const Value* v = nullptr;
  return Get(index, &v) && v->GetAsDictionary(out);
}
bool ListValue::GetList(size_t index, const ListValue** out) const {
  const Value* v = nullptr;
  return Get(index, &v) && v->GetAsList(out);
}

bool ListValue::Remove(size_t index, Value** out) {
  if (index >= list_.size()) return false;
  if (out) *out = list_[index].release();
  // Erasing shifts every later member down one index.
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool ListValue::GetAsList(ListValue** out) {
  if (out) *out = this;
  return true;
}

bool ListValue::GetAsList(const ListValue** out) const {
  if (out) *out = this;
  return true;
}

ListValue* ListValue::DeepCopy() const {
  auto* copy = new ListValue;
  // Copies element by element in order, recursing through each member's DeepCopy.
  for (const auto& v : list_) copy->list_.emplace_back(v->DeepCopy());
  return copy;
}

bool ListValue::Equals(const Value* other) const {
  const ListValue* l = nullptr;
  if (!other || !other->GetAsList(&l) || l->list_.size() != list_.size()) return false;
  for (size_t i = 0; i < list_.size(); ++i) {
    // Order matters: [1,2] and [2,1] differ. Each pair is compared by the left element's Equals,
    // so an integer element never equals a double one.
    if (!list_[i]->Equals(l->list_[i].get())) return false;
  }
  return true;
}

}  // namespace base
