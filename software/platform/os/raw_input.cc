/*
 * Lists keyboards and mice through libudev and answers the raw-input queries from the last list
 * taken. GetRawInputDeviceList reads either the injected test list or a fresh host enumeration,
 * stores it in g_last and hands out handles that are index + 1 into it. GetRawInputDeviceInfo maps
 * a handle back into g_last to return the device name. Each list call replaces g_last, also when
 * only the count is asked, so a handle from an earlier list names whatever now sits at that
 * position.
 */
#include "platform/os/raw_input.h"

#include <libudev.h>

#include <cstring>

#include "platform/base/lock.h"

namespace os {
namespace {

base::Lock g_input_mu;
bool g_injected GUARDED_BY(g_input_mu) = false;
std::optional<std::vector<RawInputDevice>> g_injected_devices GUARDED_BY(g_input_mu);
std::vector<RawInputDevice> g_last GUARDED_BY(g_input_mu);  // the list handles point into

std::optional<std::vector<RawInputDevice>> HostDevices() {
  udev* context = udev_new();
  if (context == nullptr) return std::nullopt;
  std::optional<std::vector<RawInputDevice>> result;
  udev_enumerate* enumerate = udev_enumerate_new(context);
  // A failing enumeration leaves result as nullopt, which callers see as an unreadable list rather
  // than as zero devices.
  if (enumerate != nullptr && udev_enumerate_add_match_subsystem(enumerate, "input") >= 0 &&
      udev_enumerate_scan_devices(enumerate) >= 0) {
    result.emplace();
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
      const char* path = udev_list_entry_get_name(entry);
      udev_device* device = udev_device_new_from_syspath(context, path);
      if (device == nullptr) continue;
      // Only the input device itself, not its event nodes.
      const char* sysname = udev_device_get_sysname(device);
      const char* mouse = udev_device_get_property_value(device, "ID_INPUT_MOUSE");
      const char* keyboard = udev_device_get_property_value(device, "ID_INPUT_KEYBOARD");
      // The sysname prefix keeps the inputN parents and drops their child nodes, which carry the
      // same ID_INPUT_* properties.
      if (sysname != nullptr && std::strncmp(sysname, "input", 5) == 0 && (mouse != nullptr || keyboard != nullptr)) {
        const std::string syspath(path);
        const bool virtual_device = syspath.find("/devices/virtual/") != std::string::npos;
        RawInputDevice found;
        // The type is mouse only when ID_INPUT_MOUSE equals "1"; every other matched device counts
        // as a keyboard.
        found.type = mouse != nullptr && std::strcmp(mouse, "1") == 0 ? RIM_TYPEMOUSE : RIM_TYPEKEYBOARD;
        // The syspath is prefixed with "\\?\", plus "ROOT#" for virtual devices, so callers can
        // tell the two apart by name.
        found.name = (virtual_device ? "\\\\?\\ROOT#" : "\\\\?\\") + syspath;
        result->push_back(std::move(found));
      }
      // Every device created is unreferenced, whether it was kept or not.
      udev_device_unref(device);
    }
  }
  if (enumerate != nullptr) udev_enumerate_unref(enumerate);
  udev_unref(context);
  return result;
}

}  // namespace

UINT GetRawInputDeviceList(RAWINPUTDEVICELIST* list, UINT* count, UINT entry_size) {
  if (count == nullptr || entry_size != sizeof(RAWINPUTDEVICELIST)) return kRawInputError;
  std::optional<std::vector<RawInputDevice>> devices;
  bool injected = false;
  {
    base::AutoLock lock(g_input_mu);
    injected = g_injected;
    if (injected) devices = g_injected_devices;
  }
  // The udev scan runs outside the lock, and the lock is taken again to publish the result.
  if (!injected) devices = HostDevices();
  if (!devices) return kRawInputError;
  base::AutoLock lock(g_input_mu);
  // g_last is replaced before the count check, so even a size query renews what the handles point
  // at.
  g_last = *devices;
  const UINT n = static_cast<UINT>(g_last.size());
  if (list == nullptr) {
    *count = n;
    return 0;
  }
  if (*count < n) {
    *count = n;
    return kRawInputError;
  }
  for (UINT i = 0; i < n; ++i) {
    // Handles start at 1 so that a null handle never names a device.
    list[i].hDevice = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(i + 1));
    list[i].dwType = g_last[i].type;
  }
  return n;
}

UINT GetRawInputDeviceInfo(HANDLE device, UINT command, void* data, UINT* size) {
  if (command != RIDI_DEVICENAME || size == nullptr) return kRawInputError;
  base::AutoLock lock(g_input_mu);
  const uintptr_t index = reinterpret_cast<uintptr_t>(device);
  // Index 0 (a null handle) and indexes past the end of the last list are refused.
  if (index == 0 || index > g_last.size()) return kRawInputError;
  const std::string& name = g_last[index - 1].name;
  const UINT needed = static_cast<UINT>(name.size() + 1);
  if (data == nullptr || *size < needed) {
    *size = needed;
    // A null data is a size query and returns 0, while a too-small buffer fails; in both cases
    // *size gets the length plus the terminator, e.g. 11 for a 10-character name.
    return data == nullptr ? 0 : kRawInputError;
  }
  std::memcpy(data, name.c_str(), needed);
  return needed - 1;
}

void SetRawInputDevicesForTesting(std::optional<std::vector<RawInputDevice>> devices) {
  base::AutoLock lock(g_input_mu);
  // g_injected is set even for nullopt, which then makes every list call fail.
  g_injected = true;
  g_injected_devices = std::move(devices);
}

void ResetRawInputDevicesForTesting() {
  base::AutoLock lock(g_input_mu);
  g_injected = false;
  g_injected_devices.reset();
}

}  // namespace os
