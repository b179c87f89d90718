#include "communication/net/http_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "busforge/sja_btr.h"
#include "communication/net/http_request.h"
#include "communication/net/web_files.h"
#include "communication/tests/http_test_support.h"
#include "communication/tests/test_doubles.h"
#include "platform/os/program_folder.h"

namespace comm {
namespace {

namespace fs = std::filesystem;
using test_doubles::CANCommLocalNotify;
using test_doubles::CANNotifyController;

constexpr char kDate[] = "Data: Thu, 01 Jan 1970 00:00:00 GMT\r\n";
constexpr char kPage[] = "<!DOCTYPE html><title>t</title>\n";

// A controller whose configuration cannot be read.
class UnreadableConfigController : public CANNotifyController {
 public:
  int32_t GetConfig(_PELMAR_CONFIG& config) override {
    CANNotifyController::GetConfig(config);
    config = _PELMAR_CONFIG{};
    return 0;
  }
};

struct Response {
  std::string status_line;
  std::string head;  // the header lines after the status line, each with its CR LF
  std::string body;
};

// One client connection to the service; requests go out one at a time on it.
class HttpClient {
 public:
  explicit HttpClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~HttpClient() { close(fd_); }
  bool connected() const { return connected_; }

  // Sends the request; nullopt when no complete answer comes within wait_ms.
  std::optional<Response> Exchange(const std::string& request, int wait_ms = 2000) {
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return std::nullopt;
    }
    std::string data;
    size_t head_end = std::string::npos;
    size_t length = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          size_t at = data.find("Content-length: ");
          if (at == std::string::npos || at > head_end) return std::nullopt;
          length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
        }
      }
      if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) return std::nullopt;
      char buffer[65536];
      ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return std::nullopt;
      data.append(buffer, static_cast<size_t>(n));
    }
    Response response;
    size_t line_end = data.find("\r\n");
    response.status_line = data.substr(0, line_end + 2);
    response.head = data.substr(line_end + 2, head_end + 2 - (line_end + 2));
    response.body = data.substr(head_end + 4, length);
    EXPECT_EQ(data.size(), head_end + 4 + length) << "bytes after the answer";
    return response;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string Get(const std::string& path, const std::string& headers = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::string Post(const std::string& path, const std::string& body, const std::string& headers = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Requests go out in one piece on loopback, so short waits keep the tests quick.
SocketWaits HttpWaits() {
  SocketWaits waits;
  waits.request_header_ms = 20;
  waits.http_ms = 20;
  return waits;
}

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/http_service_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    web_ = root_ / kWebFolderName;
    fs::create_directories(web_ / "sub");
    Write(web_ / "default.html", kPage);
    Write(web_ / "sub" / "app.js", "var x = 1;\n");
    Write(web_ / "empty.txt", "");
    Write(root_ / "secret.txt", "secret");
    fs::create_symlink(root_ / "secret.txt", web_ / "link_out");
    fs::create_symlink(web_ / "sub" / "app.js", web_ / "link_in");
    os::SetProgramFolderForTesting(root_.string());
    store_.SetCANController(controller());
  }
  void TearDown() override {
    server_.reset();
    os::SetProgramFolderForTesting("");
    fs::remove_all(root_);
  }

  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  virtual CANNotifyController* controller() { return &controller_; }

  int StartServer(HttpAuth auth = {}) {
    server_ = std::make_unique<http_test::HttpLoopbackServer>(&wrapper_, std::move(auth), HttpWaits());
    EXPECT_TRUE(server_->Start());
    return server_->port();
  }

  std::optional<Response> Ask(const std::string& request, int wait_ms = 2000) {
    if (!client_) client_ = std::make_unique<HttpClient>(server_->port());
    return client_->Exchange(request, wait_ms);
  }

  fs::path root_;
  fs::path web_;
  CANNotifyController controller_;
  test_doubles::FakeStore store_;
  CANCommLocalNotify wrapper_{&store_, &controller_};
  std::unique_ptr<http_test::HttpLoopbackServer> server_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpServiceTest, DefaultPageWithItsExactLength) {
  StartServer();
  for (const char* path : {"/", "/default.html", "/DEFAULT.HTML"}) {
    auto response = Ask(Get(path));
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(response->head, std::string(kDate) + "Content-length: " + std::to_string(strlen(kPage)) + "\r\n");
    EXPECT_EQ(response->body, kPage);
  }
}

