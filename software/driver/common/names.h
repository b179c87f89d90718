// Names of Windows codes for the drivers' and libraries' trace lines. Each lookup returns a
// constant text, "???" for a value not in its table.
#pragma once

#include <cstdint>

#include "driver/common/ioctl_codes.h"

namespace driver {

// Every STATUS_ value of the platform's status header; the first name of a value in header order.
const char* NtStatusName(int32_t status);
// Every ERROR_ code of the platform's error header; the first name of a value in header order.
const char* WinErrorName(uint32_t error);
const char* IoctlName(IoctlTable table, uint32_t code);
// By the low byte of the type (CmResourceType...).
const char* ResourceTypeName(uint32_t type);
const char* SystemPowerStateName(uint32_t state);  // PowerSystem...
const char* DevicePowerStateName(uint32_t state);  // PowerDevice...
// IRP_MN_ names of Plug and Play minor codes 0x00-0x0D and 0x0F-0x18.
const char* PnpMinorName(uint32_t minor);
const char* PowerMinorName(uint32_t minor);

}  // namespace driver
