/*
 * Serves a recording client over the device singleton: configuration, start and stop, and reading
 * CAN frame bulks and waveform blocks. Device start, stop and SetAll are posted to the IO thread
 * and not awaited. The runner is stopped either at once or, in drain mode, only after its queued
 * data has been read out, which WaitEvent completes on a quiet wait by polling
 * WaitForDeviceStopStep on the IO thread. Readers on the runner's frame and wave queues are made
 * lazily and waited on together. Each WaitEvent lets ReadFrame and BeginReadWave take one current
 * bulk. stopping_ and start_after_stop_ are guarded by lock_.
 */
#include "torvane/device/adapter/ipelmar_adapter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "busforge/bus_timing.h"
#include "platform/base/logging.h"
#include "platform/common/common_thread.h"
#include "torvane/device/adapter/torvane_device_handle.h"
#include "torvane/device/osc_device/osc_device.h"
#include "torvane/device/osc_device/osc_types.h"
#include "torvane/device/property/property_batch.h"
#include "torvane/device/sync_call.h"
#include "torvane/device/torvane_device.h"

namespace torvane {

namespace {

// Bytes per client frame record; frame bulks are copied in whole multiples of it.
constexpr int kRecordSize = sizeof(_CAN_RECORD);
// Rounds of the stop test from another thread: paced so thread 3 keeps working, and bounded.
constexpr auto kStopRoundPause = std::chrono::milliseconds(10);
// With the 10 ms pause this bounds WaitForDeviceStop at 1000 rounds, about 10 s plus the calls
// themselves, before the device is taken as stopped.
constexpr int kStopRounds = 1000;

using common::CommonThread;

// For one call: this thread's error slot and device handle, made when missing and removed after.
class ScopedDeviceAccess {
 public:
  // An error slot or a device handle that already exists is used as it is and left in place; only
  // what is made here is removed again.
  explicit ScopedDeviceAccess(TorvaneDevice* device) {
    if (!device::HasDeviceError()) error_ = std::make_unique<device::ScopedDeviceError>();
    handle_ = TorvaneDeviceHandle::GetInstance(device);
    if (!handle_) {
      handle_ = TorvaneDeviceHandle::Create(device, false);
      owned_ = true;
    }
  }
  ~ScopedDeviceAccess() {
    if (owned_) handle_->DestroyHandle();
  }
  ScopedDeviceAccess(const ScopedDeviceAccess&) = delete;
  ScopedDeviceAccess& operator=(const ScopedDeviceAccess&) = delete;
  TorvaneDeviceHandle* handle() const { return handle_; }