TEST_F(HttpServiceTest, FilesInSubFoldersAndEmptyFiles) {
  StartServer();
  auto script = Ask(Get("/Sub/App.js?v=2"));
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "var x = 1;\n");
  auto empty = Ask(Get("/empty.txt"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->head, std::string(kDate) + "Content-length: 0\r\n");
  auto link = Ask(Get("/link_in"));  // a link that stays inside the folder
  ASSERT_TRUE(link);
  EXPECT_EQ(link->body, "var x = 1;\n");
}

TEST_F(HttpServiceTest, PathsOutsideTheFolderGetTheEmptyAnswer) {
  StartServer();
  const std::string attempts[] = {
      "/../secret.txt",
      "/sub/../../secret.txt",
      "/sub/..",
      "/..%2fsecret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/sub%2f..%2f..%2fsecret.txt",
      "/sub\\..\\..\\secret.txt",
      "/..\\secret.txt",
      "/C:/secret.txt",
      "/c:secret.txt",
      "/link_out",
      "/sub",
      "/sub/",
      "//secret.txt",
      "/./default.html",
      "/sub/./app.js",
      "/..",
      "secret.txt",
      "/nonexistent.html",
      "/default.html/",
      "/%00",
  };
  for (const std::string& path : attempts) {
    auto response = Ask(Get(path));
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK\r\n") << path;
    EXPECT_EQ(response->head, std::string(kDate) + "Content-type: application/json\r\nContent-length: 0\r\n") << path;
    EXPECT_EQ(response->body, "") << path;
  }
  // NUL and other control characters never reach a file either (the socket cuts a request
  // text at its first zero byte, so this is checked on the resolver itself).
  EXPECT_TRUE(ResolveWebFile(web_.string(), "/default.html"));
  EXPECT_FALSE(ResolveWebFile(web_.string(), std::string("/default.html\0/x", 16)));
  EXPECT_FALSE(ResolveWebFile(web_.string(), "/default.html\x01"));
  EXPECT_FALSE(ResolveWebFile(web_.string(), "/sub/app.js\x7F"));
  EXPECT_FALSE(ResolveWebFile((web_ / "missing").string(), "/"));
}

TEST_F(HttpServiceTest, RecordStartAndStopInAnyCaseWithQuery) {
  StartServer();
  auto start = Ask(Get("/pelmar/startrecord?t=123"));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status_line, "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(start->head, std::string(kDate) + "Content-type: application/json\r\nContent-length: 17\r\n");
  EXPECT_EQ(start->body, "{\r\n\"status\": \"1\"}");
  EXPECT_EQ(controller_.CallCount("StartRecord"), 1);

  controller_.Update([](CANNotifyController::State& s) { s.stop_result = 0; });
  auto stop = Ask(Get("/PELMAR/StopRecord"));
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->body, "{\r\n\"status\": \"0\"}");
  EXPECT_EQ(controller_.CallCount("StopRecord"), 1);
}

