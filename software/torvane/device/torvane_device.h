// The process-wide model of the recorder's two boards: the DSP board's device, the delegate
// through which every channel device reaches the acquisition board (real or simulated), the
// channel devices with their configuration histories, and the runner that opens the boards and
// owns the collectors.
//
// Created, configured, initialised, started, stopped and destroyed on the device thread;
// reference-counted through DeviceManager, whose last release deletes it on that thread.
// Notifications 4 (created), 5 (destruction started) and 6 (about to be deleted) go out on the
// device thread with the device as source.
#pragma once

#include <array>
#include <memory>

#include "platform/base/export.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/device_delegate.h"
#include "torvane/device/device_error.h"
#include "torvane/device/device_manager.h"
#include "torvane/device/dsp_device/dsp_device.h"
#include "torvane/device/frame_device/frame_device.h"
#include "torvane/device/frame_device/sja1000_device.h"
#include "torvane/device/osc_device/osc_device.h"
#include "torvane/device/register/input_mode_register.h"
#include "torvane/device/register/trx_config_register.h"
#include "torvane/device/torvane_device_runner.h"
#include "torvane/device/wave_device/wave_device.h"

namespace base {
class DictionaryValue;
}  // namespace base

namespace torvane {

constexpr int kSja1000DeviceCount = 8;
constexpr int kWaveDeviceCount = 2;

// The delegate of the acquisition board: the simulated one when `simulate` (telling time by the
// calling thread's loop clock), else the hardware one, whose port loads the acquisition access
// library.
TORVANE_EXPORT std::unique_ptr<DeviceDelegate> CreateDeviceDelegate(bool simulate);

class TORVANE_EXPORT TorvaneDevice : public DeviceManager {
 public:
  // On the device thread `runner`: builds the device, makes it the process-wide one and sends
  // notification 4.
  static void Create(scoped_refptr<base::SingleThreadTaskRunner> runner, bool simulate);
  // The process-wide device, or null; any thread may ask.
  static TorvaneDevice* Get();
  // Clears the process-wide device and starts its destruction.
  static void Destroy();

  TorvaneDevice(const TorvaneDevice&) = delete;
  TorvaneDevice& operator=(const TorvaneDevice&) = delete;

  // Device thread; ownership of `config` passes. Each channel device's member goes into its
  // history; Init then fills and binds the property stores, LoadConfig updates them.
  void Init(base::DictionaryValue* config);
  void LoadConfig(base::DictionaryValue* config);

  // Device thread. Writes every channel device: SJA1000 0-7, wave 0-1, frame, oscilloscope;
  // stops at the first error.
  device::Error SetAll();
  device::Error StartDevice();
  device::Error StopDevice();

  TorvaneDeviceRunner* device_runner() const { return runner_.get(); }
  FrameDevice* frame_device() const { return frame_device_.get(); }
  OscDevice* osc_device() const { return osc_device_.get(); }
  Sja1000Device* sja1000_device(int index) const;
  WaveDevice* wave_device(int index) const;
  DSPDevice* dsp_device() const { return dsp_device_.get(); }
  DeviceDelegate* delegate() const { return delegate_.get(); }
  bool simulate() const { return simulate_; }
  bool started() const { return start_; }
  scoped_refptr<base::SingleThreadTaskRunner> run_thread() const { return device_loop(); }
  ConfigManager* osc_config() { return &osc_config_; }
  ConfigManager* frame_config() { return &frame_config_; }
  ConfigManager* sja1000_config(int index) { return &sja1000_config_[index]; }
  ConfigManager* wave_config(int index) { return &wave_config_[index]; }

 protected:
  ~TorvaneDevice() override;
  void DestroyImpl() override;
  void DeleteDeviceImpl() override;

 private:
  TorvaneDevice(scoped_refptr<base::SingleThreadTaskRunner> runner, bool simulate);

  // Takes each channel device's member of `config` (owned) into its history, then fills and
  // binds its store (`init`) or updates the store's keys.
  void Distribute(base::DictionaryValue* config, bool init);
  device::Error WriteDevice(device::RegisterMemory* memory);

  // Released in the reverse order: the runner first, the DSP device last.
  std::unique_ptr<DSPDevice> dsp_device_;
  std::unique_ptr<DeviceDelegate> delegate_;
  ConfigManager osc_config_;
  std::unique_ptr<OscDevice> osc_device_;
  ConfigManager frame_config_;
  std::unique_ptr<FrameDevice> frame_device_;
  std::array<ConfigManager, kSja1000DeviceCount> sja1000_config_;
  device::TrxConfigRegister trx_config_;
  std::array<std::unique_ptr<Sja1000Device>, kSja1000DeviceCount> sja1000_devices_;
  std::array<ConfigManager, kWaveDeviceCount> wave_config_;
  device::InputModeRegister input_mode_;
  std::array<std::unique_ptr<WaveDevice>, kWaveDeviceCount> wave_devices_;
  const bool simulate_;
  bool start_ = false;
  scoped_refptr<TorvaneDeviceRunner> runner_;
};

}  // namespace torvane
