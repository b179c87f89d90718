// A process-wide object made on first use and destroyed at process exit (or by a test reset).
// Declare one at namespace scope; its state is constant-initialised, so it is usable from any
// static initialiser and any thread.
//
// Each object enters the process's reset list once it is made, so a test reset reaches every
// process object without knowing them. The reset destroys them newest first: an object that
// holds another (a port's user holds the port) made it, or found it made, before itself, so
// users go before what they use.
#pragma once

#include <memory>
#include <utility>

#include "platform/base/lock.h"

class ProcessObjectBase {
 public:
  ProcessObjectBase(const ProcessObjectBase&) = delete;
  ProcessObjectBase& operator=(const ProcessObjectBase&) = delete;

  // Destroys the object; the next use makes a new one.
  virtual void Reset() = 0;

 protected:
  constexpr ProcessObjectBase() = default;
  ~ProcessObjectBase() = default;

  // Puts this object at the head of the reset list, once until it leaves it.
  void EnterResetList() LOCKS_EXCLUDED(list_mu_);
  // Takes this object out of the reset list.
  void LeaveResetList() LOCKS_EXCLUDED(list_mu_);

 private:
  friend void ResetProcessObjectsForTesting();

  // The reset list's lock (constant-initialised) and its head, most recently made first.
  static base::Lock list_mu_;
  static ProcessObjectBase* list_head_ GUARDED_BY(list_mu_);

  ProcessObjectBase* next_ GUARDED_BY(list_mu_) = nullptr;
  bool listed_ GUARDED_BY(list_mu_) = false;
};

template <typename T>
class ProcessObject final : public ProcessObjectBase {
 public:
  constexpr ProcessObject() = default;

  // The object, made by `make` (returning std::unique_ptr<T>) on the first call.
  template <typename MakeFn>
  T* Get(MakeFn&& make) {
    base::AutoLock lock(mu_);
    if (!object_) {
      object_ = std::forward<MakeFn>(make)();
      if (object_) EnterResetList();
    }
    return object_.get();
  }

  void Reset() override {
    std::unique_ptr<T> old;
    {
      base::AutoLock lock(mu_);
      old = std::move(object_);
    }
    LeaveResetList();
  }

 private:
  base::Lock mu_;
  std::unique_ptr<T> object_ GUARDED_BY(mu_);
};

// Tests: destroys every process object of the library that is made (ports, EEPROM reader,
// frame FIFO, waveform controllers, front end), newest first; the next use makes them again.
// Only while no other thread uses them.
void ResetProcessObjectsForTesting();
