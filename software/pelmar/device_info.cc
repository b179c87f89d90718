/*
 * Reads the board information record from the acquisition board's EEPROM, derives the production
 * date from its serial number, and fills the hardware devices' information record from it, the
 * hosting program's version text, the DSP firmware version and the FPGA version register. The test
 * hooks and the application version are globals, each behind its own lock. Readers copy them under
 * that lock and then call them outside it, so a hook runs without any lock held.
 */
#include "pelmar/device_info.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "pelmar/board_ports.h"
#include "pelmar/i2c_device.h"
#include "platform/base/lock.h"
#include "platform/os/endian.h"
#include "platform/os/text.h"
#include "torvane/device/dsp_device/dsp_firmware_exports.h"

namespace {

base::Lock g_hooks_mu;
DeviceInfoHooks g_hooks GUARDED_BY(g_hooks_mu);

base::Lock g_version_mu;
std::string g_app_version GUARDED_BY(g_version_mu);  // as the hosting program gave it; empty until then

std::string AppVersion() {
  base::AutoLock lock(g_version_mu);
  return g_app_version;
}

DeviceInfoHooks Hooks() {
  base::AutoLock lock(g_hooks_mu);
  return g_hooks;
}

bool GetDspVersion(const DeviceInfoHooks& hooks, uint32_t* version, uint32_t device_type) {
  return hooks.dsp_get_version ? hooks.dsp_get_version(version, device_type) : DspGetVersion(version, device_type);
}

}  // namespace

bool ReadBoardInfo(BoardInfo* info) {
  // Only the first three 32-bit words are kept, little-endian at offsets 0, 4 and 8. A zero return
  // from the EEPROM reader counts as no answer.
  uint8_t record[kBoardInfoSize] = {};
  if (GetI2CDevice()->ReadBytes(record, kBoardInfoAddress, kBoardInfoSize) == 0) return false;
  info->word0 = os::LoadLE32(record);
  info->serial = os::LoadLE32(record + 4);
  info->storage_mib = os::LoadLE32(record + 8);
  return true;
}

// serial / 10000 % 100 picks YY and adding 2000 makes the year; serial / 1000000 leaves MMDD. The
// result is (2000 + YY) * 10000 + MMDD.
uint32_t ProductionDate(uint32_t serial) { return (serial / 10000 % 100 + 2000) * 10000 + serial / 1000000 % 10000; }

void FormatAppVersion(const std::string& version, char16_t (&text)[20]) {
  std::string cleaned;
  for (char c : version) {
    if (c == ' ' || c == '\t') continue;
    cleaned.push_back(c == ',' ? '.' : c);
  }
  // Invalid UTF-8 yields an empty text rather than a partial one.
  const std::u16string wide = os::Utf8ToUtf16(cleaned).value_or(std::u16string());
  std::memset(text, 0, sizeof(text));
  // At most 19 code units are copied, so the last element keeps the zero written by memset.
  const size_t n = std::min<size_t>(wide.size(), 19);
  std::memcpy(text, wide.data(), n * sizeof(char16_t));
}

extern "C" void SetPelmarAppVersion(const char* version) {
  base::AutoLock lock(g_version_mu);
  g_app_version = version != nullptr ? version : "";
}

void GetAppVersionText(char16_t (&text)[20]) {
  const DeviceInfoHooks hooks = Hooks();
  // A hook, when set, replaces the version given through SetPelmarAppVersion.
  FormatAppVersion(hooks.app_version ? hooks.app_version() : AppVersion(), text);
}

void FillHardwareDeviceInfo(_DEVICE_INFO& info) {
  const DeviceInfoHooks hooks = Hooks();
  // The record is cleared first, so a board that does not answer leaves its fields at zero, device
  // type included; the DSP query then gets device type 0.
  std::memset(&info, 0, sizeof(info));
  BoardInfo board;
  if (ReadBoardInfo(&board)) {
    info.device_type = board.device_type();
    info.serial_no = board.serial;
    info.production_date = ProductionDate(board.serial);
    info.board_value1 = board.byte2();
    info.board_value2 = board.byte3();
    info.storage_mib = board.storage_mib;
  }
  GetAppVersionText(info.app_version);
  uint32_t version = 0;
  // The DSP and FPGA version fields stay zero when their query fails.
  if (GetDspVersion(hooks, &version, info.device_type)) info.dsp_version = version;
  uint32_t fpga_version = 0;
  if (GetFpgaPort()->ReadReg32(kRegFpgaVersion, &fpga_version) == kTvSuccess) info.fpga_version = fpga_version;
}

void SetDeviceInfoHooksForTesting(const DeviceInfoHooks* hooks) {
  base::AutoLock lock(g_hooks_mu);
  g_hooks = hooks != nullptr ? *hooks : DeviceInfoHooks();
}
