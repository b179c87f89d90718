// Per-thread pointer and boolean slots.
//
// Each object is one slot: every thread sees its own value, null (false) until it sets one.
// Create and destroy the slot object while no other thread uses it (usually as a lazy instance
// that lives until exit); `Get` and `Set` need no lock.
#pragma once

#include <pthread.h>

namespace base {

namespace internal {
class ThreadLocalSlot {
 public:
  ThreadLocalSlot();
  ~ThreadLocalSlot();
  ThreadLocalSlot(const ThreadLocalSlot&) = delete;
  ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;
  void* Get() const;
  void Set(void* value);

 private:
  pthread_key_t key_;
};
}  // namespace internal

template <typename T>
class ThreadLocalPointer {
 public:
  T* Get() const { return static_cast<T*>(slot_.Get()); }
  void Set(T* ptr) { slot_.Set(const_cast<void*>(static_cast<const void*>(ptr))); }

 private:
  internal::ThreadLocalSlot slot_;
};

class ThreadLocalBoolean {
 public:
  bool Get() const { return slot_.Get() != nullptr; }
  void Set(bool value) { slot_.Set(value ? this : nullptr); }

 private:
  internal::ThreadLocalSlot slot_;
};

}  // namespace base
