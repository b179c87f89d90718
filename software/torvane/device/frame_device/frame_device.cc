/*
 * Programs the board's frame recorder from its settings store. It derives the storage size,
 * capture length, sample divider and decoder divider, copies them into register images, and writes
 * those images through the delegate. Enable pulses the soft-diff enable bit and resets the read
 * position. ReadDone acknowledges consumed bytes and moves the position round the ring; the
 * collector uses read_position and storage_size to split its DMA reads.
 */
#include "torvane/device/frame_device/frame_device.h"

#include <algorithm>

#include "busforge/bus_timing.h"
#include "platform/base/logging.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/device_delegate.h"
#include "torvane/device/frame_device/sample_rate.h"

namespace torvane {

// Example: 50 percent is 268,435,456 bytes, which is 6,710,886.4 records, so 268,435,440 bytes.
uint32_t FrameStorageSize(double percent) {
  FATAL_CHECK_MSG(percent >= 0 && percent <= 100.0, "percent is 0 - 100");
  const int64_t bytes = static_cast<int64_t>(percent * kFrameStorageBytes / 100);
  return static_cast<uint32_t>(bytes / kFrameRecordBytes * kFrameRecordBytes);
}

// Example: 120 bits at 100 MHz and 1 Mbit/s give 2 x 120 x 100 = 24,000 samples. The mask rounds
// down to a multiple of 8, and a non-positive bit rate gives 0.
uint32_t FrameCaptureLength(int bit_num, int64_t sample_rate, int64_t bit_rate) {
  if (!DEBUG_CHECK(bit_rate > 0)) return 0;
  // 2 x 120 bits x 100 MHz is 2.4 x 10^10: 64 bits.
  const int64_t samples = 2 * int64_t{bit_num} * sample_rate / bit_rate;
  return ClampToField(samples, 0xFFFFFFFF) & ~uint32_t{7};
}

FrameDevice::FrameDevice(DeviceDelegate* delegate, ConfigManager* config_manager, device::SoftDiffRegister* soft_diff)
    : DeviceBase(config_manager), delegate_(delegate), soft_diff_(soft_diff) {
  if (DEBUG_CHECK(soft_diff)) soft_diff_->enable.Set(false);
}

FrameDevice::~FrameDevice() = default;

void FrameDevice::InitProperty() {
  device_enable_.Init(kFrameDeviceEnable, &prefs_);
  sja_btr_.Init(kFrameSjaBtr, &prefs_);
  frame_storage_percent_.Init(kFrameFrameStoragePercent, &prefs_);
  bit_sample_rate_.Init(kFrameBitSampleRate, &prefs_);
  bit_num_.Init(kFrameBit, &prefs_);
}

int FrameDevice::BaudRate() { return static_cast<int>(SjaBtrBitRate(sja_btr_.GetValue())); }

// Integer division. Example: 500 kbit/s gives 100,000,000 / 500,000 = 200, 200 / 16 = 12, minus 1
// = 11.
uint16_t FrameDevice::DecoderDivider() {
  const int64_t baud_rate = BaudRate();
  if (!DEBUG_CHECK(baud_rate > 0)) return 0xFFFF;
  return static_cast<uint16_t>(ClampToField(kSampleClockHz / baud_rate / 16 - 1, 0xFFFF));
}

device::Error FrameDevice::WriteRegister(device::RegisterMemory* memory, uint32_t start_offset, uint32_t size) {
  DEBUG_CHECK(start_offset + size <= memory->size());
  return delegate_->WriteRegisters(memory->start_addr() + start_offset, memory->Ptr(start_offset), size);
}

device::Error FrameDevice::ReadRegister(device::RegisterMemory* memory, uint32_t start_offset, uint32_t size) {
  DEBUG_CHECK(start_offset + size <= memory->size());
  return delegate_->ReadRegisters(memory->start_addr() + start_offset, memory->Ptr(start_offset), size);
}

// Example: 500 kbit/s at 20 samples per bit wants 10,000,000, which is in the table, so the sample
// divider is 100,000,000 / 10,000,000 - 1 = 9.
device::Error FrameDevice::SetAll() {
  const int64_t bit_rate = BaudRate();
  // Bit rate x samples per bit is 5 x 10^9 with the defaults: 64 bits.
  const int64_t sample_rate = NearestSampleRate(bit_rate * bit_sample_rate_.GetValue());
  fifo_.storage_size.Set(FrameStorageSize(frame_storage_percent_.GetValue()));
  capture_.capture_length.Set(FrameCaptureLength(bit_num_.GetValue(), sample_rate, bit_rate));
  capture_.sample_divider.Set(ClampToField(kSampleClockHz / sample_rate - 1, 0xFFFFFFFF));
  soft_diff_->bus_timing.Set(sja_btr_.GetValue());
  soft_diff_->bit_rate_divider.Set(DecoderDivider());

  // All images are filled before the first write, so after an error the later images hold values
  // the board never got.
  device::Error error = WriteRegister(&fifo_, device::FrameFifoRegister::kStorageSize, 8);
  if (error == device::OK) error = WriteRegister(&capture_, 0, static_cast<uint32_t>(capture_.size()));
  if (error == device::OK) error = WriteRegister(soft_diff_, device::SoftDiffRegister::kBitRateDivider, 4);
  return error;
}

base::Closure FrameDevice::SetAllClosure() {
  // The closure keeps a raw this; the frame device must outlive every property holding it.
  return [this] {
    DEBUG_CHECK(!task_runner() || task_runner()->BelongsToCurrentThread());
    device::SetDeviceError(SetAll());
  };
}

device::Error FrameDevice::Enable(bool on) {
  soft_diff_->bus_timing.Set(sja_btr_.GetValue());
  soft_diff_->bit_rate_divider.Set(DecoderDivider());
  const bool enable = device_enable_.GetValue() && on;
  soft_diff_->enable.Set(enable);
  device::Error error = WriteRegister(soft_diff_, 0, 4);
  if (error != device::OK) return error;
  if (enable) {
    // The decoder starts on a rising edge of its enable bit.
    soft_diff_->enable.Set(false);
    error = WriteRegister(soft_diff_, 0, 4);
    if (error != device::OK) return error;
    soft_diff_->enable.Set(true);
  }
  // The last write leaves the bit on for a start, or repeats the off word for a stop.
  error = WriteRegister(soft_diff_, 0, 4);
  if (error == device::OK) read_position_ = 0;
  return error;
}

device::Error FrameDevice::ReadDone(int read_num) {
  if (!DEBUG_CHECK(read_num >= 0)) return device::ERR_INVAILD_VALUE;
  fifo_.bytes_taken.Set(static_cast<uint32_t>(read_num));
  const device::Error error = WriteRegister(&fifo_, device::FrameFifoRegister::kBytesTaken, 4);
  if (error != device::OK) return error;
  // The sum is taken in 64 bits so it cannot wrap. Example: storage 1000, position 960, 80 read
  // gives 1040 % 1000 = 40. Before any SetAll the storage is 0 and the plain sum is kept.
  const uint64_t position = uint64_t{read_position_} + static_cast<uint32_t>(read_num);
  const uint32_t storage = storage_size();
  read_position_ = static_cast<uint32_t>(storage > 0 ? position % storage : position);
  return device::OK;
}

}  // namespace torvane
