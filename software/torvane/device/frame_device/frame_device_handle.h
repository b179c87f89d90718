// A client thread's handle on the frame device: its own copy of the frame settings, the
// properties "DeviceEnable", "SjaBtr", "BitSampleRate" and "BitNum" (each applies the frame
// device's SetAll on the device thread), and FpgaSend, which has the board transmit a frame.
//
// Made, used and destroyed on one client thread; the frame device must outlive it and must have
// its device thread's runner set before the handle is made. FpgaSend blocks its caller until
// the device thread has run the send.
#pragma once

#include <cstdint>

#include "platform/base/callback.h"
#include "torvane/device/device_error.h"
#include "torvane/device/device_handle_base.h"
#include "torvane/device/property/property.h"
#include "torvane/device/property/store_member.h"
#include "torvane/device/property/value_map_device_property_store.h"
#include "torvane/device/register/fpga_send_register.h"
#include "torvane/device/sync_call.h"

namespace torvane {

class FrameDevice;

// A frame to send, in the board's own 20-byte layout (copied unchanged).
struct FpgaFrameData {
  uint8_t bytes[device::FpgaSendRegister::kFrameDataLength];
};
static_assert(sizeof(FpgaFrameData) == 20);

class FrameDeviceHandle : public DeviceHandleBase {
 public:
  // Polls of the send bit allowed per frame sent, and how often the device thread rests.
  static constexpr int kPollsPerFrame = 80;
  static constexpr int kPollsPerRest = 40;

  FrameDeviceHandle(FrameDevice* device, bool observe);
  ~FrameDeviceHandle() override;

  // Runs the frame device's SetAll (device thread).
  base::Closure SetAllColsure();
  // The store of the handle's copy of the frame settings.
  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return &prefs_; }
  // Bit rate of the handle's "SjaBtr", bit/s.
  int BaudRate();

  // Sends `data` `count` times at the handle's bit rate. OK once the board reports it sent;
  // ERR_FPGA_SEND_TIMEOUT when it has not after count x kPollsPerFrame polls; board errors as
  // they come; ERR_DEVICE_CLOSING when the device thread no longer runs.
  device::Error FpgaSend(const FpgaFrameData& data, uint8_t count);
  // Sends what the send image holds.
  device::Error FpgaSend();

  ::device::StoreMember<bool>& device_enable_value() { return device_enable_value_; }
  ::device::StoreMember<unsigned short>& sja_btr_value() { return sja_btr_value_; }
  ::device::StoreMember<int>& bit_sample_rate_value() { return bit_sample_rate_value_; }
  ::device::StoreMember<int>& bit_num_value() { return bit_num_value_; }

 private:
  // Device thread: writes the send image and polls the send bit; the result goes to
  // send_result_.
  void FpgaSendImpl();

  FrameDevice* device_;
  device::FpgaSendRegister send_register_;
  device::Error send_result_ = device::OK;
  SyncCall sync_call_;
  ::device::ValueMapDevicePropertyStore prefs_;
  ::device::StoreMember<bool> device_enable_value_;
  ::device::StoreMember<unsigned short> sja_btr_value_;
  ::device::StoreMember<double> frame_storage_percent_value_;
  ::device::StoreMember<int> bit_sample_rate_value_;
  ::device::StoreMember<int> bit_num_value_;

 public:
  Property<bool> device_enable;
  Property<unsigned short> sja_btr;
  Property<int> bit_sample_rate;
  Property<int> bit_num;
};

}  // namespace torvane
