/*
 * Implements each thread's message queue: window records, posted and input messages, sends from
 * other threads, timers, painting, focus, modal loops and the pointer. A thread gets its queue
 * lazily through CurrentOrCreate and loses it when the thread exits; a global registry maps each
 * handle to its queue by weak pointer, so any thread can post or send to a window. mu_ guards
 * windows_, posted_ and sent_, and CallProc releases it before calling a window procedure; timers,
 * focus, the modal stack and the quit state are used without the lock, on the owner thread. Get
 * and Peek let the backend hand over host input, serve pending sends, then Take chooses a posted
 * message (an overdue timer may go first), a quit, one paint, or a due timer.
 */
#include "platform/skin/internal/thread_queue.h"

#include <algorithm>
#include <unordered_map>

#include "platform/skin/internal/window_class.h"

namespace skin::internal {
namespace {

// Which queue owns each handle; lets any thread find a window's queue.
struct Registry {
  base::Lock mu;
  // Weak pointers, so an entry never keeps an ended queue alive; OfWindow gives null once the
  // queue is gone.
  std::unordered_map<HWND, std::weak_ptr<ThreadQueue>> queues GUARDED_BY(mu);
};

Registry& TheRegistry() {
  // Never freed, so it outlives the thread-exit destructors that call End.
  static Registry* registry = new Registry;
  return *registry;
}

// The calling thread's queue; ended when the thread exits.
struct CurrentQueue {
  std::shared_ptr<ThreadQueue> queue;
  // Runs when the thread's thread_local storage is destroyed, so a thread's windows go when it
  // exits.
  ~CurrentQueue() { ThreadQueue::EndCurrent(); }
};
thread_local CurrentQueue tls_queue;

bool InRange(UINT message, UINT first, UINT last) {
  // 0 and 0 mean no filter: InRange(WM_TIMER, 0, 0) is true, InRange(WM_TIMER, WM_KEYFIRST,
  // WM_KEYLAST) is false.
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

}  // namespace

ThreadQueue::ThreadQueue(const base::TickClock* clock, std::shared_ptr<Backend> backend)
    : clock_(clock ? clock : base::DefaultTickClock::GetInstance()),
      backend_(backend ? std::move(backend) : std::make_shared<NullBackend>()) {}

ThreadQueue::~ThreadQueue() = default;

ThreadQueue* ThreadQueue::Current() { return tls_queue.queue.get(); }

ThreadQueue* ThreadQueue::CurrentOrCreate() {
  if (!tls_queue.queue) Install(nullptr, nullptr);
  return tls_queue.queue.get();
}

// Fails when the thread already has a queue and keeps that one, so a custom clock or backend must
// be installed before anything calls CurrentOrCreate.
bool ThreadQueue::Install(const base::TickClock* clock, std::shared_ptr<Backend> backend) {
  if (tls_queue.queue) return false;
  tls_queue.queue = std::make_shared<ThreadQueue>(clock, std::move(backend));
  return true;
}

void ThreadQueue::EndCurrent() {
  // The slot is emptied before End runs, so nothing End causes finds this queue current; the local
  // keeps the queue alive until End returns.
  std::shared_ptr<ThreadQueue> queue = std::move(tls_queue.queue);
  tls_queue.queue.reset();
  if (queue) queue->End();
}

std::shared_ptr<ThreadQueue> ThreadQueue::OfWindow(HWND window) {
  Registry& registry = TheRegistry();
  base::AutoLock lock(registry.mu);
  auto it = registry.queues.find(window);
  return it == registry.queues.end() ? nullptr : it->second.lock();
}

// Ends the queue without calling any window procedure: posted messages are discarded, waiting
// senders released, every window unregistered. ended_ makes later posts, sends and creations on
// this queue fail.
void ThreadQueue::End() {
  std::vector<std::shared_ptr<SentMessage>> answered;
  std::vector<std::unique_ptr<WindowRecord>> records;
  {
    base::AutoLock lock(mu_);
    ended_ = true;
    posted_.clear();
    AnswerSendsLocked(nullptr, &answered);
    for (auto& [hwnd, record] : windows_) records.push_back(std::move(record));
    windows_.clear();
  }
  // Class counts, the registry and the handle table are updated after mu_ is released; in this
  // file mu_ is never held while the registry lock is taken.
  for (auto& record : records) {
    RemoveClassWindow(record->class_key);
    Registry& registry = TheRegistry();
    {
      base::AutoLock lock(registry.mu);
      registry.queues.erase(record->hwnd);
    }
    os::UnregisterWindow(record->hwnd);
  }
  for (auto& sent : answered) sent->done.Signal();
  timers_.clear();
  modal_.clear();
  focus_ = nullptr;
}

// The tick count's internal value divided by 1000 and cut to a DWORD, so the time wraps like a
// message time.
DWORD ThreadQueue::NowMilliseconds() const { return static_cast<DWORD>(clock_->NowTicks().ToInternalValue() / 1000); }

// Locked: the caller holds mu_. Stamps the time and the pointer position at queuing.
MSG ThreadQueue::MakeMsgLocked(HWND window, UINT message, WPARAM wparam, LPARAM lparam) const {
  MSG msg;
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = NowMilliseconds();
  msg.pt = cursor_pos_;
  return msg;
}

// ---- posting and sending ----

bool ThreadQueue::PostCoalesced(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                const os::SameKind& same_kind) {
  {
    base::AutoLock lock(mu_);
    // Gives the new parameters to the first queued non-input message of the same window and
    // message that `same_kind` accepts, keeping its place; with none, an ordinary post.
    if (ended_ || windows_.count(window) == 0) return false;
    for (Posted& posted : posted_) {
      if (!posted.input && posted.msg.hwnd == window && posted.msg.message == message && same_kind(posted.msg.wParam)) {
        posted.msg.wParam = wparam;
        posted.msg.lParam = lparam;
        return true;
      }
    }
  }
  return Post(window, message, wparam, lparam);
}

bool ThreadQueue::Post(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    base::AutoLock lock(mu_);
    if (ended_ || windows_.count(window) == 0) return false;
    // Only this check sets an error; a missing window or ended queue fails silently.
    if (posted_.size() >= os::kMaxPostedMessages) {
      os::SetLastError(os::ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    Posted posted;
    posted.msg.hwnd = window;
    posted.msg.message = message;
    posted.msg.wParam = wparam;
    posted.msg.lParam = lparam;
    posted.msg.time = NowMilliseconds();
    // Take compares a due timer against this time.
    posted.queued_at = clock_->NowTicks();
    posted_.push_back(posted);
  }
  backend_->Wake();
  return true;
}

bool ThreadQueue::PostInput(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    base::AutoLock lock(mu_);
    if (ended_ || windows_.count(window) == 0) return false;
    // Flagged as input so Take checks visibility, enabled state and the modal window when the
    // message is taken, not now.
    posted_.push_back({MakeMsgLocked(window, message, wparam, lparam), true, clock_->NowTicks()});
  }
  backend_->Wake();
  return true;
}

bool ThreadQueue::Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD timeout_ms, LRESULT* result) {
  // On the owner thread the procedure runs at once, with no queue and no timeout; the window must
  // still exist.
  if (OnOwnerThread()) {
    {
      base::AutoLock lock(mu_);
      if (windows_.count(window) == 0) return false;
    }
    LRESULT r = CallProc(window, message, wparam, lparam);
    if (result != nullptr) *result = r;
    return true;
  }
  const bool forever = timeout_ms == os::INFINITE;
  // A null deadline stands for no timeout and is never compared.
  const base::TimeTicks deadline =
      forever ? base::TimeTicks() : clock_->NowTicks() + base::TimeDelta::FromMilliseconds(timeout_ms);
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = window;
  sent->message = message;
  sent->wparam = wparam;
  sent->lparam = lparam;
  {
    base::AutoLock lock(mu_);
    // loop_ended_ is set when a quit is taken; sends fail until Get or Peek runs again.
    if (ended_ || loop_ended_ || windows_.count(window) == 0) return false;
    sent_.push_back(sent);
  }
  // send_arrived_ wakes an owner blocked in WaitServingSends or in another Send; Wake reaches one
  // waiting in the backend.
  send_arrived_.Signal();
  backend_->Wake();

  // A sender with windows of its own keeps serving what is sent to it, so two window threads
  // sending to each other do not wait on each other for ever.
  ThreadQueue* mine = Current();
  for (;;) {
    if (mine != nullptr) mine->ServeSent();
    base::WaitableEvent* events[2] = {&sent->done, mine != nullptr ? &mine->send_arrived_ : nullptr};
    base::TimeDelta left = forever ? base::TimeDelta::Max() : deadline - clock_->NowTicks();
    if (!forever && left < base::TimeDelta()) left = base::TimeDelta();
    // Index 0 means the answer arrived; 1 means something was sent to this thread, served at the
    // top of the loop. With 100 ms allowed and 150 ms gone, `left` is clamped to 0 and the wait
    // returns at once.
    size_t which = base::WaitableEvent::WaitAny(events, mine != nullptr ? 2 : 1, left, clock_);
    if (which == 0) break;
    if (which == base::WaitableEvent::kTimeout) return false;
  }
  // Not handled when the window was gone at serve time or End, Forget or a quit answered the send
  // without running it.
  if (!sent->handled) return false;
  if (result != nullptr) *result = sent->result;
  return true;
}

// A null window answers every pending send. Callers signal the senders after releasing mu_.
void ThreadQueue::AnswerSendsLocked(HWND window, std::vector<std::shared_ptr<SentMessage>>* answered) {
  for (auto it = sent_.begin(); it != sent_.end();) {
    if (window == nullptr || (*it)->hwnd == window) {
      answered->push_back(*it);
      it = sent_.erase(it);
    } else {
      ++it;
    }
  }
}

// Serves in arrival order, one at a time, with mu_ released during the procedure so it may post or
// send in turn.
void ThreadQueue::ServeSent() {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      base::AutoLock lock(mu_);
      if (sent_.empty()) return;
      sent = sent_.front();
      sent_.pop_front();
      sent->handled = windows_.count(sent->hwnd) != 0;
    }
    if (sent->handled) sent->result = CallProc(sent->hwnd, sent->message, sent->wparam, sent->lparam);
    // Signalled even when unhandled, so the sender never waits on a window that no longer exists.
    sent->done.Signal();
  }
}

