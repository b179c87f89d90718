// The rules a configuration meets before any path (the panel, the framed protocol over the
// network or USB, the HTTP interface) gives it to the device:
// - each analogue input belongs to at most one enabled waveform channel: the recording engine
//   files a waveform record under the channel its input belongs to, so an input two channels
//   claim would put one channel's records under the other;
// - while the device records, the engine keeps the channel set, the bit rates and the waveform
//   inputs the run started with, so a change of which CAN channels are enabled, of the bit rate
//   of a channel being recorded, or of which waveform inputs are on and how they pair, would be
//   accepted by the device and silently left out of the recording.
#pragma once

#include <cstdint>
#include <iterator>

#include "torvane/device/pelmar_interface.h"

// Why `wanted` may not be given to a device recording with `current`; null when it may. Only
// the channel records `wanted`'s selector names are compared.
inline const char* RecordingConfigChangeRefusal(const _PELMAR_CONFIG& current, const _PELMAR_CONFIG& wanted) {
  for (unsigned i = 0; i < 8; ++i) {
    if ((wanted.selector & (1u << i)) == 0) continue;
    const _CAN_CHNL_CONFIG& now = current.can[i];
    const _CAN_CHNL_CONFIG& next = wanted.can[i];
    if ((now.enable != 0) != (next.enable != 0)) return "the enabled channels cannot change while recording";
    if (now.enable != 0 && (now.baud_rate != next.baud_rate || now.btr != next.btr)) {
      return "a recording channel's bit rate cannot change while recording";
    }
  }
  // The engine files each waveform record under the channel its input was given at the start.
  for (unsigned i = 0; i < 4; ++i) {
    if ((wanted.selector & (1u << i)) == 0) continue;
    const _WAVE_CHNL_CONFIG& now = current.wave[i];
    const _WAVE_CHNL_CONFIG& next = wanted.wave[i];
    if ((now.enable != 0) != (next.enable != 0) || (now.enable != 0 && now.wave_mode != next.wave_mode)) {
      return "the waveform inputs cannot change while recording";
    }
  }
  return nullptr;
}

// The analogue inputs waveform channel `w` takes, one bit each: in mode 0 (CAN-H and CAN-L)
// both inputs of its pair, in any other mode its own; none while it is off.
inline unsigned WaveInputsOf(unsigned w, const _WAVE_CHNL_CONFIG& wave) {
  if (wave.enable == 0) return 0;
  return wave.wave_mode == 0 ? 3u << (w & ~1u) : 1u << w;
}

// Why the waveform records of `config` could not be told apart: an input two enabled waveform
// channels take. Null when every input belongs to one channel at most. Only the channels of a
// pair can meet; a pair neither of whose records `selector` names is not looked at, so a change
// elsewhere is not held up by it.
inline const char* WaveInputClaimRefusal(const _PELMAR_CONFIG& config, uint32_t selector = kConfigSelectAll) {
  static constexpr const char* kShared[] = {
      "waveform channels CH1 and CH2 would share an analogue input: both may be on only in differential mode",
      "waveform channels CH3 and CH4 would share an analogue input: both may be on only in differential mode",
  };
  for (unsigned pair = 0; pair < 2; ++pair) {
    const unsigned w = 2 * pair;
    if ((selector & (3u << w)) == 0) continue;
    if ((WaveInputsOf(w, config.wave[w]) & WaveInputsOf(w + 1, config.wave[w + 1])) != 0) return kShared[pair];
  }
  return nullptr;
}

// `current` with the channel records `wanted`'s selector names taken from `wanted`: what the
// device holds once it took `wanted`.
inline _PELMAR_CONFIG ConfigAfter(const _PELMAR_CONFIG& current, const _PELMAR_CONFIG& wanted) {
  _PELMAR_CONFIG after = current;
  for (unsigned n = 0; n < std::size(after.can); ++n) {
    if ((wanted.selector & (1u << n)) == 0) continue;
    after.can[n] = wanted.can[n];
    if (n < std::size(after.wave)) after.wave[n] = wanted.wave[n];
  }
  return after;
}

// Every rule against what `controller` reports: null when `wanted` may be given to it. The
// inputs are checked on the configuration the device would hold (when it cannot be read, on
// the records `wanted` names alone); the change rule only while the device records (a status
// that cannot be read counts as not recording).
inline const char* RecordingConfigRefusal(ICANController* controller, const _PELMAR_CONFIG& wanted) {
  if (controller == nullptr) return nullptr;
  _PELMAR_CONFIG current{};
  current.selector = kConfigSelectAll;
  const bool read = controller->GetConfig(current) != 0;
  if (!read) current = _PELMAR_CONFIG{};
  if (const char* reason = WaveInputClaimRefusal(ConfigAfter(current, wanted), wanted.selector)) return reason;
  unsigned status = 0;
  if (!controller->GetDeviceStatus(status) || (status & kDeviceStatusRecording) == 0) return nullptr;
  if (!read) return "the configuration cannot be read while recording";
  return RecordingConfigChangeRefusal(current, wanted);
}
