// The common threads 0 to 3 (3 is the IO thread) and posting to them by id.
//
// The threads are started and stopped by a `CommonThreadManager`; these static functions may be
// called from any thread at any time: before a thread runs and after it has ended, posting to it
// returns false and drops the task. A delegate set for an id is called on that thread when it
// starts (`InitThread`) and when it ends (`CleanUpThread`, while its loop still exists); set and
// clear delegates while the threads are not running, and keep a delegate alive while set.
#pragma once

#include "platform/base/callback.h"
#include "platform/base/location.h"
#include "platform/base/task_runner.h"
#include "platform/base/time.h"

namespace common {

class CommonThreadDelegate {
 public:
  virtual ~CommonThreadDelegate() = default;
  virtual void InitThread(int id) = 0;
  virtual void CleanUpThread(int id) = 0;
};

class CommonThread {
 public:
  enum ID { ID_0 = 0, ID_1 = 1, ID_2 = 2, ID_IO = 3, ID_COUNT = 4 };

  static void SetDelegate(int id, CommonThreadDelegate* delegate);
  static CommonThreadDelegate* GetDelegate(int id);

  static bool PostTask(int id, const base::Location& from_here, base::Closure task);
  static bool PostDelayedTask(int id, const base::Location& from_here, base::Closure task, base::TimeDelta delay);
  template <typename T>
  static bool DeleteSoon(int id, const base::Location& from_here, const T* object) {
    return PostTask(id, from_here, [object] { delete object; });
  }

  // Whether the calling thread is common thread `id`.
  static bool CurrentlyOn(int id);
  // The id of the calling thread; false when it is not a common thread.
  static bool GetCurrentThreadIdentifier(int* id);
  // The task runner of thread `id`: null before the thread first started; after it has ended,
  // one whose posts return false.
  static scoped_refptr<base::MessageLoopProxy> GetMessageLoopProxyForThread(int id);
  // Whether thread `id` runs now.
  static bool IsMessageLoopValid(int id);

  // Makes `id` post to `runner` (a test's own loop or manual runner) instead of a real thread;
  // null undoes it. Only while the manager's threads are not running.
  static void SetMessageLoopProxyForTesting(int id, scoped_refptr<base::MessageLoopProxy> runner);

 private:
  friend class CommonThreadManager;
  static void SetProxy(int id, scoped_refptr<base::MessageLoopProxy> proxy, bool running);
};

}  // namespace common