TEST_F(HttpServiceTest, DeviceStatus) {
  StartServer();
  controller_.Update([](CANNotifyController::State& s) { s.device_status = kDeviceStatusRecording; });
  auto response = Ask(Get("/PELMAR/GetDeviceStatus"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "{\r\n\"status\": \"1\",\r\n\"device_status\": \"4\"}");
}

TEST_F(HttpServiceTest, CanConfigurationWithStatistics) {
  StartServer();
  controller_.Update([](CANNotifyController::State& s) {
    s.recording = true;
    s.config.can[0] = {1, 0, 500000, 0x1C00, 1, {}};
    s.config.can[7] = {0, 0, 999999, 0x1449, 0, {}};
    s.frame_counts[0] = 0x100000005ull;  // only the low 32 bits are shown
    s.error_counts[0] = 0xFFFFFFFFull;   // as a signed number
    s.frame_counts[7] = 12;
  });
  auto response = Ask(Get("/PELMAR/GetCANConfig"));
  ASSERT_TRUE(response);
  auto channel = [](int enable, int baud, int btr, int frames, int errors) {
    return "\r\n{\r\n\"return\": \"1\",\r\n\"enable\": \"" + std::to_string(enable) + "\",\r\n\"baudrate\": \"" +
           std::to_string(baud) + "\",\r\n\"sja_btr\": \"" + std::to_string(btr) + "\",\r\n\"frame_count\": \"" +
           std::to_string(frames) + "\",\r\n\"error_frame_count\": \"" + std::to_string(errors) + "\"\r\n}";
  };
  std::string expected = "{\r\n\"status\": \"1\", \r\n \"can\": [" + channel(1, 500, 0x1C00, 5, -1);
  for (int i = 1; i < 7; ++i) expected += "," + channel(0, 0, 0, 0, 0);
  expected += "," + channel(0, 999, 0x1449, 12, 0) + "\r\n]\r\n}";
  EXPECT_EQ(response->body, expected);
}

TEST_F(HttpServiceTest, SetConfigurationEnablesAndTimesChannels) {
  StartServer();
  controller_.Update([](CANNotifyController::State& s) {
    for (auto& c : s.config.can) c = {1, 0, 100000, 0x1449, 1, {}};
    s.config.wave[2].sample_rate = 12345678;
  });
  auto response =
      Ask(Post("/PELMAR/SetCANConfig", "enable0=true&baudrate0=500&enable3=TRUE&baudrate3=250&enable4=false"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(response->body, "{\r\n\"status\": \"1\"}");
  ASSERT_EQ(controller_.CallCount("SetConfig"), 1);
  _PELMAR_CONFIG config{};
  controller_.Update([&](CANNotifyController::State& s) { config = s.config; });
  EXPECT_EQ(config.can[0].enable, 1);
  EXPECT_EQ(+config.can[0].baud_rate, 500000u);
  EXPECT_EQ(+config.can[0].btr, 0x1C00);
  EXPECT_EQ(config.can[3].enable, 1);
  EXPECT_EQ(+config.can[3].baud_rate, 250000u);
  EXPECT_EQ(+config.can[3].btr, FindSjaBtr(250000));
  for (int i : {1, 2, 4, 5, 6, 7}) {
    EXPECT_EQ(config.can[i].enable, 0) << i;
    // No bit rate given: the channel keeps its timing rather than getting 0.
    EXPECT_EQ(+config.can[i].baud_rate, 100000u) << i;
    EXPECT_EQ(+config.can[i].btr, 0x1449) << i;
  }
  for (const auto& c : config.can) EXPECT_EQ(c.term_res, 1);
  EXPECT_EQ(+config.wave[2].sample_rate, 12345678u);
}

// A client may send every channel's rate, changed or not.
TEST_F(HttpServiceTest, SetConfigurationTouchesOnlyChangedRatesAndKeepsTheSampleRatio) {
  StartServer();
  controller_.Update([](CANNotifyController::State& s) {
    for (auto& c : s.config.can) c = {1, 0, 100000, 0x1449, 0, {}};  // 75 %, not what the search gives
    s.config.can[0] = {1, 0, 10000, FindSjaBtr(10000), 0, {}};
    s.config.wave[0].sample_rate = 100000;   // 10:1
    s.config.wave[1].sample_rate = 5000000;  // 50:1
    s.config.wave[2].sample_rate = 2000000;  // 20:1
  });
  ASSERT_NE(FindSjaBtr(100000), 0x1449);
  auto response = Ask(Post("/PELMAR/SetCANConfig",
                           "enable0=true&baudrate0=1000&enable1=true&baudrate1=100&enable2=true&baudrate2=500&"
                           "enable3=true&baudrate3=100&enable4=true&baudrate4=100&enable5=true&baudrate5=100&"
                           "enable6=true&baudrate6=100&enable7=true&baudrate7=100"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "{\r\n\"status\": \"1\"}");
  _PELMAR_CONFIG config{};
  controller_.Update([&](CANNotifyController::State& s) { config = s.config; });
  EXPECT_EQ(+config.can[0].baud_rate, 1000000u);
  EXPECT_EQ(+config.can[0].btr, FindSjaBtr(1000000));
  EXPECT_EQ(+config.wave[0].sample_rate, 10000000u) << "10:1 at the new rate";
  EXPECT_EQ(+config.can[2].baud_rate, 500000u);
  EXPECT_EQ(+config.wave[2].sample_rate, 10000000u) << "20:1 at the new rate";
  for (int i : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(+config.can[i].btr, 0x1449) << i << " keeps its timing";
  EXPECT_EQ(+config.wave[1].sample_rate, 5000000u);
}

TEST_F(HttpServiceTest, SetConfigurationRefusesValuesOutOfRange) {
  StartServer();
  const char* const bodies[] = {
      "enable0=true&baudrate0=abc",
      "baudrate0=0",
      "baudrate0=1001",
      "baudrate0=4",
      "baudrate0=-500",
      "baudrate0=+500",
      "baudrate0=",
      "baudrate0=5000000000",
      "baudrate7=500%20",
      "enable1=yes",
      "enable2=",
      "enable0=true&baudrate5=1e3",
  };
  for (const char* body : bodies) {
    auto response = Ask(Post("/PELMAR/SetCANConfig", body));
    ASSERT_TRUE(response) << body;
    EXPECT_EQ(response->status_line, "HTTP/1.1 400 Bad Request\r\n") << body;
    EXPECT_NE(response->body.find("\"status\": \"0\""), std::string::npos) << body;
    EXPECT_NE(response->body.find("\"error\": "), std::string::npos) << body;
  }
  EXPECT_EQ(controller_.CallCount("SetConfig"), 0);
  EXPECT_EQ(controller_.CallCount("GetConfig"), 0);
}

TEST_F(HttpServiceTest, WhileRecordingTheChannelSetAndItsBitRatesStay) {
  StartServer();
  struct Row {
    const char* what;
    const char* body;
    const char* guard;  // the refusal the answer carries; null: accepted
  };
  const Row rows[] = {
      {"a channel enabled", "enable0=true&enable1=true&enable2=true", "the enabled channels cannot change"},
      {"a recording channel disabled", "enable0=true", "the enabled channels cannot change"},
      {"a recording channel's bit rate", "enable0=true&enable1=true&baudrate1=500", "a recording channel's bit rate"},
      {"the bit rate of a channel not recording", "enable0=true&enable1=true&baudrate5=500", nullptr},
  };
  for (const Row& row : rows) {
    controller_.Update([](CANNotifyController::State& s) {
      for (auto& can : s.config.can) can = {0, 0, 100000, 0x1449, 0, {}};
      s.config.can[0].enable = s.config.can[1].enable = 1;
      s.device_status = kDeviceStatusRecording;
    });
    const int before = controller_.CallCount("SetConfig");
    auto response = Ask(Post("/PELMAR/SetCANConfig", row.body));
    ASSERT_TRUE(response) << row.what;
    if (row.guard == nullptr) {
      EXPECT_EQ(response->body, "{\r\n\"status\": \"1\"}") << row.what;
      EXPECT_EQ(before + 1, controller_.CallCount("SetConfig")) << row.what;
      continue;
    }
    EXPECT_NE(response->body.find("\"status\": \"0\""), std::string::npos) << row.what << response->body;
    EXPECT_NE(response->body.find(std::string("\"error\": \"") + row.guard), std::string::npos)
        << row.what << response->body;
    EXPECT_EQ(before, controller_.CallCount("SetConfig")) << row.what;
  }
}

TEST_F(HttpServiceTest, RateWithoutBusTimingIsRefusedNotZeroed) {
  StartServer();
  ASSERT_EQ(FindSjaBtr(940000), 0);  // no register pair comes within 5 %
  auto response = Ask(Post("/PELMAR/SetCANConfig", "enable0=true&baudrate0=500&enable1=true&baudrate1=940"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 400 Bad Request\r\n");
  EXPECT_EQ(response->body, "{\r\n\"status\": \"0\",\r\n\"error\": \"no bus timing reaches 940 kbit/s\"}");
  EXPECT_EQ(controller_.CallCount("SetConfig"), 0);
}

TEST_F(HttpServiceTest, ResultingConfigurationPassesEveryRemoteCheck) {
  StartServer();
  // Each row names the check that must refuse it (the error the answer carries).
  struct Case {
    const char* what;
    std::function<void(_PELMAR_CONFIG&)> stored;
    const char* body;
    const char* guard;
  };
  const Case cases[] = {
      // Enabled without a new bit rate: it keeps a timing of 2.67 Mbit/s.
      {"kept timing too fast", [](_PELMAR_CONFIG& c) { c.can[2] = {0, 0, 0, 0x0000, 0, {}}; }, "enable2=true",
       "CAN bus timing above 1 Mbit/s"},
      {"sample rate above the clock", [](_PELMAR_CONFIG& c) { c.wave[1].sample_rate = 200000000; },
       "enable0=true&baudrate0=500", "sample rate above 100 MHz"},
      {"unknown waveform mode", [](_PELMAR_CONFIG& c) { c.wave[3].wave_mode = 9; }, "enable0=true",
       "unknown waveform mode"},
      {"two waveform channels on one input",
       [](_PELMAR_CONFIG& c) {
         c.wave[2].enable = c.wave[3].enable = 1;
         c.wave[3].wave_mode = 1;
       },
       "enable2=true&enable3=true", "waveform channels CH3 and CH4 would share an analogue input"},
  };
  for (const Case& c : cases) {
    controller_.Update([&](CANNotifyController::State& s) {
      for (auto& can : s.config.can) can = {0, 0, 100000, 0x1449, 0, {}};
      for (auto& wave : s.config.wave) wave = {};
      c.stored(s.config);
    });
    auto response = Ask(Post("/PELMAR/SetCANConfig", c.body));
    ASSERT_TRUE(response) << c.what;
    EXPECT_NE(response->body.find("\"status\": \"0\""), std::string::npos) << c.what << response->body;
    EXPECT_NE(response->body.find(std::string("\"error\": \"") + c.guard), std::string::npos)
        << c.what << response->body;
  }
  EXPECT_EQ(controller_.CallCount("SetConfig"), 0);
  // The same request with a valid stored configuration goes through.
  controller_.Update([](CANNotifyController::State& s) {
    for (auto& can : s.config.can) can = {0, 0, 100000, 0x1449, 0, {}};
    for (auto& wave : s.config.wave) wave = {};
  });
  auto response = Ask(Post("/PELMAR/SetCANConfig", "enable2=true"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "{\r\n\"status\": \"1\"}");
  EXPECT_EQ(controller_.CallCount("SetConfig"), 1);
}

TEST_F(HttpServiceTest, UnreadableConfigurationIsNeitherShownNorChanged) {
  UnreadableConfigController unreadable;
  store_.SetCANController(&unreadable);
  StartServer();
  auto shown = Ask(Get("/PELMAR/GetCANConfig"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->body, "{\r\n\"status\": \"0\"\r\n}");
  auto set = Ask(Post("/PELMAR/SetCANConfig", "enable0=true&baudrate0=500"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status_line, "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(set->body.find("\"status\": \"0\""), std::string::npos);
  EXPECT_EQ(unreadable.CallCount("GetConfig"), 2);
  EXPECT_EQ(unreadable.CallCount("SetConfig"), 0);
}

TEST_F(HttpServiceTest, HeadGetsNoAnswerAndTheConnectionStaysOpen) {
  StartServer();
  EXPECT_FALSE(Ask("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400));
  auto after = Ask(Get("/PELMAR/GetDeviceStatus"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "{\r\n\"status\": \"1\",\r\n\"device_status\": \"2\"}");
}

TEST_F(HttpServiceTest, OtherPathsAndMethods) {
  StartServer();
  auto post_elsewhere = Ask(Post("/PELMAR/StartRecord", ""));
  ASSERT_TRUE(post_elsewhere);
  EXPECT_EQ(post_elsewhere->body, "");
  auto get_set = Ask(Get("/PELMAR/SetCANConfig"));
  ASSERT_TRUE(get_set);
  EXPECT_EQ(get_set->body, "");
  EXPECT_EQ(controller_.CallCount("StartRecord"), 0);
  EXPECT_EQ(controller_.CallCount("SetConfig"), 0);
  EXPECT_TRUE(AnswerHttp("hello\r\n\r\n", &wrapper_, {}).empty());
  EXPECT_TRUE(AnswerHttp("PUT / HTTP/1.1\r\n\r\n", &wrapper_, {}).empty());
}

TEST_F(HttpServiceTest, WithoutControllerTheJsonTextIsEmpty) {
  store_.SetCANController(nullptr);
  StartServer();
  for (const std::string& request : {Get("/PELMAR/StartRecord"), Get("/PELMAR/GetDeviceStatus"),
                                     Get("/PELMAR/GetCANConfig"), Post("/PELMAR/SetCANConfig", "enable0=true")}) {
    auto response = Ask(request);
    ASSERT_TRUE(response) << request;
    EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(response->body, "") << request;
  }
}

TEST_F(HttpServiceTest, PasswordGuardsEveryJsonPathButNotThePage) {
  HttpAuth auth;
  auth.password_set = true;
  auth.verify = [](const std::string& password) { return password == "s3cret:x"; };
  StartServer(auth);
  const std::string good = "Authorization: Basic YWRtaW46czNjcmV0Ong=\r\n";      // admin:s3cret:x
  const std::string bad_password = "Authorization: Basic YWRtaW46d3Jvbmc=\r\n";  // admin:wrong
  const std::string requests[] = {Get("/PELMAR/StartRecord"), Get("/PELMAR/StopRecord"), Get("/pelmar/getdevicestatus"),
                                  Get("/PELMAR/GetCANConfig"),
                                  Post("/PELMAR/SetCANConfig", "enable0=true&baudrate0=500")};
  const std::string refused_headers[] = {"", bad_password, "Authorization: Basic !!!!\r\n",
                                         "Authorization: Bearer YWRtaW46czNjcmV0Ong=\r\n",
                                         "Authorization: Basic czNjcmV0Ong=\r\n"};  // no colon
  for (const std::string& request : requests) {
    for (const std::string& header : refused_headers) {
      std::string with = request;
      with.insert(with.find("\r\n") + 2, header);
      auto response = Ask(with);
      ASSERT_TRUE(response) << with;
      EXPECT_EQ(response->status_line, "HTTP/1.1 401 Unauthorized\r\n") << with;
      EXPECT_NE(response->head.find("WWW-Authenticate: Basic realm="), std::string::npos);
    }
  }
  EXPECT_EQ(controller_.calls().size(), 0u) << "nothing reached the controller";
  for (const std::string& request : requests) {
    std::string with = request;
    with.insert(with.find("\r\n") + 2, good);
    auto response = Ask(with);
    ASSERT_TRUE(response) << with;
    EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK\r\n") << with;
    EXPECT_NE(response->body.find("\"status\": \"1\""), std::string::npos) << with;
  }
  auto page = Ask(Get("/"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, kPage);
}

TEST_F(HttpServiceTest, PasswordWithoutVerifierRefusesAll) {
  HttpAuth auth;
  auth.password_set = true;
  StartServer(auth);
  auto response = Ask(Get("/PELMAR/GetDeviceStatus", "Authorization: Basic YTpi\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 401 Unauthorized\r\n");
}

TEST_F(HttpServiceTest, CrossOriginStateChangesAreRefused) {
  int port = StartServer();
  std::string host = "127.0.0.1:" + std::to_string(port);
  auto with_origin = [&](std::string request, const std::string& origin) {
    size_t at = request.find("Host: 127.0.0.1");
    request.replace(at, 15, "Host: " + host);
    return request.insert(request.find("\r\n") + 2, "Origin: " + origin + "\r\n");
  };
  for (const std::string& origin :
       {std::string("http://evil.example"), std::string("null"), "http://127.0.0.1:" + std::to_string(port + 1), host,
        "ftp://" + host, "http://" + host + ".evil.example"}) {
    for (const std::string& request :
         {Get("/PELMAR/StartRecord"), Get("/PELMAR/StopRecord"), Post("/PELMAR/SetCANConfig", "enable0=true")}) {
      auto response = Ask(with_origin(request, origin));
      ASSERT_TRUE(response) << origin;
      EXPECT_EQ(response->status_line, "HTTP/1.1 403 Forbidden\r\n") << origin << "\n" << request;
    }
  }
  EXPECT_EQ(controller_.calls().size(), 0u);
  // Reading is not refused, and the page's own origin may change state.
  auto status = Ask(with_origin(Get("/PELMAR/GetDeviceStatus"), "http://evil.example"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status_line, "HTTP/1.1 200 OK\r\n");
  auto start = Ask(with_origin(Get("/PELMAR/StartRecord"), "http://" + host));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->body, "{\r\n\"status\": \"1\"}");
  EXPECT_EQ(controller_.CallCount("StartRecord"), 1);
}

TEST_F(HttpServiceTest, StateChangesOnlyForTheRecordersOwnHostNames) {
  // A page under a name that someone resolves to the recorder is same-origin with itself, so
  // the Origin check alone would let it through.
  HttpAuth auth;
  auth.own_name = "Recorder.Lab";
  int port = StartServer(auth);
  const std::string p = ":" + std::to_string(port);
  struct Row {
    std::string host;  // "" sends no Host header
    bool with_origin;  // an Origin naming the same host and port
    bool accepted;
  };
  const Row rows[] = {
      {"127.0.0.1" + p, true, true},
      {"127.0.0.1" + p, false, true},
      {"192.168.1.20", false, true},
      {"[::1]" + p, true, true},
      {"localhost" + p, true, true},
      {"LOCALHOST", false, true},
      {"recorder.lab" + p, true, true},
      {"recorder.lab.", false, true},
      {"evil.example" + p, true, false},
      {"evil.example", false, false},
      {"127.0.0.1.evil.example" + p, true, false},
      {"localhost.evil.example", false, false},
      {"recorder.lab.evil.example", false, false},
      {"1.2.3.4.5", false, false},
      {"[evil]" + p, false, false},
      {"", false, false},
  };
  int accepted = 0;
  for (const Row& row : rows) {
    std::string headers = row.with_origin ? "Origin: http://" + row.host + "\r\n" : "";
    for (std::string request : {Get("/PELMAR/StartRecord", headers), Get("/PELMAR/StopRecord", headers),
                                Post("/PELMAR/SetCANConfig", "enable0=true&baudrate0=500", headers)}) {
      size_t at = request.find("Host: 127.0.0.1\r\n");
      request.replace(at, 17, row.host.empty() ? "" : "Host: " + row.host + "\r\n");
      auto response = Ask(request);
      ASSERT_TRUE(response) << request;
      EXPECT_EQ(response->status_line, row.accepted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 403 Forbidden\r\n") << request;
    }
    accepted += row.accepted;
  }
  EXPECT_EQ(controller_.CallCount("StartRecord"), accepted);
  EXPECT_EQ(controller_.CallCount("StopRecord"), accepted);
  EXPECT_EQ(controller_.CallCount("SetConfig"), accepted);
  // Reading stays open whatever the name.
  std::string read = Get("/PELMAR/GetDeviceStatus");
  read.replace(read.find("127.0.0.1"), 9, "evil.example");
  auto status = Ask(read);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status_line, "HTTP/1.1 200 OK\r\n");
}

TEST_F(HttpServiceTest, StateChangesFromAnotherSiteAreRefusedWithoutOrigin) {
  // An <img> or link on another site sends a GET without Origin; its Sec-Fetch-Site tells.
  StartServer();
  struct Case {
    std::string site;
    bool refused;
  };
  const Case cases[] = {{"cross-site", true},   {"same-site", true}, {" Cross-Site ", true},
                        {"same-origin", false}, {"none", false},     {"", false}};
  int started = 0;
  for (const Case& c : cases) {
    std::string header = c.site.empty() ? "" : "Sec-Fetch-Site: " + c.site + "\r\n";
    for (const std::string& request : {Get("/PELMAR/StartRecord", header), Get("/PELMAR/StopRecord", header),
                                       Post("/PELMAR/SetCANConfig", "enable0=true&baudrate0=500", header)}) {
      auto response = Ask(request);
      ASSERT_TRUE(response) << request;
      EXPECT_EQ(response->status_line, c.refused ? "HTTP/1.1 403 Forbidden\r\n" : "HTTP/1.1 200 OK\r\n") << request;
    }
    if (!c.refused) ++started;
  }
  EXPECT_EQ(controller_.CallCount("StartRecord"), started);
  EXPECT_EQ(controller_.CallCount("StopRecord"), started);
  EXPECT_EQ(controller_.CallCount("SetConfig"), started);
  // Reading stays open to any site.
  auto status = Ask(Get("/PELMAR/GetDeviceStatus", "Sec-Fetch-Site: cross-site\r\n"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status_line, "HTTP/1.1 200 OK\r\n");
}

TEST_F(HttpServiceTest, DamagedRequestsAreAnsweredSafely) {
  // Cut and scrambled requests go straight to the answering code (no socket needed); the
  // checks are that nothing breaks and that no state change slips through without its path.
  const std::string base[] = {Get("/PELMAR/GetCANConfig"),
                              Post("/PELMAR/SetCANConfig", "enable0=true&baudrate0=500&baudrate7=125"),
                              Get("/sub/app.js"), Get("/PELMAR/StartRecord", "Origin: http://127.0.0.1\r\n")};
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const std::string& request : base) {
    for (size_t cut = 0; cut <= request.size(); ++cut) AnswerHttp(request.substr(0, cut), &wrapper_, {});
    for (int round = 0; round < 300; ++round) {
      std::string damaged = request;
      for (int k = 0; k < 4; ++k) damaged[next() % damaged.size()] = static_cast<char>(next() >> 8);
      AnswerHttp(damaged, &wrapper_, {});
    }
  }
  for (const std::string& call : controller_.calls()) {
    EXPECT_TRUE(call == "GetConfig" || call == "GetDeviceStatus" || call == "SetConfig" || call == "StartRecord" ||
                call == "GetFrameCounts")
        << call;
  }
}

TEST(HttpRequestTest, ParsesTheRequestTheServiceReads) {
  HttpRequest request;
  ASSERT_TRUE(request.Parse("POST /a/b?x=1 HTTP/1.1\r\nHost: h:1\r\norigin: http://h:1\r\n\r\nk=v&k=w&&z\r\n"));
  EXPECT_EQ(request.method(), HttpRequest::kPost);
  EXPECT_EQ(request.GetPath(), "/a/b");
  EXPECT_EQ(request.GetBody(), "k=v&k=w&&z");
  EXPECT_EQ(request.FindHeader("Origin"), "http://h:1");
  EXPECT_EQ(request.FindHeader("HOST"), "h:1");
  EXPECT_FALSE(request.FindHeader("Authorization"));
  auto fields = ParseFormFields(request.GetBody());
  EXPECT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields["k"], "w");
  EXPECT_EQ(fields[""], "z");
  EXPECT_FALSE(request.Parse("hello"));
  EXPECT_EQ(request.method(), HttpRequest::kNone);
}

TEST(HttpRequestTest, BasicCredentials) {
  auto credentials = ParseBasicCredentials("basic dXNlcjpwYTpzcw==");
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->user, "user");
  EXPECT_EQ(credentials->password, "pa:ss");
  EXPECT_TRUE(ParseBasicCredentials("Basic Og=="));  // ":" gives empty user and password
  for (const char* bad :
       {"Basic", "Basic dXNlcjpwYTpzcw=", "Basic dXNl*jpw", "Digest dXNlcjpwYQ==", "Basic dXNlcg=="}) {
    EXPECT_FALSE(ParseBasicCredentials(bad)) << bad;
  }
}

TEST(HttpDateTest, FixedLine) { EXPECT_EQ(FormatHttpDate(), kDate); }

}  // namespace
}  // namespace comm