// ---- windows ----

HWND ThreadQueue::Create(const CREATESTRUCT& cs, WNDPROC proc, const std::string& class_key, bool message_only) {
  HWND hwnd = os::RegisterWindow(shared_from_this());
  if (hwnd == nullptr) return nullptr;
  {
    Registry& registry = TheRegistry();
    base::AutoLock lock(registry.mu);
    registry.queues[hwnd] = weak_from_this();
  }
  AddClassWindow(class_key);
  {
    auto record = std::make_unique<WindowRecord>();
    record->hwnd = hwnd;
    record->proc = proc;
    record->class_key = class_key;
    record->class_name = cs.lpszClass != nullptr ? cs.lpszClass : "";
    record->text = cs.lpszName != nullptr ? cs.lpszName : "";
    // WS_VISIBLE is removed from the stored style; visibility lives in the record's own field.
    record->style = static_cast<DWORD>(cs.style) & ~WS_VISIBLE;
    record->ex_style = cs.dwExStyle;
    record->parent = message_only ? nullptr : cs.hwndParent;
    record->message_only = message_only;
    // From position and size: x 10 and cx 200 give left 10, right 210.
    record->rect = {cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
    record->normal_rect = record->rect;
    record->enabled = (cs.style & WS_DISABLED) == 0;
    // WindowFromPoint searches the highest z first.
    record->z = NextZ();
    base::AutoLock lock(mu_);
    windows_[hwnd] = std::move(record);
  }
  // The procedure gets a copy, since the caller's CREATESTRUCT is const.
  CREATESTRUCT copy = cs;
  // A 0 from WM_NCCREATE gets only WM_NCDESTROY; -1 from WM_CREATE gets a full Destroy, with
  // WM_DESTROY.
  if (CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&copy)) == 0) {
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    Forget(hwnd);
    return nullptr;
  }
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&copy)) == -1) {
    Destroy(hwnd);
    return nullptr;
  }
  // MAKELPARAM keeps 16 bits of each value.
  CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cs.cx, cs.cy));
  CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(cs.x, cs.y));
  return hwnd;
}

