// The notification service: one per thread, delivering typed notifications to observers.
//
// A thread creates its service with `Create` (usually from its thread delegate) and deletes it on
// the same thread before it ends. Observers register through a `NotificationRegistrar` on their
// own thread, for a type and a source (or all sources). `NotifyAll` on a thread calls the
// observers registered on that thread at once, in registration order (those for all sources
// first), and posts the notification to every other thread that has a service and a task runner;
// there it reaches the observers registered at that time, if the service still exists. On a
// thread without a service `NotifyAll` does nothing. Observers may unregister (or destroy their
// registrar) while being notified.
#pragma once

#include <cstdint>
#include <map>

#include "platform/base/observer_list.h"
#include "platform/base/task_runner.h"
#include "platform/common/notification_types.h"

namespace common {

class NotificationService {
 public:
  // Makes a service for the calling thread; it becomes the thread's current one (replacing,
  // with a logged check, one that is still there).
  static NotificationService* Create();
  // The calling thread's service, or null.
  static NotificationService* current();
  static NotificationSource AllSources() { return NotificationSource(nullptr); }
  static NotificationDetails NoDetails() { return NotificationDetails(); }

  // On the calling thread's service; does nothing when the thread has none.
  static void NotifyAll(int type, const NotificationSource& source, const NotificationDetails& details);

  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  void Notify(int type, const NotificationSource& source, const NotificationDetails& details);

  // For registrars; on this service's thread.
  void AddObserver(NotificationObserver* observer, int type, const NotificationSource& source);
  void RemoveObserver(NotificationObserver* observer, int type, const NotificationSource& source);
  uint64_t serial() const { return serial_; }

 private:
  NotificationService();
  void NotifyLocal(int type, const NotificationSource& source, const NotificationDetails& details);

  using SourceMap = std::map<const void*, base::ObserverList<NotificationObserver>>;
  std::map<int, SourceMap> observers_;  // this thread only
  const uint64_t serial_;
  scoped_refptr<base::MessageLoopProxy> runner_;
};

// The calling thread's service notifies; nothing happens on a thread without one.
inline void NotifyAll(int type, const NotificationSource& source, const NotificationDetails& details) {
  NotificationService::NotifyAll(type, source, details);
}

}  // namespace common
