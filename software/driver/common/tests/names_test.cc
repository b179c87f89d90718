#include "driver/common/names.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/kernel/wdm.h"

namespace driver {
namespace {

// Each row pairs a lookup's result with the text it should give, so adding a case is one line.
// Ranges are probed at both ends: PnP minor names run to 0x18, with 0x0E unnamed and 0x19 past the
// end, and power minor 4 is past the last name. The same IOCTL code can differ by table, as
// 0x222014 has a name only in kTvDspLib.
TEST(NamesTest, EachLookupNamesKnownValuesAndMarksTheRest) {
  struct Row {
    const char* got;
    const char* want;
  } rows[] = {
      {NtStatusName(STATUS_SUCCESS), "STATUS_SUCCESS"},  // first of its value's names
      {NtStatusName(STATUS_CANCELLED), "STATUS_CANCELLED"},
      {NtStatusName(STATUS_IO_TIMEOUT), "STATUS_IO_TIMEOUT"},
      {NtStatusName(STATUS_PENDING), "STATUS_PENDING"},
      {NtStatusName(static_cast<NTSTATUS>(0xC0FFEE00)), "???"},
      {WinErrorName(0), "ERROR_SUCCESS"},
      {WinErrorName(121), "ERROR_SEM_TIMEOUT"},
      {WinErrorName(995), "ERROR_OPERATION_ABORTED"},
      {WinErrorName(1450), "ERROR_NO_SYSTEM_RESOURCES"},
      {WinErrorName(0xFFFFFF), "???"},
      {IoctlName(IoctlTable::kTvDaq, 0x222012), "IOCTL_DMA_READ"},
      {IoctlName(IoctlTable::kTvDaq, 0x22200C), "IOCTL_LISTEN"},
      {IoctlName(IoctlTable::kTvDaq, 0x222044), "IOCTL_FPGA_UPDATE_QUERY_PROGRESS"},
      {IoctlName(IoctlTable::kTvDsp, 0x22200E), "IOCTL_DMA_READ"},
      {IoctlName(IoctlTable::kTvDsp, 0x222014), "???"},  // the driver does not know LISTEN
      {IoctlName(IoctlTable::kTvDspLib, 0x222014), "IOCTL_LISTEN"},
      {ResourceTypeName(3), "CmResourceTypeMemory"},
      {ResourceTypeName(0x181), "CmResourceTypeDevicePrivate"},  // low byte
      {ResourceTypeName(8), "???"},
      {SystemPowerStateName(4), "PowerSystemSleeping3"},
      {SystemPowerStateName(7), "???"},
      {DevicePowerStateName(1), "PowerDeviceD0"},
      {DevicePowerStateName(5), "???"},
      {PnpMinorName(0x00), "IRP_MN_START_DEVICE"},
      {PnpMinorName(0x0D), "IRP_MN_FILTER_RESOURCE_REQUIREMENTS"},
      {PnpMinorName(0x0E), "???"},
      {PnpMinorName(0x17), "IRP_MN_SURPRISE_REMOVAL"},
      {PnpMinorName(0x18), "IRP_MN_QUERY_LEGACY_BUS_INFORMATION"},
      {PnpMinorName(0x19), "???"},
      {PowerMinorName(2), "IRP_MN_SET_POWER"},
      {PowerMinorName(4), "???"},
  };
  // EXPECT_STREQ compares the characters, not the pointers, so a lookup may return any storage for
  // its names.
  for (const auto& row : rows) EXPECT_STREQ(row.got, row.want);
}

// The kernel stand-in spells its status constants by hand: each must carry the name the
// platform header gives its value.
TEST(NamesTest, KernelStatusConstantsMatchThePlatformNames) {
  struct Row {
    NTSTATUS value;
    const char* name;
  } rows[] = {
      {STATUS_TIMEOUT, "STATUS_TIMEOUT"},
      {STATUS_BUFFER_OVERFLOW, "STATUS_BUFFER_OVERFLOW"},
      {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
      {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED"},
      {STATUS_INVALID_HANDLE, "STATUS_INVALID_HANDLE"},
      {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
      {STATUS_NO_SUCH_DEVICE, "STATUS_NO_SUCH_DEVICE"},
      {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
      {STATUS_MORE_PROCESSING_REQUIRED, "STATUS_MORE_PROCESSING_REQUIRED"},
      {STATUS_NO_MEMORY, "STATUS_NO_MEMORY"},
      {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
      {STATUS_OBJECT_NAME_INVALID, "STATUS_OBJECT_NAME_INVALID"},
      {STATUS_OBJECT_NAME_NOT_FOUND, "STATUS_OBJECT_NAME_NOT_FOUND"},
      {STATUS_OBJECT_NAME_COLLISION, "STATUS_OBJECT_NAME_COLLISION"},
      {STATUS_DELETE_PENDING, "STATUS_DELETE_PENDING"},
      {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
      {STATUS_DEVICE_NOT_READY, "STATUS_DEVICE_NOT_READY"},
      {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED"},
      {STATUS_DEVICE_CONFIGURATION_ERROR, "STATUS_DEVICE_CONFIGURATION_ERROR"},
      {STATUS_INVALID_DEVICE_STATE, "STATUS_INVALID_DEVICE_STATE"},
      {STATUS_DEVICE_REMOVED, "STATUS_DEVICE_REMOVED"},
  };
  for (const auto& row : rows) EXPECT_STREQ(NtStatusName(row.value), row.name);
}

}  // namespace
}  // namespace driver
