// Test helpers of both drivers: the first present device interface of a class opened for
// overlapped requests, and test data.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/device_io.h"
#include "platform/os/file.h"
#include "platform/os/handle.h"
#include "platform/os/overlapped.h"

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

// A request on an overlapped handle of the device.
struct OverlappedRequest {
  os::OVERLAPPED ov{};
  os::DWORD error = 0;  // set when it failed at once

  // Sends `code`; unless it failed at once, the request is under way on `ov`.
  void Start(os::HANDLE file, os::DWORD code, const void* in, os::DWORD in_size, void* out, os::DWORD out_size) {
    if (!os::DeviceIoControl(file, code, in, in_size, out, out_size, nullptr, &ov)) {
      os::DWORD last = os::GetLastError();
      if (last != os::ERROR_IO_PENDING) error = last;
    }
  }
  // 0 or the request's Win32 error; ERROR_IO_INCOMPLETE while under way.
  os::DWORD Result(os::HANDLE file, bool wait, os::DWORD* bytes = nullptr) {
    if (error != 0) return error;
    os::DWORD n = 0;
    bool ok = os::GetOverlappedResult(file, &ov, &n, wait);
    if (bytes != nullptr) *bytes = n;
    return ok ? 0 : os::GetLastError();
  }
};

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