BOOL ThreadQueue::Destroy(HWND window) {
  std::vector<HWND> below;
  {
    base::AutoLock lock(mu_);
    auto it = windows_.find(window);
    if (it == windows_.end()) {
      os::SetLastError(os::ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Set before the children are destroyed, so a nested Destroy of this window, from WM_DESTROY
    // say, returns 1 without repeating the work.
    if (it->second->destroying) return 1;
    it->second->destroying = true;
    for (auto& [hwnd, record] : windows_) {
      if (record->parent == window) below.push_back(hwnd);
    }
  }
  // Windows it owns or parents go first, so none outlives the window it belongs to.
  for (HWND child : below) Destroy(child);
  // The focus leaves the window before WM_DESTROY, so its procedure sees WM_KILLFOCUS first.
  DropFocusWithin(window, true);
  // Removed before WM_DESTROY; Forget removes timers again, catching any set during WM_DESTROY or
  // WM_NCDESTROY.
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == window; }),
                timers_.end());
  CallProc(window, WM_DESTROY, 0, 0);
  CallProc(window, WM_NCDESTROY, 0, 0);
  Forget(window);
  return 1;
}

void ThreadQueue::Forget(HWND window) {
  std::vector<std::shared_ptr<SentMessage>> answered;
  std::string class_key;
  {
    base::AutoLock lock(mu_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    class_key = it->second->class_key;
    windows_.erase(it);
    // Messages still queued for the window are dropped.
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(), [&](const Posted& p) { return p.msg.hwnd == window; }),
                  posted_.end());
    AnswerSendsLocked(window, &answered);
    // A modal loop whose window went inside a call (a sent WM_CLOSE, say) must wake to end.
    if (std::any_of(modal_.begin(), modal_.end(), [&](const ModalFrame& f) { return f.hwnd == window; })) {
      // A WM_NULL with no window wakes Get; Dispatch ignores it, and RunModal then sees the window
      // gone.
      posted_.push_back({MakeMsgLocked(nullptr, WM_NULL, 0, 0), false, clock_->NowTicks()});
    }
  }
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == window; }),
                timers_.end());
  // Cleared without WM_KILLFOCUS, since the window no longer exists.
  if (focus_ == window) focus_ = nullptr;
  RemoveClassWindow(class_key);
  {
    Registry& registry = TheRegistry();
    base::AutoLock lock(registry.mu);
    registry.queues.erase(window);
  }
  os::UnregisterWindow(window);
  // Answered once the handle is gone, so a sender learns the window no longer exists.
  for (auto& sent : answered) sent->done.Signal();
}

