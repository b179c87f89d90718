// The acquisition board's analogue front end and its four oscilloscope channels (register
// names in acq/osc_regs.h). Each input is fed a signal; its samples are the 8-bit ADC codes the
// front end makes of it with the gain DAC, offset DAC, attenuator and coupling the registers
// hold at the time of the read. Arming a channel starts a capture whose trigger fires at once:
// the block reports it ready, and the channel's sample port then streams the capture from its
// first sample (pre-trigger samples before the trigger's time 0), one sample per byte read, at
// the sample rate the block's divider sets; past the block's length it goes on with the signal.
// The input mode register is not modelled: every channel shows its own input.
//
// Part of the acquisition board model, which calls it under its lock: not thread-safe itself.
// Signals are called with that lock held and must not call back into the board.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/boards/acq/osc_regs.h"

namespace boards {

class OscilloscopeModel {
 public:
  // What an input is fed, in volts: a DC level and a waveform of the time in seconds from the
  // trigger (none: 0). AC coupling passes the waveform alone.
  struct Signal {
    double dc = 0;
    std::function<double(double seconds)> wave;
  };

  // The front end of one input as its registers set it.
  struct Input {
    uint32_t gain_dac = 0;
    uint32_t offset_dac = 0;
    bool attenuator = false;
    bool ac = false;
  };
  // The ADC code of `volts` at an input set up as `input`.
  static uint8_t Code(const Input& input, double volts);

  // Inputs carry 0 V until given a signal.
  void SetSignal(int input, Signal signal);

  // Accesses of the registers it serves (BAR 2 0x900-0x9FF, 0xC00-0xCFF, 0xD00-0xDFF; the
  // sample ports of BAR 3); false for any other register.
  bool Read(int bar, uint64_t offset, int width, uint32_t* value);
  bool Write(int bar, uint64_t offset, int width, uint32_t value);

 private:
  struct Channel {
    bool ready = false;
    uint64_t next = 0;  // index in the capture of the sample the port delivers next
  };

  // The byte of a BAR 2 register it serves; null for any other.
  uint8_t* ByteOf(uint64_t offset);
  uint32_t Word(const uint8_t* region, uint32_t offset) const;
  Input InputOf(int input) const;
  uint8_t NextSample(int channel);

  uint8_t blocks_[0x100] = {};    // 0x900-0x9FF
  uint8_t dacs_[0x100] = {};      // 0xC00-0xCFF
  uint8_t controls_[0x100] = {};  // 0xD00-0xDFF
  Channel channels_[acq::kOscChannels];
  Signal signals_[acq::kFrontEndInputs];
};

}  // namespace boards
