// A typed view of one name in a property store.
//
// The property classes of the channel devices are made of store members, one per configuration
// key. A member is bound once with `Init` after the store holds its name, lives on the thread
// that bound it (until `DetachFromThread`) and must not outlive its store. Every read refreshes
// the cached value from the store and answers a copy; a write goes to the store, which then
// tells every member of that name, this one included. A detached member may be read from several
// threads at once (the readers of one capture): the cached value has its own lock.
//
// Instances: bool, int, double, unsigned short (the low 16 bits of an integer) and enumerations
// (stored as integers; give them a fixed underlying type, so any stored integer converts). Other
// types log "NOT IMPLEMENTED" and read or write nothing.
#pragma once

#include <string>
#include <type_traits>

#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/values.h"
#include "torvane/device/property/device_property_store.h"

namespace device {

namespace subtle {

// What does not depend on the member's type: binding, thread check and the refresh.
class StoreMemberBase : public PropertyObserver {
 public:
  StoreMemberBase(const StoreMemberBase&) = delete;
  StoreMemberBase& operator=(const StoreMemberBase&) = delete;

  // Binds the member to `pref_name` in `prefs` and to the calling thread. A member bound before
  // leaves its earlier store's observers first.
  void Init(const char* pref_name, DevicePropertyStore* prefs);
  // True when the member has no thread binding or belongs to the calling thread.
  bool IsOnCorrectThread() const;
  void DetachFromThread();
  const std::string& GetPrefName() const { return pref_name_; }

  void OnPropertyChanged(const std::string& name) override;

 protected:
  StoreMemberBase();
  ~StoreMemberBase() override;

  // Refreshes the cached value from the store. An unbound member keeps its cached value.
  void UpdateValueFromPref() LOCKS_EXCLUDED(value_mu_);
  // Whether a write may go to the store: only a bound member writes.
  bool CheckWrite() const;
  DevicePropertyStore* prefs() const { return prefs_; }
  // Converts the store's value into the cached one; false when it has another type.
  virtual bool UpdateValueInternal(const base::Value& value) EXCLUSIVE_LOCKS_REQUIRED(value_mu_) = 0;
  static void LogNotImplemented();

  // Guards the cached value of the subclass.
  base::Lock value_mu_;

 private:
  std::string pref_name_;
  DevicePropertyStore* prefs_ = nullptr;
  scoped_refptr<base::SingleThreadTaskRunner> thread_;
};

}  // namespace subtle

template <typename T>
class StoreMember : public subtle::StoreMemberBase {
 public:
  StoreMember() : value_() {}
  ~StoreMember() override = default;

  // The store's value (the cached one when the store cannot give it).
  T GetValue() LOCKS_EXCLUDED(value_mu_) {
    UpdateValueFromPref();
    base::AutoLock lock(value_mu_);
    return value_;
  }
  void SetValue(const T& value) {
    if (CheckWrite()) UpdatePref(value);
  }

 protected:
  bool UpdateValueInternal(const base::Value& value) EXCLUSIVE_LOCKS_REQUIRED(value_mu_) override;
  // Writes a new value to the store.
  virtual void UpdatePref(const T& value);

 private:
  static constexpr bool kAsInteger = std::is_same_v<T, int> || std::is_same_v<T, unsigned short> || std::is_enum_v<T>;

  T value_ GUARDED_BY(value_mu_);
};

template <typename T>
bool StoreMember<T>::UpdateValueInternal(const base::Value& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value.GetAsBoolean(&value_);
  } else if constexpr (std::is_same_v<T, double>) {
    return value.GetAsDouble(&value_);
  } else if constexpr (kAsInteger) {
    int number = 0;
    if (!value.GetAsInteger(&number)) return false;
    value_ = static_cast<T>(number);  // unsigned short keeps the low 16 bits
    return true;
  } else {
    LogNotImplemented();
    return true;
  }
}

template <typename T>
void StoreMember<T>::UpdatePref(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    prefs()->SetValue(GetPrefName(), base::Value::CreateBooleanValue(value));
  } else if constexpr (std::is_same_v<T, double>) {
    prefs()->SetValue(GetPrefName(), base::Value::CreateDoubleValue(value));
  } else if constexpr (kAsInteger) {
    prefs()->SetValue(GetPrefName(), base::Value::CreateIntegerValue(static_cast<int>(value)));
  } else {
    LogNotImplemented();
  }
}

}  // namespace device