LRESULT ThreadQueue::CallProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    base::AutoLock lock(mu_);
    auto it = windows_.find(window);
    // An unknown window gives 0 without a call.
    if (it == windows_.end()) return 0;
    proc = it->second->proc;
  }
  if (message == WM_CLOSE) {
    for (ModalFrame& frame : modal_) {
      // The wParam of a WM_CLOSE becomes the return value of every modal loop for this window: a
      // WM_CLOSE with wParam 2 makes RunModal return 2.
      if (frame.hwnd == window) frame.close_value = static_cast<int>(wparam);
    }
  }
  // Called without mu_, so the procedure may use the queue.
  return proc(window, message, wparam, lparam);
}

bool ThreadQueue::Snapshot(HWND window, WindowRecord* out) {
  base::AutoLock lock(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  *out = *it->second;
  return true;
}

bool ThreadQueue::Update(HWND window, const std::function<void(WindowRecord&)>& change) {
  base::AutoLock lock(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  // `change` runs under mu_ and must not call anything that takes it.
  change(*it->second);
  return true;
}

std::vector<HWND> ThreadQueue::Windows() {
  base::AutoLock lock(mu_);
  std::vector<HWND> out;
  for (auto& [hwnd, record] : windows_) out.push_back(hwnd);
  return out;
}

bool ThreadQueue::ScreenRect(HWND window, RECT* out) {
  WindowRecord record;
  if (!Snapshot(window, &record)) return false;
  RECT rect = record.rect;
  // A child at (5,5)-(25,15) in a parent whose screen rectangle starts at (100,50) lands at
  // (105,55)-(125,65). The parent may belong to another thread's queue; when that queue is gone
  // the rectangle stays in parent coordinates.
  if ((record.style & WS_CHILD) != 0 && record.parent != nullptr) {
    // A child's rectangle is kept in its parent's client coordinates; the client area of a
    // window is the whole window (no frame).
    std::shared_ptr<ThreadQueue> owner = OfWindow(record.parent);
    RECT parent_rect;
    if (owner && owner->ScreenRect(record.parent, &parent_rect)) {
      rect.left += parent_rect.left;
      rect.right += parent_rect.left;
      rect.top += parent_rect.top;
      rect.bottom += parent_rect.top;
    }
  }
  *out = rect;
  return true;
}

// ---- retrieving and dispatching ----

bool ThreadQueue::InputAllowedLocked(HWND window) {
  // With no modal loop the chain check alone decides; with one, the window or an ancestor on this
  // thread must be the innermost modal window.
  bool reaches_modal = modal_.empty();
  for (HWND at = window; at != nullptr;) {
    auto it = windows_.find(at);
    if (it == windows_.end()) break;  // a parent on another thread ends the chain
    const WindowRecord& record = *it->second;
    if (record.message_only || !record.visible || !record.enabled || record.destroying) return false;
    if (!modal_.empty() && at == modal_.back().hwnd) reaches_modal = true;
    at = record.parent;
  }
  return reaches_modal;
}

// The earliest due timer; ties go to the lower order, the one set earlier. The pointer into
// timers_ is valid until timers_ changes.
ThreadQueue::Timer* ThreadQueue::DueTimer(HWND filter, UINT first, UINT last) {
  if (!InRange(WM_TIMER, first, last)) return nullptr;
  const base::TimeTicks now = clock_->NowTicks();
  Timer* due = nullptr;
  for (Timer& timer : timers_) {
    if (filter != nullptr && timer.hwnd != filter) continue;
    if (timer.due > now) continue;
    if (due == nullptr || timer.due < due->due || (timer.due == due->due && timer.order < due->order)) due = &timer;
  }
  return due;
}

void ThreadQueue::TakeTimerLocked(Timer* due, MSG* msg, bool remove) {
  *msg = MakeMsgLocked(due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
  // The next due time counts from now, not from the old due time, so a late timer fires once
  // rather than catching up. Without removal it stays due.
  if (remove) due->due = clock_->NowTicks() + due->period;
}

bool ThreadQueue::Take(MSG* msg, HWND filter, UINT first, UINT last, bool remove) {
  Timer* due = DueTimer(filter, first, last);
  {
    base::AutoLock lock(mu_);
    for (auto it = posted_.begin(); it != posted_.end();) {
      // Messages outside the filter or range stay queued.
      if ((filter != nullptr && it->msg.hwnd != filter) || !InRange(it->msg.message, first, last)) {
        ++it;
        continue;
      }
      if (it->input && !InputAllowedLocked(it->msg.hwnd)) {
        it = posted_.erase(it);  // refused input is dropped, as it would be by a disabled window
        continue;
      }
      // A timer that came due before this message was posted goes first, so a steady stream of
      // posts never starves the timers.
      if (due != nullptr && due->due < it->queued_at) {
        TakeTimerLocked(due, msg, remove);
        return true;
      }
      *msg = it->msg;
      // Without removal the message stays for the next call.
      if (remove) posted_.erase(it);
      return true;
    }
  }
  // A quit is offered only when no matching posted message remains, and it ignores the filter and
  // range.
  if (quit_posted_) {
    MSG quit;
    quit.message = WM_QUIT;
    quit.wParam = static_cast<WPARAM>(quit_code_);
    quit.time = NowMilliseconds();
    *msg = quit;
    if (remove) {
      // Taking the quit ends the loop: sends fail from then on and those pending are answered
      // unhandled.
      quit_posted_ = false;
      std::vector<std::shared_ptr<SentMessage>> answered;
      {
        base::AutoLock lock(mu_);
        loop_ended_ = true;
        AnswerSendsLocked(nullptr, &answered);
      }
      for (auto& sent : answered) sent->done.Signal();
    }
    return true;
  }
  // Paints are made, never queued. Take does not clear `invalid`, so the same window is offered
  // again until its flag is cleared.
  if (InRange(WM_PAINT, first, last)) {
    base::AutoLock lock(mu_);
    for (auto& [hwnd, record] : windows_) {
      if (filter != nullptr && hwnd != filter) continue;
      if (record->invalid && record->visible && !record->message_only && !record->iconic) {
        *msg = MakeMsgLocked(hwnd, WM_PAINT, 0, 0);
        return true;
      }
    }
  }
  // A timer not ahead of any post runs only when no post, quit or paint waits.
  if (due != nullptr) {
    base::AutoLock lock(mu_);
    TakeTimerLocked(due, msg, remove);
    return true;
  }
  return false;
}

BOOL ThreadQueue::Get(MSG* msg, HWND filter, UINT first, UINT last) {
  {
    base::AutoLock lock(mu_);
    // Cleared so sends are accepted again once a loop runs, such as the outer loop after a nested
    // quit.
    loop_ended_ = false;
  }
  for (;;) {
    // Hands over host input and never sleeps, but it can take the wake a send just gave: the
    // sends are served after it, so that wake is not lost before the wait below.
    backend_->WaitForEvents(clock_->NowTicks(), clock_);
    ServeSent();
    if (Take(msg, filter, first, last, true)) return msg->message == WM_QUIT ? 0 : 1;
    // An idle hook answering true did work; the queue is checked again without sleeping.
    if (idle_hook_ && idle_hook_()) continue;
    // Sleeps until the next matching timer or a wake.
    backend_->WaitForEvents(NextTimerDue(filter, first, last), clock_);
  }
}

BOOL ThreadQueue::Peek(MSG* msg, HWND filter, UINT first, UINT last, UINT remove) {
  {
    base::AutoLock lock(mu_);
    loop_ended_ = false;
  }
  backend_->WaitForEvents(clock_->NowTicks(), clock_);
  ServeSent();
  // Only the PM_REMOVE bit of `remove` is looked at.
  return Take(msg, filter, first, last, (remove & PM_REMOVE) != 0) ? 1 : 0;
}

BOOL ThreadQueue::WaitForMessage() {
  for (;;) {
    backend_->WaitForEvents(clock_->NowTicks(), clock_);  // served after: see Get
    ServeSent();
    MSG msg;
    // Checked without removal, so the message waits for the next Get or Peek.
    if (Take(&msg, nullptr, 0, 0, false)) return 1;
    backend_->WaitForEvents(NextTimerDue(), clock_);
  }
}

LRESULT ThreadQueue::Dispatch(const MSG* msg) {
  // Messages with no window, such as Forget's wake-up, do nothing.
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // Only the procedure of a live timer is called: an lParam posted by anyone else is no
    // address to jump to.
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    bool live = std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) {
      return t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc;
    });
    // The timer procedure gets the current time as its fourth argument.
    if (live) proc(msg->hwnd, WM_TIMER, msg->wParam, NowMilliseconds());
    return 0;
  }
  LRESULT result = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // Presented after the procedure has drawn.
  if (msg->message == WM_PAINT) backend_->Present(msg->hwnd);
  return result;
}

