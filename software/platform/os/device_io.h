// Device interfaces and I/O control calls of the Win32 stand-in: the SetupDi enumeration of the
// interfaces of a class, CreateFile of an interface path, DeviceIoControl and CancelIoEx.
//
// The devices themselves live in another stand-in (the kernel's I/O manager), which installs
// itself as the `DeviceProvider`; without one no interface exists. os never depends on it.
//
// A device file is an IoObject: on a handle opened with FILE_FLAG_OVERLAPPED a request that
// is still under way answers ERROR_IO_PENDING and completes through IoObject::Complete (the
// record's event, the port packet, the low-bit rule); one that succeeds at once also queues
// its packet, as on the real system; one that fails at once queues none. A handle without the
// flag waits for each request. Thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/handle.h"
#include "platform/os/overlapped.h"

namespace os {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

// "{F0C22110-3101-4E10-A752-3742DE7AF5CB}" (upper case, with braces).
std::string GuidToString(const GUID& guid);

constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

constexpr DWORD DIGCF_PRESENT = 0x2;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

using HDEVINFO = HANDLE;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;  // the member's index in its list
};

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
  char DevicePath[1];
};

// One open of a device, made by the provider. Requests carry the caller's OVERLAPPED record (or
// an internal one) as their tag, by which CancelIoEx finds them.
class DeviceFile : public IoObject {
 public:
  struct Result {
    bool pending = false;  // `done` will be called once, from any thread
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
  };
  using Done = std::function<void(DWORD error, DWORD bytes)>;

  // Starts an I/O control request. When it finishes before returning, `done` is never called.
  virtual Result Control(DWORD code, const void* input, DWORD input_size, void* output, DWORD output_size,
                         OVERLAPPED* tag, Done done) = 0;
  // Cancels the requests issued with `tag` (all of this file's for null); false when none was
  // under way.
  virtual bool Cancel(OVERLAPPED* tag) = 0;

  BOOL CancelIo() override { return Cancel(nullptr) ? 1 : 0; }

  bool overlapped = false;  // opened with FILE_FLAG_OVERLAPPED
};

class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  // The paths ("\\?\...") of the enabled interfaces of a class, in registration order.
  virtual std::vector<std::string> EnabledInterfaces(const GUID& guid) = 0;
  // Opens an enabled interface by path (ASCII case ignored); null with `*error` set otherwise.
  virtual std::shared_ptr<DeviceFile> Open(std::string_view path, DWORD* error) = 0;
};

// Installs the provider (null removes it). The provider must outlive its installation.
void SetDeviceProvider(DeviceProvider* provider);
// The provider installed now, or null.
DeviceProvider* GetDeviceProvider();

HDEVINFO SetupDiGetClassDevs(const GUID* class_guid, const char* enumerator, void* parent_window, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO info, void* device_info_data, const GUID* class_guid, DWORD member_index,
                                 SP_DEVICE_INTERFACE_DATA* interface_data);
// A size query (no detail) fails with ERROR_INSUFFICIENT_BUFFER and the required size.
BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO info, SP_DEVICE_INTERFACE_DATA* interface_data,
                                     SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detail_size, DWORD* required_size,
                                     void* device_info_data);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO info);

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* input, DWORD input_size, void* output, DWORD output_size,
                     DWORD* bytes_returned, OVERLAPPED* overlapped);
// Cancels the requests of `device` issued with `overlapped` (all for null); ERROR_NOT_FOUND when
// none was under way.
BOOL CancelIoEx(HANDLE device, OVERLAPPED* overlapped);

namespace internal {
bool IsDevicePath(std::string_view path);
HANDLE OpenDevicePath(std::string_view path, DWORD flags_and_attributes);
}  // namespace internal

}  // namespace os
