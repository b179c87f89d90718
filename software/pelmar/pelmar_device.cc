/*
 * Implements the hardware device object over the shared port, front-end, wave-controller and
 * frame-FIFO objects. SetConfig stores the requested records under the device lock, then programs
 * CAN channel enables, termination resistors and the waveform inputs. StartRecord resets the block
 * pool and frame FIFO and starts a DSP reader thread. That thread fills the pool and is given a
 * pointer to the device status, through which a stop ends. StopRecord only writes the stop command
 * and moves the status on. Frames are read from the FIFO, waveform blocks from the pool, and
 * indexed data from an ISampDataRead set by the caller. PelmarDevice_Halcor replaces the waveform
 * programming and frame marking for four independent inputs.
 */
#include "pelmar/pelmar_device.h"

#include <cstring>

#include "pelmar/board_ports.h"
#include "pelmar/dsp_reader.h"
#include "pelmar/frame_fifo.h"
#include "pelmar/front_end.h"
#include "pelmar/wave_controller.h"
#include "pelmar/wave_pair.h"
#include "platform/base/logging.h"
#include "platform/os/completion_port.h"

namespace {

constexpr uint32_t kFrontEndCoupling = 1;
constexpr uint32_t kSamplingModeBit = 0x2;  // bit 1 of a sampling block's control register

// Sample rate, trigger mode and trigger events of one waveform record into a controller.
void SetControllerFromRecord(CWaveController* controller, const _WAVE_CHNL_CONFIG& wave) {
  controller->SetSampleRate(wave.sample_rate);
  controller->SetTriggerMode(wave.trigger_mode);
  // Mode 2 clears every identifier and data match and sets only the error-event enable. Modes
  // other than 2 and 3 leave the controller's events as they were.
  if (wave.trigger_mode == 2) {
    controller->SetTriggerEvents(0, 0, 0, 0, 0, 0, 1);
  } else if (wave.trigger_mode == 3) {
    controller->SetTriggerEvents(wave.event_id_enable, wave.event_id_value, wave.event_id_mask, wave.event_data_enable,
                                 wave.event_data_value, wave.event_data_mask, wave.event_error_enable);
  }
}

// Stop command of the acquisition control registers.
void StopAcquisition() {
  // Two zero words are written from the acquisition control register on, one 32-bit register each.
  const uint32_t stop[2] = {0, 0};
  GetFpgaPort()->Write(kRegisterMode32, kBarRegisters, kRegAcquisitionControl, stop, sizeof(stop));
}

}  // namespace

CPelmarDevice::CPelmarDevice(const BoardInfo& board) : CPelmarDevice(board, Options()) {}

CPelmarDevice::CPelmarDevice(const BoardInfo& board, const Options& options)
    : options_(options), pool_(options.block_size, options.block_count), fifo_(GetFrameFifo()) {
  // The pool is reset here and again at each StartRecord, so every recording begins with an empty
  // pool.
  pool_.Reset();
  // dsp_completion_ records how the completion port was obtained. StartRecord refuses to record
  // when it is kBindFailed, and a null port means recording runs without a reader.
  completion_port_ = GetDspPort()->CompletionPort(&dsp_completion_);
  // Zeroing leaves every CAN and waveform record disabled and the variant at 0, until SetConfig or
  // the Halcor constructor changes them.
  std::memset(&config_, 0, sizeof(config_));
  config_.board_info = board.info();
  config_.device_type = board.device_type();
  config_.wave_chnl_count = board.wave_channel_count();
  config_.board_info2 = board.info2();
  config_.storage_mib = board.storage_mib;
}

CPelmarDevice::~CPelmarDevice() {
  // Callers stop and wait for idle first. A device released while recording is stopped here,
  // so that its reader drains and ends before the pool it writes goes; a stopping reader does
  // not wait for blocks that nobody gives back, and leaves reads that never complete (and
  // their blocks) allocated.
  if (status_ == kDeviceStatusRecording) {
    StopAcquisition();
    status_ = kDeviceStatusStopping;
  }
  // The reader is destroyed before the members, because it holds pointers to pool_ and status_.
  dsp_reader_.reset();
}

