/*
 * Runs one thread's posted tasks through a message pump: posts from any thread go into a locked
 * incoming queue and wake the pump, and the pump calls DoWork and DoDelayedWork on the loop's
 * thread. DoWork moves the incoming queue into an unlocked work queue in one swap, runs immediate
 * tasks one per call and moves delayed ones into a time-ordered queue. The reference-counted Proxy
 * is what other code holds; it forwards posts only until the loop tells it the loop is being
 * destroyed.
 */
#include "platform/base/message_loop.h"

#include <atomic>
#include <memory>

#include "platform/base/logging.h"

namespace base {

namespace {
// The loop made on this thread, or null; at most one at a time.
thread_local MessageLoop* t_current_loop = nullptr;
// Stays null until the first successful InitMessagePumpForUIFactory.
std::atomic<MessageLoop::MessagePumpFactory> g_ui_pump_factory{nullptr};
}  // namespace

// Outlives the loop; forwards posts while the loop lives and refuses them afterwards.
class MessageLoop::Proxy : public MessageLoopProxy {
 public:
  Proxy(MessageLoop* loop, PlatformThreadId thread_id) : loop_(loop), thread_id_(thread_id) {}

  bool PostDelayedTask(const Location& from_here, Closure task, TimeDelta delay) override {
    AutoLock lock(mu_);
    // After WillDestroyLoop this refuses every post; holding mu_ while forwarding means the loop
    // cannot be destroyed in the middle of a post.
    if (!loop_) return false;
    return loop_->PostDelayedTask(from_here, std::move(task), delay);
  }
  bool RunsTasksOnCurrentThread() const override { return PlatformThread::CurrentId() == thread_id_; }

  void WillDestroyLoop() {
    AutoLock lock(mu_);
    loop_ = nullptr;
  }

