// Device-interface notices: the records a service's control handler receives as control 11
// (SERVICE_CONTROL_DEVICEEVENT) with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE.
//
// A service registers with the 32-byte interface filter of a class on its status handle
// (service.h). Records then come, through the service's control thread, from:
//  - the host monitor (libudev), running while a registration exists: USB partitions once they
//    are mounted (per /proc/self/mountinfo; nothing here mounts anything) and mice (input
//    devices marked ID_INPUT_MOUSE). A mounted USB partition gets the first free drive letter
//    from D: as a removable drive (drives.h) and the value "\DosDevices\X:" under
//    HKEY_LOCAL_MACHINE\SYSTEM\MountedDevices (registry.h), whose UTF-16LE text holds
//    "<serial>&<partition>"; its interface name ends "#<serial>&<partition>#{class}", so
//    reducing the name to its device-instance part finds that value. Unmounting undoes both.
//  - the test source (RaiseDeviceNotice, AttachUsbVolume),
//  - the control socket of a running service (SendServiceDeviceNotice).
// Any thread may call these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/device_broadcast.h"
#include "platform/os/device_io.h"
#include "platform/os/handle.h"

namespace os {

using HDEVNOTIFY = HANDLE;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 1;

// Interface classes of the notices this layer raises.
constexpr GUID GUID_DEVINTERFACE_VOLUME = {
    0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID GUID_DEVINTERFACE_MOUSE = {0x378DE44C, 0x56EF, 0x11D1, {0xBC, 0x8C, 0x00, 0xA0, 0xC9, 0x14, 0x05, 0xDD}};

// `recipient` must be a service status handle with DEVICE_NOTIFY_SERVICE_HANDLE (window
// recipients are not served: ERROR_NOT_SUPPORTED); `filter` an interface filter of type 5.
HDEVNOTIFY RegisterDeviceNotification(HANDLE recipient, const void* filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

// The record of an interface notice.
std::vector<uint8_t> MakeDeviceInterfaceRecord(const GUID& interface_class, const std::string& name);
// The interface name of a record (UTF-8); empty when it has none.
std::string DeviceInterfaceName(const DEV_BROADCAST_DEVICEINTERFACE* record);

// The test source: an interface notice to every registration of its class.
void RaiseDeviceNotice(DWORD event_type, const GUID& interface_class, const std::string& name);

// A USB partition as the host monitor sees it once it is mounted.
struct UsbVolume {
  std::string serial;  // the disk's serial number
  int partition = 0;   // the partition number (0: the whole disk)
  std::string vendor;  // as the disk reports them; may be empty
  std::string model;
  std::string revision;
  std::string mount_point;  // host folder
};
// The interface name of the volume: "\\?\STORAGE#Volume#_??_USBSTOR#Disk&Ven_..#<serial>&<partition>#{class}".
std::string UsbVolumeInterfaceName(const UsbVolume& volume);
// Gives the volume a drive letter and its mounted-devices value and raises its arrival; the
// letter, or nullopt when D: to Z: are all taken.
std::optional<char> AttachUsbVolume(const UsbVolume& volume);
// Raises its removal and takes the letter and the value back; false when it was not attached.
bool DetachUsbVolume(const UsbVolume& volume);

// The registry key of the mounted-devices values.
extern const char kMountedDevicesKey[];

// Whether the host monitor runs (it needs libudev's netlink socket); for tests.
bool IsHostDeviceMonitorRunning();

}  // namespace os
