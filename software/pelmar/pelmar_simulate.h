// The recording simulator: the IPelmar object handed out when the registry asks for simulation
// or the boards cannot be used, so that the recorder records the same way without hardware.
//
// While recording, its own thread produces one synthetic CAN frame per enabled channel per
// pass (time stamps in 10 ns units from a monotonic clock, counted from StartRecord, since the
// channel time indexes number their items from time 0) and, for enabled waveform channels
// 0-3, synthetic bus-line waveforms of that frame drawn from its bit stream, stored in a
// waveform block pool exactly as the DSP board delivers them.
//
// Owned by the caller of GetPelmar and freed through Release; callers stop a recording before
// they release the object. Any thread may call any slot: status, configuration and frame reads
// take the device lock (which the simulator thread holds for a whole pass); block hand-out
// takes the pool's own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "pelmar/wave_block_pool.h"
#include "torvane/device/pelmar_interface.h"

class CPelmarSimulate : public IPelmar {
 public:
  static constexpr uint32_t kRingFrames = 1000000;

  // Tests and benchmarks may ask for a smaller frame ring and block pool.
  struct Options {
    uint32_t ring_frames = kRingFrames;
    uint32_t block_size = WaveBlockPool::kBlockSize;
    uint32_t block_count = WaveBlockPool::kBlockCount;
    uint32_t full_pool_sleep_ms = 100;  // pause of the thread while no block is free
  };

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

  // Frames made since the last start, including those the full ring dropped.
  uint32_t frames_generated();

  // The board information word the simulator reports: variant 1 (four independent inputs, a
  // pair shares its inputs), device type 1, four waveform channels.
  static constexpr uint32_t kBoardWord = 0x08040111;

 private:
  void Run();
  void GeneratePass();  // under mu_
  // Frame time stamp: 10 ns units since StartRecord.
  uint64_t Now10ns() const;                  // under mu_
  void PushFrame(const _CAN_RECORD& frame);  // under mu_
  // Waveform records of one frame of channel `i` (0-3); links the frame when they were stored.
  void AddWaveRecords(unsigned i, _CAN_RECORD* frame);  // under mu_
  // CAN-H samples then CAN-L samples, `per_bit` samples per bit; false when nothing was drawn.
  bool Synthesise(const _CAN_RECORD& frame, uint32_t per_bit, const _WAVE_CHNL_CONFIG& wave);
  // Appends head and samples to the current block; false when the record was dropped.
  bool AppendRecord(const ADCRecordHead& head, const uint8_t* samples, uint32_t count);
  void QueueCurrentBlock();

  const Options options_;
  std::atomic<uint32_t> status_{kDeviceStatusIdle};
  std::mutex control_mu_;  // serialises StartRecord and StopRecord; taken before mu_
  std::mutex mu_;          // the device lock
  _PELMAR_CONFIG config_{};
  int open_error_ = kOpenErrorNone;

  std::chrono::steady_clock::time_point start_time_;  // of the running recording; under mu_
  std::thread thread_;
  std::atomic<bool> running_{false};

  uint32_t frame_counter_ = 0;
  std::unique_ptr<_CAN_RECORD[]> ring_;
  uint32_t ring_write_ = 0;
  uint32_t ring_read_ = 0;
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

  std::vector<uint8_t> samples_;  // scratch: CAN-H samples then CAN-L samples
  std::mt19937_64 random_;
  uint64_t noise_ = 0;
  unsigned noise_left_ = 0;
};