int32_t CPelmarDevice::ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first,
                                         std::vector<_CAN_RECORD>* frames) {
  // The pointer is copied to a local once, so the null check and the call see the same pointer.
  // Each of these delegates returns 0 while no reader has been set.
  ISampDataRead* reader = reader_;
  return reader == nullptr ? 0 : reader->ReadChannelFrames(channel, count, first, frames);
}

int32_t CPelmarDevice::ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1,
                                         ADCRecordHead* head2, std::vector<uint8_t>* samples2, uint32_t* position) {
  ISampDataRead* reader = reader_;
  return reader == nullptr ? 0 : reader->ReadLastWaveEvent(channel, head1, samples1, head2, samples2, position);
}

int32_t CPelmarDevice::GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) {
  ISampDataRead* reader = reader_;
  return reader == nullptr ? 0 : reader->GetFrameCounts(channel, frames, error_frames);
}

// This device keeps no pending counts; both methods always report 0.
int CPelmarDevice::GetPendingFrameCount(uint8_t) { return 0; }
int CPelmarDevice::GetPendingWaveCount(uint8_t) { return 0; }

int32_t CPelmarDevice::ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                                     std::vector<_ADC_RECORD_INDEX_K>* records) {
  ISampDataRead* reader = reader_;
  return reader == nullptr ? 0 : reader->ReadWaveIndex(channel, count, first, records);
}

void CPelmarDevice::Release() { delete this; }

int32_t CPelmarDevice::GetDeviceStatus(unsigned& status) {
  base::AutoLock lock(mu_);
  status = status_;
  return 1;
}

int32_t CPelmarDevice::GetPlateward(_DEVICE_INFO& info) {
  FillHardwareDeviceInfo(info);
  return 1;
}

int32_t CPelmarDevice::SetPlateward(_DEVICE_INFO&) { return 0; }

int32_t CPelmarDevice::SetConfig(const _PELMAR_CONFIG& config) {
  base::AutoLock lock(mu_);
  // A record the board cannot be programmed with is refused before anything is stored or
  // written, so the stored configuration always matches the registers.
  for (unsigned w = 0; w < 4; ++w) {
    // Only the four waveform records named by the selector are checked. For example, selector 0x01
    // is accepted even when wave[1] is above the clock.
    const uint32_t rate = config.wave[w].sample_rate;
    if ((config.selector & (1u << w)) != 0 && rate > CWaveController::kSampleClockHz) {
      LOG(ERROR) << "configuration refused: waveform channel " << w << " sample rate " << rate << " above the "
                 << CWaveController::kSampleClockHz << " Hz sample clock";
      return 0;
    }
  }
  uint32_t enable_mask = 0;
  uint32_t resistor_mask = 0;
  // Selected CAN channels are copied and their bit timing is sent to the FIFO. The masks are
  // rebuilt from all eight stored records, so channels outside the selector keep their state.
  for (unsigned n = 0; n < 8; ++n) {
    if (config.selector & (1u << n)) {
      config_.can[n] = config.can[n];
      fifo_->WriteBitTiming(n, config.can[n].btr);
    }
    if (config_.can[n].enable != 0) enable_mask |= 1u << n;
    if (config_.can[n].term_res != 0) resistor_mask |= 1u << n;
  }
  CFpgaPort* port = GetFpgaPort();
  // The disable bits are the inverse of the enable mask. For example, channels 0 and 2 enabled
  // give enable_mask 0x05, and ~0x05 limited to kChannelDisableMask is written.
  port->WriteReg32(kRegChannelDisable, ~enable_mask & kChannelDisableMask);
  port->WriteReg32(kRegTermResistorsOff, ~TermResistorBits(resistor_mask) & kTermResistorsMask);
  // Called with the lock still held. ConfigureWaves stores the selected waveform records itself.
  ConfigureWaves(config);
  return 1;
}

