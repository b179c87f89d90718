/*
 * Keeps the process's list of low-level keyboard hooks and runs them as a chain. SetWindowsHookEx
 * and UnhookWindowsHookEx edit one locked table. CallKeyboardHooks copies it newest first into a
 * Walk for the call and points the thread's t_walk at it, so CallNextHookEx, called from inside a
 * hook, knows which hook comes next. Hooks run with no lock held, so they may add or remove hooks;
 * such changes reach the next key, not the chain already running.
 */
#include "platform/skin/hook.h"

#include <algorithm>
#include <vector>

#include "platform/base/lock.h"

namespace skin {
namespace {

struct Hook {
  HHOOK handle;
  HOOKPROC proc;
};

struct HookTable {
  base::Lock mu;
  std::vector<Hook> hooks GUARDED_BY(mu);  // oldest first
  // Handles come from this counter, so the first is 1 and none is null.
  uintptr_t last_handle GUARDED_BY(mu) = 0;
};

HookTable& Table() {
  // Allocated and never freed, so the table stays usable during static destruction at exit.
  static HookTable* table = new HookTable;
  return *table;
}

// The chain the calling thread is running: a copy taken when it began, and the hook now called.
struct Walk {
  std::vector<Hook> chain;  // newest first
  size_t at = 0;
};
// Null while this thread runs no chain.
thread_local Walk* t_walk = nullptr;

// Sets `at` to the hook being called and restores it afterwards, so a hook calling CallNextHookEx
// twice reaches the same next hook both times. Past the last hook the answer is 0 and the event
// goes on.
LRESULT CallFrom(Walk* walk, size_t index, int code, WPARAM wparam, LPARAM lparam) {
  if (index >= walk->chain.size()) return 0;
  const size_t previous = walk->at;
  walk->at = index;
  LRESULT result = walk->chain[index].proc(code, wparam, lparam);
  walk->at = previous;
  return result;
}

}  // namespace

HHOOK SetWindowsHookEx(int id, HOOKPROC proc, HINSTANCE, DWORD thread_id) {
  if (id != WH_KEYBOARD_LL) {
    os::SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  if (proc == nullptr) {
    os::SetLastError(ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  if (thread_id != 0) {
    os::SetLastError(ERROR_GLOBAL_ONLY_HOOK);
    return nullptr;
  }
  HookTable& table = Table();
  base::AutoLock lock(table.mu);
  HHOOK handle = reinterpret_cast<HHOOK>(++table.last_handle);
  table.hooks.push_back({handle, proc});
  return handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  HookTable& table = Table();
  base::AutoLock lock(table.mu);
  auto it = std::find_if(table.hooks.begin(), table.hooks.end(), [&](const Hook& h) { return h.handle == hook; });
  if (it == table.hooks.end()) {
    os::SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return 0;
  }
  table.hooks.erase(it);
  return 1;
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wparam, LPARAM lparam) {
  Walk* walk = t_walk;
  if (walk == nullptr) return 0;
  // The handle argument is ignored: the next hook is the one after `at` in this thread's walk.
  return CallFrom(walk, walk->at + 1, code, wparam, lparam);
}

LRESULT CallKeyboardHooks(int code, WPARAM wparam, LPARAM lparam) {
  Walk walk;
  {
    HookTable& table = Table();
    base::AutoLock lock(table.mu);
    // Copied under the lock and reversed, so hooks added or removed while the chain runs do not
    // change it.
    walk.chain.assign(table.hooks.rbegin(), table.hooks.rend());
  }
  if (walk.chain.empty()) return 0;
  // A hook that delivers a key itself starts a chain of its own.
  Walk* outer = t_walk;
  t_walk = &walk;
  LRESULT result = CallFrom(&walk, 0, code, wparam, lparam);
  // Restoring the outer walk lets a hook that delivered a key itself still pass its own event on
  // afterwards.
  t_walk = outer;
  return result;
}

}  // namespace skin
