#include "communication/net/json_api.h"

#include <fmt/printf.h>

#include <array>
#include <optional>

#include "busforge/sample_ratio.h"
#include "busforge/sja_btr.h"
#include "communication/comm.h"
#include "communication/net/request_handler.h"
#include "communication/protocol.h"
#include "platform/os/text.h"
#include "torvane/device/pelmar_interface.h"
#include "torvane/device/recording_config_rule.h"

namespace comm {

namespace {

constexpr int kChannels = 8;

std::string Member(const char* name, int value) { return fmt::sprintf("\r\n\"%s\": \"%d\"", name, value); }

std::string ErrorMember(const std::string& text) { return fmt::sprintf("\r\n\"error\": \"%s\"", text); }

JsonAnswer RefusedAnswer(bool bad_request, const std::string& why) { return JsonAnswer{bad_request, JsonRefused(why)}; }

// One channel's requested values; nullopt members keep what the device has.
struct ChannelRequest {
  uint8_t enable = 0;
  std::optional<int> baud_kbps;
  uint16_t btr = 0;
};

// A decimal number of at most seven digits, nothing else.
std::optional<int> ParseDecimal(const std::string& text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string JsonRefused(const std::string& why) { return "{" + Member("status", 0) + "," + ErrorMember(why) + "}"; }

std::string JsonStartRecord(ICANController* controller) {
  if (!controller) return {};
  return "{" + Member("status", controller->StartRecord()) + "}";
}

std::string JsonStopRecord(ICANController* controller) {
  if (!controller) return {};
  return "{" + Member("status", controller->StopRecord()) + "}";
}

std::string JsonGetDeviceStatus(ICANController* controller) {
  if (!controller) return {};
  unsigned status = 0;
  int32_t result = controller->GetDeviceStatus(status);
  if (!result) status = 0;
  return "{" + Member("status", result) + "," + Member("device_status", static_cast<int>(status)) + "}";
}

std::string JsonGetCANConfig(ICANController* controller, IComm* store) {
  if (!controller) return {};
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  int32_t result = controller->GetConfig(config);
  std::array<ChannelStatistics, kChannels> statistics{};
  if (store) store->GetChannelStatistics(statistics.data());
  std::string text = "{" + Member("status", result);
  if (result) {
    text += ", \r\n \"can\": [";
    for (int i = 0; i < kChannels; ++i) {
      const _CAN_CHNL_CONFIG& channel = config.can[i];
      if (i > 0) text += ",";
      text += "\r\n{";
      text += Member("return", result) + ",";
      text += Member("enable", channel.enable) + ",";
      text += Member("baudrate", static_cast<int>(channel.baud_rate / 1000)) + ",";
      text += Member("sja_btr", channel.btr) + ",";
      text += Member("frame_count", static_cast<int32_t>(static_cast<uint32_t>(statistics[i].frames))) + ",";
      text += Member("error_frame_count", static_cast<int32_t>(static_cast<uint32_t>(statistics[i].error_frames)));
      text += "\r\n}";
    }
    text += "\r\n]";
  }
  return text + "\r\n}";
}

JsonAnswer JsonSetCANConfig(ICANController* controller, const std::map<std::string, std::string>& fields) {
  if (!controller) return {};
  // Every value is checked before the device is asked for anything.
  std::array<ChannelRequest, kChannels> requests;
  for (int i = 0; i < kChannels; ++i) {
    ChannelRequest& request = requests[i];
    auto enable = fields.find(fmt::sprintf("enable%d", i));
    if (enable != fields.end()) {
      if (os::EqualsIgnoreAsciiCase(enable->second, "true")) {
        request.enable = 1;
      } else if (!os::EqualsIgnoreAsciiCase(enable->second, "false")) {
        return RefusedAnswer(true, fmt::sprintf("enable%d must be true or false", i));
      }
    }
    auto baud = fields.find(fmt::sprintf("baudrate%d", i));
    if (baud == fields.end()) continue;
    std::optional<int> kbps = ParseDecimal(baud->second);
    if (!kbps || *kbps < kMinBaudRateKbps || *kbps > kMaxBaudRateKbps) {
      return RefusedAnswer(true,
                           fmt::sprintf("baudrate%d must be %d to %d kbit/s", i, kMinBaudRateKbps, kMaxBaudRateKbps));
    }
    request.btr = FindSjaBtr(*kbps * 1000);
    if (request.btr == 0) return RefusedAnswer(true, fmt::sprintf("no bus timing reaches %d kbit/s", *kbps));
    request.baud_kbps = kbps;
  }
  // The other bytes of the records stay as the device has them, so a configuration that
  // cannot be read is never replaced by a zeroed one.
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  if (!controller->GetConfig(config)) return RefusedAnswer(false, "the current configuration cannot be read");
  for (int i = 0; i < kChannels; ++i) {
    _CAN_CHNL_CONFIG& can = config.can[i];
    can.enable = requests[i].enable;
    const uint32_t bit_rate = requests[i].baud_kbps ? static_cast<uint32_t>(*requests[i].baud_kbps) * 1000 : 0;
    // A channel sent without a rate, or with the one it has, keeps the timing chosen on the
    // panel; a new rate keeps the waveform channel's samples per bit.
    if (bit_rate == 0 || bit_rate == can.baud_rate) continue;
    if (i < static_cast<int>(std::size(config.wave))) {
      config.wave[i].sample_rate = KeepSampleRatio(can.baud_rate, config.wave[i].sample_rate, bit_rate);
    }
    can.baud_rate = bit_rate;
    can.btr = requests[i].btr;
  }
  // The same range check as a configuration sent over the framed protocol: a channel enabled
  // here keeps the timing it had, which may be one the device must not be given.
  if (const char* reason = CheckRemoteConfig(config)) return RefusedAnswer(false, reason);
  if (const char* reason = RecordingConfigRefusal(controller, config)) return RefusedAnswer(false, reason);
  return JsonAnswer{false, "{" + Member("status", controller->SetConfig(config)) + "}"};
}

}  // namespace comm
