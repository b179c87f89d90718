// The program as a whole: start-up on a temporary machine folder with the simulated device, a
// recording started and stopped by a client of the network service, and an orderly shut-down.
#include "TorvaneApp/TorvaneApp/startup/win_main.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/os/drives.h"
#include "platform/os/program_folder.h"

namespace {

namespace fs = std::filesystem;

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// One HTTP GET on 127.0.0.1; the whole answer, or "" when nobody listens.
std::string HttpGet(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return "";
  }
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // The service keeps the connection: read the head, then the body its length names.
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
    answer.append(buffer, static_cast<size_t>(n));
    const size_t head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    const size_t length_at = answer.find("Content-length: ");
    const size_t length = length_at == std::string::npos ? 0 : std::stoul(answer.substr(length_at + 16));
    if (answer.size() >= head_end + 4 + length) break;
  }
  close(fd);
  return answer;
}

// What a recording has left on the machine's data disks: its project folder on D:, the bytes
// of channel 0's frame file, whether a raw waveform file on D: holds data and whether one is
// on E: (the second disk gets blocks only when the first is still being written).
struct RecordingOnDisks {
  fs::path project;
  uintmax_t frames = 0;
  bool raw_d = false;
  bool raw_e = false;

  bool Written() const { return frames > 0 && raw_d && raw_e; }
};

RecordingOnDisks LookAtDisks(const fs::path& machine) {
  RecordingOnDisks recorded;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(machine / "D" / "pelmar", ec)) {
    if (entry.is_directory()) recorded.project = entry.path();
  }
  if (!recorded.project.empty()) {
    const uintmax_t size = fs::file_size(recorded.project / "can0.frame", ec);
    recorded.frames = ec ? 0 : size;
  }
  for (const char* disk : {"D", "E"}) {
    for (const auto& entry : fs::recursive_directory_iterator(machine / disk / "pelmar", ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.find("wave") == std::string::npos ||
          name.find(".bin") == std::string::npos) {
        continue;
      }
      if (disk[0] == 'D' && entry.file_size(ec) > 0) recorded.raw_d = true;
      if (disk[0] == 'E') recorded.raw_e = true;
    }
  }
  return recorded;
}

std::string ReadLog(const fs::path& program) {
  std::ifstream in(program / "TorvaneApp.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WinMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/win_main_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    top_ = templ;
    machine_ = top_ / "machine";
    program_ = top_ / "program";
    fs::create_directories(machine_ / "C" / "Windows");
    fs::create_directories(machine_ / "D");
    fs::create_directories(machine_ / "E");
    fs::create_directories(program_);
    os::SetMachineFolder(machine_.string());
    ASSERT_TRUE(os::SetDiskSpaceForTesting('D', 40ull << 30, 100ull << 30));
    ASSERT_TRUE(os::SetDiskSpaceForTesting('E', 20ull << 30, 50ull << 30));
    port_ = FreeLoopbackPort();
    std::ofstream(program_ / "app_config.xml")
        << "<Config><NetService><port>" << port_ << "</port><pwd></pwd></NetService></Config>";
    // CAN channel 1 and its waveform channel at 100 kbit/s, 1 MS/s.
    std::ofstream(program_ / "init_config.xml")
        << "<Config><chnl1><chnl_enable>1</chnl_enable><btr>0x1449</btr><wave_chnl_enable>1</wave_chnl_enable>"
           "<sample_ratio>10</sample_ratio><canh_sense>200</canh_sense><canh_offset>128</canh_offset>"
           "<canl_sense>200</canl_sense><canl_offset>128</canl_offset></chnl1></Config>";
    // The window's skin and menu, as the build copied them into the program folder; drawn
    // off-screen whatever display the machine has.
    const fs::path built = os::GetProgramFolder();
    fs::copy(built / "skin", program_ / "skin", fs::copy_options::recursive);
    fs::copy_file(built / "menu.xml", program_ / "menu.xml");
    setenv("TORVANE_SCREEN", "offscreen", 1);
    os::SetProgramFolderForTesting(program_.string());
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(cwd_);  // the program enters its folder
    os::SetProgramFolderForTesting("");
    os::SetMachineFolder("");
    fs::remove_all(top_);
  }
  fs::path top_, machine_, program_, cwd_;
  uint16_t port_ = 0;
};

// The log, in the program folder, says what to add and where.
TEST_F(WinMainTest, WithoutADataDiskTheStartFails) {
  fs::remove_all(machine_ / "D");
  fs::remove_all(machine_ / "E");
  os::SetMachineFolder(machine_.string());
  const char* argv[] = {"TorvaneApp", "--Simulate"};
  EXPECT_EQ(-1, WinMain(2, argv));
  const std::string log = ReadLog(program_);
  EXPECT_NE(std::string::npos, log.find("no data disk: " + machine_.string() + " holds no fixed drive without")) << log;
}

// Ctrl-C during the start is not lost: the window closes as soon as it exists.
TEST_F(WinMainTest, ACloseAskedForBeforeTheWindowEndsTheRun) {
  EXPECT_FALSE(RequestMainWindowClose());
  std::promise<int> ended;
  std::thread program([&] {
    const char* argv[] = {"TorvaneApp", "--Simulate"};
    ended.set_value(WinMain(2, argv));
  });
  std::future<int> exit_code = ended.get_future();
  const bool closed = exit_code.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(closed) << "the request was lost";
  if (!closed) RequestMainWindowClose();  // a second one ends the run
  program.join();
  EXPECT_EQ(0, exit_code.get());
}

TEST_F(WinMainTest, RecordsFromTheSimulatorWhatAClientStartsAndStops) {
  int exit_code = 1;
  std::thread program([&] {
    const char* argv[] = {"TorvaneApp", "--Simulate"};
    exit_code = WinMain(2, argv);
  });
  // The service comes up with the window.
  std::string status;
  for (int i = 0; i < 500 && status.empty(); ++i) {
    status = HttpGet(port_, "/PELMAR/GetDeviceStatus");
    if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(status.empty()) << "the network service never answered";
  const std::string started = HttpGet(port_, "/PELMAR/StartRecord");
  EXPECT_NE(std::string::npos, started.find("\"status\": \"1\"")) << started;
  // Recording until frames and waveform data are on the disks; the bound only ends a wait for
  // what never comes (how soon they are there depends on the machine's load).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!LookAtDisks(machine_).Written() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(std::string::npos, HttpGet(port_, "/PELMAR/StopRecord").find("\"status\": \"1\""));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(RequestMainWindowClose());
  program.join();
  EXPECT_EQ(0, exit_code);

  // One project on D:, its frame file whole records, the raw waveform files on both disks.
  const RecordingOnDisks recorded = LookAtDisks(machine_);
  ASSERT_FALSE(recorded.project.empty());
  EXPECT_GT(recorded.frames, 0u);
  EXPECT_EQ(0u, recorded.frames % 40);
  EXPECT_TRUE(recorded.raw_d);
  EXPECT_TRUE(recorded.raw_e);
  // The log lies in the program folder (not the folder the test started in); with --Simulate and
  // no boards.json it names the simulation that runs, not boards.
  const std::string log = ReadLog(program_);
  EXPECT_NE(std::string::npos, log.find("running, store D:\\pelmar\\, device layer simulated (--Simulate)")) << log;
  EXPECT_EQ(std::string::npos, log.find("boards")) << log;
  std::ifstream written(program_ / "init_config.xml");
  std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("<chnl8>")) << "rewritten whole from the device";
}

}  // namespace
