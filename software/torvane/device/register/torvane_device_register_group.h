// The whole BAR 2 register map of the acquisition board as one register group: the simulated
// board's image. Owns one image of every block; lives on the device thread.
#pragma once

#include <memory>

#include "torvane/device/register/coupling_register.h"
#include "torvane/device/register/event_filter_register.h"
#include "torvane/device/register/fpga_send_register.h"
#include "torvane/device/register/frame_capture_register.h"
#include "torvane/device/register/frame_fifo_register.h"
#include "torvane/device/register/gain_offset_register.h"
#include "torvane/device/register/input_mode_register.h"
#include "torvane/device/register/register_group.h"
#include "torvane/device/register/sja1000_register.h"
#include "torvane/device/register/soft_diff_register.h"
#include "torvane/device/register/spare_word_register.h"
#include "torvane/device/register/time_base_register.h"
#include "torvane/device/register/trigger_arm_register.h"
#include "torvane/device/register/trigger_register.h"
#include "torvane/device/register/trigger_status_register.h"
#include "torvane/device/register/trx_config_register.h"
#include "torvane/device/register/wave_packed_register.h"

namespace torvane {
namespace device {

// Each block is a by-value member, so its memory image lives exactly as long as the group, and the
// accessors hand out references into it.
class TorvaneDeviceRegisterGroup : public RegisterGroup {
 public:
  // Every block, added without hooks.
  TorvaneDeviceRegisterGroup();
  ~TorvaneDeviceRegisterGroup() override;

  // The references stay valid only while the group exists, and writes through them change the
  // group's own image.
  GainOffsetRegister& gain_offset() { return gain_offset_; }
  CouplingRegister& coupling() { return coupling_; }
  FpgaSendRegister& fpga_send() { return fpga_send_; }
  FrameFifoRegister& frame_fifo() { return frame_fifo_; }
  TriggerArmRegister& trigger_arm() { return trigger_arm_; }
  Sja1000Register& sja1000() { return sja1000_; }
  SoftDiffRegister& soft_diff() { return soft_diff_; }
  TimeBaseRegister& time_base() { return time_base_; }
  TriggerStatusRegister& trigger_status() { return trigger_status_; }
  TriggerRegister& trigger() { return trigger_; }
  SpareWordRegister& spare_word() { return spare_word_; }
  FrameCaptureRegister& frame_capture() { return frame_capture_; }
  TrxConfigRegister& trx_config() { return trx_config_; }
  // Any chnl other than 0 gives channel 1's block: 1, 2 and -1 all return wave_packed1_.
  WavePackedRegister& wave_packed(int chnl) { return chnl == 0 ? wave_packed0_ : wave_packed1_; }
  InputModeRegister& input_mode() { return input_mode_; }
  // Same selection as wave_packed: only 0 picks event_filter0_, and every other value picks
  // event_filter1_.
  EventFilterRegister& event_filter(int chnl) { return chnl == 0 ? event_filter0_ : event_filter1_; }

 private:
  // In the order the entries are added.
  GainOffsetRegister gain_offset_;
  CouplingRegister coupling_;
  FpgaSendRegister fpga_send_;
  FrameFifoRegister frame_fifo_;
  TriggerArmRegister trigger_arm_;
  // One image for all eight controllers, so a caller picks a channel with SelectChannel before
  // writing that channel's settings.
  Sja1000Register sja1000_;
  SoftDiffRegister soft_diff_;
  TimeBaseRegister time_base_;
  TriggerStatusRegister trigger_status_;
  TriggerRegister trigger_;
  SpareWordRegister spare_word_;
  FrameCaptureRegister frame_capture_;
  TrxConfigRegister trx_config_;
  // The argument goes to BaseOf, so this block sits at 0x20000 and the next one at 0x20100.
  WavePackedRegister wave_packed0_{0};
  WavePackedRegister wave_packed1_{1};
  InputModeRegister input_mode_;
  // Built with 0 and 1, the same indices that event_filter takes.
  EventFilterRegister event_filter0_{0};
  EventFilterRegister event_filter1_{1};
};

}  // namespace device
}  // namespace torvane
