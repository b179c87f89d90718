/*
 * Counts the mice a user plugged in by asking the raw input list twice, first for the number of
 * devices and then for the devices themselves, then reading each mouse's device name and counting
 * only those whose upper-cased name does not contain ROOT. Any failure to read the list gives 0,
 * and a mouse whose name cannot be read is skipped.
 */
#include "TorvaneApp/TorvaneApp/system/pnp_device_status.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/os/raw_input.h"

int CountMice() {
  os::UINT count = 0;
  // With a null buffer the call only stores the device count; a nonzero return is a failure, so no
  // mice are counted.
  if (os::GetRawInputDeviceList(nullptr, &count, sizeof(os::RAWINPUTDEVICELIST)) != 0) return 0;
  std::vector<os::RAWINPUTDEVICELIST> input_devices_list(count);
  if (count == 0) return 0;
  // The count may change between the two calls, so the loop runs up to what this call returns, not
  // up to the first count.
  const os::UINT listed = os::GetRawInputDeviceList(input_devices_list.data(), &count, sizeof(os::RAWINPUTDEVICELIST));
  if (listed == os::kRawInputError) return 0;
  int mice = 0;
  for (os::UINT i = 0; i < listed; ++i) {
    if (input_devices_list[i].dwType != os::RIM_TYPEMOUSE) continue;
    // The buffer is zero-filled, so the name read from it below ends at the first NUL.
    std::vector<char> temp_device(264 * 4, '\0');
    os::UINT size = static_cast<os::UINT>(temp_device.size());
    if (os::GetRawInputDeviceInfo(input_devices_list[i].hDevice, os::RIDI_DEVICENAME, temp_device.data(), &size) ==
        os::kRawInputError) {
      continue;
    }
    std::string name(temp_device.data());
    // Upper-casing lets a lower-case "root#" prefix match "ROOT" as well.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (name.find("ROOT") == std::string::npos) ++mice;
  }
  return mice;
}
