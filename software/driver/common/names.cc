#include "driver/common/names.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace driver {
namespace {

// Shared fallback for every lookup, so a value missing from any table still prints as text.
constexpr const char* kUnknown = "???";

// A value and its name; name points at a string literal, so returned pointers stay valid for the
// whole process.
struct Entry {
  uint32_t value;
  const char* name;
};

// Rows may repeat a value and need not be sorted; NtStatusName passes them through SortedTable
// before any search.
const Entry kStatusRows[] = {
#include "ntstatus_names.inc"
};

const Entry kErrorRows[] = {
#include "winerror_names.inc"
};

// Sorted by value, one row per value: the first of the header's names for it.
std::vector<Entry> SortedTable(const Entry* begin, const Entry* end) {
  std::vector<Entry> rows(begin, end);
  // stable_sort keeps rows with the same value in input order, so unique then keeps the first of
  // them. Example: {5,A},{3,B},{5,C} sorts to {3,B},{5,A},{5,C} and reduces to {3,B},{5,A}.
  std::stable_sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.value < b.value; });
  // unique only moves the kept rows to the front and returns the new end; erase drops the leftover
  // tail.
  rows.erase(std::unique(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.value == b.value; }),
             rows.end());
  return rows;
}

const char* Find(const std::vector<Entry>& rows, uint32_t value) {
  // Requires rows sorted by value. lower_bound finds the first row whose value is not below the
  // requested one.
  auto it = std::lower_bound(rows.begin(), rows.end(), value, [](const Entry& e, uint32_t v) { return e.value < v; });
  return it != rows.end() && it->value == value ? it->name : kUnknown;
}

template <size_t N>
const char* FindIn(const Entry (&rows)[N], uint32_t value) {
  for (const Entry& e : rows) {
    if (e.value == value) return e.name;
  }
  return kUnknown;
}

const Entry kDaqIoctls[] = {
    {tvdaq::IOCTL_READ, "IOCTL_READ"},
    {tvdaq::IOCTL_WRITE, "IOCTL_WRITE"},
    {tvdaq::IOCTL_LISTEN, "IOCTL_LISTEN"},
    {tvdaq::IOCTL_DMA_READ, "IOCTL_DMA_READ"},
    {tvdaq::IOCTL_DMA_WRITE, "IOCTL_DMA_WRITE"},
    {tvdaq::IOCTL_FPGA_UPDATE, "IOCTL_FPGA_UPDATE"},
    {tvdaq::IOCTL_FPGA_UPDATE_QUERY_PROGRESS, "IOCTL_FPGA_UPDATE_QUERY_PROGRESS"},
};

const Entry kDspIoctls[] = {
    {tvdsp::IOCTL_READ, "IOCTL_READ"},
    {tvdsp::IOCTL_WRITE, "IOCTL_WRITE"},
    {tvdsp::IOCTL_DMA_READ, "IOCTL_DMA_READ"},
    {tvdsp::IOCTL_DMA_WRITE, "IOCTL_DMA_WRITE"},
};

// The DSP set plus IOCTL_LISTEN; FindIn needs the codes to be distinct within a table for a code
// to name the expected row.
const Entry kDspLibIoctls[] = {
    {tvdsp::IOCTL_READ, "IOCTL_READ"},         {tvdsp::IOCTL_WRITE, "IOCTL_WRITE"},
    {tvdsp::IOCTL_DMA_READ, "IOCTL_DMA_READ"}, {tvdsp::IOCTL_DMA_WRITE, "IOCTL_DMA_WRITE"},
    {tvdsp::IOCTL_LISTEN, "IOCTL_LISTEN"},
};

const Entry kResourceTypes[] = {
    {0, "CmResourceTypeNull"},
    {1, "CmResourceTypePort"},
    {2, "CmResourceTypeInterrupt"},
    {3, "CmResourceTypeMemory"},
    {4, "CmResourceTypeDma"},
    {5, "CmResourceTypeDeviceSpecific"},
    {6, "CmResourceTypeBusNumber"},
    {7, "CmResourceTypeMemoryLarge"},
    {128, "CmResourceTypeConfigData"},
    {129, "CmResourceTypeDevicePrivate"},
    {130, "CmResourceTypePcCardConfig"},
    {131, "CmResourceTypeMfCardConfig"},
};

const char* const kSystemPowerStates[] = {
    "PowerSystemUnspecified", "PowerSystemWorking",   "PowerSystemSleeping1", "PowerSystemSleeping2",
    "PowerSystemSleeping3",   "PowerSystemHibernate", "PowerSystemShutdown",
};

