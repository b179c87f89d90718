/*
 * Tracks the observer registrations made through it, one record per observer, type and source key,
 * and undoes them in Remove, RemoveAll and the destructor. Each record keeps the serial of the
 * service it was added to. Removal reaches the service only when the current service has that
 * serial; otherwise the record is just dropped locally.
 */
#include "platform/common/notification_registrar.h"

#include <algorithm>

#include "platform/base/logging.h"
#include "platform/common/notification_service.h"

namespace common {

NotificationRegistrar::~NotificationRegistrar() { RemoveAll(); }

bool NotificationRegistrar::Add(NotificationObserver* observer, int type, const NotificationSource& source) {
  NotificationService* service = NotificationService::current();
  CHECK_OR_RETURN(service, false);
  // A duplicate of an existing observer, type and source is refused, so each registration has one
  // record.
  CHECK_OR_RETURN(!IsRegistered(observer, type, source), false);
  service->AddObserver(observer, type, source);
  // The source is kept by its map key, which RemoveAll turns back into a NotificationSource.
  records_.push_back({observer, type, source.map_key(), service->serial()});
  return true;
}

void NotificationRegistrar::Remove(NotificationObserver* observer, int type, const NotificationSource& source) {
  auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
    return r.observer == observer && r.type == type && r.source == source.map_key();
  });
  // Removing a registration not made here does nothing.
  if (it == records_.end()) return;
  NotificationService* service = NotificationService::current();
  if (service && service->serial() == it->service_serial) service->RemoveObserver(observer, type, source);
  records_.erase(it);
}

void NotificationRegistrar::RemoveAll() {
  NotificationService* service = NotificationService::current();
  for (const Record& r : records_) {
    if (service && service->serial() == r.service_serial)
      service->RemoveObserver(r.observer, r.type, NotificationSource(r.source));
  }
  records_.clear();
}

bool NotificationRegistrar::IsRegistered(NotificationObserver* observer, int type,
                                         const NotificationSource& source) const {
  return std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
    return r.observer == observer && r.type == type && r.source == source.map_key();
  });
}

}  // namespace common
