// The value family: null, boolean, integer, double, string, list and dictionary.
//
// Integers and doubles stay apart: an integer is never stored as a double (`GetAsDouble` of an
// integer converts on reading). Dictionary keys are flat names: a dot inside a key ("CANH.Range")
// is part of the name, never a path. Containers own their members; functions that take a
// `Value*` take ownership of it, functions that return a new `Value*` give ownership to the
// caller. A value is not synchronised: it belongs to one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace base {

class DictionaryValue;
class ListValue;

class Value {
 public:
  enum Type { TYPE_NULL = 0, TYPE_BOOLEAN, TYPE_INTEGER, TYPE_DOUBLE, TYPE_STRING, TYPE_LIST, TYPE_DICTIONARY };

  virtual ~Value();
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  static Value* CreateNullValue();
  static Value* CreateBooleanValue(bool v);
  static Value* CreateIntegerValue(int v);
  static Value* CreateDoubleValue(double v);
  static Value* CreateStringValue(const std::string& v);

  Type GetType() const { return type_; }
  bool IsType(Type type) const { return type_ == type; }

  // Each false (and `out` untouched) when the value is of another type; `GetAsDouble` also
  // accepts an integer.
  virtual bool GetAsBoolean(bool* out) const;
  virtual bool GetAsInteger(int* out) const;
  virtual bool GetAsDouble(double* out) const;
  virtual bool GetAsString(std::string* out) const;
  virtual bool GetAsList(ListValue** out);
  virtual bool GetAsList(const ListValue** out) const;
  virtual bool GetAsDictionary(DictionaryValue** out);
  virtual bool GetAsDictionary(const DictionaryValue** out) const;

  virtual Value* DeepCopy() const;
  // Same type and same content (an integer never equals a double).
  virtual bool Equals(const Value* other) const;
  static bool Equals(const Value* a, const Value* b);  // two nulls are equal

 protected:
  explicit Value(Type type) : type_(type) {}

 private:
  Type type_;
};

// Boolean, integer or double.
class FundamentalValue : public Value {
 public:
  explicit FundamentalValue(bool v);
  explicit FundamentalValue(int v);
  explicit FundamentalValue(double v);
  bool GetAsBoolean(bool* out) const override;
  bool GetAsInteger(int* out) const override;
  bool GetAsDouble(double* out) const override;
  Value* DeepCopy() const override;
  bool Equals(const Value* other) const override;

 private:
  bool boolean_ = false;
  int integer_ = 0;
  double double_ = 0;
};

class StringValue : public Value {
 public:
  explicit StringValue(const std::string& v);
  bool GetAsString(std::string* out) const override;
  const std::string& value() const { return value_; }
  Value* DeepCopy() const override;
  bool Equals(const Value* other) const override;

 private:
  std::string value_;
};

class DictionaryValue : public Value {
 public:
  using Storage = std::map<std::string, std::unique_ptr<Value>>;

  DictionaryValue();
  ~DictionaryValue() override;

  bool HasKey(const std::string& key) const;
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void Clear();

  // Takes ownership of `value` (null is ignored), replacing what the key held.
  void Set(const std::string& key, Value* value);
  void Set(const std::string& key, std::unique_ptr<Value> value);
  void SetBoolean(const std::string& key, bool v);
  void SetInteger(const std::string& key, int v);
  void SetDouble(const std::string& key, double v);
  void SetString(const std::string& key, const std::string& v);

  // False when the key is missing or holds another type. Returned pointers stay owned here.
  bool Get(const std::string& key, const Value** out) const;
  bool Get(const std::string& key, Value** out);
  bool GetBoolean(const std::string& key, bool* out) const;
  bool GetInteger(const std::string& key, int* out) const;
  bool GetDouble(const std::string& key, double* out) const;
  bool GetString(const std::string& key, std::string* out) const;
  bool GetDictionary(const std::string& key, const DictionaryValue** out) const;
  bool GetDictionary(const std::string& key, DictionaryValue** out);
  bool GetList(const std::string& key, const ListValue** out) const;
  bool GetList(const std::string& key, ListValue** out);

  // Removes the key; its value goes to `out` (owned by the caller) or is deleted when `out` is
  // null. False when the key was missing.
  bool Remove(const std::string& key, Value** out);
  // Copies every member of `other` in, replacing members of the same name (nested dictionaries
  // are merged member by member).
  void MergeDictionary(const DictionaryValue* other);
  void Swap(DictionaryValue* other) { map_.swap(other->map_); }

  bool GetAsDictionary(DictionaryValue** out) override;
  bool GetAsDictionary(const DictionaryValue** out) const override;
  DictionaryValue* DeepCopy() const override;
  bool Equals(const Value* other) const override;

  // Members in key order.
  class Iterator {
   public:
    explicit Iterator(const DictionaryValue& d) : it_(d.map_.begin()), end_(d.map_.end()) {}
    bool IsAtEnd() const { return it_ == end_; }
    void Advance() { ++it_; }
    const std::string& key() const { return it_->first; }
    const Value& value() const { return *it_->second; }

   private:
    Storage::const_iterator it_, end_;
  };
  Storage::const_iterator begin() const { return map_.begin(); }
  Storage::const_iterator end() const { return map_.end(); }

 private:
  Storage map_;
};

class ListValue : public Value {
 public:
  ListValue();
  ~ListValue() override;

  size_t GetSize() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  void Clear() { list_.clear(); }

  // Takes ownership (null is ignored).
  void Append(Value* value);
  void Append(std::unique_ptr<Value> value);
  void AppendBoolean(bool v) { Append(new FundamentalValue(v)); }
  void AppendInteger(int v) { Append(new FundamentalValue(v)); }
  void AppendDouble(double v) { Append(new FundamentalValue(v)); }
  void AppendString(const std::string& v) { Append(new StringValue(v)); }
  // Sets index `index`, padding with null values; false for a null value.
  bool Set(size_t index, Value* value);

  bool Get(size_t index, const Value** out) const;
  bool Get(size_t index, Value** out);
  bool GetBoolean(size_t index, bool* out) const;
  bool GetInteger(size_t index, int* out) const;
  bool GetDouble(size_t index, double* out) const;
  bool GetString(size_t index, std::string* out) const;
  bool GetDictionary(size_t index, const DictionaryValue** out) const;
  bool GetList(size_t index, const ListValue** out) const;
  // As DictionaryValue::Remove.
  bool Remove(size_t index, Value** out);

  bool GetAsList(ListValue** out) override;
  bool GetAsList(const ListValue** out) const override;
  ListValue* DeepCopy() const override;
  bool Equals(const Value* other) const override;

  std::vector<std::unique_ptr<Value>>::const_iterator begin() const { return list_.begin(); }
  std::vector<std::unique_ptr<Value>>::const_iterator end() const { return list_.end(); }

 private:
  std::vector<std::unique_ptr<Value>> list_;
};

}  // namespace base
