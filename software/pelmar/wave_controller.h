// Waveform channel controllers: the settings of one waveform channel of the acquisition board
// and the writing of its sampling block (enable, trigger selection, sample-clock divider) and
// trigger block (events, identifier and data patterns with masks) in BAR 2.
//
// Four process-wide instances, made together on first use and shared by every device object.
// In the two-channel layout instances 0 and 1 each serve a pair of waveform records; in the
// four-channel layout instance i serves record i, and in waveform mode 0 (CAN-L and CAN-H on
// two inputs) also programs the blocks of its partner (0 with 1, 2 with 3). Used under the
// device lock only; no lock of its own.
#pragma once

#include <cstdint>

class CFpgaPort;

class CWaveController {
 public:
  static constexpr uint32_t kSampleClockHz = 100000000;

  CWaveController(CFpgaPort* port, uint8_t index);
  virtual ~CWaveController();
  CWaveController(const CWaveController&) = delete;
  CWaveController& operator=(const CWaveController&) = delete;

  void SetFourChannel(bool on) { four_channel_ = on ? 1 : 0; }
  void SetWaveMode(uint8_t mode) { wave_mode_ = mode; }
  void SetTriggerMode(uint8_t mode) { trigger_mode_ = mode; }
  // Samples per second; 0 is taken as 1.
  void SetSampleRate(uint32_t rate) { sample_rate_ = rate == 0 ? 1 : rate; }
  void SetTriggerEvents(uint8_t id_enable, uint32_t id, uint32_t id_mask, uint8_t data_enable, uint64_t data,
                        uint64_t data_mask, uint8_t error_enable);

  // Writes both blocks, and in the four-channel layout with waveform mode 0 also the partner's
  // when `program_partner` holds (the record owns the pair). Refuses a sample rate above the
  // 100 MHz sample clock, which no divider can express: false, and of the blocks only the enable
  // bit is written, so that sampling can always be switched off.
  bool Configure(bool enable, bool program_partner = true);

  uint32_t four_channel() const { return four_channel_; }
  uint8_t index() const { return index_; }
  uint8_t wave_mode() const { return wave_mode_; }
  uint8_t trigger_mode() const { return trigger_mode_; }
  uint32_t sample_rate() const { return sample_rate_; }

  // Sampling block of each instance in the two-channel layout (bit 1 of its control
  // register is the device's business).
  static uint32_t SamplingBlock(uint8_t index, bool four_channel);
  static uint32_t TriggerBlock(uint8_t index, bool four_channel);

 private:
  void WriteEnable(uint32_t block, bool enable);
  void WriteSampling(uint32_t block, bool enable, uint32_t selection, uint32_t divider);
  void WriteTrigger(uint32_t block);

  CFpgaPort* port_;
  uint32_t four_channel_ = 0;
  uint8_t index_;
  uint8_t wave_mode_ = 0;
  uint8_t trigger_mode_ = 0;
  uint8_t error_enable_ = 0;
  uint32_t sample_rate_ = 1;
  uint8_t id_enable_ = 0;
  uint32_t id_ = 0;
  uint32_t id_mask_ = 0;
  uint8_t data_enable_ = 0;
  uint64_t data_ = 0;
  uint64_t data_mask_ = 0;
};

// Instance 1, 2 or 3 for those indexes, instance 0 for any other.
CWaveController* GetWaveController(unsigned index);
