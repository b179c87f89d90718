/*
 * Keeps a process-wide map from name to event for the events this process creates, and wraps POSIX
 * named semaphores for events that other programs created. CreateEvent with a name looks in the
 * map first. Failing that, it makes an unnamed event and records a weak reference to it. OpenEvent
 * looks in the same map, then opens the semaphore that NamedEventSemaphoreName names. Both take
 * the map's lock, and a lookup that finds an expired entry removes it.
 */
#include "platform/os/named_event.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cstdio>
#include <map>
#include <memory>

#include "platform/os/drives.h"

namespace os {
namespace {

class NamedEvent : public ExternalEvent {
 public:
  explicit NamedEvent(sem_t* semaphore) : semaphore_(semaphore) {}
  ~NamedEvent() override { sem_close(semaphore_); }
  // Posts only while the semaphore's value is 0, so repeated sets leave it at 1 instead of
  // counting up; an event that is already set reports success without posting.
  bool Set() override {
    int value = 0;
    if (sem_getvalue(semaphore_, &value) == 0 && value > 0) return true;
    return sem_post(semaphore_) == 0;
  }

 private:
  sem_t* const semaphore_;
};

// Events this process created by name; an entry outlives its event only until the next lookup.
struct LocalEvents {
  base::Lock mu;
  std::map<std::string, std::weak_ptr<KernelObject>> by_name GUARDED_BY(mu);
};

LocalEvents& Local() {
  // Allocated once and never destroyed, so no destructor ordering at exit applies to the map.
  static LocalEvents* events = new LocalEvents;
  return *events;
}

std::shared_ptr<KernelObject> FindLocalLocked(LocalEvents& local, const std::string& name)
    EXCLUSIVE_LOCKS_REQUIRED(local.mu) {
  auto it = local.by_name.find(name);
  if (it == local.by_name.end()) return nullptr;
  std::shared_ptr<KernelObject> event = it->second.lock();
  if (!event) local.by_name.erase(it);
  return event;
}

// Mixes each byte of the text into a 64-bit value by xor and then multiply.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

}  // namespace

std::string NamedEventSemaphoreName(const std::string& name) {
  char hash[20];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(GetMachineFolder())));
  std::string clean;
  // A POSIX semaphore name takes only its leading slash, so slashes and backslashes become
  // underscores; the whole name is then cut to 250 characters.
  for (char c : name) clean += (c == '/' || c == '\\') ? '_' : c;
  return ("/torvane." + std::string(hash) + "." + clean).substr(0, 250);
}

HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state, const char* name) {
  if (name == nullptr || *name == '\0') return CreateEvent(manual_reset, initial_state);
  LocalEvents& local = Local();
  base::AutoLock lock(local.mu);
  // A live entry gets a second handle to the same object, so both handles share one state.
  if (std::shared_ptr<KernelObject> existing = FindLocalLocked(local, name)) {
    HANDLE handle = RegisterHandle(std::move(existing));
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  HANDLE handle = CreateEvent(manual_reset, initial_state);
  if (handle == nullptr) return nullptr;
  // Recorded under the same lock as the search, so two threads creating one name end with one
  // event.
  local.by_name[name] = LookupHandle(handle);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE OpenEvent(DWORD /*access*/, BOOL /*inherit*/, const char* name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    LocalEvents& local = Local();
    base::AutoLock lock(local.mu);
    if (std::shared_ptr<KernelObject> event = FindLocalLocked(local, name)) return RegisterHandle(std::move(event));
  }
  // Flag 0 only opens; a missing semaphore gives SEM_FAILED and ERROR_FILE_NOT_FOUND, whatever
  // errno holds.
  sem_t* semaphore = sem_open(NamedEventSemaphoreName(name).c_str(), 0);
  if (semaphore == SEM_FAILED) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return RegisterHandle(std::make_shared<NamedEvent>(semaphore));
}

}  // namespace os
