/*
 * Builds and tears down the process-wide device. `Create` constructs it on the device thread and
 * publishes it in `g_device`. `Destroy` unpublishes it and starts DeviceManager's destruction,
 * which ends with `DeleteDeviceImpl` deleting it on that same thread. The constructor wires every
 * channel device to the shared delegate and to its config store, and hands the runner callbacks
 * into `started` and `SetAll`. `Distribute` splits one configuration dictionary among the channel
 * devices, and StartDevice and StopDevice write and enable them in a fixed order, stopping at the
 * first error.
 */
#include "torvane/device/torvane_device.h"

#include <atomic>
#include <string>

#include "fmt/format.h"
#include "platform/base/location.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/base/values.h"
#include "platform/common/notification_service.h"
#include "platform/os/dynamic_library.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/config_util.h"
#include "torvane/device/device_notification_types.h"
#include "torvane/device/pcie_port/pcie_device_delegate.h"
#include "torvane/device/pcie_port/pcie_types.h"
#include "torvane/device/simulate_device_delegate.h"

namespace torvane {

namespace {

// Set and cleared on thread 3, read by client threads (the adapter, the handles).
std::atomic<TorvaneDevice*> g_device{nullptr};

void Notify(int type, TorvaneDevice* device) {
  common::NotifyAll(type, common::Source<TorvaneDevice>(device), common::NotificationService::NoDetails());
}

void LogStartError(device::Error error) { LOG(INFO) << "StartAll Error " << device::ErrorToString(error); }

// Simulation never opens the DSP board: without its library there the device gets a port that
// finds no board. Hardware mode needs the library and ends the process without it.
std::unique_ptr<DSPDevice> CreateDspDevice(bool simulate) {
  // All three conditions must hold for the absent port; a test hook or a found library means the
  // real port is used even when simulating.
  if (simulate && DspQueryInterfaceForTesting() == nullptr && os::LibraryPathForName(kDspLibrary).empty()) {
    LOG(INFO) << "simulating without " << kDspLibrary;
    return std::make_unique<DSPDevice>(&AbsentDspQueryInterface);
  }
  return std::make_unique<DSPDevice>();
}

}  // namespace

std::unique_ptr<DeviceDelegate> CreateDeviceDelegate(bool simulate) {
  if (simulate) {
    base::MessageLoop* loop = base::MessageLoop::current();
    // With no loop on the calling thread, the simulated delegate gets a null clock.
    return std::make_unique<SimulateDeviceDelegate>(1, loop ? loop->clock() : nullptr);
  }
  return std::make_unique<PCIEDeviceDelegate>();
}

// static
void TorvaneDevice::Create(scoped_refptr<base::SingleThreadTaskRunner> runner, bool simulate) {
  DEBUG_CHECK(g_device.load() == NULL);
  DEBUG_CHECK(runner->BelongsToCurrentThread());
  TorvaneDevice* device = new TorvaneDevice(std::move(runner), simulate);
  // Release pairs with the acquire in Get, so a client thread that sees the pointer also sees the
  // fully built object.
  g_device.store(device, std::memory_order_release);
  Notify(NOTIFICATION_DEVICE_CREATED, device);
}

// static
TorvaneDevice* TorvaneDevice::Get() { return g_device.load(std::memory_order_acquire); }

// static
void TorvaneDevice::Destroy() {
  // Exchange reads and clears in one step, so two racing Destroy calls cannot both start
  // destruction.
  TorvaneDevice* device = g_device.exchange(nullptr, std::memory_order_acq_rel);
  DEBUG_CHECK(device != NULL);
  // A null device, from Destroy without Create or from a second Destroy, returns here.
  if (device == nullptr) return;
  device->StartDestroying();
}

TorvaneDevice::TorvaneDevice(scoped_refptr<base::SingleThreadTaskRunner> runner, bool simulate)
    : DeviceManager(std::move(runner)), simulate_(simulate) {
  delegate_ = CreateDeviceDelegate(simulate_);
  dsp_device_ = CreateDspDevice(simulate_);
  // The oscilloscope device is made before the frame device, because the frame device takes its
  // soft_diff.
  osc_device_ = std::make_unique<OscDevice>(delegate_.get(), &osc_config_);
  osc_device_->set_task_runner(run_thread());
  frame_device_ = std::make_unique<FrameDevice>(delegate_.get(), &frame_config_, osc_device_->soft_diff());
  frame_device_->set_task_runner(run_thread());
  for (int i = 0; i < kSja1000DeviceCount; ++i) {
    sja1000_devices_[i] = std::make_unique<Sja1000Device>(delegate_.get(), &sja1000_config_[i], &trx_config_, i);
    sja1000_devices_[i]->set_task_runner(run_thread());
  }
  for (int i = 0; i < kWaveDeviceCount; ++i) {
    wave_devices_[i] = std::make_unique<WaveDevice>(delegate_.get(), &wave_config_[i], &input_mode_, i);
    wave_devices_[i]->set_task_runner(run_thread());
  }
  // The runner asks whether the device is started, and has it write all settings, through these
  // callbacks, which capture `this`.
  runner_ = new TorvaneDeviceRunner(simulate_, delegate_.get(),
                                    {dsp_device_.get(), frame_device_.get(), osc_device_.get(), run_thread(),
                                     [this] { return started(); }, [this] { return SetAll(); }});
}

TorvaneDevice::~TorvaneDevice() {
  // Releases this device's reference to the runner before the devices and delegate whose pointers
  // it was given.
  runner_ = nullptr;
  for (auto& wave : wave_devices_) wave.reset();
  for (auto& sja : sja1000_devices_) sja.reset();
  frame_device_.reset();
  osc_device_.reset();
  delegate_.reset();
  dsp_device_.reset();
}

void TorvaneDevice::DestroyImpl() { Notify(NOTIFICATION_DEVICE_DESTRUCTION_STARTED, this); }

void TorvaneDevice::DeleteDeviceImpl() {
  DEBUG_CHECK(run_thread()->BelongsToCurrentThread());
  Notify(NOTIFICATION_DEVICE_ABOUT_TO_BE_DELETED, this);
  // Deletion is the last step of destruction; nothing may touch the object afterwards.
  delete this;
}

Sja1000Device* TorvaneDevice::sja1000_device(int index) const {
  FATAL_CHECK(index >= 0 && index < kSja1000DeviceCount);
  return sja1000_devices_[index].get();
}

WaveDevice* TorvaneDevice::wave_device(int index) const {
  FATAL_CHECK(index >= 0 && index < kWaveDeviceCount);
  return wave_devices_[index].get();
}

void TorvaneDevice::Distribute(base::DictionaryValue* config, bool init) {
  // Takes ownership of `config`, so every return path frees it.
  std::unique_ptr<base::DictionaryValue> whole(config);
  // Takes the member into the device's history and fills (init) or updates its store; a missing
  // member leaves the history empty and the store untouched.
  auto take = [&](DeviceBase* base, const std::string& key, int index) {
    base::DictionaryValue* dict = TakeDeviceConfig(whole.get(), key);
    if (index < 0) {
      DEBUG_CHECK(dict);
    } else {
      // The index goes into the check message to tell which SJA1000 or wave device lacked its
      // member.
      DEBUG_CHECK_MSG(dict, std::to_string(index));
    }
    if (dict == nullptr) return false;
    base->config_manager()->Push(dict);
    if (init) {
      base->InitFromConfig();
    } else {
      base->LoadFromConfig();
    }
    // True only on init, so the caller runs its post-init step just for a freshly filled device.
    return init;
  };
  if (take(frame_device_.get(), kFrameDevice, -1)) frame_device_->InitProperty();
  if (take(osc_device_.get(), kOscDevice, -1)) osc_device_->Init();
  for (int i = 0; i < kSja1000DeviceCount; ++i) {
    // Keys are numbered from zero, from Sja1000Device0 through Sja1000Device7.
    if (take(sja1000_devices_[i].get(), fmt::format("Sja1000Device{}", i), i)) sja1000_devices_[i]->InitProperty();
  }
  for (int i = 0; i < kWaveDeviceCount; ++i) {
    if (take(wave_devices_[i].get(), fmt::format("WaveDevice{}", i), i)) wave_devices_[i]->Init();
  }
  // Members other than the twelve go with `whole`.
}

void TorvaneDevice::Init(base::DictionaryValue* config) { Distribute(config, true); }

void TorvaneDevice::LoadConfig(base::DictionaryValue* config) { Distribute(config, false); }

device::Error TorvaneDevice::SetAll() {
  device::Error error = device::OK;
  for (auto& sja : sja1000_devices_) {
    // Assigning in the condition keeps the failing error, so the later loops and calls are
    // skipped.
    if ((error = sja->SetAll()) != device::OK) break;
  }
  for (int i = 0; error == device::OK && i < kWaveDeviceCount; ++i) error = wave_devices_[i]->SetAll();
  if (error == device::OK) error = frame_device_->SetAll();
  if (error == device::OK) error = osc_device_->SetAll();
  // Logged once here; StartDevice returns this error without logging it again.
  if (error != device::OK) LogStartError(error);
  return error;
}

device::Error TorvaneDevice::StartDevice() {
  DEBUG_CHECK_MSG(!start_, "StartDevice twice");
  // Set before writing, so even a start that fails below leaves `started()` true.
  start_ = true;
  device::Error error = SetAll();
  if (error != device::OK) return error;
  // The frame device is enabled before the wave devices; StopDevice disables them in the reverse
  // order.
  if ((error = frame_device_->Enable(true)) != device::OK) {
    LogStartError(error);
    return error;
  }
  for (auto& wave : wave_devices_) {
    if ((error = wave->Enable(true)) != device::OK) {
      LogStartError(error);
      return error;
    }
  }
  return device::OK;
}

device::Error TorvaneDevice::StopDevice() {
  DEBUG_CHECK_MSG(start_, "Device no start");
  start_ = false;
  // Collection is finished before any device is disabled.
  runner_->FinishCollect();
  device::Error error = device::OK;
  for (auto& wave : wave_devices_) {
    if ((error = wave->Enable(false)) != device::OK) {
      LogStartError(error);
      return error;
    }
  }
  if ((error = frame_device_->Enable(false)) != device::OK) {
    LogStartError(error);
    return error;
  }
  return device::OK;
}

device::Error TorvaneDevice::WriteDevice(device::RegisterMemory* memory) {
  // The size is narrowed to 32 bits for the delegate's write.
  return delegate_->WriteRegisters(memory->start_addr(), memory->data(), static_cast<uint32_t>(memory->size()));
}

}  // namespace torvane
