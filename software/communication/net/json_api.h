// The JSON texts of the HTTP service's JSON paths. Every member value is written as a quoted
// decimal integer ("\r\n\"status\": \"1\""); a refused change adds the member "error" with a
// short text. The controller and the store are called on the caller's thread, like the
// framed-request handlers do.
#pragma once

#include <map>
#include <string>

class IComm;
class ICANController;

namespace comm {

// {"status": "0", "error": why}: a request refused before it reached the device.
std::string JsonRefused(const std::string& why);

// {"status": StartRecord's result}; empty without a controller.
std::string JsonStartRecord(ICANController* controller);
// {"status": StopRecord's result}; empty without a controller.
std::string JsonStopRecord(ICANController* controller);
// {"status", "device_status" (0 when the call failed)}; empty without a controller.
std::string JsonGetDeviceStatus(ICANController* controller);
// {"status": GetConfig's result, and when it succeeded "can": eight channel objects with
// "return", "enable", "baudrate" (kbit/s), "sja_btr", "frame_count", "error_frame_count"};
// empty without a controller.
std::string JsonGetCANConfig(ICANController* controller, IComm* store);

// The answer to a set-configuration request. Form fields "enable<i>" ("true" or "false",
// without regard to case; absent: disabled) and "baudrate<i>" (kbit/s, kMinBaudRateKbps to
// kMaxBaudRateKbps; absent: the channel keeps its bit rate and timing) for channels 0 to 7.
// A value out of range, a bit rate for which no bus timing is found, a configuration that
// cannot be read, or a resulting record that fails the range check of a remotely sent
// configuration (CheckRemoteConfig) or the rules of every configuration path
// (RecordingConfigRefusal: one input per waveform channel, no change a recording would lose)
// refuses the whole change with its reason: nothing is written to the device.
constexpr int kMinBaudRateKbps = 5;
constexpr int kMaxBaudRateKbps = 1000;
struct JsonAnswer {
  bool bad_request = false;  // refused for the request's own values
  std::string text;
};
JsonAnswer JsonSetCANConfig(ICANController* controller, const std::map<std::string, std::string>& fields);

}  // namespace comm
