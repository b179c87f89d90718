// A thread that runs a message loop.
//
// The owner starts and stops it from one thread (not the thread itself). `Init` and `CleanUp`
// run on the new thread, before the loop runs and after it has quit, while the loop still
// exists. `Stop` lets the tasks that are ready run, then ends the loop (delayed tasks not yet
// due are deleted without running) and joins. `message_loop_proxy()` may be kept and used from
// any thread; posts after the loop has quit (from `CleanUp` on) return false, and every post that
// returned true before has run or was a delayed task not yet due.
#pragma once

#include <pthread.h>

#include <string>

#include "platform/base/message_loop.h"
#include "platform/base/waitable_event.h"

namespace base {

class Thread {
 public:
  struct Options {
    MessageLoop::Type message_loop_type = MessageLoop::TYPE_DEFAULT;
    const TickClock* clock = nullptr;  // not owned; null for the real clock
    size_t stack_size = 0;             // bytes; 0 for the system default
  };

  explicit Thread(const std::string& name);
  // Stops the thread when it still runs. A subclass that overrides CleanUp must call Stop in its
  // own destructor.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start();
  // Returns when the loop exists; false when the thread is running already.
  bool StartWithOptions(const Options& options);
  void Stop();
  // Asks the loop to quit without waiting for it.
  void StopSoon();

  bool IsRunning() const { return started_; }
  const std::string& thread_name() const { return name_; }
  PlatformThreadId thread_id() const { return thread_id_; }
  // Null before Start and after Stop.
  MessageLoop* message_loop() const { return message_loop_; }
  scoped_refptr<MessageLoopProxy> message_loop_proxy() const { return proxy_; }
  scoped_refptr<SingleThreadTaskRunner> task_runner() const {
    return scoped_refptr<SingleThreadTaskRunner>(proxy_.get());
  }

 protected:
  virtual void Init() {}
  virtual void CleanUp() {}

 private:
  static void* ThreadFunc(void* self);
  void ThreadMain();

  std::string name_;
  Options options_;
  pthread_t thread_{};
  bool started_ = false;
  PlatformThreadId thread_id_ = 0;
  MessageLoop* message_loop_ = nullptr;
  scoped_refptr<MessageLoopProxy> proxy_;
  WaitableEvent start_event_{false, false};
};

}  // namespace base