 private:
  std::unique_ptr<device::ScopedDeviceError> error_;
  TorvaneDeviceHandle* handle_ = nullptr;
  bool owned_ = false;
};

// Samples per bit, truncated; 0 when the bit rate is 0. Example: 8000000 samples/s at 500000 bit/s
// gives 16.
int RateDivide(uint32_t sample_rate, uint32_t bit_rate) {
  return bit_rate == 0 ? 0 : static_cast<int>(sample_rate / bit_rate);
}

// Code 128 is zero volts and each step is 1/255 of the range's full value: with Volt(range) of 10,
// code 153 gives 25 * 10 / 255, about 0.98 V.
double OffsetVolts(uint16_t code, VoltRange range) { return (static_cast<int16_t>(code) - 128) * Volt(range) / 255.0; }

// Nearest code, so every code written reads back unchanged.
uint16_t OffsetCode(double volts, VoltRange range) {
  const double full = Volt(range);
  // A range whose full value is 0 gives the zero code instead of dividing by zero.
  if (full == 0.0) return 128;
  // Inverse of OffsetVolts: 0.98 V on a 10 V range gives lround(24.99 + 128) = 153.
  return static_cast<uint16_t>(std::lround(volts / full * 255.0 + 128.0));
}

}  // namespace

// drain_ decides how a stop ends: with it the runner is stopped only once its data has been read
// (WaitForDeviceStopStep); without it StopRecord stops the runner at once.
IPelmarAdapter::IPelmarAdapter(bool drain) : drain_(drain) {}

// The readers are taken off the waiter before the unique_ptr members delete them.
IPelmarAdapter::~IPelmarAdapter() {
  no_finish_frame_ = nullptr;
  wave_blocks_.clear();
  if (frame_reader_) waiter_.RemoveReader(frame_reader_.get());
  if (wave_reader_) waiter_.RemoveReader(wave_reader_.get());
}

// The object deletes itself, so it must have been made with new and is not touched after this
// call.
void IPelmarAdapter::Release() { delete this; }

// Status 0 when there is no device or runner yet; the call itself always reports 1.
int32_t IPelmarAdapter::GetDeviceStatus(unsigned& status) {
  TorvaneDevice* device = TorvaneDevice::Get();
  TorvaneDeviceRunner* runner = device ? device->device_runner() : nullptr;
  if (!runner) {
    status = 0;
  } else if (runner->FrameStartOrStarting()) {
    // A recording device must not report that a start is allowed.
    status = kDeviceStatusRunner | kDeviceStatusRecording;
  } else {
    status = kDeviceStatusRunner | kDeviceStatusIdle;
  }
  return 1;
}

int32_t IPelmarAdapter::GetPlateward(_DEVICE_INFO& /*info*/) {
  LOG(ERROR) << "NOT IMPLEMENTED";
  return 0;  // nothing was filled
}

int32_t IPelmarAdapter::SetPlateward(_DEVICE_INFO& /*info*/) { return 0; }

int32_t IPelmarAdapter::GetWaveLoseCount(uint64_t& /*count*/) {
  LOG(ERROR) << "NOT IMPLEMENTED";
  return 0;  // nothing was filled
}

// A start during a stop is noted under lock_. In drain mode it is left to WaitEvent, which starts
// again once the drain is over; without drain everything starts at once.
int32_t IPelmarAdapter::StartRecord() {
  {
    base::AutoLock lock(lock_);
    if (stopping_) {
      LOG(INFO) << "Call StartRecord when Stopping";
      start_after_stop_ = true;
      // A drain still under way would stop this start: its end starts again (WaitEvent).
      if (drain_) return 1;
    }
  }
  StartAll();
  return 1;
}

// The device start is only posted to the IO thread while the runner starts on the calling thread,
// so the runner may start before the device has.
void IPelmarAdapter::StartAll() {
  StartDevice();
  if (TorvaneDeviceRunner* runner = GetRunner()) runner->StartAll();
}

// Marks the stop and cancels any start waiting for it; a repeated call only logs. The device stop
// is posted; the runner is stopped here only without drain, otherwise WaitEvent finishes the stop.
int32_t IPelmarAdapter::StopRecord() {
  {
    base::AutoLock lock(lock_);
    if (stopping_) LOG(INFO) << "Call StopRecord more then once";
    stopping_ = true;
    start_after_stop_ = false;
  }
  StopDevice();
  if (!drain_) {
    if (TorvaneDeviceRunner* runner = GetRunner()) runner->StopAll();
  }
  return 1;
}

// Like SetAll and StopDevice: runs later on the IO thread, skips a device gone by then, and a
// failure is only logged since nobody waits for it.
void IPelmarAdapter::StartDevice() {
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE_WITH_NAME("torvane::IPelmarAdapter::StartDevice"), [] {
    TorvaneDevice* device = TorvaneDevice::Get();
    if (device && device->StartDevice() != device::OK) LOG(WARNING) << "StartDevice Error";
  });
}

