// An observer's registrations, removed when the registrar is destroyed.
//
// Used and destroyed on one thread, whose notification service must exist when `Add` is called.
// When the service has gone meanwhile, removal has nothing to do.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/common/notification_types.h"

namespace common {

class NotificationRegistrar {
 public:
  NotificationRegistrar() = default;
  ~NotificationRegistrar();
  NotificationRegistrar(const NotificationRegistrar&) = delete;
  NotificationRegistrar& operator=(const NotificationRegistrar&) = delete;

  // False (logged check) when the thread has no notification service or the same registration
  // exists.
  bool Add(NotificationObserver* observer, int type, const NotificationSource& source);
  void Remove(NotificationObserver* observer, int type, const NotificationSource& source);
  void RemoveAll();
  bool IsEmpty() const { return records_.empty(); }
  bool IsRegistered(NotificationObserver* observer, int type, const NotificationSource& source) const;

 private:
  struct Record {
    NotificationObserver* observer;
    int type;
    const void* source;
    uint64_t service_serial;
  };
  std::vector<Record> records_;
};

}  // namespace common