// Blocks until `event` while still answering sends to this thread.
void ThreadQueue::WaitServingSends(base::WaitableEvent* event) {
  for (;;) {
    ServeSent();
    // A send that arrives after ServeSent has signalled send_arrived_, so it is not missed.
    base::WaitableEvent* events[2] = {event, &send_arrived_};
    if (base::WaitableEvent::WaitMany(events, 2) == 0) return;
  }
}

void ThreadQueue::PostQuit(int exit_code) {
  // Taken by Take once no matching posted message remains.
  quit_posted_ = true;
  quit_code_ = exit_code;
}

UINT ThreadQueue::Status() {
  UINT status = 0;
  {
    base::AutoLock lock(mu_);
    if (!sent_.empty()) status |= QS_SENDMESSAGE;
    for (const Posted& posted : posted_) {
      // Non-input posts count as QS_POSTMESSAGE, key input as QS_KEY, other input as mouse:
      // WM_MOUSEMOVE as QS_MOUSEMOVE, the rest as QS_MOUSEBUTTON.
      if (!posted.input) {
        status |= QS_POSTMESSAGE;
      } else if (posted.msg.message >= WM_KEYFIRST && posted.msg.message <= WM_KEYLAST) {
        status |= QS_KEY;
      } else {
        status |= posted.msg.message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
      }
    }
    for (auto& [hwnd, record] : windows_) {
      if (record->invalid && record->visible && !record->message_only && !record->iconic) status |= QS_PAINT;
    }
  }
  if (quit_posted_) status |= QS_POSTMESSAGE;
  const base::TimeTicks now = clock_->NowTicks();
  for (const Timer& timer : timers_) {
    // Only timers already due set QS_TIMER.
    if (timer.due <= now) status |= QS_TIMER;
  }
  return status;
}