// Writes each selected channel in per-device batches, and every selected write is tried even after
// a failure. Channel 0 also sets the frame device, whose ratio uses its own baud rate, and the
// oscilloscope. Returns 0 when any write or batch left a device error.
int32_t IPelmarAdapter::SetConfig(const _PELMAR_CONFIG& config) {
  TorvaneDevice* device = TorvaneDevice::Get();
  if (!DEBUG_CHECK_MSG(device, "create TorvaneDevice first")) return 0;
  ScopedDeviceAccess access(device);
  TorvaneDeviceHandle* handle = access.handle();
  bool failed = false;
  // Called after each write and each batch: a device error seen once fails the call.
  auto note = [&failed] {
    if (device::LastDeviceError() != device::OK) failed = true;
  };
  for (int n = 0; n < kSja1000DeviceCount; ++n) {
    // Selector bit n picks CAN channel n and waveform channel n; selector 0x5, for example, writes
    // channels 0 and 2 only.
    if (!(config.selector & (1u << n))) continue;
    const _CAN_CHNL_CONFIG& can = config.can[n];
    if (n == 0) {
      FrameDeviceHandle* frame = handle->frame_device_handle();
      {
        PropertyBatch batch(frame, "SetConfig");
        frame->device_enable.SetValueSync(can.enable != 0);
        note();
        frame->sja_btr.SetValueSync(static_cast<unsigned short>(can.btr));  // a copy: the record is packed
        note();
        frame->bit_sample_rate.SetValueSync(RateDivide(config.wave[0].sample_rate, frame->BaudRate()));
        note();
      }
      note();
    }
    Sja1000DeviceHandle* sja = handle->sja1000_device_handle(n);
    {
      PropertyBatch batch(sja, "SetConfig");
      sja->device_enable.SetValueSync(can.enable != 0);
      note();
      sja->sja_btr.SetValueSync(static_cast<unsigned short>(can.btr));
      note();
    }
    note();
  }
  // Waveform records 2 and 3 have no device.
  for (int n = 0; n < kWaveDeviceCount; ++n) {
    if (!(config.selector & (1u << n))) continue;
    const _WAVE_CHNL_CONFIG& wave = config.wave[n];
    WaveDeviceHandle* wave_handle = handle->wave_device_handle(n);
    {
      PropertyBatch batch(wave_handle, "SetConfig");
      wave_handle->device_enable.SetValueSync(wave.enable != 0);
      note();
      wave_handle->sja_btr.SetValueSync(static_cast<unsigned short>(config.can[n].btr));
      note();
      // Samples per bit from the configured rate and the bit rate the BTR value gives; GetConfig
      // multiplies them back, so 8000100 at 500000 bit/s is stored as 16 and reads back as
      // 8000000.
      wave_handle->bit_sample_rate.SetValueSync(RateDivide(wave.sample_rate, SjaBtrBitRate(config.can[n].btr)));
      note();
    }
    note();
    if (n != 0) continue;
    OscDeviceHandle* osc = handle->osc_device_handle();
    OscDevice* osc_device = device->osc_device();
    // Written on thread 3 while this thread waits for the batch's end.
    device::Error osc_error = device::OK;
    {
      // The closure applies all oscilloscope settings as the batch ends; its result is checked
      // below, after the scope has closed.
      PropertyBatch batch(osc, "SetConfig", [osc_device, &osc_error] { osc_error = osc_device->SetAll(); });
      // Each range is written before its offset, and the offset code is turned into volts on that
      // same range.
      const VoltRange canh = VoltRangeToSens(static_cast<int32_t>(wave.canh_sense));
      osc->canh_range.SetValueSync(canh);
      note();
      osc->canh_offset.SetValueSync(OffsetVolts(wave.canh_offset, canh));
      note();
      const VoltRange canl = VoltRangeToSens(static_cast<int32_t>(wave.canl_sense));
      osc->canl_range.SetValueSync(canl);
      note();
      osc->canl_offset.SetValueSync(OffsetVolts(wave.canl_offset, canl));
      note();
    }
    note();
    if (osc_error != device::OK) {
      LOG(WARNING) << "SetConfig: oscilloscope " << device::ErrorToString(osc_error);
      failed = true;
    }
  }
  // The result covers only the writes above; a failure of this device-wide SetAll is only logged.
  SetAll();  // not awaited
  return failed ? 0 : 1;
}

