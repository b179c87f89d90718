// The acquisition board's frame recorder: the ring of board memory that holds every received
// CAN frame as a 40-byte record, and the frame decoder's timing and bit capture.
//
// Lives on the device thread, owned by the device object with its ConfigManager and delegate;
// the soft-diff block image is the oscilloscope's (handed in, shared, not owned). All of them
// must outlive it. Every operation runs on the device thread.
#pragma once

#include <cstdint>

#include "platform/base/callback.h"
#include "torvane/device/device_base.h"
#include "torvane/device/device_error.h"
#include "torvane/device/property/store_member.h"
#include "torvane/device/property/value_map_device_property_store.h"
#include "torvane/device/register/frame_capture_register.h"
#include "torvane/device/register/frame_fifo_register.h"
#include "torvane/device/register/soft_diff_register.h"

namespace torvane {

class DeviceDelegate;

// The board's frame storage and record size.
constexpr int64_t kFrameStorageBytes = 536870912;  // 512 MiB
constexpr uint32_t kFrameRecordBytes = 40;

// The bytes of frame storage to use for a share of `percent` (0..100; anything else, NaN
// included, ends the process): whole records only.
uint32_t FrameStorageSize(double percent);
// Samples captured per frame for `bit_num` bits at `sample_rate` and `bit_rate`, a multiple of
// 8 limited to the register field.
uint32_t FrameCaptureLength(int bit_num, int64_t sample_rate, int64_t bit_rate);

class FrameDevice : public DeviceBase {
 public:
  // A missing soft-diff image is a debug check (and ends the process at the first use).
  FrameDevice(DeviceDelegate* delegate, ConfigManager* config_manager, device::SoftDiffRegister* soft_diff);
  ~FrameDevice() override;

  // Binds the settings to the store's keys; once, after the store was filled (InitFromConfig).
  void InitProperty();

  // Programs storage size, bit capture and the decoder's bit-rate divider: FIFO bytes 0..7, the
  // whole capture block, soft-diff bytes 0x14..0x17; stops at the first board error.
  device::Error SetAll();
  // Runs SetAll and stores its result in the device thread's error slot (which the caller has
  // cleaned): what the frame handles' properties apply.
  base::Closure SetAllClosure();
  // Starts (on, when "DeviceEnable") or stops the decoder: a start writes the soft-diff bytes
  // 0..3 with the enable bit on, off, on; a stop writes them off twice. On success the read
  // position goes back to the ring's start.
  device::Error Enable(bool on);

  // Bit rate of "SjaBtr", bit/s.
  int BaudRate();

  // Writes or reads `size` bytes of `memory` from `start_offset` through the delegate.
  device::Error WriteRegister(device::RegisterMemory* memory, uint32_t start_offset, uint32_t size);
  device::Error ReadRegister(device::RegisterMemory* memory, uint32_t start_offset, uint32_t size);

  // Tells the board that `read_num` bytes were taken and moves the read position on, round the
  // ring. A negative count is refused (ERR_INVAILD_VALUE); on a board error the position stays.
  device::Error ReadDone(int read_num);

  // Where the next read starts in the ring, in bytes.
  uint32_t read_position() const { return read_position_; }
  // The storage size SetAll last programmed.
  uint32_t storage_size() const { return fifo_.storage_size.Get(); }
  DeviceDelegate* delegate() const { return delegate_; }

  ::device::ValueMapDevicePropertyStore* DevicePrefs() override { return &prefs_; }

  ::device::StoreMember<bool>& device_enable() { return device_enable_; }
  ::device::StoreMember<unsigned short>& sja_btr() { return sja_btr_; }
  ::device::StoreMember<double>& frame_storage_percent() { return frame_storage_percent_; }
  ::device::StoreMember<int>& bit_sample_rate() { return bit_sample_rate_; }
  ::device::StoreMember<int>& bit_num() { return bit_num_; }

  // The images, for tests and the simulated board.
  const device::FrameFifoRegister& fifo() const { return fifo_; }
  const device::FrameCaptureRegister& capture() const { return capture_; }

 private:
  // 100 MHz / bit rate / 16 - 1 for the soft-diff block.
  uint16_t DecoderDivider();

  DeviceDelegate* delegate_;
  device::SoftDiffRegister* soft_diff_;
  device::FrameFifoRegister fifo_;
  device::FrameCaptureRegister capture_;
  uint32_t read_position_ = 0;
  ::device::ValueMapDevicePropertyStore prefs_;
  ::device::StoreMember<bool> device_enable_;
  ::device::StoreMember<unsigned short> sja_btr_;
  ::device::StoreMember<double> frame_storage_percent_;
  ::device::StoreMember<int> bit_sample_rate_;
  ::device::StoreMember<int> bit_num_;
};

}  // namespace torvane
