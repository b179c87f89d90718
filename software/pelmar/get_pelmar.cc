#include "pelmar/get_pelmar.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "pelmar/board_ports.h"
#include "pelmar/i2c_device.h"
#include "pelmar/pelmar_device.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/base/logging.h"
#include "platform/os/endian.h"
#include "platform/os/registry.h"
#include "platform/os/text.h"
#include "torvane/device/dsp_device/dsp_firmware.h"

namespace {

constexpr int kFirmwareAttempts = 3;
constexpr uint32_t kFirmwarePauseMs = 1000;
constexpr int kReadyPolls = 50;
constexpr uint32_t kReadyPauseMs = 50;

std::mutex g_hooks_mu;
PelmarFactoryHooks g_hooks;
bool g_have_hooks = false;

PelmarFactoryHooks Hooks() {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  return g_have_hooks ? g_hooks : PelmarFactoryHooks();
}

void Pause(const PelmarFactoryHooks& hooks, uint32_t ms) {
  if (hooks.sleep) {
    hooks.sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

bool LoadFirmware(const PelmarFactoryHooks& hooks) {
  return hooks.dsp_load_firmware ? hooks.dsp_load_firmware() : DspLoadFirmware();
}

bool GetDspVersion(const PelmarFactoryHooks& hooks, uint32_t* version, uint32_t device_type) {
  return hooks.dsp_get_version ? hooks.dsp_get_version(version, device_type) : DspGetVersion(version, device_type);
}

// The "Simulate" value of the library's profile; absent means 0.
uint32_t ReadSimulateSetting() {
  const std::string key =
      std::string("HKEY_CURRENT_USER\\Software\\") + kRegistryKey + "\\" + kRegistryApp + "\\" + kSimulateSection;
  os::DWORD value = 0;
  return os::RegGetDword(key, kSimulateValue, &value) ? value : 0;
}

uint32_t SimulateSetting(const PelmarFactoryHooks& hooks) {
  if (hooks.simulate_setting) return hooks.simulate_setting();
  return ReadSimulateSetting();
}

IPelmar* MakeSimulator(const PelmarFactoryHooks& hooks, int reason) {
  CPelmarSimulate::Options options;
  if (hooks.block_size != 0) options.block_size = hooks.block_size;
  if (hooks.block_count != 0) options.block_count = hooks.block_count;
  if (hooks.ring_frames != 0) options.ring_frames = hooks.ring_frames;
  auto* simulator = new (std::nothrow) CPelmarSimulate(options);
  if (simulator == nullptr) return nullptr;
  simulator->SetOpenError(reason);
  return simulator;
}

IPelmar* MakeDevice(const PelmarFactoryHooks& hooks, const BoardInfo& board) {
  CPelmarDevice::Options options;
  if (hooks.block_size != 0) options.block_size = hooks.block_size;
  if (hooks.block_count != 0) options.block_count = hooks.block_count;
  if ((board.word0 & 0x0F) == 0) return new (std::nothrow) CPelmarDevice(board, options);
  return new (std::nothrow) PelmarDevice_Halcor(board, options);
}

}  // namespace

extern "C" IPelmar* GetPelmar() {
  const PelmarFactoryHooks hooks = Hooks();
  if (SimulateSetting(hooks) != 0) return MakeSimulator(hooks, kOpenErrorNone);

  BoardInfo board;
  if (!ReadBoardInfo(&board)) {
    // No acquisition board answers: the board is as good as not ready.
    LOG(WARNING) << "board information not readable; recording on the simulator";
    return MakeSimulator(hooks, kOpenErrorBoardNotReady);
  }

  bool loaded = false;
  for (int attempt = 0; attempt < kFirmwareAttempts && !loaded; ++attempt) {
    loaded = LoadFirmware(hooks);
    Pause(hooks, kFirmwarePauseMs);
  }
  if (!loaded) {
    LOG(WARNING) << "DSP firmware not loaded; recording on the simulator";
    return MakeSimulator(hooks, kOpenErrorDspFirmware);
  }

  bool ready = false;
  for (int poll = 0; poll < kReadyPolls && !ready; ++poll) {
    uint8_t value = 0;
    ready = GetFpgaPort()->ReadReg8(kRegDeviceReady, &value) == kTvSuccess && (value & 1) != 0;
    if (!ready) Pause(hooks, kReadyPauseMs);
  }
  if (!ready) {
    LOG(WARNING) << "acquisition board not ready; recording on the simulator";
    return MakeSimulator(hooks, kOpenErrorBoardNotReady);
  }
  return MakeDevice(hooks, board);
}

bool ReadBoardInfo(BoardInfo* info) {
  uint8_t record[kBoardInfoSize] = {};
  if (GetI2CDevice()->ReadBytes(record, kBoardInfoAddress, kBoardInfoSize) == 0) return false;
  info->word0 = os::LoadLE32(record);
  info->serial = os::LoadLE32(record + 4);
  info->storage_mib = os::LoadLE32(record + 8);
  return true;
}

uint32_t ProductionDate(uint32_t serial) { return (serial / 10000 % 100 + 2000) * 10000 + serial / 1000000 % 10000; }

void FormatAppVersion(const std::string& version, char16_t (&text)[20]) {
  std::string cleaned;
  for (char c : version) {
    if (c == ' ' || c == '\t') continue;
    cleaned.push_back(c == ',' ? '.' : c);
  }
  const std::u16string wide = os::Utf8ToUtf16(cleaned).value_or(std::u16string());
  std::memset(text, 0, sizeof(text));
  const size_t n = std::min<size_t>(wide.size(), 19);
  std::memcpy(text, wide.data(), n * sizeof(char16_t));
}

void GetAppVersionText(char16_t (&text)[20]) {
  const PelmarFactoryHooks hooks = Hooks();
  FormatAppVersion(hooks.app_version ? hooks.app_version() : std::string(), text);
}

void FillHardwareDeviceInfo(_DEVICE_INFO& info) {
  const PelmarFactoryHooks hooks = Hooks();
  std::memset(&info, 0, sizeof(info));
  BoardInfo board;
  if (ReadBoardInfo(&board)) {
    info.device_type = (board.word0 >> 8) & 0xFF;
    info.serial_no = board.serial;
    info.production_date = ProductionDate(board.serial);
    info.board_value1 = (board.word0 >> 16) & 0xFF;
    info.board_value2 = (board.word0 >> 24) & 0xFF;
    info.storage_mib = board.storage_mib;
  }
  GetAppVersionText(info.app_version);
  uint32_t version = 0;
  if (GetDspVersion(hooks, &version, info.device_type)) info.dsp_version = version;
  uint32_t fpga_version = 0;
  if (GetFpgaPort()->ReadReg32(kRegFpgaVersion, &fpga_version) == kTvSuccess) info.fpga_version = fpga_version;
}

void SetPelmarFactoryHooksForTesting(const PelmarFactoryHooks* hooks) {
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_have_hooks = hooks != nullptr;
  g_hooks = hooks != nullptr ? *hooks : PelmarFactoryHooks();
}
