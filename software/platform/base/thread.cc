/*
 * Runs a message loop on its own pthread. StartWithOptions creates the thread and blocks until
 * ThreadMain has built the loop, stored its proxy and run Init, so callers can post as soon as it
 * returns. Stop posts a quit task through the proxy and joins; ThreadMain then refuses new posts,
 * runs what was accepted and calls CleanUp before the loop is destroyed. start_event_ is the
 * hand-off between the two threads for options_, thread_id_, message_loop_ and proxy_.
 */
#include "platform/base/thread.h"

#include <memory>

#include "platform/base/logging.h"
#include "platform/base/run_loop.h"

namespace base {

Thread::Thread(const std::string& name) : name_(name) {}

Thread::~Thread() { Stop(); }

bool Thread::Start() { return StartWithOptions(Options()); }

bool Thread::StartWithOptions(const Options& options) {
  CHECK_OR_RETURN(!started_, false);
  options_ = options;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Zero keeps the system's default stack size.
  if (options.stack_size > 0) pthread_attr_setstacksize(&attr, options.stack_size);
  int rc = pthread_create(&thread_, &attr, &Thread::ThreadFunc, this);
  pthread_attr_destroy(&attr);
  CHECK_OR_RETURN(rc == 0, false);
  // Blocks until ThreadMain signals, so the loop fields are set and Init has run before Start
  // returns.
  start_event_.Wait();
  started_ = true;
  return true;
}

void* Thread::ThreadFunc(void* self) {
  static_cast<Thread*>(self)->ThreadMain();
  return nullptr;
}

void Thread::ThreadMain() {
  // The starting thread stays blocked on start_event_ while this reads options_.
  const Options& options = options_;
  PlatformThread::SetName(name_.c_str());
  std::unique_ptr<MessageLoop> loop;
  // IO and UI get their own loop classes; any other type gets the default loop, all with the given
  // clock.
  switch (options.message_loop_type) {
    case MessageLoop::TYPE_IO:
      loop = std::make_unique<MessageLoopForIO>(options.clock);
      break;
    case MessageLoop::TYPE_UI:
      loop = std::make_unique<MessageLoopForUI>(options.clock);
      break;
    default:
      loop = std::make_unique<MessageLoop>(MessageLoop::TYPE_DEFAULT, options.clock);
      break;
  }
  thread_id_ = PlatformThread::CurrentId();
  message_loop_ = loop.get();
  proxy_ = loop->message_loop_proxy();
  Init();
  // Signalled only after Init, so the starter never sees a half-ready loop.
  start_event_.Signal();
  RunLoop().Run();
  // A post accepted after the quit would never run, and a poster waiting for it would hang: refuse
  // further posts, then run what was accepted up to now.
  loop->StopAcceptingTasks();
  RunLoop().RunUntilIdle();
  CleanUp();
  loop.reset();
}

void Thread::StopSoon() {
  // Does nothing before Start or when no proxy was stored.
  if (!started_ || !proxy_) return;
  proxy_->PostTask(FROM_HERE_WITH_NAME("Thread::StopSoon"), [] { MessageLoop::current()->Quit(); });
}

void Thread::Stop() {
  if (!started_) return;
  // Joining from the thread itself would never return.
  DEBUG_CHECK(PlatformThread::CurrentId() != thread_id_);
  StopSoon();
  pthread_join(thread_, nullptr);
  started_ = false;
  message_loop_ = nullptr;
}

}  // namespace base