// Fills only the selected channels and leaves other fields as they were; always 1 once a device
// exists. CAN values come from the handle's values, wave and oscilloscope values from its prefs.
int32_t IPelmarAdapter::GetConfig(_PELMAR_CONFIG& config) {
  TorvaneDevice* device = TorvaneDevice::Get();
  if (!DEBUG_CHECK_MSG(device, "create TorvaneDevice first")) return 0;
  ScopedDeviceAccess access(device);
  TorvaneDeviceHandle* handle = access.handle();
  for (int n = 0; n < kSja1000DeviceCount; ++n) {
    if (!(config.selector & (1u << n))) continue;
    Sja1000DeviceHandle* sja = handle->sja1000_device_handle(n);
    config.can[n].enable = sja->device_enable_value().GetValue() ? 1 : 0;
    config.can[n].btr = sja->sja_btr_value().GetValue();
    config.can[n].baud_rate = static_cast<uint32_t>(sja->BaudRate());
  }
  for (int n = 0; n < kWaveDeviceCount; ++n) {
    if (!(config.selector & (1u << n))) continue;
    WaveDeviceProperty& prefs = handle->wave_device_handle(n)->prefs();
    _WAVE_CHNL_CONFIG& wave = config.wave[n];
    wave.enable = prefs.device_enable.GetValue() ? 1 : 0;
    // Rebuilt as samples per bit times bit rate, so a rate that did not divide evenly reads back
    // rounded down.
    wave.sample_rate =
        static_cast<uint32_t>(prefs.bit_sample_rate.GetValue()) * SjaBtrBitRate(prefs.sja_btr.GetValue());
    if (n != 0) continue;
    OscDeviceProperty& osc = handle->osc_device_handle()->prefs();
    wave.canh_sense = static_cast<uint8_t>(VoltRangeToSens(osc.canh_range.GetValue()));
    // Offsets become the nearest code on the stored range, so a code written by SetConfig comes
    // back unchanged.
    wave.canh_offset = OffsetCode(osc.canh_offset.GetValue(), osc.canh_range.GetValue());
    wave.canl_sense = static_cast<uint8_t>(VoltRangeToSens(osc.canl_range.GetValue()));
    wave.canl_offset = OffsetCode(osc.canl_offset.GetValue(), osc.canl_range.GetValue());
  }
  return 1;
}

void IPelmarAdapter::SetAll() {
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE_WITH_NAME("torvane::IPelmarAdapter::SetAll"), [] {
    TorvaneDevice* device = TorvaneDevice::Get();
    if (device && device->SetAll() != device::OK) LOG(WARNING) << "SetAll Error";
  });
}

void IPelmarAdapter::StopDevice() {
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE_WITH_NAME("torvane::IPelmarAdapter::StopDevice"), [] {
    TorvaneDevice* device = TorvaneDevice::Get();
    if (device && device->StopDevice() != device::OK) LOG(WARNING) << "StopDevice Error";
  });
}

// Null without a device; a device without a runner fails a debug check and still gives null.
TorvaneDeviceRunner* IPelmarAdapter::GetRunner() {
  TorvaneDevice* device = TorvaneDevice::Get();
  if (!DEBUG_CHECK_MSG(device, "create TorvaneDevice first")) return nullptr;
  TorvaneDeviceRunner* rec = device->device_runner();
  DEBUG_CHECK(rec);
  return rec;
}

// Both readers are made together the first time a runner exists, on its frame and wave queues, and
// registered with the one waiter; a lone wave reader is taken off the waiter before it is
// replaced.
void IPelmarAdapter::InitReaderIfNeed() {
  if (frame_reader_) return;
  TorvaneDeviceRunner* runner = GetRunner();
  if (!runner) return;
  if (wave_reader_) waiter_.RemoveReader(wave_reader_.get());
  frame_reader_ = std::make_unique<FrameReader>(runner->FrameQueue());
  wave_reader_ = std::make_unique<WaveReader>(runner->WaveQueue());
  waiter_.AddReader(frame_reader_.get());
  waiter_.AddReader(wave_reader_.get());
}

