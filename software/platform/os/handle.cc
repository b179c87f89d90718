#include "platform/os/handle.h"

#include <chrono>
#include <unordered_map>
#include <vector>

namespace os {
namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

struct HandleTable {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;  // multiples of 4, like the handles of the real system
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors of callers
  return *table;
}

class Event : public KernelObject {
 public:
  Event(bool manual_reset, bool signaled) : manual_reset_(manual_reset), signaled_(signaled) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked() const override { return signaled_; }
  void OnWaitSatisfiedLocked() override {
    if (!manual_reset_) signaled_ = false;
  }
  void SetLocked(bool on) { signaled_ = on; }

 private:
  const bool manual_reset_;
  bool signaled_;
};

using Clock = std::chrono::steady_clock;

// Waits until `ready` holds or the time-out passes; false on time-out.
template <typename Ready>
bool WaitUntil(std::unique_lock<std::mutex>& lock, DWORD timeout_ms, Ready ready) {
  if (timeout_ms == INFINITE) {
    WaitCondition().wait(lock, ready);
    return true;
  }
  return WaitCondition().wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout_ms), ready);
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
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != table.objects.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  object->OnHandleClosed();
  return 1;
}

size_t OpenHandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mu);
  return table.objects.size();
}

std::mutex& WaitLock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::condition_variable& WaitCondition() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

void NotifyWaitersLocked() { WaitCondition().notify_all(); }

HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state) {
  return RegisterHandle(std::make_shared<Event>(manual_reset != 0, initial_state != 0));
}

BOOL SetEvent(HANDLE event) {
  auto object = LookupHandleAs<Event>(event);
  if (!object) return 0;
  std::lock_guard<std::mutex> lock(WaitLock());
  object->SetLocked(true);
  NotifyWaitersLocked();
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  auto object = LookupHandleAs<Event>(event);
  if (!object) return 0;
  std::lock_guard<std::mutex> lock(WaitLock());
  object->SetLocked(false);
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) { return WaitForMultipleObjects(1, &handle, 0, timeout_ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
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
  std::unique_lock<std::mutex> lock(WaitLock());
  DWORD index = 0;
  auto ready = [&] {
    if (wait_all) {
      for (const auto& object : objects) {
        if (!object->IsSignaledLocked()) return false;
      }
      return true;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->IsSignaledLocked()) {
        index = i;
        return true;
      }
    }
    return false;
  };
  if (!WaitUntil(lock, timeout_ms, ready)) return WAIT_TIMEOUT;
  if (wait_all) {
    for (const auto& object : objects) object->OnWaitSatisfiedLocked();
    return WAIT_OBJECT_0;
  }
  objects[index]->OnWaitSatisfiedLocked();
  return WAIT_OBJECT_0 + index;
}

}  // namespace os
