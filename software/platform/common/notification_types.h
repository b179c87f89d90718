// What a notification carries: a type number, a source and details.
//
// Sources and details are untyped pointers wrapped for type safety; they are compared by address
// and never owned. A notification delivered to another thread carries the same pointers: the
// sender keeps what they point to alive until then (or sends none).
#pragma once

namespace common {

class NotificationSource {
 public:
  explicit NotificationSource(const void* ptr) : ptr_(ptr) {}
  const void* map_key() const { return ptr_; }
  bool operator==(const NotificationSource& o) const { return ptr_ == o.ptr_; }

 protected:
  const void* ptr_;
};

template <class T>
class Source : public NotificationSource {
 public:
  Source(const T* ptr) : NotificationSource(ptr) {}  // NOLINT: implicit on purpose
  T* ptr() const { return static_cast<T*>(const_cast<void*>(ptr_)); }
  T* operator->() const { return ptr(); }
};

class NotificationDetails {
 public:
  NotificationDetails() : ptr_(nullptr) {}
  explicit NotificationDetails(const void* ptr) : ptr_(ptr) {}
  const void* map_key() const { return ptr_; }

 protected:
  const void* ptr_;
};

template <class T>
class Details : public NotificationDetails {
 public:
  Details(T* ptr) : NotificationDetails(ptr) {}  // NOLINT: implicit on purpose
  T* ptr() const { return static_cast<T*>(const_cast<void*>(ptr_)); }
  T* operator->() const { return ptr(); }
};

class NotificationObserver {
 public:
  virtual ~NotificationObserver() = default;
  virtual void Observe(int type, const NotificationSource& source, const NotificationDetails& details) = 0;
};

}  // namespace common
