// Test helpers of both drivers: the first present device interface of a class opened for
// overlapped requests, and test data.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/device_io.h"
#include "platform/os/file.h"

namespace driver::device_testing {

// An invalid handle when no interface of `guid` is present.
inline os::HANDLE OpenDeviceInterface(const os::GUID& guid) {
  os::HDEVINFO list = os::SetupDiGetClassDevs(&guid, nullptr, nullptr, os::DIGCF_PRESENT | os::DIGCF_DEVICEINTERFACE);
  os::SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  char storage[512];
  auto* detail = reinterpret_cast<os::SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage);
  detail->cbSize = sizeof(*detail);
  bool found = os::SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &data) &&
               os::SetupDiGetDeviceInterfaceDetail(list, &data, detail, sizeof(storage), nullptr, nullptr);
  os::SetupDiDestroyDeviceInfoList(list);
  if (!found) return os::INVALID_HANDLE_VALUE;
  return os::CreateFile(detail->DevicePath, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::OPEN_EXISTING,
                        os::FILE_FLAG_OVERLAPPED);
}

// `size` bytes that differ with `seed` and along the buffer, so a misplaced or missing piece shows.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525 + 1013904223;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace driver::device_testing
