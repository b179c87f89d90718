/*
 * Gives a client thread a handle on the frame device. The handle keeps its own copy of the frame
 * settings in prefs_ and wires four properties to the device's SetAll closure. A send fills the
 * handle's send image on the client thread. sync_call_ then runs FpgaSendImpl on the device thread
 * and blocks until it returns, so send_result_ is read only after the device thread wrote it.
 */
#include "torvane/device/frame_device/frame_device_handle.h"

#include <cstring>

#include "busforge/bus_timing.h"
#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/frame_device/frame_device.h"
#include "torvane/device/frame_device/sample_rate.h"

namespace torvane {

namespace {

constexpr base::TimeDelta kSendRest = base::TimeDelta::FromMilliseconds(1);

}  // namespace

// Each property gets its own SetAll closure; sync_call_ takes the device's task runner, which must
// already be set.
FrameDeviceHandle::FrameDeviceHandle(FrameDevice* device, bool observe)
    : DeviceHandleBase(device, observe),
      device_(device),
      sync_call_(device->task_runner()),
      device_enable(this, &device_enable_value_, &device->device_enable(), device->SetAllClosure()),
      sja_btr(this, &sja_btr_value_, &device->sja_btr(), device->SetAllClosure()),
      bit_sample_rate(this, &bit_sample_rate_value_, &device->bit_sample_rate(), device->SetAllClosure()),
      bit_num(this, &bit_num_value_, &device->bit_num(), device->SetAllClosure()) {
  InitPrefs();
  device_enable_value_.Init(kFrameDeviceEnable, &prefs_);
  sja_btr_value_.Init(kFrameSjaBtr, &prefs_);
  frame_storage_percent_value_.Init(kFrameFrameStoragePercent, &prefs_);
  bit_sample_rate_value_.Init(kFrameBitSampleRate, &prefs_);
  bit_num_value_.Init(kFrameBit, &prefs_);
}

FrameDeviceHandle::~FrameDeviceHandle() = default;

base::Closure FrameDeviceHandle::SetAllColsure() { return device_->SetAllClosure(); }

int FrameDeviceHandle::BaudRate() { return static_cast<int>(SjaBtrBitRate(sja_btr_value_.GetValue())); }

device::Error FrameDeviceHandle::FpgaSend(const FpgaFrameData& data, uint8_t count) {
  std::memcpy(send_register_.frame_data(), data.bytes, sizeof data.bytes);
  send_register_.frame_count.Set(count);
  send_register_.mode.Set(device::FpgaSendRegister::kModeSend);
  // This divider has no divide-by-16, unlike the decoder's. Example: 500 kbit/s gives 200 - 1 =
  // 199.
  send_register_.bit_rate_divider.Set(static_cast<uint16_t>(ClampToField(kSampleClockHz / BaudRate() - 1, 0xFFFF)));
  send_register_.send.Set(true);
  return FpgaSend();
}

device::Error FrameDeviceHandle::FpgaSend() {
  if (!DEBUG_CHECK(device_task_runner())) return device::ERR_DEVICE_CLOSING;
  // send_result_ is meaningful only when Call ran the body on the device thread.
  if (!sync_call_.Call([this] { FpgaSendImpl(); })) return device::ERR_DEVICE_CLOSING;
  return send_result_;
}

void FrameDeviceHandle::FpgaSendImpl() {
  using Reg = device::FpgaSendRegister;
  // Divider, mode, count and frame in one aligned write; the control word after them starts
  // the send.
  send_result_ = device_->WriteRegister(&send_register_, 0, Reg::kControl);
  if (send_result_ == device::OK) send_result_ = device_->WriteRegister(&send_register_, Reg::kControl, 4);
  if (send_result_ == device::OK) send_result_ = device_->ReadRegister(&send_register_, Reg::kControl, 4);
  // Example: count 3 gives a limit of 240; the loop gives up at poll 241, after 242 reads of the
  // control word. Count 0 gives up at poll 1.
  const int limit = send_register_.frame_count.Get() * kPollsPerFrame;
  for (int poll = 0; send_result_ == device::OK; ++poll) {
    // A cleared send bit is the board's report that the frame went out; the result stays OK.
    if (!send_register_.send.Get()) return;
    // Sleeps 1 ms on polls 39, 79, and so on, so the device thread does not poll the board without
    // pause.
    if (poll % kPollsPerRest == kPollsPerRest - 1) base::PlatformThread::Sleep(kSendRest);
    if (poll > limit) {
      send_result_ = device::ERR_FPGA_SEND_TIMEOUT;
      return;
    }
    send_result_ = device_->ReadRegister(&send_register_, Reg::kControl, 4);
  }
}

}  // namespace torvane
