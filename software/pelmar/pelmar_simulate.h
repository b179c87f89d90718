// The recording simulator: the IPelmar object handed out when the registry asks for simulation
// or the boards cannot be used, so that the recorder records the same way without hardware.
//
// While recording, its own thread produces synthetic CAN frames on the enabled channels (time
// stamps in 10 ns units from a monotonic clock, counted from StartRecord, since the
// channel time indexes number their items from time 0) and, for enabled waveform channels
// 0-3, synthetic bus-line waveforms of that frame drawn from its bit stream, stored in a
// waveform block pool exactly as the DSP board delivers them. Each channel is paced by its own
// bit rate: its next frame comes once its bus has carried the last one, so every channel's
// frames arrive about as fast as its bus could carry them, in time order across the channels
// (an unpaced setting makes one frame per enabled channel per pass, for benchmarks).
// On the four-input board's input pairs an enabled mode-0 record takes both inputs, and the
// other channel of the pair then makes no waveform records (wave_pair.h).
//
// Owned by the caller of GetPelmar and freed through Release; callers stop a recording before
// they release the object. Any thread may call any slot: status, configuration and frame reads
// take the device lock, which the simulator thread takes only to copy the configuration and to
// publish a finished pass; block hand-out takes the pool's own lock. control_mu_ (start and
// stop) is taken before mu_. The generation state (current block, record number, scratch
// buffers) belongs to the simulator thread while it runs and to StartRecord/StopRecord
// otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "pelmar/wave_block_pool.h"
#include "platform/base/export.h"
#include "platform/base/lock.h"
#include "torvane/device/pelmar_interface.h"

class TORVANE_EXPORT CPelmarSimulate : public IPelmar {
 public:
  static constexpr uint32_t kRingFrames = 1000000;

  // Tests and benchmarks may ask for a smaller frame ring and block pool.
  struct Options {
    uint32_t ring_frames = kRingFrames;
    uint32_t block_size = WaveBlockPool::kBlockSize;
    uint32_t block_count = WaveBlockPool::kBlockCount;
    uint32_t full_pool_sleep_ms = 100;  // pause of the thread while no block is free
    bool paced = true;                  // false: passes follow each other without pause
  };

  // Check ok() before use: the frame ring is allocated without throwing.
  CPelmarSimulate();
  explicit CPelmarSimulate(const Options& options);
  CPelmarSimulate(const CPelmarSimulate&) = delete;
  CPelmarSimulate& operator=(const CPelmarSimulate&) = delete;

