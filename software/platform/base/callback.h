// Callbacks and cancelable callbacks.
//
// `Callback<Sig>` is a std::function; bind arguments with lambdas (capture a scoped_refptr to
// keep an object alive until the task has run).
// `CancelableCallback`: the owner `Reset`s, `Cancel`s and hands out `callback()` on one thread;
// the handed-out callback must also run on that thread. Once cancelled (or reset, or the owner
// destroyed) every copy handed out before does nothing.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace base {

template <typename Sig>
using Callback = std::function<Sig>;
using Closure = std::function<void()>;

template <typename Sig>
class CancelableCallback;

template <typename... Args>
class CancelableCallback<void(Args...)> {
 public:
  CancelableCallback() = default;
  explicit CancelableCallback(std::function<void(Args...)> cb) { Reset(std::move(cb)); }
  ~CancelableCallback() { Cancel(); }
  CancelableCallback(const CancelableCallback&) = delete;
  CancelableCallback& operator=(const CancelableCallback&) = delete;

  // Drops the old callback (cancelling its copies) and takes a new one.
  void Reset(std::function<void(Args...)> cb) {
    Cancel();
    if (cb) state_ = std::make_shared<std::function<void(Args...)>>(std::move(cb));
  }

  // Every copy handed out so far does nothing from now on.
  void Cancel() { state_.reset(); }

  // True when nothing is held: never reset or cancelled.
  bool IsCancelled() const { return !state_; }

  // A callback that forwards to the held one while it is neither cancelled nor replaced;
  // an empty function when nothing is held.
  std::function<void(Args...)> callback() const {
    if (!state_) return {};
    std::weak_ptr<std::function<void(Args...)>> weak = state_;
    return [weak](Args... args) {
      if (auto cb = weak.lock()) (*cb)(std::forward<Args>(args)...);
    };
  }

 private:
  std::shared_ptr<std::function<void(Args...)>> state_;
};

using CancelableClosure = CancelableCallback<void()>;

// A closure that does nothing.
inline void DoNothing() {}

}  // namespace base
