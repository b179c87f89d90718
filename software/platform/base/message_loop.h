// Message loops: a thread's queue of tasks, run by its pump.
//
// A loop is created on, belongs to and must be destroyed on one thread, and is that thread's
// `current()` while it lives. Only the loop's thread runs, quits or destroys it; any thread may
// post through `message_loop_proxy()` (or `PostTask` on the loop, while the poster knows it is
// alive). Tasks run in posting order; delayed tasks when their time has come by the loop's
// `TickClock`, earliest first, ties in posting order. Tasks still queued when the loop is
// destroyed are deleted without running; posts after that return false.
// Types: TYPE_DEFAULT, TYPE_UI (its pump may come from a factory) and TYPE_IO (also delivers I/O
// completions; create it as a `MessageLoopForIO`).
#pragma once

#include <deque>
#include <mutex>

#include "platform/base/lock.h"
#include "platform/base/message_pump.h"
#include "platform/base/message_pump_io.h"
#include "platform/base/pending_task.h"
#include "platform/base/platform_thread.h"
#include "platform/base/task_runner.h"

namespace base {

class RunLoop;
class ThreadTaskRunnerHandle;

class MessageLoop : public MessagePump::Delegate {
 public:
  enum Type { TYPE_DEFAULT, TYPE_UI, TYPE_IO };

  // `clock` (not owned; null for the real clock) must outlive the loop.
  explicit MessageLoop(Type type = TYPE_DEFAULT, const TickClock* clock = nullptr);
  ~MessageLoop() override;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The calling thread's loop, or null.
  static MessageLoop* current();

  // Makes the pumps of later user-interface loops. Only one factory per process: false when one
  // is set already.
  using MessagePumpFactory = scoped_refptr<MessagePump> (*)(const TickClock* clock);
  static bool InitMessagePumpForUIFactory(MessagePumpFactory factory);

  // Any thread, while the loop lives. False once the loop has stopped accepting tasks.
  bool PostTask(const Location& from_here, Closure task);
  bool PostDelayedTask(const Location& from_here, Closure task, TimeDelta delay);

  // Runs until `Quit`; `RunUntilIdle` runs until nothing is ready (delayed tasks not yet due wait).
  void Run();
  void RunUntilIdle();
  // Ends the innermost `Run` once the tasks ready now have run.
  void Quit();
  void QuitWhenIdle() { Quit(); }
  // Ends the innermost `Run` after the current task.
  void QuitNow();
  // A closure that quits this loop; it must run on the loop's thread.
  Closure QuitClosure();
  // From now on every post (direct or through the proxy) returns false and drops its task;
  // tasks queued before still run when the loop runs. A thread calls it once its loop has quit,
  // so that nothing is accepted that would never run.
  void StopAcceptingTasks();

  Type type() const { return type_; }
  bool IsType(Type type) const { return type_ == type; }
  bool is_running() const { return run_loop_ != nullptr; }
  const TickClock* clock() const { return clock_; }
  MessagePump* pump() const { return pump_.get(); }
  PlatformThreadId thread_id() const { return thread_id_; }
  scoped_refptr<MessageLoopProxy> message_loop_proxy() const;
  scoped_refptr<SingleThreadTaskRunner> task_runner() const;

  // MessagePump::Delegate; called by the pump on the loop's thread. DoWork runs one task a call.
  bool DoWork() override;
  bool DoDelayedWork(TimeTicks* next_delayed_work_time) override;
  bool DoIdleWork() override;

 private:
  friend class RunLoop;
  class Proxy;

  void RunTask(PendingTask& task);
  void QueueDelayedTask(PendingTask task);
  bool ReloadWorkQueue();
  void DeletePendingTasks();

  Type type_;
  const TickClock* clock_;
  scoped_refptr<MessagePump> pump_;
  PlatformThreadId thread_id_;
  scoped_refptr<Proxy> proxy_;
  ThreadTaskRunnerHandle* handle_;
  RunLoop* run_loop_ = nullptr;

  Lock incoming_mu_;
  std::deque<PendingTask> incoming_ GUARDED_BY(incoming_mu_);
  int next_sequence_num_ GUARDED_BY(incoming_mu_) = 0;
  bool accepting_ GUARDED_BY(incoming_mu_) = true;
  std::deque<PendingTask> work_queue_;
  DelayedTaskQueue delayed_queue_;
};

class MessageLoopForUI : public MessageLoop {
 public:
  explicit MessageLoopForUI(const TickClock* clock = nullptr) : MessageLoop(TYPE_UI, clock) {}
  // The current loop when it is a user-interface loop, else null.
  static MessageLoopForUI* current();
};

class MessageLoopForIO : public MessageLoop {
 public:
  using IOHandler = MessagePumpForIO::IOHandler;
  using IOContext = MessagePumpForIO::IOContext;
  using Watcher = MessagePumpForIO::Watcher;
  using FileDescriptorWatcher = MessagePumpForIO::FileDescriptorWatcher;
  static constexpr int WATCH_READ = MessagePumpForIO::WATCH_READ;
  static constexpr int WATCH_WRITE = MessagePumpForIO::WATCH_WRITE;
  static constexpr int WATCH_READ_WRITE = MessagePumpForIO::WATCH_READ_WRITE;

  explicit MessageLoopForIO(const TickClock* clock = nullptr) : MessageLoop(TYPE_IO, clock) {}
  // The current loop when it is an IO loop, else null.
  static MessageLoopForIO* current();

  void RegisterIOHandler(IOHandle handle, IOHandler* handler) { pump_io()->RegisterIOHandler(handle, handler); }
  void UnregisterIOHandler(IOHandle handle) { pump_io()->UnregisterIOHandler(handle); }
  // Any thread while the loop lives.
  bool PostCompletion(IOContext* context, uint32_t bytes, uint32_t error) {
    return pump_io()->PostCompletion(context, bytes, error);
  }
  // Loop thread; see MessagePumpForIO::WatchFileDescriptor.
  bool WatchFileDescriptor(int fd, bool persistent, int mode, FileDescriptorWatcher* controller, Watcher* watcher) {
    return pump_io()->WatchFileDescriptor(fd, persistent, mode, controller, watcher);
  }
  MessagePumpForIO* pump_io() const { return static_cast<MessagePumpForIO*>(pump()); }
};

}  // namespace base
