#include "pelmar/pelmar_simulate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "busforge/bus_timing.h"
#include "busforge/can_encoder.h"
#include "pelmar/device_info.h"
#include "pelmar/wave_pair.h"
#include "platform/base/logging.h"

namespace {

constexpr uint32_t kSampleClockHz = 100000000;
constexpr uint32_t kSimulatedStorageMib = 0x100000;

// Releases an encoder through its own slot.
struct EncoderRelease {
  void operator()(ICANEncoder* encoder) const { encoder->Release(); }
};

using Clock = std::chrono::steady_clock;

// Pacing: with no channel enabled the thread looks again after this much time; it sleeps once
// the next frame is this far ahead of the clock, and never makes up more than this backlog.
constexpr auto kIdlePass = std::chrono::milliseconds(10);
constexpr auto kSleepAhead = std::chrono::milliseconds(1);
constexpr auto kMaxBacklog = std::chrono::milliseconds(100);

constexpr uint32_t kFastestBus = 1000000;  // bit/s of a CAN bus at its fastest

// The bit rate a channel's frames are paced at: the configured rate, else the one its bus
// timing gives, at most the fastest a bus runs.
uint32_t PaceRate(const _CAN_CHNL_CONFIG& can) {
  const uint32_t configured = can.baud_rate;
  const uint32_t rate = configured != 0 ? configured : SjaBtrBitRate(can.btr);
  return std::clamp<uint32_t>(rate, 1, kFastestBus);
}

// Bits a frame occupies on the bus without stuff bits, the inter-frame space included.
uint32_t NominalFrameBits(const CANFrameBody& body) {
  const uint32_t data_bytes = body.remote ? 0 : std::min<uint32_t>(body.dlc, 8);
  return (body.extended ? 67 : 47) + 8 * data_bytes;
}

uint8_t LimitCode(double code) {
  if (code <= 0) return 0;
  if (code >= 255) return 255;
  return static_cast<uint8_t>(code);
}

}  // namespace

CPelmarSimulate::CPelmarSimulate() : CPelmarSimulate(Options()) {}

CPelmarSimulate::CPelmarSimulate(const Options& options)
    : options_(options),
      ring_capacity_(std::max<uint32_t>(options.ring_frames, 1)),
      ring_(new (std::nothrow) _CAN_RECORD[ring_capacity_]),
      pool_(options.block_size, options.block_count) {
  if (!ring_) LOG(ERROR) << "simulator frame ring of " << ring_capacity_ << " frames not allocated";
}

CPelmarSimulate::~CPelmarSimulate() {
  // Callers stop first; a thread still running here would outlive its object.
  if (thread_.joinable()) {
    {
      base::AutoLock lock(wake_mu_);
      running_ = false;
    }
    wake_cv_.Broadcast();
    thread_.join();
  }
}

int32_t CPelmarSimulate::ReadChannelFrames(uint8_t, uint16_t, uint64_t, std::vector<_CAN_RECORD>*) { return 0; }
int32_t CPelmarSimulate::ReadLastWaveEvent(uint8_t, ADCRecordHead*, std::vector<uint8_t>*, ADCRecordHead*,
                                           std::vector<uint8_t>*, uint32_t*) {
  return 0;
}
int32_t CPelmarSimulate::GetFrameCounts(uint8_t, uint64_t*, uint64_t*) { return 0; }
int CPelmarSimulate::GetPendingFrameCount(uint8_t) { return 0; }
int CPelmarSimulate::GetPendingWaveCount(uint8_t) { return 0; }
int32_t CPelmarSimulate::ReadWaveIndex(uint8_t, uint16_t, uint64_t, std::vector<_ADC_RECORD_INDEX_K>*) { return 0; }

void CPelmarSimulate::Release() { delete this; }

int32_t CPelmarSimulate::GetDeviceStatus(unsigned& status) {
  base::AutoLock lock(mu_);
  status = status_;
  return 1;
}

