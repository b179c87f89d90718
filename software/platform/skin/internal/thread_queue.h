// The message queue of one thread and the windows it owns.
//
// A queue belongs to the thread that set it up (or that first needed one); that thread alone
// creates and destroys its windows, retrieves and dispatches their messages and runs their
// timers. Other threads reach its windows through the posting seam (Post, Send) and may read
// window state (visibility, rectangles, parent); everything they can touch is under `mu_`.
// Window procedures are always called with `mu_` released, so they may call back into the queue.
//
// Lock order: the class table's and the handle registry's locks are never held while `mu_` is
// taken, nor the reverse.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/lock.h"
#include "platform/base/time.h"
#include "platform/base/waitable_event.h"
#include "platform/skin/backend.h"
#include "platform/skin/user_types.h"

namespace skin::internal {

struct WindowRecord {
  HWND hwnd = nullptr;
  WNDPROC proc = nullptr;
  std::string class_key;  // the class table's key, counted while the window lives
  std::string class_name;
  std::string text;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;  // parent (child windows) or owner (pop-ups); never HWND_MESSAGE
  bool message_only = false;
  RECT rect;  // child windows: in the parent's client coordinates; others: screen
  RECT normal_rect;
  bool zoomed = false;
  bool iconic = false;
  bool visible = false;
  bool enabled = true;
  bool destroying = false;
  LONG_PTR user_data = 0;
  bool invalid = false;
  bool erase = false;
  RECT invalid_rect;
  uint64_t z = 0;               // stacking order: higher is above
  HWND focus_before = nullptr;  // where the focus was when showing this window took it
};

// A message sent from another thread, shared by its sender and the owner.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  base::WaitableEvent done{true, false};
  // Written by the owner before `done` is signalled, read by the sender after.
  LRESULT result = 0;
  bool handled = false;
};

class ThreadQueue : public os::WindowMessageQueue, public std::enable_shared_from_this<ThreadQueue> {
 public:
  ThreadQueue(const base::TickClock* clock, std::shared_ptr<Backend> backend);
  ~ThreadQueue() override;

  // The calling thread's queue, or null when it has none.
  static ThreadQueue* Current();
  // The calling thread's queue, made with the real clock and the null back end when missing.
  static ThreadQueue* CurrentOrCreate();
  // Sets up the calling thread's queue; false when it has one already.
  static bool Install(const base::TickClock* clock, std::shared_ptr<Backend> backend);
  // Ends the calling thread's queue (see End); nothing when it has none.
  static void EndCurrent();
  // The queue owning `window` (any thread), or null.
  static std::shared_ptr<ThreadQueue> OfWindow(HWND window);