// Bit 0x1 reports frames and 0x2 waveforms. When NeedReadFrame holds, frames are reported without
// waiting. Otherwise the call waits up to timeout ms on both readers, and each ready reader is
// marked unconsumed so the next ReadFrame or BeginReadWave takes its current bulk. A quiet wait
// with a stop pending finishes that stop here.
int32_t IPelmarAdapter::WaitEvent(unsigned& events, unsigned timeout) {
  events = 0;
  if (NeedReadFrame()) {
    events = 0x1;
    return 1;
  }
  InitReaderIfNeed();
  if (!frame_reader_) {
    // No device to read from yet: the time-out passes as with a quiet device, so that a
    // client waiting in a loop does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    return 0;
  }
  // Milliseconds to microseconds in 64 bits: a timeout of 5000 gives 5000000 µs, and the largest
  // unsigned timeout times 1000 would not fit in 32 bits.
  const bool found = waiter_.Wait(base::TimeDelta::FromMicroseconds(static_cast<int64_t>(timeout) * 1000));
  if (found) {
    if (frame_reader_ && waiter_.IsReady(frame_reader_.get())) {
      events |= 0x1;
      frame_consumed_ = false;
    }
    if (wave_reader_ && waiter_.IsReady(wave_reader_.get())) {
      events |= 0x2;
      wave_consumed_ = false;
    }
    if (events) return 1;
  }
  bool stopping;
  {
    base::AutoLock lock(lock_);
    stopping = stopping_;
  }
  // Reached only when no reader was ready, so in drain mode the stop ends after the client has
  // read the data out.
  if (stopping) {
    WaitForDeviceStop();
    bool start;
    {
      base::AutoLock lock(lock_);
      stopping_ = false;
      // The pending start is taken and cleared under the lock, so a StartRecord made during the
      // drain is served once.
      start = std::exchange(start_after_stop_, false);
    }
    // Right after the drain's stop: the collectors run again once that stop took effect.
    if (start && drain_) StartAll();
  }
  return found ? 1 : 0;
}

// One check on the IO thread that sets device_stopped_ for WaitForDeviceStop. No runner counts as
// stopped.
void IPelmarAdapter::WaitForDeviceStopStep() {
  TorvaneDevice* device = TorvaneDevice::Get();
  TorvaneDeviceRunner* runner = device ? device->device_runner() : nullptr;
  if (!runner) {
    device_stopped_ = true;
    return;
  }
  if (drain_) {
    // A collector that has ended (on an error too) holds no more data, whatever the FIFO says.
    const bool collecting = runner->FrameStartOrStarting() || runner->IsWaveStart();
    if (collecting && runner->HaveData()) {
      device_stopped_ = false;
      return;
    }
    // Stopped only once nothing is left to collect, so data not yet read is kept.
    runner->StopAll();
  }
  bool start_after_stop;
  {
    base::AutoLock lock(lock_);
    start_after_stop = start_after_stop_;
  }
  // Collectors a start follows run on (or again): nothing to wait for.
  device_stopped_ = start_after_stop || (!runner->IsWaveStart() && !runner->IsFrameStart());
}

// On the IO thread it checks just once, since waiting there would hold up the thread the step runs
// on. Elsewhere it runs the step on the IO thread up to kStopRounds times, 10 ms apart, and a call
// that cannot be made counts as stopped.
void IPelmarAdapter::WaitForDeviceStop() {
  if (CommonThread::CurrentlyOn(CommonThread::ID_IO)) {
    WaitForDeviceStopStep();
    return;
  }
  device_stopped_ = false;
  SyncCall call(CommonThread::GetMessageLoopProxyForThread(CommonThread::ID_IO));
  for (int round = 0; round < kStopRounds; ++round) {
    if (!call.Call([this] { WaitForDeviceStopStep(); })) device_stopped_ = true;
    if (device_stopped_) return;
    std::this_thread::sleep_for(kStopRoundPause);
  }
  LOG(WARNING) << "WaitForDeviceStop: the device did not stop in time; taken as stopped";
  device_stopped_ = true;
}

