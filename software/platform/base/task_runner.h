// Task runners: where posted tasks run.
//
// `TaskRunner` and its refinements are reference counted and thread-safe: any thread may post.
// `SingleThreadTaskRunner` runs every task on one thread, in posting order for equal run times.
// `MessageLoopProxy` is the handle of a thread's loop (or a test's manual runner) that outlives
// the loop: posting after the loop has ended returns false and drops the task.
// `ThreadTaskRunnerHandle` makes a runner the calling thread's current one for its scope;
// message loops install theirs, tests install a manual runner.
#pragma once

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/ref_counted.h"
#include "platform/base/time.h"

namespace base {

class TaskRunner : public RefCountedThreadSafe<TaskRunner> {
 public:
  // False when the task cannot run (the target has ended); the task is then dropped.
  bool PostTask(const Location& from_here, Closure task) {
    return PostDelayedTask(from_here, std::move(task), TimeDelta());
  }
  virtual bool PostDelayedTask(const Location& from_here, Closure task, TimeDelta delay) = 0;
  virtual bool RunsTasksOnCurrentThread() const = 0;
  // Runs `task` here, then posts `reply` back to the calling thread's current runner.
  bool PostTaskAndReply(const Location& from_here, Closure task, Closure reply);

 protected:
  friend struct DefaultRefCountedThreadSafeTraits<TaskRunner>;
  TaskRunner() = default;
  virtual ~TaskRunner() = default;
};

class SequencedTaskRunner : public TaskRunner {
 public:
  // Deletes `object` in a task on this runner.
  template <typename T>
  bool DeleteSoon(const Location& from_here, const T* object) {
    return PostTask(from_here, [object] { delete object; });
  }
  // Calls object->Release() in a task on this runner.
  template <typename T>
  bool ReleaseSoon(const Location& from_here, const T* object) {
    return PostTask(from_here, [object] { object->Release(); });
  }
};

class SingleThreadTaskRunner : public SequencedTaskRunner {
 public:
  bool BelongsToCurrentThread() const { return RunsTasksOnCurrentThread(); }
};

class MessageLoopProxy : public SingleThreadTaskRunner {
 public:
  // The calling thread's current runner, or null when it has none.
  static scoped_refptr<MessageLoopProxy> current();
};

class ThreadTaskRunnerHandle {
 public:
  explicit ThreadTaskRunnerHandle(scoped_refptr<MessageLoopProxy> runner);
  ~ThreadTaskRunnerHandle();
  ThreadTaskRunnerHandle(const ThreadTaskRunnerHandle&) = delete;
  ThreadTaskRunnerHandle& operator=(const ThreadTaskRunnerHandle&) = delete;

  // The calling thread's current runner, or null.
  static scoped_refptr<SingleThreadTaskRunner> Get();
  static bool IsSet();

 private:
  scoped_refptr<MessageLoopProxy> runner_;
  ThreadTaskRunnerHandle* previous_;
};

}  // namespace base
