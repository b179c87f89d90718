// A list of callbacks notified in the order they were added.
//
// Callbacks are compared by identity (the shared object they are held in), so the same callback
// is added once. A notification may add, remove or clear callbacks, and may even destroy the
// list: the running iteration holds only a weak reference and stops when the list is gone.
// Removed or cleared entries become null while any iteration runs and are compacted when the
// outermost one ends. One thread (the user-interface thread).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/base/logging.h"

template <typename Arg>
class ObserverCallbackList {
 public:
  using Function = std::function<void(Arg)>;
  using Callback = std::shared_ptr<const Function>;

  // Whether callbacks added during a notification are reached by it.
  enum NotificationType { NOTIFY_ALL = 0, NOTIFY_EXISTING_ONLY = 1 };

  struct State {
    std::vector<Callback> callbacks;
    int depth = 0;
    NotificationType type = NOTIFY_ALL;
  };

  static Callback Make(Function function) { return std::make_shared<const Function>(std::move(function)); }

  explicit ObserverCallbackList(NotificationType type = NOTIFY_ALL) : state_(std::make_shared<State>()) {
    state_->type = type;
  }
  ObserverCallbackList(const ObserverCallbackList&) = delete;
  ObserverCallbackList& operator=(const ObserverCallbackList&) = delete;

  void Add(Callback callback) {
    if (!callback) return;
    if (HasCallback(callback)) {
      DEBUG_CHECK_MSG(false, "Observers can only be added once!");
      return;
    }
    state_->callbacks.push_back(std::move(callback));
  }

  void Remove(const Callback& callback) {
    auto& callbacks = state_->callbacks;
    for (size_t i = 0; i < callbacks.size(); ++i) {
      if (callbacks[i] != callback) continue;
      if (state_->depth > 0) {
        callbacks[i] = nullptr;
      } else {
        callbacks.erase(callbacks.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return;
    }
  }

  bool HasCallback(const Callback& callback) const {
    for (const Callback& held : state_->callbacks) {
      if (held && held == callback) return true;
    }
    return false;
  }

  void Clear() {
    if (state_->depth > 0) {
      for (Callback& held : state_->callbacks) held = nullptr;
    } else {
      state_->callbacks.clear();
    }
  }

  // Live callbacks.
  size_t size() const {
    size_t count = 0;
    for (const Callback& held : state_->callbacks) count += held != nullptr;
    return count;
  }
  bool empty() const { return size() == 0; }

  // A copy of the live callbacks, in order.
  std::vector<Callback> callbacks() const {
    std::vector<Callback> out;
    for (const Callback& held : state_->callbacks) {
      if (held) out.push_back(held);
    }
    return out;
  }

  void Notify(Arg arg) {
    Iterator it(this);
    while (Callback callback = it.GetNext()) (*callback)(arg);
  }

  // Walks the callbacks while the list may change under it.
  class Iterator {
   public:
    explicit Iterator(ObserverCallbackList* list) : state_(list->state_) {
      ++list->state_->depth;
      end_ = list->state_->type == NOTIFY_ALL ? SIZE_MAX : list->state_->callbacks.size();
    }
    ~Iterator() {
      std::shared_ptr<State> state = state_.lock();
      if (!state) return;
      if (--state->depth == 0) {
        std::erase(state->callbacks, nullptr);
      }
    }
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    // The next live callback (a reference that keeps it alive while it runs); null at the end
    // or once the list was destroyed.
    Callback GetNext() {
      std::shared_ptr<State> state = state_.lock();
      if (!state) return nullptr;
      const size_t end = std::min(end_, state->callbacks.size());
      while (index_ < end) {
        const Callback& held = state->callbacks[index_++];
        if (held) return held;
      }
      return nullptr;
    }

   private:
    std::weak_ptr<State> state_;
    size_t index_ = 0;
    size_t end_ = 0;
  };

 private:
  std::shared_ptr<State> state_;
};
