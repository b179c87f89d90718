/*
 * Keeps the calling thread's current runner as a thread_local stack of ThreadTaskRunnerHandle
 * objects. Each handle links to the one it shadows and restores it when destroyed, so handles must
 * be destroyed in reverse order.
 */
#include "platform/base/task_runner.h"

#include "platform/base/logging.h"

namespace base {

namespace {
thread_local ThreadTaskRunnerHandle* t_current_handle = nullptr;
}

bool TaskRunner::PostTaskAndReply(const Location& from_here, Closure task, Closure reply) {
  // The reply's target is taken on the calling thread before posting; callers with no current
  // runner get false.
  scoped_refptr<MessageLoopProxy> origin = MessageLoopProxy::current();
  CHECK_OR_RETURN(origin, false);
  return PostTask(from_here, [task = std::move(task), reply = std::move(reply), origin, from_here]() mutable {
    task();
    origin->PostTask(from_here, std::move(reply));
  });
}

scoped_refptr<MessageLoopProxy> MessageLoopProxy::current() {
  scoped_refptr<SingleThreadTaskRunner> r = ThreadTaskRunnerHandle::Get();
  // The cast holds because a handle only ever stores a MessageLoopProxy.
  return scoped_refptr<MessageLoopProxy>(static_cast<MessageLoopProxy*>(r.get()));
}

ThreadTaskRunnerHandle::ThreadTaskRunnerHandle(scoped_refptr<MessageLoopProxy> runner)
    : runner_(std::move(runner)), previous_(t_current_handle) {
  t_current_handle = this;
}

ThreadTaskRunnerHandle::~ThreadTaskRunnerHandle() {
  DEBUG_CHECK(t_current_handle == this);
  t_current_handle = previous_;
}

scoped_refptr<SingleThreadTaskRunner> ThreadTaskRunnerHandle::Get() {
  return t_current_handle ? scoped_refptr<SingleThreadTaskRunner>(t_current_handle->runner_.get()) : nullptr;
}

bool ThreadTaskRunnerHandle::IsSet() { return t_current_handle != nullptr; }

}  // namespace base
