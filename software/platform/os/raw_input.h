// The raw-input device list: the keyboards and pointing devices attached to the machine, as
// libudev lists them (input devices marked as a mouse or a keyboard). A device that no bus
// enumerates (under /devices/virtual, the counterpart of a root-enumerated device) gets a name
// holding "ROOT". Handles are list positions, valid until the next list is taken.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/os/handle.h"
#include "platform/os/window_message.h"

namespace os {

constexpr DWORD RIM_TYPEMOUSE = 0;
constexpr DWORD RIM_TYPEKEYBOARD = 1;
constexpr DWORD RIM_TYPEHID = 2;
constexpr UINT RIDI_DEVICENAME = 0x20000007;
constexpr UINT kRawInputError = static_cast<UINT>(-1);

struct RAWINPUTDEVICELIST {
  HANDLE hDevice;
  DWORD dwType;
};

// With `list` null: the device count into *count, result 0. Otherwise up to *count entries;
// the number written, or kRawInputError (with *count the number needed when it was too small,
// or when the list cannot be read). `entry_size` must be sizeof(RAWINPUTDEVICELIST).
UINT GetRawInputDeviceList(RAWINPUTDEVICELIST* list, UINT* count, UINT entry_size);

// RIDI_DEVICENAME: the device's name in `data` (UTF-8, *size bytes of room including the
// terminating zero); the characters written, or kRawInputError (*size then the room needed).
UINT GetRawInputDeviceInfo(HANDLE device, UINT command, void* data, UINT* size);

// Tests: the list to report (nullopt: the list cannot be read); reset with the host's.
struct RawInputDevice {
  DWORD type;
  std::string name;
};
void SetRawInputDevicesForTesting(std::optional<std::vector<RawInputDevice>> devices);
void ResetRawInputDevicesForTesting();

}  // namespace os
