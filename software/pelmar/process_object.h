// A process-wide object made on first use and destroyed at process exit (or by a test reset).
// Declare one at namespace scope; its state is constant-initialised, so it is usable from any
// static initialiser and any thread.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class ProcessObject {
 public:
  constexpr ProcessObject() = default;
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;

  // The object, made by `make` (returning std::unique_ptr<T>) on the first call.
  template <typename MakeFn>
  T* Get(MakeFn&& make) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!object_) object_ = std::forward<MakeFn>(make)();
    return object_.get();
  }

  // Destroys the object; the next Get makes a new one.
  void Reset() {
    std::unique_ptr<T> old;
    {
      std::lock_guard<std::mutex> lock(mu_);
      old = std::move(object_);
    }
  }

 private:
  std::mutex mu_;
  std::unique_ptr<T> object_;
};
