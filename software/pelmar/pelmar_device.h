// The hardware recording devices: CPelmarDevice (two waveform controllers, each serving a pair
// of waveform records) and PelmarDevice_Halcor (four independent analogue inputs and four
// waveform controllers). They keep the 428-byte configuration, program the acquisition board
// from it, start and stop the acquisition and the DSP reader, and hand out frames from the
// frame FIFO and waveform blocks from their block pool.
//
// Made by GetPelmar, owned by its caller and freed through Release once the recording has
// stopped and the status is idle again (the destructor joins a reader that still drains).
// Any thread may call any slot: status, configuration, start and stop, frame reads and the
// bit rate are serialised by the device lock; the block hand-out by the pool's lock. The
// status word is also written by the DSP reader thread, without the device lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pelmar/board_ports.h"
#include "pelmar/device_info.h"
#include "pelmar/wave_block_pool.h"
#include "platform/base/lock.h"
#include "platform/os/handle.h"
#include "torvane/device/pelmar_interface.h"

class DspReader;
class FrameFifo;

class CPelmarDevice : public IPelmar {
 public:
  // Tests may ask for a smaller block pool and a shorter DSP reader wait.
  struct Options {
    uint32_t block_size = WaveBlockPool::kBlockSize;
    uint32_t block_count = WaveBlockPool::kBlockCount;
    uint32_t reader_wait_ms = 1250;
  };

  explicit CPelmarDevice(const BoardInfo& board);
  CPelmarDevice(const BoardInfo& board, const Options& options);
  CPelmarDevice(const CPelmarDevice&) = delete;
  CPelmarDevice& operator=(const CPelmarDevice&) = delete;

  // ISampDataRead: forwarded to the registered reader (0 when none).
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
  // 0, with nothing stored or written, when a selected waveform record asks for a sample rate
  // above the 100 MHz sample clock.
  int32_t SetConfig(const _PELMAR_CONFIG& config) override;
  int32_t GetConfig(_PELMAR_CONFIG& config) override;
  // 1 when recording (also when it was already); 0 while a stop is still in progress (without
  // waiting for it), or when the DSP board is there but its completions cannot be had.
  int32_t StartRecord() override;
  // Recording goes to stopping; the DSP reader sets idle when it has drained (at once
  // without a running reader).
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

  // Slot 26.
  virtual ~CPelmarDevice();

  bool has_completion_port() const { return completion_port_ != nullptr; }

 protected:
  // The waveform part of SetConfig.
  virtual void ConfigureWaves(const _PELMAR_CONFIG& config) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Frames copied by ReadFrame: bus timing from the channel's stored record.
  virtual void FixFrames(_CAN_RECORD* frames, unsigned count) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  base::Lock mu_;  // the device lock
  _PELMAR_CONFIG config_ GUARDED_BY(mu_){};

 private:
  const Options options_;
  std::atomic<uint32_t> status_{kDeviceStatusIdle};
  std::atomic<ISampDataRead*> reader_{nullptr};
  WaveBlockPool pool_;
  FrameFifo* fifo_ PT_GUARDED_BY(mu_);
  std::unique_ptr<DspReader> dsp_reader_ GUARDED_BY(mu_);
  // The DSP port's, bound once per process; null without one.
  os::HANDLE completion_port_ = nullptr;
  DspPort::Completion dsp_completion_ = DspPort::Completion::kNoBoard;
};

// The variant with four independent analogue inputs.
class PelmarDevice_Halcor : public CPelmarDevice {
 public:
  explicit PelmarDevice_Halcor(const BoardInfo& board);
  PelmarDevice_Halcor(const BoardInfo& board, const Options& options);
  ~PelmarDevice_Halcor() override;

 protected:
  void ConfigureWaves(const _PELMAR_CONFIG& config) override EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void FixFrames(_CAN_RECORD* frames, unsigned count) override EXCLUSIVE_LOCKS_REQUIRED(mu_);
};