// ---- timers ----

UINT_PTR ThreadQueue::SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  // A period of 0 becomes USER_TIMER_MINIMUM, one past the maximum becomes USER_TIMER_MAXIMUM.
  elapse_ms = std::clamp(elapse_ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  const base::TimeDelta period = base::TimeDelta::FromMilliseconds(elapse_ms);
  const base::TimeTicks due = clock_->NowTicks() + period;
  for (Timer& timer : timers_) {
    // The same window and id restart the timer with its new period and procedure, and it counts as
    // the newest for ties.
    if (timer.hwnd == window && timer.id == id) {
      timer.period = period;
      timer.due = due;
      timer.proc = proc;
      timer.order = ++timer_order_;
      return id != 0 ? id : 1;
    }
  }
  timers_.push_back({window, id, period, due, proc, ++timer_order_});
  return id != 0 ? id : 1;
}

BOOL ThreadQueue::KillTimer(HWND window, UINT_PTR id) {
  auto it =
      std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == window && t.id == id; });
  if (it == timers_.end()) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Once removed, a WM_TIMER of it still queued fails Dispatch's live check.
  timers_.erase(it);
  return 1;
}

base::TimeTicks ThreadQueue::NextTimerDue(HWND filter, UINT first, UINT last) const {
  base::TimeTicks next;
  // A null time means no timer matches, or WM_TIMER lies outside the range.
  if (!InRange(WM_TIMER, first, last)) return next;
  for (const Timer& timer : timers_) {
    if (filter != nullptr && timer.hwnd != filter) continue;
    if (next.is_null() || timer.due < next) next = timer.due;
  }
  return next;
}

