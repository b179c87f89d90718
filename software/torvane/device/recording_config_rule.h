// The one rule on configuration changes while the device records: the recording engine keeps
// the channel set, the bit rates and the waveform inputs a run started with, so a change of
// which CAN channels are enabled, of the bit rate of a channel being recorded, or of which
// waveform inputs are on and how they pair, would be accepted by the device and silently left
// out of the recording (or filed under another channel). Every path that sets a configuration (the panel, the
// framed protocol, the HTTP interface) asks this rule first.
#pragma once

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

// The rule against what `controller` reports: null when it is not recording (or its status
// cannot be read) or the change may be made.
inline const char* RecordingConfigChangeRefusal(ICANController* controller, const _PELMAR_CONFIG& wanted) {
  unsigned status = 0;
  if (controller == nullptr || !controller->GetDeviceStatus(status) || (status & kDeviceStatusRecording) == 0) {
    return nullptr;
  }
  _PELMAR_CONFIG current{};
  current.selector = kConfigSelectAll;
  if (!controller->GetConfig(current)) return "the configuration cannot be read while recording";
  return RecordingConfigChangeRefusal(current, wanted);
}