int32_t CPelmarSimulate::GetPlateward(_DEVICE_INFO& info) {
  base::AutoLock lock(mu_);
  std::memset(&info, 0, sizeof(info));
  info.device_type = (kBoardWord >> 8) & 0xFF;
  info.serial_no = 1;
  info.production_date = 20150101;
  info.board_value1 = (kBoardWord >> 16) & 0xFF;
  info.board_value2 = (kBoardWord >> 24) & 0xFF;
  info.storage_mib = 0x40000000;
  GetAppVersionText(info.app_version);
  return 1;
}

int32_t CPelmarSimulate::SetPlateward(_DEVICE_INFO&) { return 1; }

int32_t CPelmarSimulate::SetConfig(const _PELMAR_CONFIG& config) {
  base::AutoLock lock(mu_);
  for (unsigned n = 0; n < 8; ++n) {
    if (config.selector & (1u << n)) config_.can[n] = config.can[n];
  }
  for (unsigned w = 0; w < 4; ++w) {
    if (config.selector & (1u << w)) config_.wave[w] = config.wave[w];
  }
  return 1;
}

int32_t CPelmarSimulate::GetConfig(_PELMAR_CONFIG& config) {
  base::AutoLock lock(mu_);
  for (unsigned n = 0; n < 8; ++n) {
    if (config.selector & (1u << n)) config.can[n] = config_.can[n];
  }
  for (unsigned w = 0; w < 4; ++w) {
    if (config.selector & (1u << w)) config.wave[w] = config_.wave[w];
  }
  // The same board as GetPlateward describes, so the front panel offers its waveform settings.
  config.variant = kBoardWord & 0x0F;
  config.board_info = (kBoardWord >> 4) & 0x0F;
  config.device_type = (kBoardWord >> 8) & 0xFF;
  config.wave_chnl_count = (kBoardWord >> 16) & 0x0F;
  config.board_info2 = (kBoardWord >> 24) & 0x0F;
  config.storage_mib = kSimulatedStorageMib;
  config.open_error = open_error_;
  return 1;
}

int32_t CPelmarSimulate::StartRecord() {
  base::AutoLock control(control_mu_);
  base::AutoLock lock(mu_);
  if (status_ != kDeviceStatusIdle) return 1;
  if (!ring_) return 0;
  pool_.Reset();
  block_ = nullptr;
  block_capacity_ = 0;
  block_used_ = 0;
  frame_counter_ = 0;
  record_number_ = 0;
  start_time_ = std::chrono::steady_clock::now();
  // Frames of an earlier recording must not reach this one.
  ring_write_ = ring_read_ = 0;
  ring_count_ = 0;
  running_ = true;
  status_ = kDeviceStatusRecording;
  try {
    thread_ = std::thread(&CPelmarSimulate::Run, this);
  } catch (const std::system_error& e) {
    LOG(ERROR) << "simulator thread not started: " << e.what();
    running_ = false;
    status_ = kDeviceStatusIdle;
  }
  return 1;
}

int32_t CPelmarSimulate::StopRecord() {
  base::AutoLock control(control_mu_);
  if (status_ != kDeviceStatusRecording) return 1;
  {
    base::AutoLock lock(wake_mu_);
    running_ = false;
  }
  wake_cv_.Broadcast();
  if (thread_.joinable()) thread_.join();
  base::AutoLock lock(mu_);
  QueueCurrentBlock();
  status_ = kDeviceStatusIdle;
  return 1;
}

int32_t CPelmarSimulate::IsRecording() { return 0; }

uint32_t CPelmarSimulate::frames_generated() { return frame_counter_; }

unsigned CPelmarSimulate::GetFrameCount() { return ring_count_; }

unsigned CPelmarSimulate::ReadFrame(uint32_t count, _CAN_RECORD* buffer) {
  base::AutoLock lock(mu_);
  const uint32_t n = std::min<uint32_t>(count, ring_count_);
  if (n > 0 && buffer == nullptr) return 0;
  for (uint32_t copied = 0; copied < n;) {
    const uint32_t run = std::min(n - copied, ring_capacity_ - ring_read_);
    std::memcpy(buffer + copied, &ring_[ring_read_], sizeof(_CAN_RECORD) * run);
    copied += run;
    ring_read_ = (ring_read_ + run) % ring_capacity_;
  }
  ring_count_ -= n;
  return n;
}

