// Input pairs of the four-input board: waveform records 0 and 1 share inputs 0 and 1, records
// 2 and 3 inputs 2 and 3.
#pragma once

#include "torvane/device/pelmar_interface.h"

// The record whose settings the pair of record `w` follows. An enabled record in waveform mode
// 0 (CAN-L and CAN-H on the pair's two inputs) takes the whole pair, the even record before the
// odd one; the other record of the pair then samples nothing. -1 when neither takes the pair:
// each enabled record in mode 1 keeps its own input, and a record that is not enabled never
// claims its partner's.
inline int WavePairOwner(const _PELMAR_CONFIG& config, unsigned w) {
  const unsigned even = w & 2u;
  for (unsigned r : {even, even + 1}) {
    if (config.wave[r].enable != 0 && config.wave[r].wave_mode == 0) return static_cast<int>(r);
  }
  return -1;
}
