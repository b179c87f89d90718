/*
 * Managers form a stack through a global pointer to the newest one. Registration always goes to
 * the top manager, and its tasks run last-in first-out when it is destroyed or when
 * ProcessCallbacksNow is called. The previous manager then becomes the top again.
 */
#include "platform/base/at_exit.h"

#include <atomic>

#include "platform/base/lock.h"

namespace base {

namespace {
std::atomic<AtExitManager*> g_top_manager{nullptr};
}

AtExitManager::AtExitManager() : next_manager_(g_top_manager.load()) { g_top_manager.store(this); }

AtExitManager::~AtExitManager() {
  ProcessCallbacksNow();
  g_top_manager.store(next_manager_);
}

bool AtExitManager::RegisterCallback(AtExitCallbackType func, void* param) {
  return RegisterTask([func, param] { func(param); });
}

bool AtExitManager::RegisterTask(std::function<void()> task) {
  AtExitManager* m = g_top_manager.load();
  // With no manager in place, the task is dropped and the call returns false.
  if (!m) return false;
  base::AutoLock lock(m->mutex_);
  m->stack_.push_back(std::move(task));
  return true;
}

void AtExitManager::ProcessCallbacksNow() {
  AtExitManager* m = g_top_manager.load();
  if (!m) return;
  for (;;) {
    std::function<void()> task;
    {
      base::AutoLock lock(m->mutex_);
      if (m->stack_.empty()) return;
      task = std::move(m->stack_.back());
      m->stack_.pop_back();
    }
    // The task runs outside the lock, so it can register further tasks, which this same loop then
    // runs.
    task();  // may register further callbacks
  }
}

bool AtExitManager::Exists() { return g_top_manager.load() != nullptr; }

}  // namespace base
