#include "platform/os/named_event.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cstdio>
#include <memory>

#include "platform/os/drives.h"

namespace os {
namespace {

class NamedEvent : public ExternalEvent {
 public:
  explicit NamedEvent(sem_t* semaphore) : semaphore_(semaphore) {}
  ~NamedEvent() override { sem_close(semaphore_); }
  bool Set() override {
    int value = 0;
    if (sem_getvalue(semaphore_, &value) == 0 && value > 0) return true;
    return sem_post(semaphore_) == 0;
  }

 private:
  sem_t* const semaphore_;
};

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
  for (char c : name) clean += (c == '/' || c == '\\') ? '_' : c;
  return ("/torvane." + std::string(hash) + "." + clean).substr(0, 250);
}

HANDLE OpenEvent(DWORD /*access*/, BOOL /*inherit*/, const char* name) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  sem_t* semaphore = sem_open(NamedEventSemaphoreName(name).c_str(), 0);
  if (semaphore == SEM_FAILED) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return RegisterHandle(std::make_shared<NamedEvent>(semaphore));
}

}  // namespace os
