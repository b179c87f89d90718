/*
 * Holds the settings of one waveform channel and writes them into two register blocks through a
 * shared FPGA port: a sampling block (enable bit, trigger selection, clock divider) and a trigger
 * block (event enables, identifier and data patterns with masks). Setters only store values;
 * nothing reaches the hardware until Configure runs. Configure turns the stored rate and trigger
 * mode into register values and writes the channel's blocks, and its partner's when asked.
 * GetWaveController builds all four controllers together on one port and hands out pointers to
 * them.
 */
#include "pelmar/wave_controller.h"

#include <array>
#include <memory>

#include "pelmar/board_ports.h"
#include "pelmar/process_object.h"
#include "platform/base/logging.h"

namespace {

// Sampling block registers.
constexpr uint32_t kSampControl = 0x0;  // bit 0 enable
constexpr uint32_t kSampDivider = 0x4;
constexpr uint32_t kSampTriggerSelect = 0x10;
// Trigger block registers.
constexpr uint32_t kTrigEvents = 0x0;  // bit 0 identifier, bit 1 data, bit 2 error
constexpr uint32_t kTrigIdMask = 0x8;
constexpr uint32_t kTrigId = 0xC;
constexpr uint32_t kTrigDataMaskLow = 0x10;
constexpr uint32_t kTrigDataMaskHigh = 0x14;
constexpr uint32_t kTrigDataLow = 0x18;
constexpr uint32_t kTrigDataHigh = 0x1C;

// Block base offsets for channels 0 to 3 in the four-channel layout; the register offsets above
// are added to these bases.
constexpr uint32_t kSamplingFour[4] = {0x20000, 0x20080, 0x20100, 0x20180};
constexpr uint32_t kTriggerFour[4] = {0x8000, 0x8400, 0x8800, 0x8C00};

using Controllers = std::array<std::unique_ptr<CWaveController>, 4>;
// Owns the four controllers that GetWaveController creates through the factory passed to Get.
ProcessObject<Controllers> g_controllers;

}  // namespace

CWaveController::CWaveController(CFpgaPort* port, uint8_t index) : port_(port), index_(index) {}

CWaveController::~CWaveController() = default;

void CWaveController::SetTriggerEvents(uint8_t id_enable, uint32_t id, uint32_t id_mask, uint8_t data_enable,
                                       uint64_t data, uint64_t data_mask, uint8_t error_enable) {
  id_enable_ = id_enable;
  id_ = id;
  id_mask_ = id_mask;
  data_enable_ = data_enable;
  data_ = data;
  data_mask_ = data_mask;
  error_enable_ = error_enable;
}

uint32_t CWaveController::SamplingBlock(uint8_t index, bool four_channel) {
  // Masking keeps any index inside the four-entry table, so 5 selects entry 1. In the two-channel
  // layout, index 1 gets the same base as four-channel index 2, and every other index gets the
  // base of index 0.
  index &= 3;
  return four_channel ? kSamplingFour[index] : (index == 1 ? 0x20100 : 0x20000);
}

uint32_t CWaveController::TriggerBlock(uint8_t index, bool four_channel) {
  index &= 3;
  return four_channel ? kTriggerFour[index] : (index == 1 ? 0x8800 : 0x8000);
}

// Read-modify-write: only bit 0 of the control register changes, so the other control bits keep
// their current values.
void CWaveController::WriteEnable(uint32_t block, bool enable) {
  uint32_t control = 0;
  port_->ReadReg32(block + kSampControl, &control);
  control = (control & ~1u) | (enable ? 1u : 0u);
  port_->WriteReg32(block + kSampControl, control);
}

void CWaveController::WriteSampling(uint32_t block, bool enable, uint32_t selection, uint32_t divider) {
  WriteEnable(block, enable);
  port_->WriteReg32(block + kSampTriggerSelect, selection);
  port_->WriteReg32(block + kSampDivider, divider);
}

void CWaveController::WriteTrigger(uint32_t block) {
  uint32_t events = 0;
  port_->ReadReg32(block + kTrigEvents, &events);
  // Only bits 0 to 2 are replaced, each taken from the low bit of its flag. For example, id_enable
  // 1, data_enable 0 and error_enable 1 give 0b101 in the low bits.
  events = (events & ~7u) | (id_enable_ & 1u) | (data_enable_ & 1u) << 1 | (error_enable_ & 1u) << 2;
  port_->WriteReg32(block + kTrigEvents, events);
  port_->WriteReg32(block + kTrigId, id_);
  port_->WriteReg32(block + kTrigIdMask, id_mask_);
  // The 64-bit pattern and mask are split into two 32-bit writes each, with the low word going to
  // the Low register.
  port_->WriteReg32(block + kTrigDataLow, static_cast<uint32_t>(data_));
  port_->WriteReg32(block + kTrigDataHigh, static_cast<uint32_t>(data_ >> 32));
  port_->WriteReg32(block + kTrigDataMaskLow, static_cast<uint32_t>(data_mask_));
  port_->WriteReg32(block + kTrigDataMaskHigh, static_cast<uint32_t>(data_mask_ >> 32));
}

bool CWaveController::Configure(bool enable, bool program_partner) {
  const bool four = four_channel_ != 0;
  // The partner is programmed only in the four-channel layout, in waveform mode 0, and when the
  // caller asks for it. index ^ 1 pairs 0 with 1 and 2 with 3.
  const bool with_partner = four && wave_mode_ == 0 && program_partner;
  const uint8_t partner = index_ ^ 1;
  // A rate above the clock would give a quotient of 0, and subtracting 1 would wrap the unsigned
  // divider. A rate of 0 would divide by zero. In both cases only the enable bits are written.
  if (sample_rate_ == 0 || sample_rate_ > kSampleClockHz) {
    LOG(ERROR) << "waveform channel " << static_cast<int>(index_) << ": sample rate " << sample_rate_
               << " beyond the sample clock, not applied";
    WriteEnable(SamplingBlock(index_, four), enable);
    if (with_partner) WriteEnable(SamplingBlock(partner, true), enable);
    return false;
  }
  // Trigger mode 0 selects 1, mode 1 selects 2, and any other mode selects 0.
  const uint32_t selection = trigger_mode_ == 0 ? 1 : trigger_mode_ == 1 ? 2 : 0;
  // Example: 1,000,000 samples per second gives 100000000 / 1000000 - 1 = 99. A rate equal to the
  // clock gives 0. Integer division rounds the divider down, so a rate of 3 gives 33333332.
  const uint32_t divider = kSampleClockHz / sample_rate_ - 1;

  WriteSampling(SamplingBlock(index_, four), enable, selection, divider);
  if (with_partner) WriteSampling(SamplingBlock(partner, true), enable, selection, divider);
  WriteTrigger(TriggerBlock(index_, four));
  if (with_partner) WriteTrigger(TriggerBlock(partner, true));
  return true;
}

CWaveController* GetWaveController(unsigned index) {
  Controllers* controllers = g_controllers.Get([] {
    auto made = std::make_unique<Controllers>();
    CFpgaPort* port = GetFpgaPort();
    for (uint8_t i = 0; i < 4; ++i) (*made)[i] = std::make_unique<CWaveController>(port, i);
    return made;
  });
  // Any index above 3 falls back to controller 0.
  return (*controllers)[index <= 3 ? index : 0].get();
}
