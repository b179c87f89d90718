#include "torvane/device/dsp_device/dsp_firmware_exports.h"

#include <memory>
#include <string>

#include "platform/base/logging.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/program_folder.h"
#include "torvane/device/driver_tables.h"
#include "torvane/device/dsp_device/dsp_device.h"
#include "torvane/device/dsp_device/dsp_firmware.h"

namespace torvane {

namespace {

constexpr char kCopyright[] = "Copyright";

// A private device for one export call, closed again when it goes; null when there is no
// access library (the port would end the process) or no board.
std::unique_ptr<DSPDevice> OpenPrivateDevice() {
  std::unique_ptr<DSPDevice> device;
  if (DspQueryInterfaceForTesting() != nullptr || !os::LibraryPathForName(kDspLibrary).empty()) {
    device = std::make_unique<DSPDevice>();
  }
  if (device && device->Open() != device::OK) device.reset();
  return device;
}

// The version record of running firmware; false when none runs or it cannot be read.
bool ReadRunningVersion(DSPDevice* device, uint32_t* version) {
  DSP_VERSION record;
  if (device->GetVersion(&record, 0) != device::OK) return false;
  const std::string text(record.text, sizeof(record.text));
  if (text.find(kCopyright) == std::string::npos) return false;
  *version = record.version;
  return true;
}

}  // namespace

}  // namespace torvane

extern "C" bool DspGetVersion(uint32_t* version, uint32_t /*device_type*/) {
  uint32_t found = 0;
  bool running = false;
  if (std::unique_ptr<torvane::DSPDevice> device = torvane::OpenPrivateDevice())
    running = torvane::ReadRunningVersion(device.get(), &found);
  if (version != nullptr) *version = running ? found : 0;
  return running;
}

extern "C" bool DspLoadFirmware() {
  std::unique_ptr<torvane::DSPDevice> device = torvane::OpenPrivateDevice();
  if (!device) return false;
  uint32_t version = 0;
  if (torvane::ReadRunningVersion(device.get(), &version)) return true;
  torvane::DSPFirmware firmware;
  if (!torvane::LoadDspFirmwareFile(os::ProgramFolderPath(torvane::kDspFirmwareFile), &firmware)) return false;
  if (device->MirrorLoadFirmware(firmware) != torvane::device::OK) {
    LOG(WARNING) << "DSP firmware sections not written";
    return false;
  }
  if (device->SetStartAddrAndMSI(firmware.entry_address) != torvane::device::OK) {
    LOG(WARNING) << "DSP firmware not started";
    return false;
  }
  return true;
}
