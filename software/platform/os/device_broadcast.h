// The device-notice records of a service's control 11 (SERVICE_CONTROL_DEVICEEVENT): one
// format for the notices raised (device_notify.h) and for the service control that carries
// them (service.h).
#pragma once

#include <cstddef>

#include "platform/os/device_io.h"
#include "platform/os/handle.h"

namespace os {

constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_VOLUME = 2;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;

// Every record starts with this head; dbch_size counts the whole record.
struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);

// The filter (32 bytes, empty name) and the notice record (the name's UTF-16 units follow,
// zero-terminated, and dbcc_size grows with them).
struct DEV_BROADCAST_DEVICEINTERFACE {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char16_t dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE) == 32);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_classguid) == 12);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name) == 28);

}  // namespace os
