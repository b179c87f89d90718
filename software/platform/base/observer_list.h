// A list of observers for one thread.
//
// Not synchronised: add, remove and notify on the owner's thread. An observer may be added once
// (a second add logs "Observers can only be added once!" and is ignored). Observers may remove
// themselves or others while being notified; a removed observer is not called afterwards in the
// same notification. Observers added during a notification are called in it (NOTIFY_ALL) or
// only from the next one on (NOTIFY_EXISTING_ONLY). The list does not own its observers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/base/logging.h"

namespace base {

template <class ObserverType>
class ObserverList {
 public:
  enum NotificationType { NOTIFY_ALL, NOTIFY_EXISTING_ONLY };

  ObserverList() = default;
  explicit ObserverList(NotificationType type) : type_(type) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  void AddObserver(ObserverType* obs) {
    if (!obs) return;
    if (std::find(observers_.begin(), observers_.end(), obs) != observers_.end()) {
      LOG(CHECK) << "Observers can only be added once!";
      return;
    }
    observers_.push_back(obs);
  }

  void RemoveObserver(ObserverType* obs) {
    auto it = std::find(observers_.begin(), observers_.end(), obs);
    if (it == observers_.end()) return;
    if (notify_depth_ > 0)
      *it = nullptr;  // compacted when the outermost notification ends
    else
      observers_.erase(it);
  }

  bool HasObserver(const ObserverType* obs) const {
    return obs && std::find(observers_.begin(), observers_.end(), obs) != observers_.end();
  }

  void Clear() {
    if (notify_depth_ > 0)
      std::fill(observers_.begin(), observers_.end(), nullptr);
    else
      observers_.clear();
  }

  bool might_have_observers() const { return !observers_.empty(); }
  size_t size() const {
    return static_cast<size_t>(std::count_if(observers_.begin(), observers_.end(), [](auto* o) { return o; }));
  }

  // Calls fn(observer) for each observer, in the order they were added.
  template <typename Fn>
  void ForEach(Fn fn) {
    ++notify_depth_;
    size_t end = type_ == NOTIFY_ALL ? SIZE_MAX : observers_.size();
    for (size_t i = 0; i < observers_.size() && i < end; ++i) {
      if (ObserverType* obs = observers_[i]) fn(obs);
    }
    if (--notify_depth_ == 0)
      observers_.erase(std::remove(observers_.begin(), observers_.end(), nullptr), observers_.end());
  }

 private:
  std::vector<ObserverType*> observers_;
  int notify_depth_ = 0;
  NotificationType type_ = NOTIFY_ALL;
};

}  // namespace base

// FOR_EACH_OBSERVER(Observer, list, OnSomething(a, b));
#define FOR_EACH_OBSERVER(ObserverType, observer_list, func) \
  (observer_list).ForEach([&](ObserverType* base_observer_) { base_observer_->func; })
