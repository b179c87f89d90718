// Serves the web page and the JSON paths on 127.0.0.1 with a simulated device, for the
// browser test, through the network service itself (HTTP on the framed protocol's port).
// The first argument, when given, is the service's password. Prints "port <n>" once it listens, then answers lines on
// its standard input:
//   calls   -> "calls: <controller operations in call order, comma separated>"
//   config  -> "config: <enable>/<bit rate>/<bus timing> of the eight channels"
//   set <channel> <enable> <kbit/s> -> "set", after changing that channel as another client
//                                      would (its bus timing kept)
//   timing <channel> <bit/s> <bus timing> -> "timing", after giving that channel an exact rate
//                                            and timing, as the panel can
//   down    -> "down", once the service has stopped and closed its connections (the recorder
//              gone)
//   up      -> "up", once the service listens again on the same port (the recorder back)
//   quit    -> ends the program (so does the end of the input).
// The page files come from the web folder in the program folder, as on the recorder.

#include <cstdio>
#include <iostream>
#include <string>

#include "communication/net/net_service_impl.h"
#include "communication/tests/http_test_support.h"
#include "communication/tests/test_doubles.h"

namespace comm {
namespace {

// A device whose status follows the recording, as the real one does.
class SimulatedDevice : public test_doubles::CANNotifyController {
 public:
  int32_t StartRecord() override {
    int32_t result = CANNotifyController::StartRecord();
    if (result) Update([](State& s) { s.device_status = kDeviceStatusRecording; });
    return result;
  }
  int32_t StopRecord() override {
    int32_t result = CANNotifyController::StopRecord();
    if (result) Update([](State& s) { s.device_status = kDeviceStatusIdle; });
    return result;
  }
};

}  // namespace

int Serve(int argc, char** argv) {
  SimulatedDevice device;
  device.Update([](test_doubles::CANNotifyController::State& s) {
    s.device_status = kDeviceStatusIdle;
    for (int i = 0; i < 8; ++i) s.config.can[i] = {0, 0, 100000, 0x1449, 0, {}};
    s.config.can[0] = {1, 0, 500000, 0x1C00, 1, {}};
    s.frame_counts[0] = 1234;
    s.error_counts[0] = 5;
  });
  test_doubles::FakeStore store;
  store.SetCANController(&device);
  test_doubles::CANCommLocalNotify wrapper(&store, &device);
  NetServiceOptions options;
  options.bind_address.s_addr = htonl(INADDR_LOOPBACK);
  options.discovery_port = 0;  // any free port, so runs side by side do not collide
  CNetService* service = CreateNetServiceWithOptions(options);
  const std::string password = argc > 1 ? argv[1] : "";
  if (!service || !service->Start(&wrapper, 0, 0, password)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  const int port = service->port();
  std::printf("port %d\n", port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line == "down") {
      service->Stop();
      std::printf("down\n");
    } else if (line == "up") {
      if (!service->Start(&wrapper, 0, port, password)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1 port %d again\n", port);
        return 1;
      }
      std::printf("up\n");
    } else if (line == "calls") {
      std::string text;
      for (const std::string& call : device.calls()) text += (text.empty() ? "" : ",") + call;
      std::printf("calls: %s\n", text.c_str());
    } else if (line == "config") {
      std::string text;
      device.Update([&](test_doubles::CANNotifyController::State& s) {
        for (const _CAN_CHNL_CONFIG& c : s.config.can) {
          text += (text.empty() ? "" : " ") + std::to_string(c.enable) + "/" + std::to_string(c.baud_rate) + "/" +
                  std::to_string(c.btr);
        }
      });
      std::printf("config: %s\n", text.c_str());
    } else if (line.rfind("set ", 0) == 0) {
      unsigned channel = 0, enable = 0, kbits = 0;
      if (std::sscanf(line.c_str(), "set %u %u %u", &channel, &enable, &kbits) == 3 && channel < 8) {
        device.Update([&](test_doubles::CANNotifyController::State& s) {
          s.config.can[channel].enable = static_cast<uint8_t>(enable);
          s.config.can[channel].baud_rate = kbits * 1000;
        });
      }
      std::printf("set\n");
    } else if (line.rfind("timing ", 0) == 0) {
      unsigned channel = 0, bit_rate = 0, btr = 0;
      if (std::sscanf(line.c_str(), "timing %u %u %u", &channel, &bit_rate, &btr) == 3 && channel < 8) {
        device.Update([&](test_doubles::CANNotifyController::State& s) {
          s.config.can[channel].baud_rate = bit_rate;
          s.config.can[channel].btr = static_cast<uint16_t>(btr);
        });
      }
      std::printf("timing\n");
    }
    std::fflush(stdout);
  }
  service->Release();
  return 0;
}

}  // namespace comm

int main(int argc, char** argv) { return comm::Serve(argc, argv); }