unsigned CPelmarSimulate::GetWaveBlockCount() { return pool_.GetWaveBlockCount(); }

int32_t CPelmarSimulate::BeginReadWave(uint8_t*& block, uint32_t& length) { return pool_.BeginReadWave(block, length); }

int32_t CPelmarSimulate::FinishReadWave(uint8_t* block) { return pool_.FinishReadWave(block); }

int32_t CPelmarSimulate::GetWaveLoseCount(uint64_t&) { return 0; }

int32_t CPelmarSimulate::GetBaudRate(uint8_t, unsigned*) { return 0; }

void CPelmarSimulate::SetSampDataRead(ISampDataRead*) {}

void CPelmarSimulate::SetOpenError(int reason) { open_error_ = reason; }

int CPelmarSimulate::GetOpenError() { return open_error_; }

int32_t CPelmarSimulate::IsDeviceReady() { return 1; }

uint64_t CPelmarSimulate::Stamp10ns(Clock::time_point t) const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_time_).count()) / 10;
}

bool CPelmarSimulate::WaitUntil(Clock::time_point until) {
  base::AutoLock lock(wake_mu_);
  while (running_ && Clock::now() < until) wake_cv_.WaitUntil(until);
  return running_;
}

// Each pass is made outside the device lock, which is held only to copy the configuration and
// to publish the finished frames, so status, configuration and frame reads never wait for a
// pass. When paced, a pass makes the frame of the channel due first, stamped with the time it
// is due: each channel's frames follow each other by its own bus time.
void CPelmarSimulate::Run() {
  Clock::time_point due[kChannels];
  for (auto& d : due) d = Clock::now();
  Pass pass;
  _PELMAR_CONFIG config;
  uint64_t stamps[kChannels];
  while (running_) {
    if (pool_.FreeCount() == 0) {
      WaitUntil(Clock::now() + std::chrono::milliseconds(options_.full_pool_sleep_ms));
      continue;
    }
    {
      base::AutoLock lock(mu_);
      config = config_;
    }
    const Clock::time_point now = Clock::now();
    if (!options_.paced) {
      for (auto& stamp : stamps) stamp = Stamp10ns(now);
      MakePass(config, (1u << kChannels) - 1, stamps, &pass);
      base::AutoLock lock(mu_);
      Publish(pass);
      continue;
    }
    // The channel due first; a channel far behind (just enabled, or a slow consumer of the
    // thread's time) starts again from now.
    int first = -1;
    for (unsigned i = 0; i < kChannels; ++i) {
      if (due[i] < now - kMaxBacklog) due[i] = now;
      if (config.can[i].enable != 0 && (first < 0 || due[i] < due[first])) first = static_cast<int>(i);
    }
    if (first < 0) {
      WaitUntil(now + kIdlePass);
      continue;
    }
    if (due[first] > now + kSleepAhead) {
      WaitUntil(due[first]);
      continue;
    }
    stamps[first] = Stamp10ns(due[first]);
    MakePass(config, 1u << first, stamps, &pass);
    {
      base::AutoLock lock(mu_);
      Publish(pass);
    }
    due[first] += pass.bus_time[first];
  }
}