void CPelmarDevice::ConfigureWaves(const _PELMAR_CONFIG& config) {
  CFpgaPort* port = GetFpgaPort();
  FrontEndState* front = GetFrontEnd();
  for (unsigned w = 0; w < 4; ++w) {
    if ((config.selector & (1u << w)) == 0) continue;
    config_.wave[w] = config.wave[w];
    const _WAVE_CHNL_CONFIG& wave = config_.wave[w];
    if (wave.enable == 0) continue;
    // Two inputs and two controllers serve four records: records 0 and 1 use number 0, and records
    // 2 and 3 use number 1.
    const unsigned k = w / 2;
    front->ProgramInput(k, wave.canh_sense, wave.canh_offset, kFrontEndCoupling);
    front->ProgramInput(k, wave.canl_sense, wave.canl_offset, kFrontEndCoupling);
    SetControllerFromRecord(GetWaveController(k), wave);
    // The read-modify-write keeps the other control bits. Odd records set the sampling mode bit
    // and even ones clear it, so when both records of a pair are selected, the odd one, processed
    // last, decides.
    const uint32_t block = CWaveController::SamplingBlock(static_cast<uint8_t>(k), false);
    uint32_t control = 0;
    port->ReadReg32(block, &control);
    control = (control & ~kSamplingModeBit) | ((w & 1) ? kSamplingModeBit : 0);
    port->WriteReg32(block, control);
  }
  // The enable byte covers every stored record, so a selector naming one channel keeps the
  // others' inputs on.
  uint8_t analogue_enable = 0;
  for (unsigned w = 0; w < 4; ++w) {
    // Each enabled record sets bits w and w + 4. For example, record 1 alone gives 0x22, and
    // records 0 and 3 give 0x99.
    if (config_.wave[w].enable != 0) analogue_enable |= static_cast<uint8_t>((1u << w) | (1u << (w + 4)));
  }
  for (unsigned k = 0; k < 2; ++k) {
    const unsigned a = 2 * k;
    const unsigned b = 2 * k + 1;
    // A controller runs when either record of its pair is enabled together with the CAN channel of
    // the same number.
    const bool enable = (config_.wave[a].enable != 0 && config_.can[a].enable != 0) ||
                        (config_.wave[b].enable != 0 && config_.can[b].enable != 0);
    GetWaveController(k)->Configure(enable);
  }
  port->WriteReg8(kRegInputMode, analogue_enable);
}

int32_t CPelmarDevice::GetConfig(_PELMAR_CONFIG& config) {
  base::AutoLock lock(mu_);
  // Reports every record as selected and no open error, since the hardware device ignores
  // SetOpenError.
  config.selector = kConfigSelectAll;
  std::memcpy(config.can, config_.can, sizeof(config.can));
  std::memcpy(config.wave, config_.wave, sizeof(config.wave));
  config.variant = config_.variant;
  config.board_info = config_.board_info;
  config.device_type = config_.device_type;
  config.wave_chnl_count = config_.wave_chnl_count;
  config.board_info2 = config_.board_info2;
  config.storage_mib = config_.storage_mib;
  config.open_error = kOpenErrorNone;
  return 1;
}

int32_t CPelmarDevice::StartRecord() {
  base::AutoLock lock(mu_);
  // A second start while recording succeeds without changing anything.
  if (status_ == kDeviceStatusRecording) return 1;
  // A stop in progress: the reader is still draining. Nothing waits for it here, under the
  // device lock; the caller asks again once the status is idle.
  if (status_ != kDeviceStatusIdle) return 0;
  if (dsp_completion_ == DspPort::Completion::kBindFailed) {
    LOG(ERROR) << "recording not started: the DSP board's completions cannot be had, so no waveform would be recorded";
    return 0;
  }
  // The previous reader has set idle as its last step: it has ended or is about to.
  if (dsp_reader_) {
    dsp_reader_->Join();
    dsp_reader_.reset();
  }
  // The pool is reset only after the previous reader has been joined.
  pool_.Reset();
  std::unique_ptr<DspReader> reader;
  // Without a completion port the device still reports recording, but with no reader, and
  // StopRecord then goes straight to idle.
  if (completion_port_ != nullptr) {
    DspReader::Options reader_options;
    reader_options.wait_ms = options_.reader_wait_ms;
    reader_options.read_bytes = options_.block_size;
    reader = std::make_unique<DspReader>(GetDspPort(), completion_port_, &pool_, &status_, reader_options);
  }
  // Set before the reader thread starts, so the status the thread is given already reads
  // recording.
  status_ = kDeviceStatusRecording;
  fifo_->Reset();
  if (reader) {
    // On failure the local reader is destroyed at return and dsp_reader_ stays empty.
    if (!reader->Start()) {
      StopAcquisition();
      status_ = kDeviceStatusIdle;
      LOG(ERROR) << "recording not started: no DSP reader thread";
      return 0;
    }
    dsp_reader_ = std::move(reader);
  }
  return 1;
}

