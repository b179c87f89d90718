/*
 * Provides device enumeration and device I/O control over a pluggable DeviceProvider stored in the
 * atomic `g_provider`. SetupDiGetClassDevs snapshots the provider's interface paths for a class
 * into a handle-owned list. The enumerate and detail calls index that snapshot, carrying the
 * member index in the interface data's Reserved field. DeviceIoControl sends a request to the
 * DeviceFile behind a handle. With an overlapped handle it reports pending, immediate success or
 * immediate failure through the OVERLAPPED record and the port. Otherwise it blocks on the shared
 * wait lock until the file's `done` callback reports the result.
 */
#include "platform/os/device_io.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace os {
namespace {

std::atomic<DeviceProvider*> g_provider{nullptr};

// The snapshot a SetupDiGetClassDevs call made.
class DeviceInfoList : public KernelObject {
 public:
  // Kept so enumeration can reject a GUID other than the one the list was made for.
  GUID guid{};
  std::vector<std::string> paths;
};

}  // namespace

std::string GuidToString(const GUID& g) {
  char text[40];
  // Data4 is written byte by byte, so its first two bytes form the fourth group and the remaining
  // six the last.
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

void SetDeviceProvider(DeviceProvider* provider) { g_provider.store(provider); }

DeviceProvider* GetDeviceProvider() { return g_provider.load(); }

HDEVINFO SetupDiGetClassDevs(const GUID* class_guid, const char* /*enumerator*/, void* /*parent_window*/, DWORD flags) {
  if (class_guid == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto list = std::make_shared<DeviceInfoList>();
  list->guid = *class_guid;
  // The paths are copied once; interfaces enabled or removed later do not change this list.
  // Without a provider the list is empty.
  if (DeviceProvider* provider = g_provider.load()) list->paths = provider->EnabledInterfaces(*class_guid);
  return RegisterHandle(list);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO info, void* /*device_info_data*/, const GUID* class_guid, DWORD member_index,
                                 SP_DEVICE_INTERFACE_DATA* interface_data) {
  auto list = LookupHandleAs<DeviceInfoList>(info);
  if (!list) return 0;
  if (class_guid == nullptr || interface_data == nullptr ||
      interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A mismatched GUID or an index past the end both answer ERROR_NO_MORE_ITEMS, which ends a
  // caller's loop over member indices.
  if (!(*class_guid == list->guid) || member_index >= list->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return 0;
  }
  interface_data->InterfaceClassGuid = list->guid;
  interface_data->Flags = 1;  // active
  // The index stored here is what SetupDiGetDeviceInterfaceDetail uses to find the path.
  interface_data->Reserved = member_index;
  return 1;
}

BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO info, SP_DEVICE_INTERFACE_DATA* interface_data,
                                     SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detail_size, DWORD* required_size,
                                     void* /*device_info_data*/) {
  auto list = LookupHandleAs<DeviceInfoList>(info);
  if (!list) return 0;
  if (interface_data == nullptr || interface_data->Reserved >= list->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& path = list->paths[interface_data->Reserved];
  // The header offset plus the path and its terminator: a 7-character path with the path at offset
  // 4 needs 12 bytes.
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (required_size != nullptr) *required_size = needed;
  if (detail == nullptr || detail_size < needed) {
    // A pure size query (null detail, size 0) gets ERROR_INSUFFICIENT_BUFFER; a null detail with a
    // nonzero size is a bad buffer.
    SetLastError(detail == nullptr && detail_size != 0 ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return 0;
  }
  memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return 1;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO info) {
  // Only a device info list handle is closed here; any other handle is refused without being
  // closed.
  if (!LookupHandleAs<DeviceInfoList>(info)) return 0;
  return CloseHandle(info);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* input, DWORD input_size, void* output, DWORD output_size,
                     DWORD* bytes_returned, OVERLAPPED* overlapped) {
  auto file = LookupHandleAs<DeviceFile>(device);
  if (!file) return 0;
  if ((input == nullptr && input_size != 0) || (output == nullptr && output_size != 0) ||
      (file->overlapped && overlapped == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (file->overlapped) {
    // The record is prepared before the request starts, because `done` may run on another thread
    // before Control returns.
    BeginOverlapped(overlapped);
    DeviceFile::Result r = file->Control(code, input, input_size, output, output_size, overlapped,
                                         [file, overlapped](DWORD e, DWORD b) { file->Complete(overlapped, b, e); });
    if (r.pending) {
      SetLastError(ERROR_IO_PENDING);
      return 0;
    }
    if (bytes_returned != nullptr) *bytes_returned = r.bytes;
    if (r.error == ERROR_SUCCESS) {
      file->Complete(overlapped, r.bytes, ERROR_SUCCESS);  // success at once still queues its packet
      return 1;
    }
    {
      base::AutoLock lock(WaitLock());
      // An immediate failure sets the record's status and wakes waiters on it but queues no port
      // packet.
      overlapped->InternalHigh = r.bytes;
      overlapped->Internal = r.error;
      NotifyWaiters();
    }
    SetLastError(r.error);
    return 0;
  }

  // A synchronous handle waits for the request.
  struct Wait {
    bool finished = false;
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
  };
  // Shared with the callback, so the state stays valid even if `done` runs on another thread after
  // Control has returned.
  auto wait = std::make_shared<Wait>();
  OVERLAPPED tag;
  // Without a caller record, the local `tag` marks this request; it is only compared, never
  // filled.
  DeviceFile::Result r = file->Control(code, input, input_size, output, output_size,
                                       overlapped != nullptr ? overlapped : &tag, [wait](DWORD e, DWORD b) {
                                         base::AutoLock lock(WaitLock());
                                         wait->error = e;
                                         wait->bytes = b;
                                         wait->finished = true;
                                         NotifyWaiters();
                                       });
  if (r.pending) {
    base::AutoLock lock(WaitLock());
    while (!wait->finished) WaitCondition().Wait();
    r.error = wait->error;
    r.bytes = wait->bytes;
  }
  if (bytes_returned != nullptr) *bytes_returned = r.bytes;
  if (r.error != ERROR_SUCCESS) {
    SetLastError(r.error);
    return 0;
  }
  return 1;
}

BOOL CancelIoEx(HANDLE device, OVERLAPPED* overlapped) {
  auto file = LookupHandleAs<DeviceFile>(device);
  if (!file) return 0;
  if (!file->Cancel(overlapped)) {
    SetLastError(ERROR_NOT_FOUND);
    return 0;
  }
  return 1;
}

namespace internal {

// True only when the path starts with the four characters \\?\.
bool IsDevicePath(std::string_view path) { return path.rfind("\\\\?\\", 0) == 0; }

HANDLE OpenDevicePath(std::string_view path, DWORD flags_and_attributes) {
  DeviceProvider* provider = g_provider.load();
  // With no provider installed, every device path fails with this error.
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::shared_ptr<DeviceFile> file = provider != nullptr ? provider->Open(path, &error) : nullptr;
  if (!file) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Recorded per handle: it decides whether DeviceIoControl answers ERROR_IO_PENDING or blocks.
  file->overlapped = (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0;
  return RegisterHandle(file);
}

}  // namespace internal
}  // namespace os
