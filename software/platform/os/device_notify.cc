/*
 * Delivers device-interface notices to services. Registrations live in one process-wide set; the
 * first registration starts a background thread and the last unregistration stops it. That thread
 * polls a stop eventfd, a libudev monitor for input devices and /proc/self/mountinfo. Mouse add
 * and remove events become mouse-class notices. Each change in the set of mounted USB partitions
 * is compared by id and turned into AttachUsbVolume and DetachUsbVolume calls. Attaching assigns a
 * drive letter and a MountedDevices value before raising the arrival; detaching raises the removal
 * first and then releases both. RaiseDeviceNotice builds one record and posts it to every
 * recipient registered for that class.
 */
#include "platform/os/device_notify.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/drives.h"
#include "platform/os/registry.h"
#include "platform/os/service.h"
#include "platform/os/text.h"

namespace os {

// Has external linkage so tests and callers name the same key that the attach path writes and the
// detach path deletes from.
const char kMountedDevicesKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\MountedDevices";

namespace {

// The class of the disk device whose volumes the mounted-devices values name.
constexpr char kDiskClass[] = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// One of these is created per registration. Its handle maps back to it through LookupHandleAs, so
// RaiseDeviceNotice can read the recipient and the class taken from the filter.
class NotifyObject : public KernelObject {
 public:
  NotifyObject(HANDLE recipient, const GUID& interface_class)
      : recipient(recipient), interface_class(interface_class) {}
  const HANDLE recipient;
  const GUID interface_class;
};

// Both tables sit behind one lock. The attached map, keyed by InstanceId, makes attaching
// idempotent and lets detach find the letter to release.
struct NotifyState {
  base::Lock mu;
  std::set<HDEVNOTIFY> registrations GUARDED_BY(mu);
  std::map<std::string, char> attached GUARDED_BY(mu);  // "<serial>&<partition>" -> letter
};

NotifyState& State() {
  static NotifyState* state = new NotifyState;  // outlives static destructors of callers
  return *state;
}

// Parts of a name that would cut its reduction short.
std::string Clean(const std::string& text) {
  std::string out;
  // Every byte outside printable ASCII, and each of '#', '{', '}' and '\', becomes '_'. For
  // example, serial "AB#1 2" becomes "AB_1_2", so it cannot add separators to the interface name.
  for (unsigned char c : text) out += (c < 0x21 || c > 0x7E || c == '#' || c == '{' || c == '}' || c == '\\') ? '_' : c;
  return out;
}

std::string InstanceId(const UsbVolume& volume) {
  // This key is shared by the attached map, the UsbMounts result and the name suffix. Serial "X1"
  // on partition 2 gives "X1&2"; the whole disk gives "X1&0".
  return Clean(volume.serial) + "&" + std::to_string(volume.partition);
}

// This device-instance part is common to the interface name and the MountedDevices value. Empty
// vendor, model or revision leave just the prefixes, as in "Ven_&Prod_&Rev_".
std::string DiskPart(const UsbVolume& volume) {
  return "_??_USBSTOR#Disk&Ven_" + Clean(volume.vendor) + "&Prod_" + Clean(volume.model) + "&Rev_" +
         Clean(volume.revision) + "#" + InstanceId(volume);
}

// The value name under kMountedDevicesKey; letter 'E' gives "\DosDevices\E:".
std::string DosDevicesName(char letter) { return std::string("\\DosDevices\\") + letter + ":"; }

// The host monitor: one thread over libudev's monitor and /proc/self/mountinfo.
class HostMonitor {
 public:
  // A single monitor shared by every registration; the pointer is never deleted.
  static HostMonitor& Get() {
    static HostMonitor* monitor = new HostMonitor;
    return *monitor;
  }

  void Start() {
    base::AutoLock lock(mu_);
    // A joinable thread means the monitor is already started, so a second Start does nothing.
    if (thread_.joinable()) return;
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return;
    // running_ turns true only inside Run, once udev and mountinfo are both open. It therefore
    // stays false if the thread starts but cannot monitor.
    running_ = false;
    // The descriptor is captured by value, so Run keeps polling the same eventfd after Stop resets
    // stop_fd_ to -1.
    thread_ = std::thread([this, fd = stop_fd_] { Run(fd); });
  }

  void Stop() {
    std::thread thread;
    int fd;
    {
      base::AutoLock lock(mu_);
      if (!thread_.joinable()) return;
      // The thread and descriptor are taken out under the lock but joined outside it. Run itself
      // locks mu_ to clear running_, so a join made while holding mu_ would never return.
      thread = std::move(thread_);
      fd = stop_fd_;
      stop_fd_ = -1;
    }
    const uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which wakes the poll in Run. Only interrupted writes
    // are retried.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The descriptor is closed only after the join, so Run never polls a closed or reused
    // descriptor.
    thread.join();
    ::close(fd);
  }

