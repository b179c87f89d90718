/*
 * Keeps the process-wide handle table, the per-thread last error, events and the waits on them.
 * RegisterHandle enters an object under a fresh number, LookupHandle hands out shared ownership,
 * and CloseHandle removes the entry and calls OnHandleClosed. Waits first collect their objects
 * from the table. They then test and consume signalled state under WaitLock(), sleeping on
 * WaitCondition() until NotifyWaiters broadcasts a change.
 */
#include "platform/os/handle.h"

#include <chrono>
#include <unordered_map>
#include <vector>

namespace os {
namespace {

// Kept per thread, so one thread's failure never changes the error another thread reads.
thread_local DWORD t_last_error = ERROR_SUCCESS;

struct HandleTable {
  base::Lock mu;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects GUARDED_BY(mu);
  // Each registration takes next and adds 4 (0x1000, 0x1004, and so on). The counter never goes
  // back, which keeps the number of a closed handle from naming a later object.
  uintptr_t next GUARDED_BY(mu) = 0x1000;  // multiples of 4, like the handles of the real system
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // outlives static destructors of callers
  return *table;
}

class Event : public KernelObject {
 public:
  Event(bool manual_reset, bool signaled) : manual_reset_(manual_reset), signaled_(signaled) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaled() const override EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) { return signaled_; }
  // An auto-reset event is consumed by the wait it satisfies, so one SetEvent releases one waiter;
  // a manual-reset event stays set.
  void OnWaitSatisfied() override EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) {
    if (!manual_reset_) signaled_ = false;
  }
  void Set(bool on) EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) { signaled_ = on; }

 private:
  const bool manual_reset_;
  bool signaled_ GUARDED_BY(WaitLock());
};

using Clock = std::chrono::steady_clock;

// Whether the wait is satisfied: all objects, or one (its position in `index`).
bool Ready(const std::vector<std::shared_ptr<KernelObject>>& objects, bool wait_all, DWORD* index)
    EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) {
  if (wait_all) {
    for (const auto& object : objects) {
      if (!object->IsSignaled()) return false;
    }
    return true;
  }
  // An any-wait picks the lowest signalled index: with objects 1 and 3 both signalled, index
  // becomes 1.
  for (DWORD i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignaled()) {
      *index = i;
      return true;
    }
  }
  return false;
}

}  // namespace

KernelObject::~KernelObject() = default;

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HandleTable& table = Handles();
  base::AutoLock lock(table.mu);
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Handles();
  {
    base::AutoLock lock(table.mu);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != table.objects.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    HandleTable& table = Handles();
    base::AutoLock lock(table.mu);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // The object is moved out under the table lock, and OnHandleClosed runs only after that lock
    // is released. A second CloseHandle of the same number finds no entry and fails.
    object = std::move(it->second);
    table.objects.erase(it);
  }
  object->OnHandleClosed();
  return 1;
}

size_t OpenHandleCount() {
  HandleTable& table = Handles();
  base::AutoLock lock(table.mu);
  return table.objects.size();
}

base::Lock& WaitLock() {
  static base::Lock* mu = new base::Lock;
  return *mu;
}

base::ConditionVariable& WaitCondition() {
  static base::ConditionVariable* cv = new base::ConditionVariable(&WaitLock());
  return *cv;
}

void NotifyWaiters() { WaitCondition().Broadcast(); }

HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state) {
  return RegisterHandle(std::make_shared<Event>(manual_reset != 0, initial_state != 0));
}

BOOL SetEvent(HANDLE event) {
  // An ExternalEvent is set through its own Set, without WaitLock or a broadcast here; any other
  // object must be an Event, or the call fails.
  if (auto external = std::dynamic_pointer_cast<ExternalEvent>(LookupHandle(event))) return external->Set() ? 1 : 0;
  auto object = LookupHandleAs<Event>(event);
  if (!object) return 0;
  base::AutoLock lock(WaitLock());
  object->Set(true);
  NotifyWaiters();
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  auto object = LookupHandleAs<Event>(event);
  if (!object) return 0;
  base::AutoLock lock(WaitLock());
  // No broadcast is needed, because clearing a signal can never satisfy a waiter.
  object->Set(false);
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) { return WaitForMultipleObjects(1, &handle, 0, timeout_ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Objects are looked up before WaitLock is taken and are held by shared pointers. A handle
  // closed during the wait therefore leaves its object alive until the wait returns.
  std::vector<std::shared_ptr<KernelObject>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandle(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  base::AutoLock lock(WaitLock());
  DWORD index = 0;
  // With timeout 0 the deadline is already reached: Ready is tested once, and the call returns
  // WAIT_TIMEOUT if nothing is signalled. For INFINITE the deadline is computed but never read.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Ready(objects, wait_all != 0, &index)) {
    if (timeout_ms == INFINITE) {
      WaitCondition().Wait();
    } else if (Clock::now() >= deadline) {
      return WAIT_TIMEOUT;
    } else {
      WaitCondition().WaitUntil(deadline);
    }
  }
  // Objects are consumed only after all of them are signalled, in the same locked section, so a
  // wait-all never takes part of the set.
  if (wait_all) {
    for (const auto& object : objects) object->OnWaitSatisfied();
    return WAIT_OBJECT_0;
  }
  objects[index]->OnWaitSatisfied();
  return WAIT_OBJECT_0 + index;
}

}  // namespace os