void CPelmarSimulate::MakePass(const _PELMAR_CONFIG& config, unsigned channels, const uint64_t* stamps, Pass* pass) {
  pass->count = 0;
  for (unsigned i = 0; i < kChannels; ++i) {
    const _CAN_CHNL_CONFIG& can = config.can[i];
    pass->bus_time[i] = std::chrono::nanoseconds(0);
    if (can.enable == 0 || (channels & (1u << i)) == 0) continue;
    _CAN_RECORD& frame = pass->frames[pass->count++];
    std::memset(&frame, 0, sizeof(frame));
    frame.time_stamp = stamps[i];
    frame.channel = i;
    const uint32_t counter = ++frame_counter_;
    for (int b = 0; b < 4; ++b) frame.body.data[b] = static_cast<uint8_t>(counter >> (8 * b));
    frame.body.dlc = random_() % 9;
    frame.body.extended = NoiseBit();
    frame.body.remote = NoiseBit();
    // The identifier is what the bus carries, so the stored frame and its waveform agree.
    frame.body.identifier = counter & (frame.body.extended ? 0x1FFFFFFFu : 0x7FFu);
    frame.btr = can.btr;
    if (i < 4 && config.wave[i].enable != 0) AddWaveRecords(config, i, &frame);
    pass->bus_time[i] = std::chrono::nanoseconds(uint64_t{NominalFrameBits(frame.body)} * 1000000000 / PaceRate(can));
  }
}

void CPelmarSimulate::Publish(const Pass& pass) {
  for (unsigned k = 0; k < pass.count; ++k) PushFrame(pass.frames[k]);
}

void CPelmarSimulate::PushFrame(const _CAN_RECORD& frame) {
  ring_[ring_write_] = frame;
  ring_write_ = (ring_write_ + 1) % ring_capacity_;
  if (ring_count_ == ring_capacity_) {
    // Full: the oldest frame is overwritten.
    ring_read_ = (ring_read_ + 1) % ring_capacity_;
  } else {
    ++ring_count_;
  }
}

void CPelmarSimulate::AddWaveRecords(const _PELMAR_CONFIG& config, unsigned i, _CAN_RECORD* frame) {
  // The pair's inputs belong to the other channel of the pair: its frames stay unlinked.
  const int owner = WavePairOwner(config, i);
  if (owner >= 0 && owner != static_cast<int>(i)) return;
  const _WAVE_CHNL_CONFIG wave = config.wave[i];
  const uint32_t bit_rate = config.can[i].baud_rate;
  const uint32_t sample_rate = wave.sample_rate == 0 ? 1 : wave.sample_rate;
  const uint32_t per_bit = bit_rate == 0 ? 0 : sample_rate / bit_rate;
  // Fewer than one sample per bit draws nothing, like a gain code of 0.
  if (per_bit == 0) return;
  const bool two_lines = wave.wave_mode == 0;
  // A gain code of 0 gives no voltage scale.
  if (wave.canh_sense == 0 || (two_lines && wave.canl_sense == 0)) return;
  if (!Synthesise(*frame, per_bit, wave)) return;
  const uint32_t per_line = static_cast<uint32_t>(samples_size_ / 2);

  ADCRecordHead head;
  std::memset(&head, 0, sizeof(head));
  head.record_number = record_number_;
  head.time_stamp = frame->time_stamp;
  head.btr = frame->btr;
  head.divider = static_cast<uint8_t>(kSampleClockHz / sample_rate - 1);
  head.byte_count = per_line;
  // Inputs as the four-input board wires them: a pair for both lines, or the channel's own.
  const uint8_t low_input = static_cast<uint8_t>(two_lines ? 2 * (i / 2) : i);
  const uint8_t high_input = static_cast<uint8_t>(two_lines ? 2 * (i / 2) + 1 : i);

  head.input = high_input;
  head.gain = wave.canh_sense;
  head.offset = static_cast<int16_t>(wave.canh_offset);
  bool stored = AppendRecord(head, samples_.get(), per_line);
  ++record_number_;
  if (two_lines) {
    head.input = low_input;
    head.gain = wave.canl_sense;
    head.offset = static_cast<int16_t>(wave.canl_offset);
    stored = AppendRecord(head, samples_.get() + per_line, per_line) && stored;
  }
  if (!stored) return;
  frame->wave_record = head.record_number & ((uint64_t{1} << 40) - 1);
  frame->wave_select1 = low_input % 4;
  frame->wave_select2 = high_input % 4;
  frame->has_wave = 1;
  frame->wave_start = 0;
  frame->wave_length = per_line & 0xFFFFFF;
  frame->board_flags = two_lines ? 0 : kBoardFlagOneInput;
}

