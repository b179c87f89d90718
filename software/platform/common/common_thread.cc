/*
 * Keeps one slot per common thread id in a process-wide table guarded by a single lock: the
 * delegate, the task runner and whether the thread runs now. Lookups copy the runner out under the
 * lock, and posting and thread checks then call it with the lock released. CommonThreadManager
 * fills the slots through SetProxy as its threads start and stop, and tests fill them through
 * SetMessageLoopProxyForTesting. Ids outside 0 to ID_COUNT - 1 find nothing.
 */
#include "platform/common/common_thread.h"

#include "platform/base/lock.h"
#include "platform/base/logging.h"

namespace common {

namespace {
struct ThreadSlot {
  CommonThreadDelegate* delegate = nullptr;
  scoped_refptr<base::MessageLoopProxy> proxy;
  bool running = false;
};

struct Globals {
  base::Lock lock;
  ThreadSlot slots[CommonThread::ID_COUNT] GUARDED_BY(lock);
};

Globals& G() {
  // Allocated once on first use and never deleted, so the table outlives static destruction and
  // stays usable from any thread.
  static Globals* g = new Globals;
  return *g;
}

bool ValidId(int id) { return id >= 0 && id < CommonThread::ID_COUNT; }

// Returns a reference-counted copy, so the runner stays alive after the lock is released even if
// the slot is replaced meanwhile.
scoped_refptr<base::MessageLoopProxy> ProxyOf(int id) {
  if (!ValidId(id)) return nullptr;
  base::AutoLock lock(G().lock);
  return G().slots[id].proxy;
}
}  // namespace

void CommonThread::SetDelegate(int id, CommonThreadDelegate* delegate) {
  CHECK_OR_RETURN(ValidId(id), );
  base::AutoLock lock(G().lock);
  G().slots[id].delegate = delegate;
}

CommonThreadDelegate* CommonThread::GetDelegate(int id) {
  if (!ValidId(id)) return nullptr;
  base::AutoLock lock(G().lock);
  return G().slots[id].delegate;
}

bool CommonThread::PostTask(int id, const base::Location& from_here, base::Closure task) {
  return PostDelayedTask(id, from_here, std::move(task), base::TimeDelta());
}

bool CommonThread::PostDelayedTask(int id, const base::Location& from_here, base::Closure task, base::TimeDelta delay) {
  scoped_refptr<base::MessageLoopProxy> proxy = ProxyOf(id);
  // Before the thread first starts there is no runner, so the task is dropped and false returned;
  // after it ends, the kept runner refuses the post.
  if (!proxy) return false;
  return proxy->PostDelayedTask(from_here, std::move(task), delay);
}

bool CommonThread::CurrentlyOn(int id) {
  scoped_refptr<base::MessageLoopProxy> proxy = ProxyOf(id);
  return proxy && proxy->BelongsToCurrentThread();
}

// Tries ids 0 to 3 in order and stops at the first match; `id` may be null when only the yes or no
// is wanted.
bool CommonThread::GetCurrentThreadIdentifier(int* id) {
  for (int i = 0; i < ID_COUNT; ++i) {
    if (CurrentlyOn(i)) {
      if (id) *id = i;
      return true;
    }
  }
  return false;
}

scoped_refptr<base::MessageLoopProxy> CommonThread::GetMessageLoopProxyForThread(int id) { return ProxyOf(id); }

// Reads the flag rather than the runner, because a stopped thread keeps its runner in the slot.
bool CommonThread::IsMessageLoopValid(int id) {
  if (!ValidId(id)) return false;
  base::AutoLock lock(G().lock);
  return G().slots[id].running;
}

void CommonThread::SetMessageLoopProxyForTesting(int id, scoped_refptr<base::MessageLoopProxy> runner) {
  // A non-null runner counts as running; null returns the slot to its not-started state.
  SetProxy(id, runner, runner != nullptr);
}

void CommonThread::SetProxy(int id, scoped_refptr<base::MessageLoopProxy> proxy, bool running) {
  CHECK_OR_RETURN(ValidId(id), );
  base::AutoLock lock(G().lock);
  G().slots[id].proxy = std::move(proxy);
  G().slots[id].running = running;
}

}  // namespace common
