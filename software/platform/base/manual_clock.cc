/*
 * Holds the registry of wake-up hooks run whenever a manual test clock moves. Each move first
 * wakes event waiters, then calls every registered hook in id order under the registry lock.
 */
#include "platform/base/manual_clock.h"

#include <map>

#include "platform/base/lock.h"
#include "platform/base/time.h"

namespace base {

namespace internal {
void WakeAllEventWaiters();  // waitable_event.cc
}

void SimpleTestTickClock::Moved() { internal::NotifyManualClockMoved(); }

namespace internal {
namespace {
struct Hooks {
  Lock mutex;
  // State below is protected by mutex.
  int next_id GUARDED_BY(mutex) = 1;
  std::map<int, std::pair<void (*)(void*), void*>> hooks GUARDED_BY(mutex);
};
Hooks& GetHooks() {
  static Hooks* hooks = new Hooks;
  return *hooks;
}
}  // namespace

void NotifyManualClockMoved() {
  // Waiters are woken before the hooks run, outside the hook lock.
  WakeAllEventWaiters();
  Hooks& h = GetHooks();
  base::AutoLock lock(h.mutex);
  // Hooks run while mutex is held, and Lock is not recursive: a hook that calls AddManualClockHook
  // or RemoveManualClockHook on the same thread deadlocks.
  for (auto& [id, hook] : h.hooks) hook.first(hook.second);
}

int AddManualClockHook(void (*hook)(void*), void* arg) {
  Hooks& h = GetHooks();
  base::AutoLock lock(h.mutex);
  int id = h.next_id++;
  h.hooks[id] = {hook, arg};
  return id;
}

void RemoveManualClockHook(int id) {
  Hooks& h = GetHooks();
  base::AutoLock lock(h.mutex);
  h.hooks.erase(id);
}
}  // namespace internal

}  // namespace base