int32_t CPelmarDevice::StopRecord() {
  base::AutoLock lock(mu_);
  if (status_ != kDeviceStatusRecording) return 1;
  StopAcquisition();
  // Without a running reader nobody would end the stop.
  status_ = dsp_reader_ ? kDeviceStatusStopping : kDeviceStatusIdle;
  return 1;
}

// Reads the status without the lock, unlike GetDeviceStatus.
int32_t CPelmarDevice::IsRecording() { return status_ == kDeviceStatusRecording ? 1 : 0; }

unsigned CPelmarDevice::GetFrameCount() {
  base::AutoLock lock(mu_);
  return fifo_->FramesWaiting();
}

unsigned CPelmarDevice::ReadFrame(uint32_t count, _CAN_RECORD* buffer) {
  base::AutoLock lock(mu_);
  if (buffer == nullptr || count == 0) return 0;
  // Only the copied frames are stamped. They take the bit timing of their channel's current stored
  // configuration, not the configuration in force when they were received.
  const unsigned copied = fifo_->ReadFrames(count, buffer);
  FixFrames(buffer, copied);
  return copied;
}

void CPelmarDevice::FixFrames(_CAN_RECORD* frames, unsigned count) {
  for (unsigned i = 0; i < count; ++i) frames[i].btr = config_.can[frames[i].channel].btr;
}

unsigned CPelmarDevice::GetWaveBlockCount() { return pool_.GetWaveBlockCount(); }

// Block calls go straight to the pool, without the device lock.
int32_t CPelmarDevice::BeginReadWave(uint8_t*& block, uint32_t& length) { return pool_.BeginReadWave(block, length); }

int32_t CPelmarDevice::FinishReadWave(uint8_t* block) { return pool_.FinishReadWave(block); }

// Leaves the count argument untouched and returns 0.
int32_t CPelmarDevice::GetWaveLoseCount(uint64_t&) {
  base::AutoLock lock(mu_);
  return 0;
}

int32_t CPelmarDevice::GetBaudRate(uint8_t channel, unsigned* bit_rate) {
  base::AutoLock lock(mu_);
  if (bit_rate == nullptr) return 0;
  return fifo_->GetBitRate(channel, bit_rate) ? 1 : 0;
}

void CPelmarDevice::SetSampDataRead(ISampDataRead* reader) { reader_ = reader; }

void CPelmarDevice::SetOpenError(int) {}

int CPelmarDevice::GetOpenError() { return kOpenErrorNone; }

int32_t CPelmarDevice::IsDeviceReady() {
  uint8_t ready = 0;
  GetFpgaPort()->ReadReg8(kRegDeviceReady, &ready);
  // Returns the masked bit itself, not 1, when ready. The value starts at 0, so a read that leaves
  // it unset counts as not ready.
  return ready & kDeviceReadyBit;
}

PelmarDevice_Halcor::PelmarDevice_Halcor(const BoardInfo& board) : PelmarDevice_Halcor(board, Options()) {}

PelmarDevice_Halcor::PelmarDevice_Halcor(const BoardInfo& board, const Options& options)
    : CPelmarDevice(board, options) {
  // Creates the front-end state, with its calibration load, before any configuration reaches it.
  GetFrontEnd();  // four independent inputs, always
  // All four controllers switch to four-channel operation, one per waveform record, where the base
  // class uses two controllers.
  for (unsigned i = 0; i < 4; ++i) GetWaveController(i)->SetFourChannel(true);
  config_.variant = 1;
}

