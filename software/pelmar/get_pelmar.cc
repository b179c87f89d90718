/*
 * Builds the library's device object: the hardware device when the board information is readable,
 * the DSP firmware loads and the board reports ready, and otherwise the simulator with the failed
 * step as its open error. Each call copies the test hooks once, under their lock, and runs the
 * whole sequence on that copy. At each step the hook is used when it is set, and the real call
 * when it is empty. Board variant 0 gives CPelmarDevice; any other variant gives
 * PelmarDevice_Halcor.
 */
#include "pelmar/get_pelmar.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "pelmar/board_ports.h"
#include "pelmar/device_info.h"
#include "pelmar/pelmar_device.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/registry.h"
#include "torvane/device/dsp_device/dsp_firmware_exports.h"

namespace {

// Worst case of the firmware step is three attempts, each followed by a 1000 ms pause, so 3000 ms.
// The pause also follows the attempt that succeeds.
constexpr int kFirmwareAttempts = 3;
constexpr uint32_t kFirmwarePauseMs = 1000;
// Readiness is polled up to 50 times with a 50 ms pause after each failed poll, so a board that
// never reports ready costs about 2500 ms.
constexpr int kReadyPolls = 50;
constexpr uint32_t kReadyPauseMs = 50;

base::Lock g_factory_hooks_mu;
PelmarFactoryHooks g_factory_hooks GUARDED_BY(g_factory_hooks_mu);
bool g_have_factory_hooks GUARDED_BY(g_factory_hooks_mu) = false;

// Returns a copy, so hooks installed or removed later do not affect a call already running. With
// no hooks installed, every member is empty or zero and the real behaviour applies.
PelmarFactoryHooks FactoryHooks() {
  base::AutoLock lock(g_factory_hooks_mu);
  return g_have_factory_hooks ? g_factory_hooks : PelmarFactoryHooks();
}

// The sleep hook, when set, replaces every pause of the factory, both the firmware pauses and the
// readiness pauses.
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

// Zero sizes in the hooks keep the simulator's own defaults. Returns null when the simulator
// cannot be allocated or reports not ok, and that null is passed on by GetPelmar.
IPelmar* MakeSimulator(const PelmarFactoryHooks& hooks, int reason) {
  CPelmarSimulate::Options options;
  if (hooks.block_size != 0) options.block_size = hooks.block_size;
  if (hooks.block_count != 0) options.block_count = hooks.block_count;
  if (hooks.ring_frames != 0) options.ring_frames = hooks.ring_frames;
  std::unique_ptr<CPelmarSimulate> simulator(new (std::nothrow) CPelmarSimulate(options));
  if (!simulator || !simulator->ok()) return nullptr;
  simulator->SetOpenError(reason);
  return simulator.release();
}

IPelmar* MakeDevice(const PelmarFactoryHooks& hooks, const BoardInfo& board) {
  CPelmarDevice::Options options;
  if (hooks.block_size != 0) options.block_size = hooks.block_size;
  if (hooks.block_count != 0) options.block_count = hooks.block_count;
  // Both branches use nothrow allocation, so an allocation failure yields null rather than an
  // exception.
  if (board.variant() == 0) return new (std::nothrow) CPelmarDevice(board, options);
  return new (std::nothrow) PelmarDevice_Halcor(board, options);
}

IPelmar* MakePelmar() {
  const PelmarFactoryHooks hooks = FactoryHooks();
  // A nonzero setting is a chosen simulation rather than a failure, so the simulator carries
  // kOpenErrorNone.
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
    // Ready means the register read succeeds and kDeviceReadyBit is set. A failed read counts as
    // not ready and is polled again.
    ready = GetFpgaPort()->ReadReg8(kRegDeviceReady, &value) == kTvSuccess && (value & kDeviceReadyBit) != 0;
    if (!ready) Pause(hooks, kReadyPauseMs);
  }
  if (!ready) {
    LOG(WARNING) << "acquisition board not ready; recording on the simulator";
    return MakeSimulator(hooks, kOpenErrorBoardNotReady);
  }
  return MakeDevice(hooks, board);
}

}  // namespace

// No exception leaves the library: callers of this C entry point expect null on failure.
extern "C" IPelmar* GetPelmar() {
  try {
    return MakePelmar();
  } catch (const std::exception& e) {
    LOG(ERROR) << "no device object: " << e.what();
  } catch (...) {
    LOG(ERROR) << "no device object";
  }
  return nullptr;
}

// Also passes dsp_get_version and app_version on to the device information hooks. Null clears both
// sets of hooks.
void SetPelmarFactoryHooksForTesting(const PelmarFactoryHooks* hooks) {
  {
    base::AutoLock lock(g_factory_hooks_mu);
    g_have_factory_hooks = hooks != nullptr;
    g_factory_hooks = hooks != nullptr ? *hooks : PelmarFactoryHooks();
  }
  if (hooks == nullptr) {
    SetDeviceInfoHooksForTesting(nullptr);
  } else {
    DeviceInfoHooks info_hooks{hooks->dsp_get_version, hooks->app_version};
    SetDeviceInfoHooksForTesting(&info_hooks);
  }
}