// ---- painting ----

BOOL ThreadQueue::UpdateNow(HWND window) {
  WindowRecord record;
  if (!Snapshot(window, &record)) {
    os::SetLastError(os::ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Paints at once through the procedure and presents, past the queue; with nothing invalid it
  // does nothing and still returns 1.
  if (record.invalid && record.visible && !record.message_only) {
    CallProc(window, WM_PAINT, 0, 0);
    backend_->Present(window);
  }
  return 1;
}

// ---- focus, modal loops, pointer ----

bool ThreadQueue::IsWithin(HWND window, HWND ancestor) {
  base::AutoLock lock(mu_);
  for (HWND at = window; at != nullptr;) {
    // A window counts as within itself; the walk ends at the first window not on this thread.
    if (at == ancestor) return true;
    auto it = windows_.find(at);
    if (it == windows_.end()) return false;
    at = it->second->parent;
  }
  return false;
}

bool ThreadQueue::CanHoldFocus(HWND window) {
  base::AutoLock lock(mu_);
  for (HWND at = window; at != nullptr;) {
    auto it = windows_.find(at);
    if (it == windows_.end()) return false;
    const WindowRecord& record = *it->second;
    // Every window up to the first non-child must be visible, enabled, not being destroyed and not
    // minimized; a chain leaving this thread fails.
    if (!record.visible || !record.enabled || record.destroying || record.iconic) return false;
    if ((record.style & WS_CHILD) == 0) return true;
    at = record.parent;
  }
  return false;
}

HWND ThreadQueue::SetFocusTo(HWND window) {
  HWND previous = focus_;
  if (window == previous) return previous;
  // Set before the messages, so both procedures already see the new focus.
  focus_ = window;
  if (previous != nullptr) CallProc(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  // Checked again because a WM_KILLFOCUS handler may move the focus; then WM_SETFOCUS is not sent.
  if (window != nullptr && focus_ == window) CallProc(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

void ThreadQueue::DropFocusWithin(HWND window, bool to_owner) {
  if (focus_ == nullptr || !IsWithin(focus_, window)) return;
  HWND next = nullptr;
  // The nearest ancestor that is visible, enabled, not minimized and not being destroyed takes the
  // focus; with none, or without `to_owner`, nothing has it.
  if (to_owner) {
    base::AutoLock lock(mu_);
    auto it = windows_.find(window);
    for (HWND at = it != windows_.end() ? it->second->parent : nullptr; at != nullptr;) {
      auto above = windows_.find(at);
      if (above == windows_.end()) break;
      const WindowRecord& record = *above->second;
      if (record.visible && record.enabled && !record.destroying && !record.iconic) {
        next = at;
        break;
      }
      at = record.parent;
    }
  }
  SetFocusTo(next);
}

void ThreadQueue::Activate(HWND window) {
  {
    base::AutoLock lock(mu_);
    auto it = windows_.find(window);
    // Only enabled top-level windows that are not message-only are activated.
    if (it == windows_.end() || it->second->message_only || (it->second->style & WS_CHILD) != 0 || !it->second->enabled)
      return;
  }
  if (focus_ != nullptr && IsWithin(focus_, window)) return;
  {
    base::AutoLock lock(mu_);
    auto it = windows_.find(window);
    // Remembered so RunModal can return the focus there afterwards.
    if (it != windows_.end()) it->second->focus_before = focus_;
  }
  SetFocusTo(window);
}

int ThreadQueue::RunModal(HWND window) {
  {
    base::AutoLock lock(mu_);
    if (windows_.count(window) == 0) {
      os::SetLastError(os::ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  modal_.push_back({window, 0});
  // An index, since nested loops push and pop frames above this one; close_value starts at 0.
  const size_t frame = modal_.size() - 1;
  // Where the focus was before the window: a window shown just before its loop took it already.
  HWND previous_focus = focus_;
  if (focus_ != nullptr && IsWithin(focus_, window)) {
    base::AutoLock lock(mu_);
    auto it = windows_.find(window);
    // The focus is already inside, so the one saved by Activate counts as the earlier focus.
    previous_focus = it != windows_.end() ? it->second->focus_before : nullptr;
  }
  if (focus_ == nullptr || !IsWithin(focus_, window)) SetFocusTo(window);
  bool quit = false;
  int quit_code = 0;
  MSG msg;
  for (;;) {
    {
      base::AutoLock lock(mu_);
      // The loop ends when the window is gone; Forget's WM_NULL wakes Get for this.
      if (windows_.count(window) == 0) break;
    }
    if (!Get(&msg, nullptr, 0, 0)) {
      quit = true;
      quit_code = static_cast<int>(msg.wParam);
      break;
    }
    Dispatch(&msg);
  }
  // 0 unless a WM_CLOSE reached the window through CallProc.
  const int result = modal_[frame].close_value;
  modal_.resize(frame);
  // The focus goes back where it was. The window's end handed it to its owner, which need not be
  // where the loop was started from (a box owned by the main window, opened from a dialog).
  if (previous_focus != nullptr && previous_focus != focus_ && CanHoldFocus(previous_focus)) {
    SetFocusTo(previous_focus);
  }
  // The quit belongs to the outer loop as well.
  if (quit) PostQuit(quit_code);
  return result;
}

int ThreadQueue::ShowCursor(bool show) {
  // Shown while the count is not negative: from 0, one hide gives -1 and hides it, one show
  // restores it.
  cursor_count_ += show ? 1 : -1;
  backend_->PointerChanged(cursor_count_ >= 0, cursor_pos_);
  return cursor_count_;
}

void ThreadQueue::SetCursorPos(POINT pos) {
  cursor_pos_ = pos;
  backend_->PointerChanged(cursor_count_ >= 0, cursor_pos_);
}

HWND ThreadQueue::WindowFromPoint(POINT screen) {
  struct Candidate {
    uint64_t z;
    HWND hwnd;
    HWND parent;  // the parent of a child window, else null
  };
  std::vector<Candidate> candidates;
  {
    base::AutoLock lock(mu_);
    for (auto& [hwnd, record] : windows_) {
      if (record->message_only || !record->visible || record->destroying) continue;
      // Only WS_CHILD windows record a parent here; owned windows count as top-level.
      candidates.push_back({record->z, hwnd, (record->style & WS_CHILD) != 0 ? record->parent : nullptr});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.z > b.z; });
  auto contains = [&](HWND hwnd) {
    RECT rect;
    // Right and bottom edges are excluded: for left 0 and right 100, x 99 is inside and x 100 is
    // not.
    return ScreenRect(hwnd, &rect) && screen.x >= rect.left && screen.x < rect.right && screen.y >= rect.top &&
           screen.y < rect.bottom;
  };
  // The top-most window under the point among those without a parent, then down through the
  // shown children under it (a child lies over its parent whatever the stacking order says).
  HWND found = nullptr;
  for (const Candidate& c : candidates) {
    if (c.parent == nullptr && contains(c.hwnd)) {
      found = c.hwnd;
      break;
    }
  }
  // Each pass moves to the highest child of `found` under the point and stops when none is; only
  // windows of this thread are searched.
  for (bool deeper = found != nullptr; deeper;) {
    deeper = false;
    for (const Candidate& c : candidates) {
      if (c.parent == found && contains(c.hwnd)) {
        found = c.hwnd;
        deeper = true;
        break;
      }
    }
  }
  return found;
}

}  // namespace skin::internal
