// Notification types the device layer sends with common::NotifyAll, always without details and
// always on the device thread.
#pragma once

namespace torvane {

enum DeviceNotificationType : int {
  NOTIFICATION_DEVICE_CREATED = 4,              // source: the device object
  NOTIFICATION_DEVICE_DESTRUCTION_STARTED = 5,  // source: the device object
  NOTIFICATION_DEVICE_ABOUT_TO_BE_DELETED = 6,  // source: the device object
  NOTIFICATION_DEVICE_CONFIG_PUSHED = 8,        // source: a channel device's ConfigManager
  NOTIFICATION_DEVICE_NOTICE = 9,               // source: a channel device's DeviceBase
};

}  // namespace torvane
