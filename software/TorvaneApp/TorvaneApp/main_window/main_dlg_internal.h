// What the main window's source files share: the device's status read and the disk space a
// recording leaves free (the status bits are pelmar_interface.h's).
#pragma once

#include <cstdint>

#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "torvane/device/pelmar_interface.h"

namespace main_dlg_internal {

inline constexpr uint64_t kGiB = 1ull << 30;
inline constexpr uint64_t kSingleDiskReserve = 4 * kGiB;
inline constexpr uint64_t kMultiDiskReserve = 2 * kGiB;
// The power key's question once the run it asked about has ended.
inline constexpr char kPowerOffQuestion[] = "确认关闭？";

inline bool ReadStatus(unsigned* status) { return DeviceGetStatus(status) != 0; }

}  // namespace main_dlg_internal