  bool running() {
    base::AutoLock lock(mu_);
    return running_;
  }

 private:
  // Run opens its own udev context and monitor, filtered to the input subsystem. If the monitor or
  // mountinfo cannot be opened, it logs once and exits with running_ still false.
  void Run(int stop_fd) {
    udev* context = udev_new();
    udev_monitor* monitor = context != nullptr ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    if (monitor != nullptr) {
      udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr);
      if (udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        monitor = nullptr;
      }
    }
    const int mounts_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (monitor == nullptr || mounts_fd < 0) {
      LOG(WARNING) << "Device notices: no host monitor (udev or mountinfo unavailable)";
    } else {
      {
        base::AutoLock lock(mu_);
        running_ = true;
      }
      // Volumes mounted before the monitor started raise nothing, as with devices present at start.
      std::map<std::string, UsbVolume> mounted = UsbMounts(context, mounts_fd);
      for (;;) {
        // mountinfo signals a change in the mount table with POLLPRI or POLLERR rather than
        // POLLIN, so those events are polled for it. The timeout of -1 waits until one of the
        // three descriptors fires.
        pollfd fds[3] = {{stop_fd, POLLIN, 0}, {udev_monitor_get_fd(monitor), POLLIN, 0}, {mounts_fd, POLLPRI, 0}};
        // Interrupted waits retry; any other poll failure leaves the loop, and the cleanup below
        // runs.
        if (::poll(fds, 3, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        // A stop request wins over any udev or mount events pending in the same wake-up.
        if (fds[0].revents & POLLIN) break;
        if (fds[1].revents & POLLIN) {
          if (udev_device* device = udev_monitor_receive_device(monitor)) {
            HandleInput(device);
            udev_device_unref(device);
          }
        }
        // Each change rereads the whole table and compares it by InstanceId: vanished ids are
        // detached and new ids attached. For example, mounted {X1&1} and now {X1&1, X1&2} attaches
        // only X1&2. Volumes still mounted when the loop ends are not detached here.
        if (fds[2].revents & (POLLPRI | POLLERR)) {
          std::map<std::string, UsbVolume> now = UsbMounts(context, mounts_fd);
          for (auto& [id, volume] : mounted)
            if (!now.count(id)) DetachUsbVolume(volume);
          for (auto& [id, volume] : now)
            if (!mounted.count(id)) AttachUsbVolume(volume);
          mounted = std::move(now);
        }
      }
    }
    {
      base::AutoLock lock(mu_);
      running_ = false;
    }
    if (mounts_fd >= 0) ::close(mounts_fd);
    if (monitor != nullptr) udev_monitor_unref(monitor);
    if (context != nullptr) udev_unref(context);
  }

  static void HandleInput(udev_device* device) {
    const char* action = udev_device_get_action(device);
    const char* sysname = udev_device_get_sysname(device);
    const char* mouse = udev_device_get_property_value(device, "ID_INPUT_MOUSE");
    // Only devices whose sysname starts with "input" and that carry ID_INPUT_MOUSE=1 get through.
    // Among those, only the "add" and "remove" actions raise a notice.
    if (action == nullptr || sysname == nullptr || std::strncmp(sysname, "input", 5) != 0 || mouse == nullptr ||
        std::strcmp(mouse, "1") != 0)
      return;
    DWORD type;
    if (std::strcmp(action, "add") == 0) {
      type = DBT_DEVICEARRIVAL;
    } else if (std::strcmp(action, "remove") == 0) {
      type = DBT_DEVICEREMOVECOMPLETE;
    } else {
      return;
    }
    // For example, sysname "input7" gives "\\?\HID#input7#" followed by the mouse class string.
    const std::string name = "\\\\?\\HID#" + Clean(sysname) + "#" + GuidToString(GUID_DEVINTERFACE_MOUSE);
    RaiseDeviceNotice(type, GUID_DEVINTERFACE_MOUSE, name);
  }

  // Mount points hold octal escapes for blanks and the like.
  static std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // A backslash followed by three octal digits becomes one byte, so "\040" becomes a space.
      // Any other backslash is copied unchanged.
      if (text[i] == '\\' && i + 3 < text.size()) {
        const std::string digits = text.substr(i + 1, 3);
        if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
          out += static_cast<char>(std::stoi(digits, nullptr, 8));
          i += 3;
          continue;
        }
      }
      out += text[i];
    }
    return out;
  }

