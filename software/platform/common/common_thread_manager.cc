/*
 * Runs the four common threads, each a base::Thread that publishes its runner into CommonThread's
 * table and calls the id's delegate on itself at start and end. Init gives the calling thread a
 * user-interface loop only when it has none, then starts threads in id order; shutdown stops them
 * in reverse order. Each stopped thread's runner is left in the table, marked not running. The
 * hooks MessageLoopStart, MessageLoopQuit and OnThreadsStopped frame these steps for subclasses.
 */
#include "platform/common/common_thread_manager.h"

#include "platform/base/logging.h"
#include "platform/common/common_thread.h"

namespace common {

namespace {
const char* const kThreadNames[CommonThread::ID_COUNT] = {"Common_0", "Common_1", "Common_2", "Common_IO"};
}

// A common thread: calls the id's delegate on itself at start and end.
class CommonThreadManager::Thread : public base::Thread {
 public:
  explicit Thread(int id) : base::Thread(kThreadNames[id]), id_(id) {}
  ~Thread() override { Stop(); }

 protected:
  void Init() override {
    // Published before the delegate runs, so InitThread may already post to and test its thread.
    CommonThread::SetProxy(id_, message_loop_proxy(), true);
    if (CommonThreadDelegate* d = CommonThread::GetDelegate(id_)) d->InitThread(id_);
  }
  // Runs on the ending thread while its loop still exists, so the delegate may still post to it.
  void CleanUp() override {
    if (CommonThreadDelegate* d = CommonThread::GetDelegate(id_)) d->CleanUpThread(id_);
  }

 private:
  int id_;
};

CommonThreadManager::CommonThreadManager() = default;

CommonThreadManager::~CommonThreadManager() {
  // A manager destroyed while initialised fails the debug check; when that check does not stop the
  // program, the threads are still shut down here.
  DEBUG_CHECK(!initialized_);
  if (initialized_) ShutdownThreadsAndCleanUp();
}

bool CommonThreadManager::Init(const base::TickClock* clock) {
  CHECK_OR_RETURN(!initialized_, false);
  if (!base::MessageLoop::current()) ui_loop_ = std::make_unique<base::MessageLoopForUI>(clock);
  for (int id = 0; id < CommonThread::ID_COUNT; ++id) {
    threads_[id] = std::make_unique<Thread>(id);
    base::Thread::Options options;
    options.message_loop_type =
        id == CommonThread::ID_IO ? base::MessageLoop::TYPE_IO : base::MessageLoop::TYPE_DEFAULT;
    options.clock = clock;
    // A negative size from an override becomes 0, the system default.
    options.stack_size = static_cast<size_t>(GetThreadStackSize() > 0 ? GetThreadStackSize() : 0);
    threads_[id]->StartWithOptions(options);
  }
  initialized_ = true;
  MessageLoopStart();
  return true;
}

void CommonThreadManager::ShutdownThreadsAndCleanUp() {
  if (!initialized_) return;
  MessageLoopQuit();
  // From 3 down to 0, so the IO thread stops first and thread 0 last.
  for (int id = CommonThread::ID_COUNT - 1; id >= 0; --id) {
    threads_[id]->Stop();
    // The stopped thread's proxy stays, refusing posts.
    CommonThread::SetProxy(id, threads_[id]->message_loop_proxy(), false);
    threads_[id].reset();
  }
  initialized_ = false;
  OnThreadsStopped();
  // The user-interface loop goes last, after OnThreadsStopped, and only if Init created it.
  ui_loop_.reset();
}

}  // namespace common