PelmarDevice_Halcor::~PelmarDevice_Halcor() = default;

void PelmarDevice_Halcor::ConfigureWaves(const _PELMAR_CONFIG& config) {
  FrontEndState* front = GetFrontEnd();
  for (unsigned w = 0; w < 4; ++w) {
    if ((config.selector & (1u << w)) == 0) continue;
    config_.wave[w] = config.wave[w];
    const _WAVE_CHNL_CONFIG& wave = config_.wave[w];
    if (wave.enable != 0) {
      // Mode 1 programs input w alone from the CANH values. Any other mode programs both inputs of
      // the pair, CANL on the even input and CANH on the odd one; for example, record 3 sets input
      // 2 from canl and input 3 from canh.
      if (wave.wave_mode == 1) {
        front->ProgramInput(w, wave.canh_sense, wave.canh_offset, kFrontEndCoupling);
      } else {
        const unsigned pair = 2 * (w / 2);
        front->ProgramInput(pair, wave.canl_sense, wave.canl_offset, kFrontEndCoupling);
        front->ProgramInput(pair + 1, wave.canh_sense, wave.canh_offset, kFrontEndCoupling);
      }
    }
    // The controller's wave mode and trigger settings are written even for a disabled record.
    CWaveController* controller = GetWaveController(w);
    controller->SetWaveMode(wave.wave_mode);
    SetControllerFromRecord(controller, wave);
    // A pair taken by the other record follows that record's blocks alone; the stored records
    // decide, so a selector naming one record of a pair keeps its partner's claim.
    const int owner = WavePairOwner(config_, w);
    // Configure runs when no record owns the pair or this record owns it, and its second argument
    // tells the controller whether it owns the pair. The enable here comes from the incoming
    // configuration, not the stored records.
    if (owner < 0 || owner == static_cast<int>(w)) {
      controller->Configure(config.wave[w].enable != 0 && config.can[w].enable != 0, owner == static_cast<int>(w));
    }
  }
  // Both input bytes are written only when the selector's low byte is 15 or more. For example, a
  // selector of 0x03 stores and programs records 0 and 1 but leaves both bytes unchanged.
  if ((config.selector & 0xFF) < 15) return;
  // Both bytes cover every stored record, so a selector naming one channel keeps the others'
  // inputs on.
  uint8_t input_mode = 0;
  uint8_t input_enable = 0;
  for (unsigned w = 0; w < 4; ++w) {
    const _WAVE_CHNL_CONFIG& wave = config_.wave[w];
    if (wave.enable == 0) continue;
    // In mode 1 a record joins its pair and enables only its own input. Otherwise the odd record
    // of a pair sets the second-input mode bits, and each record enables both inputs.
    if (wave.wave_mode == 1) {
      input_mode |= InputModeJoinedBits(w / 2);
      input_enable |= InputEnableOneBit(w);
    } else {
      if (w % 2 == 1) input_mode |= InputModeSecondBits(w / 2);
      input_enable |= InputEnableBothBits(w);
    }
  }
  CFpgaPort* port = GetFpgaPort();
  port->WriteReg8(kRegInputMode, input_mode);
  port->WriteReg8(kRegInputEnable, input_enable);
}

void PelmarDevice_Halcor::FixFrames(_CAN_RECORD* frames, unsigned count) {
  // The base stamping of bit timing runs first, so Halcor frames carry it as well.
  CPelmarDevice::FixFrames(frames, count);
  for (unsigned i = 0; i < count; ++i) {
    const unsigned channel = frames[i].channel;
    const uint32_t flags = frames[i].board_flags;  // bits 24-31 of the word at +16
    // A frame is marked as having a wave only on channels 0 to 3, with an enabled waveform record
    // and board flag bit 2 or 5 set (mask 0x24). For example, flags 0x04 on channel 1 with wave[1]
    // enabled give 1, and the same flags on channel 5 give 0.
    const bool linked = channel < 4 && config_.wave[channel].enable != 0 && (flags & ((1u << 2) | (1u << 5))) != 0;
    frames[i].has_wave = linked ? 1 : 0;
  }
}