bool CPelmarSimulate::Synthesise(const _CAN_RECORD& frame, uint32_t per_bit, const _WAVE_CHNL_CONFIG& wave) {
  samples_size_ = 0;
  std::unique_ptr<ICANEncoder, EncoderRelease> encoder(GetCANEncoder());
  if (!encoder) return false;
  encoder->Encode(&frame.body);
  const uint32_t bits = encoder->GetBitCount();
  uint8_t packed[64];  // a CAN frame has fewer than 200 bits
  if (bits == 0 || bits > 8 * sizeof(packed)) return false;
  const uint64_t per_line = uint64_t{per_bit} * bits;
  // Both lines must fit one block each; larger records would be dropped anyway.
  if (sizeof(ADCRecordHead) + per_line > pool_.block_size()) return false;
  encoder->GetBits(packed);
  if (2 * per_line > samples_capacity_) {
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[2 * per_line]);
    if (!grown) {
      LOG(WARNING) << "no memory for " << 2 * per_line << " waveform samples; the frame stays unlinked";
      return false;
    }
    samples_ = std::move(grown);
    samples_capacity_ = 2 * per_line;
  }
  samples_size_ = 2 * per_line;
  uint8_t* high = samples_.get();
  uint8_t* low = samples_.get() + per_line;
  for (uint32_t f = 0; f < bits; ++f) {
    const bool recessive = (packed[f / 8] >> (f % 8)) & 1;
    const double ripple = 0.2 * std::sin(2.0 * f * 3.1415 / bits);
    const double high_volts = (recessive ? 2.5 : 3.5) + ripple;
    const double low_volts = (recessive ? 2.5 : 1.5) + ripple;
    const uint8_t high_code = LimitCode(std::trunc(high_volts * 1024 / wave.canh_sense + wave.canh_offset));
    const uint8_t low_code =
        wave.canl_sense == 0 ? 0 : LimitCode(std::trunc(low_volts * 1024 / wave.canl_sense + wave.canl_offset));
    for (uint32_t s = 0; s < per_bit; ++s) {
      *high++ = static_cast<uint8_t>(std::min<unsigned>(high_code + NoiseBit(), 255));
      *low++ = static_cast<uint8_t>(std::min<unsigned>(low_code + NoiseBit(), 255));
    }
  }
  return true;
}

bool CPelmarSimulate::AppendRecord(const ADCRecordHead& head, const uint8_t* samples, uint32_t count) {
  const uint64_t record_bytes = sizeof(ADCRecordHead) + uint64_t{count};
  if (record_bytes > pool_.block_size()) return false;
  if (block_ != nullptr) {
    const uint64_t position = (uint64_t{block_used_} + kADCRecordAlign - 1) / kADCRecordAlign * kADCRecordAlign;
    if (position + record_bytes <= block_capacity_) {
      std::memcpy(block_ + position, &head, sizeof(head));
      std::memcpy(block_ + position + sizeof(head), samples, count);
      block_used_ = static_cast<uint32_t>(position + record_bytes);
      auto* first = reinterpret_cast<ADCRecordHead*>(block_);
      first->block_record_count = first->block_record_count + 1;
      return true;
    }
    QueueCurrentBlock();
  }
  uint8_t* fresh = nullptr;
  if (!pool_.TakeFree(&fresh)) {
    LOG(VERBOSE) << "Block buffer is full!!!";
    return false;
  }
  block_ = fresh;
  block_capacity_ = pool_.block_size();
  std::memcpy(block_, &head, sizeof(head));
  std::memcpy(block_ + sizeof(head), samples, count);
  reinterpret_cast<ADCRecordHead*>(block_)->block_record_count = 1;
  block_used_ = static_cast<uint32_t>(record_bytes);
  return true;
}

void CPelmarSimulate::QueueCurrentBlock() {
  if (block_ != nullptr && block_used_ > 0) pool_.PutFull(block_, block_used_);
  block_ = nullptr;
  block_capacity_ = 0;
  block_used_ = 0;
}