  // The mounted USB disks and partitions, by "<serial>&<partition>" (the first mount of each).
  static std::map<std::string, UsbVolume> UsbMounts(udev* context, int mounts_fd) {
    std::map<std::string, UsbVolume> result;
    std::string text;
    char buffer[4096];
    ::lseek(mounts_fd, 0, SEEK_SET);
    // The descriptor is reused on every call, so it is rewound first. The file is then read in
    // 4096-byte chunks until EOF or an error.
    for (;;) {
      const ssize_t n = ::read(mounts_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::string> parts;
      std::string part;
      while (fields >> part) parts.push_back(part);
      size_t dash = 0;
      while (dash < parts.size() && parts[dash] != "-") ++dash;
      // In a line such as "36 35 8:1 / /media/usb rw - vfat /dev/sdb1 rw", parts[4] is the mount
      // point and the field two after "-" is the mount source. Lines lacking those fields are
      // skipped.
      if (parts.size() < 5 || dash + 2 >= parts.size()) continue;
      const std::string source = parts[dash + 2];
      if (source.rfind("/dev/", 0) != 0) continue;
      // The block device is looked up by the last path component, so "/dev/sdb1" looks up sysname
      // "sdb1".
      const std::string sysname = source.substr(source.rfind('/') + 1);
      udev_device* device = udev_device_new_from_subsystem_sysname(context, "block", sysname.c_str());
      if (device == nullptr) continue;
      const char* bus = udev_device_get_property_value(device, "ID_BUS");
      // Only devices whose udev ID_BUS is "usb" count; others are released and skipped.
      if (bus != nullptr && std::strcmp(bus, "usb") == 0) {
        UsbVolume volume;
        auto property = [device](const char* key) {
          const char* value = udev_device_get_property_value(device, key);
          return std::string(value != nullptr ? value : "");
        };
        volume.serial = property("ID_SERIAL_SHORT");
        // ID_SERIAL_SHORT is preferred and ID_SERIAL is the fallback; if both are missing, the
        // serial stays empty.
        if (volume.serial.empty()) volume.serial = property("ID_SERIAL");
        const std::string number = property("ID_PART_ENTRY_NUMBER");
        // No partition entry number means the whole disk, partition 0. atoi also yields 0 for
        // non-numeric text.
        volume.partition = number.empty() ? 0 : std::atoi(number.c_str());
        volume.vendor = property("ID_VENDOR");
        volume.model = property("ID_MODEL");
        volume.revision = property("ID_REVISION");
        volume.mount_point = Unescape(parts[4]);
        // emplace keeps the first mount of an id, so a partition mounted in two places is reported
        // once, with its first mount point.
        result.emplace(InstanceId(volume), volume);
      }
      udev_device_unref(device);
    }
    return result;
  }

  base::Lock mu_;
  std::thread thread_ GUARDED_BY(mu_);
  // Holds -1 whenever no thread is running; Start and Stop change it only under mu_.
  int stop_fd_ GUARDED_BY(mu_) = -1;
  bool running_ GUARDED_BY(mu_) = false;
};

}  // namespace

HDEVNOTIFY RegisterDeviceNotification(HANDLE recipient, const void* filter, DWORD flags) {
  if (filter == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SERVICE_STATUS status;
  // The recipient must be a status handle the service layer has recorded; any other handle fails
  // with ERROR_INVALID_HANDLE.
  if (!GetRecordedServiceStatus(recipient, &status)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DEV_BROADCAST_DEVICEINTERFACE record;
  // Only the fixed-size head is copied and checked: dbcc_size must cover it and the type must be
  // the interface type. Only the class GUID is kept from it.
  std::memcpy(&record, filter, sizeof record);
  if (record.dbcc_size < sizeof record || record.dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HDEVNOTIFY handle = RegisterHandle(std::make_shared<NotifyObject>(recipient, record.dbcc_classguid));
  bool first;
  {
    base::AutoLock lock(State().mu);
    first = State().registrations.empty();
    State().registrations.insert(handle);
  }
  // The monitor is started outside State().mu and only for the first registration; later
  // registrations share the running thread.
  if (first) HostMonitor::Get().Start();
  return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  bool last;
  {
    base::AutoLock lock(State().mu);
    // Unknown or already removed handles fail without touching the monitor.
    if (State().registrations.erase(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    last = State().registrations.empty();
  }
  CloseHandle(handle);
  // Removing the last registration stops the monitor and joins its thread before returning. A
  // later registration starts a fresh thread.
  if (last) HostMonitor::Get().Stop();
  return 1;
}

std::vector<uint8_t> MakeDeviceInterfaceRecord(const GUID& interface_class, const std::string& name) {
  const std::string name_bytes = Utf8ToUtf16LEBytes(name);
  // The size is the offset of dbcc_name, plus the UTF-16LE name, plus a two-byte terminator. A
  // 3-character ASCII name adds 6 + 2 bytes. A total smaller than the struct is raised to the
  // struct size, and the zero fill supplies the terminator.
  const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name) + name_bytes.size() + 2;
  std::vector<uint8_t> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE)), 0);
  DEV_BROADCAST_DEVICEINTERFACE head{};
  head.dbcc_size = static_cast<DWORD>(bytes.size());
  head.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  head.dbcc_classguid = interface_class;
  // Only the head up to dbcc_name is copied from the struct; the name bytes are written right
  // after it.
  std::memcpy(bytes.data(), &head, offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name));
  std::memcpy(bytes.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name), name_bytes.data(), name_bytes.size());
  return bytes;
}

