#include "tastorel/tastorel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/at_exit.h"
#include "platform/base/file_util.h"
#include "platform/base/logging.h"
#include "platform/os/drives.h"
#include "platform/os/handle.h"
#include "platform/os/named_event.h"
#include "platform/os/program_folder.h"
#include "tastorel/key_board_proxy.h"

namespace {

// Records notifications from the reader thread; the test thread waits for them.
class WaitingNotify : public IKeyboardNotify {
 public:
  void OnKeyDown(int key) override { Add("down " + std::to_string(key)); }
  void OnKeyUp(int key) override { Add("up " + std::to_string(key)); }
  void OnPowerStatus(uint8_t status, uint16_t system_voltage, uint16_t battery_voltage) override {
    Add("power " + std::to_string(status) + " " + std::to_string(system_voltage) + " " +
        std::to_string(battery_voltage));
  }
  void OnTemperature(int16_t system_temperature, int16_t cpu_temperature) override {
    Add("temp " + std::to_string(system_temperature) + " " + std::to_string(cpu_temperature));
  }
  void OnPowerKey() override { Add("powerkey"); }

  // The calls once there are `count` of them (a failure guard ends the wait after 10 s).
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// A pseudo-terminal pair whose slave is COM9 of a temporary machine folder, and a program
// folder whose app_config.xml names a port.
class TastorelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.CreateUniqueTempDir());
    os::SetMachineFolder(folder_.path());
    os::SetProgramFolderForTesting(folder_.path());
    NewLine();
    WriteConfig("<ComService><name>COM9</name></ComService>");
  }
  void TearDown() override {
    StopTastorel();
    close(master_);
    os::SetProgramFolderForTesting("");
    os::SetMachineFolder("");
  }
  // A new pseudo-terminal pair stands for the key board plugged in again; COM9 names its slave.
  void NewLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    std::ofstream(folder_.path() + "/serial_ports.json") << "{\"COM9\": \"" << ptsname(master_) << "\"}";
  }
  // The key board pulled: its line closes and COM9 names no device until a new line comes.
  // (Left naming the old slave, COM9 could open the next pseudo-terminal of the same number,
  // which another program may have by then.)
  void Unplug() {
    close(master_);
    master_ = -1;
    std::ofstream(folder_.path() + "/serial_ports.json") << "{\"COM9\": \"" << folder_.path() << "/unplugged\"}";
  }
  void WriteConfig(const std::string& inner) {
    std::ofstream(folder_.path() + "/app_config.xml") << "<?xml version=\"1.0\"?><Config>" << inner << "</Config>";
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  base::AtExitManager at_exit_;  // ends the service object with the test
  base::ScopedTempDir folder_;
  int master_ = -1;
};

TEST_F(TastorelTest, BytesOnTheLineArriveAsNotificationsInOrder) {
  WaitingNotify notify;
  ASSERT_EQ(StartTastorel(&notify, ""), 1);
  Send({0x80, 0x10, 0xF0, 0x81, 0x03, 0x10, 0x27, 0xE8, 0x2E, 0x82,
        0x00, 0xF8, 0x80, 0x1A, 0x80, 0x00, 0xF0, 0x80, 0xFF, 0xFF});
  EXPECT_EQ(notify.WaitFor(5),
            (std::vector<std::string>{"down 2", "power 3 10000 12008", "temp -2048 6784", "up 2", "powerkey"}));
}

TEST_F(TastorelTest, MessageWrittenInTwoPartsGivesOneReport) {
  WaitingNotify notify;
  ASSERT_EQ(StartTastorel(&notify, ""), 1);
  Send({0x81, 0x03, 0x10});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Send({0x27, 0xE8, 0x2E, 0x80, 0x40, 0xF0});
  EXPECT_EQ(notify.WaitFor(2), (std::vector<std::string>{"power 3 10000 12008", "down 10"}));
}

TEST_F(TastorelTest, NothingArrivesOnceStopHasReturned) {
  WaitingNotify notify;
  ASSERT_EQ(StartTastorel(&notify, ""), 1);
  Send({0x80, 0x10, 0xF0});
  ASSERT_EQ(notify.WaitFor(1).size(), 1u);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    const uint8_t voltage[] = {0x81, 0x03, 0x10, 0x27, 0xE8, 0x2E};
    while (writing.load()) {
      if (write(master_, voltage, sizeof(voltage)) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(StopTastorel(), 1);
  size_t at_stop = notify.calls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  writing = false;
  writer.join();
  EXPECT_EQ(notify.calls().size(), at_stop);
}

// The line goes away (an adapter pulled) and comes back at the same port: the loss is logged
// once, and keys are read again from the new line.
TEST_F(TastorelTest, ALostLineIsOpenedAgainOnceItIsBack) {
  logging::ScopedLogCapture log;
  WaitingNotify notify;
  ASSERT_EQ(StartTastorel(&notify, ""), 1);
  Send({0x80, 0x10, 0xF0});
  ASSERT_EQ(notify.WaitFor(1).size(), 1u);
  Unplug();
  for (int i = 0; i < 2000 && !log.Contains("lost"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(log.Contains("lost"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a few attempts without a line
  NewLine();
  for (int i = 0; i < 2000 && !log.Contains("open again"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(log.Contains("open again"));
  Send({0x80, 0x00, 0xF0, 0x80, 0x08, 0xF0});
  EXPECT_EQ(notify.WaitFor(3), (std::vector<std::string>{"down 2", "up 2", "down 5"}));
  int lost = 0;
  for (const std::string& line : log.lines()) lost += line.find("lost") != std::string::npos;
  EXPECT_EQ(lost, 1);
}

// The reader's stop event is known by name: whoever sets it ends the reading.
TEST_F(TastorelTest, TheNamedStopEventEndsTheReader) {
  WaitingNotify notify;
  ASSERT_EQ(StartTastorel(&notify, ""), 1);
  os::ScopedHandle stop(os::OpenEvent(os::EVENT_ALL_ACCESS, 0, "Torvane_Key_Board_Proxy"));
  ASSERT_TRUE(stop.IsValid());
  EXPECT_EQ(os::WaitForSingleObject(stop.get(), 0), static_cast<os::DWORD>(os::WAIT_TIMEOUT)) << "unset while reading";
  Send({0x80, 0x10, 0xF0});
  ASSERT_EQ(notify.WaitFor(1).size(), 1u);
  ASSERT_TRUE(os::SetEvent(stop.get()));
  tastorel::KeyBoardProxy* proxy = tastorel::KeyBoardProxy::GetInstance();
  for (int i = 0; i < 2000 && proxy->IsReading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(proxy->IsReading()) << "the reader still runs";
  Send({0x80, 0x00, 0xF0});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(notify.calls().size(), 1u);
}

TEST_F(TastorelTest, StopBeforeAnyStartIsHarmless) { EXPECT_EQ(StopTastorel(), 1); }

TEST_F(TastorelTest, ConfigurationsThatNameNoUsablePortFailTheStart) {
  struct Case {
    const char* name;
    const char* config;
  } cases[] = {
      {"key missing", "<NetService><port>2000</port></NetService>"},
      {"a path", "<ComService><name>COM9/../x</name></ComService>"},
      {"a host device", "<ComService><name>/dev/null</name></ComService>"},
      {"no such port", "<ComService><name>COM200</name></ComService>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config);
    WaitingNotify notify;
    EXPECT_EQ(StartTastorel(&notify, ""), 0);
    Send({0x80, 0x10, 0xF0});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(notify.calls().empty());
  }
}

}  // namespace