  // os::WindowMessageQueue; any thread.
  bool Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool PostCoalesced(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const os::SameKind& same_kind) override;
  bool Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeout_ms, LRESULT* result) override;

  bool OnOwnerThread() const { return Current() == this; }
  const base::TickClock* clock() const { return clock_; }
  Backend* backend() const { return backend_.get(); }
  DWORD NowMilliseconds() const;

  // Owner thread: windows.
  HWND Create(const CREATESTRUCT& cs, WNDPROC proc, const std::string& class_key, bool message_only);
  BOOL Destroy(HWND window);
  LRESULT CallProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Any thread: a copy of the window's record; false when it is not one of this queue's.
  bool Snapshot(HWND window, WindowRecord* out);
  // Any thread: changes the record under the lock; false when the window is not this queue's.
  bool Update(HWND window, const std::function<void(WindowRecord&)>& change);
  std::vector<HWND> Windows();
  // Any thread: the window's rectangle in screen coordinates.
  bool ScreenRect(HWND window, RECT* out);

  // Owner thread: messages.
  BOOL Get(MSG* msg, HWND filter, UINT first, UINT last);
  BOOL Peek(MSG* msg, HWND filter, UINT first, UINT last, UINT remove);
  LRESULT Dispatch(const MSG* msg);
  BOOL WaitForMessage();
  void PostQuit(int exit_code);
  // The QS_* kinds waiting.
  UINT Status();
  // Queues input for `window` (owner thread); it is refused at retrieval when the window may
  // not take input then.
  bool PostInput(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Owner thread: waits for `event` while serving the messages other threads send.
  void WaitServingSends(base::WaitableEvent* event);

  // Owner thread: timers.
  UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
  BOOL KillTimer(HWND window, UINT_PTR id);
  // When the next timer is due (null when there is none); with a filter, the next of the timers
  // that a GetMessage with that filter takes.
  base::TimeTicks NextTimerDue(HWND filter = nullptr, UINT first = 0, UINT last = 0) const;

  // Owner thread: painting.
  BOOL UpdateNow(HWND window);

  // Owner thread: focus, modal loops, pointer.
  HWND focus() const { return focus_; }
  HWND SetFocusTo(HWND window);
  // Moves the focus out of `window` (and what lies below it) when it is there: to the nearest
  // window above it that is shown and enabled when `to_owner`, else to nothing.
  void DropFocusWithin(HWND window, bool to_owner);
  // A top-level window that is shown with activation takes the focus, unless it holds it already.
  void Activate(HWND window);
  bool IsWithin(HWND window, HWND ancestor);
  // Whether `window` can hold the focus: it and the windows it lies in, up to its top-level
  // window, exist, are shown and enabled, and none is minimised or going.
  bool CanHoldFocus(HWND window);
  int RunModal(HWND window);
  int ShowCursor(bool show);
  void SetCursorPos(POINT pos);
  POINT cursor_pos() const { return cursor_pos_; }
  // The top visible window under a screen point that may take mouse input, or null.
  HWND WindowFromPoint(POINT screen);
  uint64_t NextZ() { return ++z_counter_; }

  // Owner thread: called when a loop of this thread would otherwise wait; returns true when it
  // changed something (the loop looks again). Used by the test driver.
  void SetIdleHook(std::function<bool()> hook) { idle_hook_ = std::move(hook); }
  int modal_depth() const { return static_cast<int>(modal_.size()); }
  // Owner thread: whether Alt is held, as the keyboard entry saw it.
  bool alt_down() const { return alt_down_; }
  void set_alt_down(bool down) { alt_down_ = down; }

 private:
  struct Posted {
    MSG msg;
    bool input = false;
    base::TimeTicks queued_at;
  };
  struct Timer {
    HWND hwnd;
    UINT_PTR id;
    base::TimeDelta period;
    base::TimeTicks due;
    TIMERPROC proc;
    uint64_t order;
  };
  struct ModalFrame {
    HWND hwnd;
    int close_value = 0;
  };

  // Unregisters every window without calling a procedure and answers waiting senders with 0;
  // later posts and sends fail.
  void End();
  // Handles the messages other threads sent; owner thread.
  void ServeSent();
  bool Take(MSG* msg, HWND filter, UINT first, UINT last, bool remove);
  // The due timer a retrieval with this filter would take (the earliest due), or null.
  Timer* DueTimer(HWND filter, UINT first, UINT last);
  void TakeTimerLocked(Timer* due, MSG* msg, bool remove) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool InputAllowedLocked(HWND window) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void AnswerSendsLocked(HWND window_or_all, std::vector<std::shared_ptr<SentMessage>>* answered)
      EXCLUSIVE_LOCKS_REQUIRED(mu_);
  MSG MakeMsgLocked(HWND window, UINT message, WPARAM wparam, LPARAM lparam) const EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Forget(HWND window);

  const base::TickClock* const clock_;
  const std::shared_ptr<Backend> backend_;
  // Signalled whenever another thread sends to this queue, so an outgoing send of this thread
  // can serve it while it waits.
  base::WaitableEvent send_arrived_{false, false};

  // State below is guarded by mu_.
  base::Lock mu_;
  std::map<HWND, std::unique_ptr<WindowRecord>> windows_ GUARDED_BY(mu_);
  std::deque<Posted> posted_ GUARDED_BY(mu_);
  std::deque<std::shared_ptr<SentMessage>> sent_ GUARDED_BY(mu_);
  bool ended_ GUARDED_BY(mu_) = false;
  // Set when the thread's loop took WM_QUIT, cleared when a loop asks for messages again:
  // meanwhile sends are answered with 0 at once rather than left to wait for a loop that may
  // never come.
  bool loop_ended_ GUARDED_BY(mu_) = false;

  // State below belongs to the owner thread.
  std::vector<Timer> timers_;
  uint64_t timer_order_ = 0;
  bool quit_posted_ = false;
  int quit_code_ = 0;
  HWND focus_ = nullptr;
  std::vector<ModalFrame> modal_;
  int cursor_count_ = 0;
  POINT cursor_pos_;
  uint64_t z_counter_ = 0;
  bool alt_down_ = false;
  std::function<bool()> idle_hook_;
};

}  // namespace skin::internal