std::string DeviceInterfaceName(const DEV_BROADCAST_DEVICEINTERFACE* record) {
  if (record == nullptr || record->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE)) return "";
  const size_t room = record->dbcc_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name);
  const auto* bytes = reinterpret_cast<const uint8_t*>(record) + offsetof(DEV_BROADCAST_DEVICEINTERFACE, dbcc_name);
  size_t length = 0;
  while (length + 1 < room && (bytes[length] != 0 || bytes[length + 1] != 0)) length += 2;
  return Utf16LEBytesToUtf8(bytes, length).value_or("");
}

void RaiseDeviceNotice(DWORD event_type, const GUID& interface_class, const std::string& name) {
  const std::vector<uint8_t> record = MakeDeviceInterfaceRecord(interface_class, name);
  std::vector<HANDLE> recipients;
  {
    base::AutoLock lock(State().mu);
    // Recipients are gathered under State().mu and posted to after the lock is released, so
    // PostServiceControl runs without the state lock. Handles whose object is gone or whose class
    // differs are skipped.
    for (HDEVNOTIFY handle : State().registrations) {
      auto registration = LookupHandleAs<NotifyObject>(handle);
      if (registration && registration->interface_class == interface_class)
        recipients.push_back(registration->recipient);
    }
  }
  for (HANDLE recipient : recipients)
    PostServiceControl(recipient, SERVICE_CONTROL_DEVICEEVENT, event_type, record.data(),
                       static_cast<DWORD>(record.size()));
}

std::string UsbVolumeInterfaceName(const UsbVolume& volume) {
  std::string guid = GuidToString(GUID_DEVINTERFACE_VOLUME);
  // The volume class string is lowercased, whereas the mouse names use GuidToString as it stands.
  return "\\\\?\\STORAGE#Volume#" + DiskPart(volume) + "#" + AsciiToLower(guid);
}

std::optional<char> AttachUsbVolume(const UsbVolume& volume) {
  const std::string id = InstanceId(volume);
  char letter = 0;
  {
    base::AutoLock lock(State().mu);
    // An id that is already attached returns its existing letter without writing a value or
    // raising a notice.
    if (State().attached.count(id)) return State().attached[id];
    // The first letter from D to Z missing from the drive table is taken. The search and SetDrive
    // both run under State().mu, so two attaches cannot pick the same letter.
    for (char c = 'D'; c <= 'Z' && letter == 0; ++c)
      if (!GetDrive(c)) letter = c;
    if (letter == 0) {
      LOG(WARNING) << "Device notices: no free drive letter for USB volume " << id;
      return std::nullopt;
    }
    SetDrive(letter, volume.mount_point, DriveKind::kRemovable);
    State().attached[id] = letter;
  }
  RegistryValue value;
  value.type = REG_BINARY;
  // The value is the UTF-16LE text "<DiskPart>#<kDiskClass>" stored as REG_BINARY. It is written,
  // and the arrival raised, after the lock is released.
  const std::string text = Utf8ToUtf16LEBytes(DiskPart(volume) + "#" + kDiskClass);
  value.bytes.assign(text.begin(), text.end());
  RegSetValue(kMountedDevicesKey, DosDevicesName(letter), value);
  RaiseDeviceNotice(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_VOLUME, UsbVolumeInterfaceName(volume));
  return letter;
}

bool DetachUsbVolume(const UsbVolume& volume) {
  const std::string id = InstanceId(volume);
  char letter;
  {
    base::AutoLock lock(State().mu);
    auto it = State().attached.find(id);
    // Volumes never attached, or already detached, return false and change nothing.
    if (it == State().attached.end()) return false;
    letter = it->second;
    State().attached.erase(it);
  }
  // The removal notice goes out while the letter and the value still exist; both are released
  // after it.
  RaiseDeviceNotice(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_VOLUME, UsbVolumeInterfaceName(volume));
  RemoveDrive(letter);
  RegDeleteValue(kMountedDevicesKey, DosDevicesName(letter));
  return true;
}

bool IsHostDeviceMonitorRunning() { return HostMonitor::Get().running(); }

}  // namespace os