// Copies up to count records. A bulk larger than the buffer is kept and served from its offset by
// later calls before any new bulk: 10 records read with count 4 give 4, 4, then 2. Gives 0 with no
// reader, a quitting reader, no current bulk, or a bulk already taken since the last WaitEvent.
unsigned IPelmarAdapter::ReadFrame(uint32_t count, _CAN_RECORD* buffer) {
  // A 64-bit product, so a large count cannot overflow the byte count.
  const uint64_t want64 = static_cast<uint64_t>(count) * kRecordSize;
  if (no_finish_frame_) {
    const int left = no_finish_frame_->size() - no_finish_offset_;
    DEBUG_CHECK(left > 0);
    const int need_copy = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(std::max(left, 0)), want64));
    DEBUG_CHECK(need_copy % kRecordSize == 0);
    if (need_copy > 0) std::memcpy(buffer, no_finish_frame_->data() + no_finish_offset_, need_copy);
    // A remainder stays for the next call; a bulk used up exactly is let go.
    if (static_cast<uint64_t>(left) > want64) {
      no_finish_offset_ += need_copy;
    } else {
      no_finish_frame_ = nullptr;
      no_finish_offset_ = 0;
    }
    return static_cast<unsigned>(need_copy / kRecordSize);
  }
  if (!frame_reader_ || frame_reader_->IsQuit() || !frame_reader_->current() || frame_consumed_) return 0;
  const scoped_refptr<FrameRawData>& bulk = frame_reader_->current();
  const int real_size = bulk->size();
  FATAL_CHECK_MSG(real_size % kRecordSize == 0, "data collect must align to CAN_RECORD");
  const int need_copy = static_cast<int>(std::min<uint64_t>(want64, static_cast<uint64_t>(real_size)));
  DEBUG_CHECK(need_copy % kRecordSize == 0);
  if (need_copy > 0) std::memcpy(buffer, bulk->data(), need_copy);
  // One bulk per WaitEvent: the flag is cleared only when the frame reader is found ready again.
  frame_consumed_ = true;
  if (static_cast<uint64_t>(real_size) > want64) {
    DEBUG_CHECK(no_finish_frame_.get() == NULL);
    no_finish_frame_ = bulk;
    no_finish_offset_ = need_copy;
  }
  return static_cast<unsigned>(need_copy / kRecordSize);
}

// Hands out the current wave bulk's memory and keeps a reference in wave_blocks_ so the data stays
// alive until FinishReadWave. A bulk already handed out, or one taken since the last WaitEvent,
// gives 0.
int32_t IPelmarAdapter::BeginReadWave(uint8_t*& block, uint32_t& length) {
  if (!wave_reader_ || wave_reader_->IsQuit() || !wave_reader_->current() || wave_consumed_) return 0;
  const scoped_refptr<DSPRawData>& bulk = wave_reader_->current();
  if (std::find(wave_blocks_.begin(), wave_blocks_.end(), bulk) != wave_blocks_.end()) return 0;
  wave_blocks_.push_back(bulk);
  wave_consumed_ = true;
  block = bulk->data();
  length = static_cast<uint32_t>(bulk->size());
  return 1;
}

// Found by data pointer; a pointer not handed out fails a debug check and gives 0. Erasing the
// reference lets the bulk be freed.
int32_t IPelmarAdapter::FinishReadWave(uint8_t* block) {
  auto it = std::find_if(wave_blocks_.begin(), wave_blocks_.end(),
                         [block](const scoped_refptr<DSPRawData>& bulk) { return bulk->data() == block; });
  if (it == wave_blocks_.end()) {
    DEBUG_CHECK_MSG(false, "return block no belong to IPelmar");
    return 0;
  }
  wave_blocks_.erase(it);
  return 1;
}

}  // namespace torvane
