/*
 * Keeps one service per thread in a thread-local pointer, and a process-wide registry of the
 * services that have a task runner, so a notification sent on one thread is posted to every other
 * registered service and then delivered on the sending thread at once. Each service draws a serial
 * from a global counter. A posted delivery carries its target's serial and runs only if that
 * thread's current service still has it, so a service deleted, or deleted and replaced, in the
 * meantime is not reached. Observers are kept by type, then by source key, with the null key
 * meaning all sources.
 */
#include "platform/common/notification_service.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"

namespace common {

namespace {
thread_local NotificationService* t_current_service = nullptr;
// Starts at 1, so no service is given serial 0. It is atomic because services are made on several
// threads.
std::atomic<uint64_t> g_next_serial{1};

// Every live service with a task runner, for deliveries to other threads.
struct Entry {
  NotificationService* service;
  uint64_t serial;
  scoped_refptr<base::MessageLoopProxy> runner;
};
struct Registry {
  base::Lock mutex;
  std::vector<Entry> entries GUARDED_BY(mutex);
};
Registry& R() {
  // Allocated once and never freed, so services destroyed during process exit can still lock it.
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

NotificationService* NotificationService::Create() { return new NotificationService; }

NotificationService* NotificationService::current() { return t_current_service; }

NotificationService::NotificationService()
    : serial_(g_next_serial.fetch_add(1)), runner_(base::MessageLoopProxy::current()) {
  DEBUG_CHECK(t_current_service == nullptr);
  t_current_service = this;
  // A thread without a message loop proxy gets a service that delivers only its own notifications.
  // It is left out of the registry, so no other thread posts to it.
  if (runner_) {
    base::AutoLock lock(R().mutex);
    R().entries.push_back({this, serial_, runner_});
  }
}

NotificationService::~NotificationService() {
  {
    base::AutoLock lock(R().mutex);
    auto& e = R().entries;
    e.erase(std::remove_if(e.begin(), e.end(), [this](const Entry& x) { return x.service == this; }), e.end());
  }
  // Left alone if a newer service has already replaced this one as current.
  if (t_current_service == this) t_current_service = nullptr;
}

void NotificationService::NotifyAll(int type, const NotificationSource& source, const NotificationDetails& details) {
  if (NotificationService* s = current()) s->Notify(type, source, details);
}

void NotificationService::Notify(int type, const NotificationSource& source, const NotificationDetails& details) {
  std::vector<Entry> others;
  {
    base::AutoLock lock(R().mutex);
    // Entries and their runner references are copied under the lock, and the posting happens after
    // the lock is released.
    for (const Entry& e : R().entries)
      if (e.service != this) others.push_back(e);
  }
  // Only the raw keys are captured; the source and details wrappers are rebuilt from them on
  // arrival.
  const void* src = source.map_key();
  const void* det = details.map_key();
  for (const Entry& e : others) {
    uint64_t serial = e.serial;
    e.runner->PostTask(FROM_HERE_WITH_NAME("NotificationService::Notify"), [serial, type, src, det] {
      // Re-checked on arrival: the service may have gone, or been replaced.
      NotificationService* s = NotificationService::current();
      if (s && s->serial_ == serial) s->NotifyLocal(type, NotificationSource(src), NotificationDetails(det));
    });
  }
  NotifyLocal(type, source, details);
}

void NotificationService::NotifyLocal(int type, const NotificationSource& source, const NotificationDetails& details) {
  auto by_type = observers_.find(type);
  if (by_type == observers_.end()) return;
  SourceMap& sources = by_type->second;
  // Lists are never erased while the service lives, so an observer removed during the
  // notification only empties its slot.
  auto all = sources.find(nullptr);
  if (all != sources.end()) all->second.ForEach([&](NotificationObserver* o) { o->Observe(type, source, details); });
  // A null source is the all-sources key itself, so this step is skipped to avoid calling those
  // observers twice.
  if (source.map_key() != nullptr) {
    auto it = sources.find(source.map_key());
    if (it != sources.end()) it->second.ForEach([&](NotificationObserver* o) { o->Observe(type, source, details); });
  }
}

void NotificationService::AddObserver(NotificationObserver* observer, int type, const NotificationSource& source) {
  // `operator[]` makes the per-type map and the per-source list on first use; `RemoveObserver`
  // only looks them up and never erases them.
  observers_[type][source.map_key()].AddObserver(observer);
}

void NotificationService::RemoveObserver(NotificationObserver* observer, int type, const NotificationSource& source) {
  auto by_type = observers_.find(type);
  if (by_type == observers_.end()) return;
  auto it = by_type->second.find(source.map_key());
  if (it != by_type->second.end()) it->second.RemoveObserver(observer);
}

}  // namespace common