  // ISampDataRead: nothing is held in memory here.
  int32_t ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first, std::vector<_CAN_RECORD>* frames) override;
  int32_t ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                            std::vector<uint8_t>* samples2, uint32_t* position) override;
  int32_t GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) override;
  int GetPendingFrameCount(uint8_t channel) override;
  int GetPendingWaveCount(uint8_t channel) override;
  int32_t ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                        std::vector<_ADC_RECORD_INDEX_K>* records) override;

  // ICANController
  void Release() override;
  int32_t GetDeviceStatus(unsigned& status) override;
  int32_t GetPlateward(_DEVICE_INFO& info) override;
  int32_t SetPlateward(_DEVICE_INFO& info) override;
  int32_t SetConfig(const _PELMAR_CONFIG& config) override;
  int32_t GetConfig(_PELMAR_CONFIG& config) override;
  int32_t StartRecord() override;
  // Returns once the thread has ended and its last block is queued; then the device is idle.
  int32_t StopRecord() override;
  int32_t IsRecording() override;

  // IPelmar
  unsigned GetFrameCount() override;
  unsigned ReadFrame(uint32_t count, _CAN_RECORD* buffer) override;
  unsigned GetWaveBlockCount() override;
  int32_t BeginReadWave(uint8_t*& block, uint32_t& length) override;
  int32_t FinishReadWave(uint8_t* block) override;
  int32_t GetWaveLoseCount(uint64_t& count) override;
  int32_t GetBaudRate(uint8_t channel, unsigned* bit_rate) override;
  void SetSampDataRead(ISampDataRead* reader) override;
  void SetOpenError(int reason) override;
  int GetOpenError() override;
  int32_t IsDeviceReady() override;

  // Slot 26. Stops a thread that still runs (callers stop first).
  virtual ~CPelmarSimulate();

  // Whether the frame ring could be allocated.
  bool ok() const { return ring_ != nullptr; }

  // Frames made since the last start, including those the full ring dropped.
  uint32_t frames_generated();

  // The board information word the simulator reports: variant 1 (four independent inputs, a
  // pair shares its inputs), device type 1, four waveform channels.
  static constexpr uint32_t kBoardWord = 0x08040111;

 private:
  static constexpr unsigned kChannels = 8;
  // One pass: a frame for each channel asked for, made outside the device lock.
  struct Pass {
    _CAN_RECORD frames[kChannels];
    unsigned count = 0;
    std::chrono::nanoseconds bus_time[kChannels] = {};  // what each channel's bus needs for its frame
  };

  void Run();
  // Frames for the enabled channels of `channels` (bit i: channel i), channel i's stamped
  // `stamps`[i].
  void MakePass(const _PELMAR_CONFIG& config, unsigned channels, const uint64_t* stamps, Pass* pass);
  void Publish(const Pass& pass) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Waits until `until` or a stop; false on a stop.
  bool WaitUntil(std::chrono::steady_clock::time_point until);
  // Frame time stamp of the moment `t`: 10 ns units since StartRecord.
  uint64_t Stamp10ns(std::chrono::steady_clock::time_point t) const;
  void PushFrame(const _CAN_RECORD& frame) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Waveform records of one frame of channel `i` (0-3); links the frame when they were stored.
  void AddWaveRecords(const _PELMAR_CONFIG& config, unsigned i, _CAN_RECORD* frame);
  // CAN-H samples then CAN-L samples, `per_bit` samples per bit; false when nothing was drawn.
  bool Synthesise(const _CAN_RECORD& frame, uint32_t per_bit, const _WAVE_CHNL_CONFIG& wave);
  // Appends head and samples to the current block; false when the record was dropped.
  bool AppendRecord(const ADCRecordHead& head, const uint8_t* samples, uint32_t count);
  void QueueCurrentBlock();

  const Options options_;
  std::atomic<uint32_t> status_{kDeviceStatusIdle};
  base::Lock control_mu_ ACQUIRED_BEFORE(mu_);  // serialises StartRecord and StopRecord
  base::Lock mu_;                               // the device lock
  _PELMAR_CONFIG config_ GUARDED_BY(mu_){};
  int open_error_ = kOpenErrorNone;  // set by the factory before the device is handed out

  // Of the running recording: set by StartRecord before the thread starts, read by the thread.
  std::chrono::steady_clock::time_point start_time_;
  std::thread thread_;
  base::Lock wake_mu_;  // with wake_cv_: a stop ends the pacing wait at once
  base::ConditionVariable wake_cv_{&wake_mu_};
  std::atomic<bool> running_{false};

  std::atomic<uint32_t> frame_counter_{0};
  const uint32_t ring_capacity_;
  std::unique_ptr<_CAN_RECORD[]> ring_;  // null when it could not be allocated
  uint32_t ring_write_ GUARDED_BY(mu_) = 0;
  uint32_t ring_read_ GUARDED_BY(mu_) = 0;
  std::atomic<uint32_t> ring_count_{0};

  WaveBlockPool pool_;
  uint8_t* block_ = nullptr;  // current block, null when none
  uint32_t block_capacity_ = 0;
  uint32_t block_used_ = 0;

  uint64_t record_number_ = 0;
  // One random bit at a time, drawn 64 at once: the noise of every sample.
  unsigned NoiseBit() {
    if (noise_left_ == 0) {
      noise_ = random_();
      noise_left_ = 64;
    }
    --noise_left_;
    const unsigned bit = noise_ & 1;
    noise_ >>= 1;
    return static_cast<unsigned>(bit);
  }

  // Scratch: CAN-H samples then CAN-L samples, grown without throwing.
  std::unique_ptr<uint8_t[]> samples_;
  uint64_t samples_capacity_ = 0;
  uint64_t samples_size_ = 0;
  std::mt19937_64 random_;
  uint64_t noise_ = 0;
  unsigned noise_left_ = 0;
};