const char* const kDevicePowerStates[] = {
    "PowerDeviceUnspecified", "PowerDeviceD0", "PowerDeviceD1", "PowerDeviceD2", "PowerDeviceD3",
};

const Entry kPnpMinors[] = {
    {0x00, "IRP_MN_START_DEVICE"},
    {0x01, "IRP_MN_QUERY_REMOVE_DEVICE"},
    {0x02, "IRP_MN_REMOVE_DEVICE"},
    {0x03, "IRP_MN_CANCEL_REMOVE_DEVICE"},
    {0x04, "IRP_MN_STOP_DEVICE"},
    {0x05, "IRP_MN_QUERY_STOP_DEVICE"},
    {0x06, "IRP_MN_CANCEL_STOP_DEVICE"},
    {0x07, "IRP_MN_QUERY_DEVICE_RELATIONS"},
    {0x08, "IRP_MN_QUERY_INTERFACE"},
    {0x09, "IRP_MN_QUERY_CAPABILITIES"},
    {0x0A, "IRP_MN_QUERY_RESOURCES"},
    {0x0B, "IRP_MN_QUERY_RESOURCE_REQUIREMENTS"},
    {0x0C, "IRP_MN_QUERY_DEVICE_TEXT"},
    {0x0D, "IRP_MN_FILTER_RESOURCE_REQUIREMENTS"},
    {0x0F, "IRP_MN_READ_CONFIG"},
    {0x10, "IRP_MN_WRITE_CONFIG"},
    {0x11, "IRP_MN_EJECT"},
    {0x12, "IRP_MN_SET_LOCK"},
    {0x13, "IRP_MN_QUERY_ID"},
    {0x14, "IRP_MN_QUERY_PNP_DEVICE_STATE"},
    {0x15, "IRP_MN_QUERY_BUS_INFORMATION"},
    {0x16, "IRP_MN_DEVICE_USAGE_NOTIFICATION"},
    {0x17, "IRP_MN_SURPRISE_REMOVAL"},
    {0x18, "IRP_MN_QUERY_LEGACY_BUS_INFORMATION"},
};

const char* const kPowerMinors[] = {
    "IRP_MN_WAIT_WAKE",
    "IRP_MN_POWER_SEQUENCE",
    "IRP_MN_SET_POWER",
    "IRP_MN_QUERY_POWER",
};

// index is unsigned, so a negative value cast from a signed state becomes very large and fails the
// bound check instead of reading before the array.
template <size_t N>
const char* ByIndex(const char* const (&names)[N], uint32_t index) {
  return index < N ? names[index] : kUnknown;
}

}  // namespace

const char* NtStatusName(int32_t status) {
  // Built on the first call only; a function-local static is initialised once even when several
  // threads make the first call together.
  static const std::vector<Entry> rows = SortedTable(std::begin(kStatusRows), std::end(kStatusRows));
  // Negative NTSTATUS values become large unsigned numbers here, matching how the rows store them
  // as uint32_t.
  return Find(rows, static_cast<uint32_t>(status));
}

const char* WinErrorName(uint32_t error) {
  static const std::vector<Entry> rows = SortedTable(std::begin(kErrorRows), std::end(kErrorRows));
  return Find(rows, error);
}

const char* IoctlName(IoctlTable table, uint32_t code) {
  switch (table) {
    case IoctlTable::kTvDaq:
      return FindIn(kDaqIoctls, code);
    case IoctlTable::kTvDsp:
      return FindIn(kDspIoctls, code);
    case IoctlTable::kTvDspLib:
      return FindIn(kDspLibIoctls, code);
  }
  // Reached only for a table value that names no enumerator, since every case above returns.
  return kUnknown;
}

// Only the low byte is matched. Example: 0x183 masks to 0x83, that is 131, which gives
// CmResourceTypeMfCardConfig.
const char* ResourceTypeName(uint32_t type) { return FindIn(kResourceTypes, type & 0xFF); }
const char* SystemPowerStateName(uint32_t state) { return ByIndex(kSystemPowerStates, state); }
const char* DevicePowerStateName(uint32_t state) { return ByIndex(kDevicePowerStates, state); }
const char* PnpMinorName(uint32_t minor) { return FindIn(kPnpMinors, minor); }
const char* PowerMinorName(uint32_t minor) { return ByIndex(kPowerMinors, minor); }

}  // namespace driver
