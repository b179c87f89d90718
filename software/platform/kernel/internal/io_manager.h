// The user-mode side of the I/O manager: device interfaces, and the device files os reaches
// through its DeviceProvider (os/device_io.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/lock.h"
#include "platform/kernel/wdm.h"
#include "platform/os/device_io.h"

namespace kernel::internal {

class IoManager : public os::DeviceProvider {
 public:
  IoManager();
  ~IoManager() override;

  // The link name ("\??\<instance>#{GUID}") of an interface of a PDO, registered once.
  std::u16string Register(PDEVICE_OBJECT physical_device, const std::string& instance, const GUID& guid);
  NTSTATUS SetState(std::u16string_view link, bool enable);
  // Forgets the interfaces of a PDO (its device node went away).
  void Drop(PDEVICE_OBJECT physical_device);

  std::vector<std::string> EnabledInterfaces(const GUID& guid) override;
  std::shared_ptr<os::DeviceFile> Open(std::string_view path, os::DWORD* error) override;

 private:
  struct Interface {
    GUID guid;
    PDEVICE_OBJECT pdo;
    std::u16string link;
    std::string path;  // user mode's "\\?\..."
    bool enabled;
  };

  os::DeviceProvider* const previous_provider_;
  base::Lock mu_;
  std::vector<Interface> interfaces_ GUARDED_BY(mu_);
};

}  // namespace kernel::internal