 private:
  Lock mu_;
  MessageLoop* loop_ GUARDED_BY(mu_);
  const PlatformThreadId thread_id_;
};

MessageLoop::MessageLoop(Type type, const TickClock* clock)
    : type_(type), clock_(clock ? clock : DefaultTickClock::GetInstance()), thread_id_(PlatformThread::CurrentId()) {
  DEBUG_CHECK(t_current_loop == nullptr);
  if (type == TYPE_IO) {
    pump_ = new MessagePumpForIO(clock_);
  } else if (type == TYPE_UI) {
    MessagePumpFactory factory = g_ui_pump_factory.load();
    // A registered factory takes the place of the built-in UI pump.
    pump_ = factory ? factory(clock_) : scoped_refptr<MessagePump>(new MessagePumpForUI(clock_));
  } else {
    pump_ = new MessagePumpDefault(clock_);
  }
  proxy_ = new Proxy(this, thread_id_);
  t_current_loop = this;
  // The handle makes the proxy this thread's current task runner; it is deleted in the destructor.
  handle_ = new ThreadTaskRunnerHandle(scoped_refptr<MessageLoopProxy>(proxy_.get()));
}

MessageLoop::~MessageLoop() {
  DEBUG_CHECK(t_current_loop == this);
  // Detaching the proxy first stops posts from other threads from reaching this loop while it is
  // being taken down.
  proxy_->WillDestroyLoop();
  // Deleting a task may release objects that post again; those posts are refused now.
  StopAcceptingTasks();
  DeletePendingTasks();
  delete handle_;
  t_current_loop = nullptr;
}

MessageLoop* MessageLoop::current() { return t_current_loop; }

bool MessageLoop::InitMessagePumpForUIFactory(MessagePumpFactory factory) {
  MessagePumpFactory expected = nullptr;
  // Only the first registration succeeds; every later call returns false and leaves the factory as
  // it was.
  return g_ui_pump_factory.compare_exchange_strong(expected, factory);
}

bool MessageLoop::PostTask(const Location& from_here, Closure task) {
  return PostDelayedTask(from_here, std::move(task), TimeDelta());
}

bool MessageLoop::PostDelayedTask(const Location& from_here, Closure task, TimeDelta delay) {
  PendingTask pending;
  pending.posted_from = from_here;
  pending.task = std::move(task);
  // An immediate task keeps a null run time, which is how DoWork tells it from a delayed one.
  if (delay > TimeDelta()) pending.delayed_run_time = clock_->NowTicks() + delay;
  {
    AutoLock lock(incoming_mu_);
    if (!accepting_) return false;
    pending.sequence_num = next_sequence_num_++;
    incoming_.push_back(std::move(pending));
  }
  // The pump is woken after the lock is released.
  pump_->ScheduleWork();
  return true;
}

void MessageLoop::StopAcceptingTasks() {
  AutoLock lock(incoming_mu_);
  accepting_ = false;
}

Closure MessageLoop::QuitClosure() {
  scoped_refptr<MessageLoopProxy> proxy = proxy_;
  return [proxy] {
    MessageLoop* loop = MessageLoop::current();
    // Quits only when the loop current on the calling thread is the one the closure was made from;
    // once that loop is gone the closure does nothing.
    if (loop && loop->proxy_.get() == proxy.get()) loop->Quit();
  };
}

scoped_refptr<MessageLoopProxy> MessageLoop::message_loop_proxy() const {
  return scoped_refptr<MessageLoopProxy>(proxy_.get());
}

scoped_refptr<SingleThreadTaskRunner> MessageLoop::task_runner() const {
  return scoped_refptr<SingleThreadTaskRunner>(proxy_.get());
}

bool MessageLoop::ReloadWorkQueue() {
  // The lock is taken only once the work queue is empty, so a whole batch of posts is picked up in
  // one swap.
  if (!work_queue_.empty()) return true;
  AutoLock lock(incoming_mu_);
  work_queue_.swap(incoming_);
  return !work_queue_.empty();
}

void MessageLoop::RunTask(PendingTask& task) {
  Closure closure = std::move(task.task);
  if (closure) closure();
}

bool MessageLoop::DoWork() {
  // One immediate task a call, so a pump that interleaves its own messages with the loop's work
  // (an embedder's) gets a turn between tasks. Delayed tasks met on the way go to their queue.
  while (ReloadWorkQueue()) {
    PendingTask task = std::move(work_queue_.front());
    work_queue_.pop_front();
    if (!task.delayed_run_time.is_null()) {
      QueueDelayedTask(std::move(task));
      continue;
    }
    RunTask(task);
    // Delayed tasks right behind it are queued now, so their time is known without another call.
    while (!work_queue_.empty() && !work_queue_.front().delayed_run_time.is_null()) {
      PendingTask delayed = std::move(work_queue_.front());
      work_queue_.pop_front();
      QueueDelayedTask(std::move(delayed));
    }
    return true;
  }
  return false;
}

void MessageLoop::QueueDelayedTask(PendingTask task) {
  // The pump is rescheduled only when the new task is the earliest, since an earlier wake-up is
  // already set otherwise.
  bool earliest = delayed_queue_.empty() || task.delayed_run_time < delayed_queue_.top().delayed_run_time;
  TimeTicks when = task.delayed_run_time;
  delayed_queue_.push(std::move(task));
  if (earliest) pump_->ScheduleDelayedWork(when);
}

bool MessageLoop::DoDelayedWork(TimeTicks* next_delayed_work_time) {
  if (delayed_queue_.empty()) {
    *next_delayed_work_time = TimeTicks();
    return false;
  }
  TimeTicks now = clock_->NowTicks();
  if (delayed_queue_.top().delayed_run_time > now) {
    *next_delayed_work_time = delayed_queue_.top().delayed_run_time;
    return false;
  }
  PendingTask task = delayed_queue_.top();
  delayed_queue_.pop();
  *next_delayed_work_time = delayed_queue_.empty() ? TimeTicks() : delayed_queue_.top().delayed_run_time;
  RunTask(task);
  return true;
}

void MessageLoop::DeletePendingTasks() {
  std::deque<PendingTask> incoming;
  {
    AutoLock lock(incoming_mu_);
    incoming.swap(incoming_);
  }
  // Cleared outside incoming_mu_: posts from a task's destructor then see accepting_ false and are
  // refused, without deadlocking on that lock.
  incoming.clear();
  work_queue_.clear();
  while (!delayed_queue_.empty()) delayed_queue_.pop();
}

MessageLoopForUI* MessageLoopForUI::current() {
  MessageLoop* loop = MessageLoop::current();
  // The type is checked before dynamic_cast, so any other loop type gives null.
  return loop && loop->IsType(TYPE_UI) ? dynamic_cast<MessageLoopForUI*>(loop) : nullptr;
}

MessageLoopForIO* MessageLoopForIO::current() {
  MessageLoop* loop = MessageLoop::current();
  return loop && loop->IsType(TYPE_IO) ? dynamic_cast<MessageLoopForIO*>(loop) : nullptr;
}

}  // namespace base
