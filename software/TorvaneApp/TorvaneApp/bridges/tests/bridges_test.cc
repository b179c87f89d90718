/*
 * Exercises the front panel's bridges against a simulated device in a test work folder. It covers
 * remote starts through the controller and the main window's thread, configuration writes and the
 * init_config.xml they leave, and their order against other writes and a recording's start. It
 * also covers the store wrapper's notices and statistics, project naming, the shared device object
 * and network notices. Windows are real message queues on their own threads. Device subclasses
 * inject a second thread's call at the moment a race would matter, then wait a bounded time so the
 * test ends whichever order the code enforces.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "TorvaneApp/TorvaneApp/bridges/can_comm_local_notify.h"
#include "TorvaneApp/TorvaneApp/bridges/can_notify_controller.h"
#include "TorvaneApp/TorvaneApp/bridges/device_project_calls.h"
#include "TorvaneApp/TorvaneApp/bridges/net_service_proxy.h"
#include "TorvaneApp/TorvaneApp/bridges/torvane_project_proxy.h"
#include "TorvaneApp/TorvaneApp/config/init_config.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "communication/protocol.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/base/at_exit.h"
#include "platform/base/logging.h"
#include "platform/base/thread.h"
#include "platform/base/time.h"
#include "platform/base/waitable_event.h"
#include "platform/os/local_time.h"
#include "platform/os/program_folder.h"
#include "platform/os/window_message.h"
#include "workfold/tests/workfold_fixture.h"

namespace {

namespace fs = std::filesystem;
using workfold_test::WorkfoldTest;

// A window on a thread of its own that records what it receives.
class RecordingWindow {
 public:
  struct Message {
    os::UINT message;
    os::WPARAM wparam;
  };
  // Every message is handled on thread_, where the handler records the message and the handling
  // thread and then defers to handler_ if one is set. The optional clock is handed to the queue,
  // and the timeout test drives it by hand.
  explicit RecordingWindow(const base::TickClock* clock = nullptr) : thread_("window") {
    thread_.Start();
    queue_ = std::make_shared<os::TaskRunnerWindowQueue>(
        thread_.task_runner(),
        [this](os::HWND, os::UINT message, os::WPARAM wparam, os::LPARAM) -> os::LRESULT {
          std::lock_guard<std::mutex> lock(mu_);
          received_.push_back({message, wparam});
          thread_ids_.push_back(std::this_thread::get_id());
          return handler_ ? handler_(message) : 0;
        },
        clock);
    hwnd_ = os::RegisterWindow(queue_);
  }
  // Unregistering before stopping means nothing new can be posted to a thread that is shutting
  // down.
  ~RecordingWindow() {
    os::UnregisterWindow(hwnd_);
    thread_.Stop();
  }
  os::HWND hwnd() const { return hwnd_; }
  // The task is queued behind any pending messages and waited for, so received() sees everything
  // posted before the call.
  void Flush() {
    base::WaitableEvent done(true, false);
    thread_.task_runner()->PostTask(FROM_HERE, [&] { done.Signal(); });
    done.Wait();
  }
  std::vector<Message> received() {
    Flush();
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  // Asked on the window's own thread, so the answer can be compared with the ids the handler
  // recorded.
  std::thread::id thread_id() {
    std::thread::id id;
    base::WaitableEvent done(true, false);
    thread_.task_runner()->PostTask(FROM_HERE, [&] {
      id = std::this_thread::get_id();
      done.Signal();
    });
    done.Wait();
    return id;
  }
  std::vector<std::thread::id> handled_on() {
    std::lock_guard<std::mutex> lock(mu_);
    return thread_ids_;
  }
  base::Thread& thread() { return thread_; }
  // Set it before any message is sent, because the handler reads it on the window's thread.
  std::function<os::LRESULT(os::UINT)> handler_;

 private:
  base::Thread thread_;
  std::shared_ptr<os::TaskRunnerWindowQueue> queue_;
  os::HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::vector<Message> received_;
  std::vector<std::thread::id> thread_ids_;
};

// The main window's procedures as the contract says: a message the window sends itself.
class FakeMainWindow : public IRecordingControl {
 public:
  // StartRecording answers true only when this message reached the handler installed here and
  // returned 1; a send that times out answers false.
  static constexpr os::UINT kStart = os::WM_USER + 1;
  explicit FakeMainWindow(RecordingWindow* window) : window_(window) {
    window_->handler_ = [](os::UINT message) -> os::LRESULT { return message == kStart ? 1 : 0; };
  }
  bool StartRecording() override {
    os::DWORD_PTR result = 0;
    return os::SendMessageTimeout(window_->hwnd(), kStart, 0, 0, os::SMTO_NORMAL, 5000, &result) && result == 1;
  }
  bool StopRecording() override { return false; }
  bool IsRecording() override { return recording_.load(); }
  std::atomic<bool> recording_{false};

 private:
  RecordingWindow* window_;
};

class BridgesTest : public WorkfoldTest {
 protected:
  void SetUp() override {
    WorkfoldTest::SetUp();
    // The fixture's simulator is the device unless a test puts in another. Tests that make their
    // own device release it after clearing it, since the device object never owns a test device.
    SetDeviceObjectForTesting(simulator_.get());
    // A program folder under the test's machine folder, so init_config.xml is written where each
    // test can read it.
    program_ = machine_ / "program";
    fs::create_directories(program_);
    os::SetProgramFolderForTesting(program_.string());
    // With top_ on the stack, every notice posted to the top window lands in top_.
    WindowStack::GetInstance()->Push(top_.hwnd());
  }
  void TearDown() override {
    WindowStack::GetInstance()->Remove(top_.hwnd());
    WindowStack::GetInstance()->SetMainWindow(nullptr);
    os::SetProgramFolderForTesting("");
    SetDeviceObjectForTesting(nullptr);
    TorvaneProjectProxy::GetInstance()->Reset();
    WorkfoldTest::TearDown();
  }
  // Fresh singletons (window stack, engine, proxy) for every test.
  base::AtExitManager at_exit_;
  fs::path program_;
  RecordingWindow top_;
};

TEST_F(BridgesTest, RemoteStartWithoutAWindowAnswersNoAndStillNotifies) {
  CANNotifyController controller;
  EXPECT_EQ(0, controller.StartRecord());
  const auto got = top_.received();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(kDeviceNotifyMsg, got[0].message);
  EXPECT_EQ(1u, got[0].wparam);
}

TEST_F(BridgesTest, RemoteStartRunsOnTheWindowsThread) {
  RecordingWindow main_window;
  FakeMainWindow main_dlg(&main_window);
  CANNotifyController controller;
  controller.set_main_dlg(&main_dlg);
  int32_t result = -1;
  // The call comes from another thread, as a service's would, yet the handler must have run on the
  // window's thread, whose id thread_id() asks for there.
  std::thread service([&] { result = controller.StartRecord(); });
  service.join();
  EXPECT_EQ(1, result);
  ASSERT_EQ(1u, main_window.handled_on().size());
  EXPECT_EQ(main_window.thread_id(), main_window.handled_on()[0]);
  // IsRecording reads the atomic flag directly, with no message to the window.
  main_dlg.recording_ = true;
  EXPECT_EQ(1, controller.IsRecording());
}

TEST_F(BridgesTest, ABlockedWindowThreadAnswersNoAtTheTimeOut) {
  base::SimpleTestTickClock clock;
  RecordingWindow main_window(&clock);
  FakeMainWindow main_dlg(&main_window);
  CANNotifyController controller;
  controller.set_main_dlg(&main_dlg);
  base::WaitableEvent release(true, false);
  // This task blocks the window's thread, so the start message is never taken.
  main_window.thread().task_runner()->PostTask(FROM_HERE, [&] { release.Wait(); });
  std::atomic<bool> returned{false};
  // Each 1 ms of real time moves the test clock 100 ms, so the 5000 ms send times out after about
  // 50 rounds instead of five real seconds.
  std::thread advancer([&] {
    while (!returned.load()) {
      clock.Advance(base::TimeDelta::FromMilliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int32_t result = controller.StartRecord();
  returned = true;
  advancer.join();
  // The window is released only after StartRecord returned, so the answer 0 comes from the timeout
  // and not from the window.
  release.Signal();
  EXPECT_EQ(0, result);
}

// The simulator whose configuration answers a test scripts.
class ScriptedDevice : public CPelmarSimulate {
 public:
  // 1 passes the call through to the simulator; 0 fails it without touching the simulated state.
  int32_t set_result = 1;
  int32_t get_result = 1;
  int32_t SetConfig(const _PELMAR_CONFIG& config) override {
    return set_result ? CPelmarSimulate::SetConfig(config) : 0;
  }
  int32_t GetConfig(_PELMAR_CONFIG& config) override { return get_result ? CPelmarSimulate::GetConfig(config) : 0; }
};

TEST_F(BridgesTest, SetConfigNotifiesAlwaysAndRewritesTheFileOnlyWhenTheDeviceTookIt) {
  auto* device = new ScriptedDevice;
  SetDeviceObjectForTesting(device);
  CANNotifyController controller;
  const fs::path file = program_ / "init_config.xml";
  struct Row {
    int32_t set, get;
    bool written;
  } rows[] = {{1, 1, true}, {0, 1, false}, {1, 0, false}, {0, 0, false}};
  for (const Row& row : rows) {
    fs::remove(file);
    device->set_result = row.set;
    device->get_result = row.get;
    _PELMAR_CONFIG config{};
    config.selector = kConfigSelectAll;
    config.can[2].enable = 1;
    config.can[2].btr = 0x1441;
    config.can[2].baud_rate = 500000;
    EXPECT_EQ(row.set, controller.SetConfig(config));
    EXPECT_EQ(row.written, fs::exists(file)) << row.set << row.get;
  }
  // One notice per SetConfig call, four in all, whether or not the device took the change.
  int notices = 0;
  for (const auto& m : top_.received()) notices += m.message == kDeviceNotifyMsg && m.wparam == 1;
  EXPECT_EQ(4, notices);
  // Cleared before Release, so the device object never holds a released device.
  SetDeviceObjectForTesting(nullptr);
  device->Release();
}

// A change from another thread lands while the first one reads the device back.
class InterleavingDevice : public CPelmarSimulate {
 public:
  std::function<void()> during_first_read_back;
  int32_t GetConfig(_PELMAR_CONFIG& config) override {
    const int32_t result = CPelmarSimulate::GetConfig(config);
    // Only a full read triggers the hook, and exchange empties it before it runs, so the second
    // change's own read-back does not run it again.
    if (config.selector == kConfigSelectAll && during_first_read_back) std::exchange(during_first_read_back, nullptr)();
    return result;
  }
};

TEST_F(BridgesTest, ConcurrentChangesLeaveTheFileAsTheDevice) {
  auto* device = new InterleavingDevice;
  SetDeviceObjectForTesting(device);
  auto change = [](uint8_t term_res) {
    _PELMAR_CONFIG config{};
    config.selector = kConfigSelectAll;
    config.can[2].enable = 1;
    config.can[2].btr = 0x1441;
    config.can[2].baud_rate = 500000;
    config.can[2].term_res = term_res;
    return config;
  };
  std::thread second;
  base::WaitableEvent second_done(true, false);
  // The hook runs inside the first DeviceSetConfig, after the device took term_res 0 and while
  // ConfigLock is held. The second call blocks on the lock and the wait times out, so the first
  // writes its file. Only then do term_res 1 and its file follow.
  device->during_first_read_back = [&] {
    second = std::thread([&] {
      EXPECT_EQ(1, DeviceSetConfig(change(1)));
      second_done.Signal();
    });
    // Applied changes are one at a time: the second one must not get in here. Waiting the
    // whole while is what the sound order costs this test.
    second_done.TimedWait(base::TimeDelta::FromMilliseconds(300));
  };
  EXPECT_EQ(1, DeviceSetConfig(change(0)));
  second.join();

  _PELMAR_CONFIG on_device{};
  on_device.selector = kConfigSelectAll;
  // Read through the simulator's own GetConfig, past the hook.
  ASSERT_EQ(1, device->CPelmarSimulate::GetConfig(on_device));
  ASSERT_EQ(1, on_device.can[2].term_res) << "the later change is the device's";
  TiXmlDocument document((program_ / "init_config.xml").string().c_str());
  ASSERT_TRUE(document.LoadFile());
  _PELMAR_CONFIG in_file{};
  ASSERT_TRUE(ReadInitConfig(&in_file, document.RootElement()));
  EXPECT_EQ(on_device.can[2].term_res, in_file.can[2].term_res) << "init_config.xml is stale";
  SetDeviceObjectForTesting(nullptr);
  device->Release();
}

// The panel's dialogs and the configuration file at start-up apply through DeviceSetConfig:
// two waveform channels on one input stay off the device and out of init_config.xml.
TEST_F(BridgesTest, TwoWaveformChannelsOnOneInputNeverReachTheDevice) {
  auto* device = new CPelmarSimulate;
  SetDeviceObjectForTesting(device);
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  config.wave[0].enable = 1;  // both lines: inputs 0 and 1
  // wave[0] alone is accepted, so the device and init_config.xml hold this state before the
  // refused change.
  ASSERT_EQ(1, DeviceSetConfig(config));
  config.wave[1].enable = 1;
  config.wave[1].wave_mode = 1;
  // wave[1] on with wave_mode 1 beside wave[0] with wave_mode 0 is refused, so neither the device
  // nor the file changes.
  EXPECT_EQ(0, DeviceSetConfig(config));
  _PELMAR_CONFIG on_device{};
  on_device.selector = kConfigSelectAll;
  ASSERT_EQ(1, device->GetConfig(on_device));
  EXPECT_EQ(0, on_device.wave[1].enable);
  TiXmlDocument document((program_ / "init_config.xml").string().c_str());
  ASSERT_TRUE(document.LoadFile());
  _PELMAR_CONFIG in_file{};
  ASSERT_TRUE(ReadInitConfig(&in_file, document.RootElement()));
  EXPECT_EQ(0, in_file.wave[1].enable);
  // Both differential, the pair is the panel's to switch on.
  config.wave[0].wave_mode = 1;
  EXPECT_EQ(1, DeviceSetConfig(config));
  SetDeviceObjectForTesting(nullptr);
  device->Release();
}

// A change lands between the engine reading the configuration and the device starting.
class StartingDevice : public CPelmarSimulate {
 public:
  // Runs once, just before the simulated start: after the engine read its configuration and before
  // the device records.
  std::function<void()> before_start;
  int32_t StartRecord() override {
    if (before_start) std::exchange(before_start, nullptr)();
    return CPelmarSimulate::StartRecord();
  }
};

TEST_F(BridgesTest, AChangeRacingAStartIsRecordedOrRefused) {
  struct Row {
    const char* what;
    std::function<void(_PELMAR_CONFIG&)> change;
    uint32_t selector;
  };
  // Each row is a change made while a start is under way, with the selector narrowed to the part
  // it changes.
  const Row rows[] = {
      {"a CAN channel enabled", [](_PELMAR_CONFIG& c) { c.can[2] = {1, 0, 500000, 0x1C00, 0, {}}; }, 1u << 2},
      {"a waveform input turned on",
       [](_PELMAR_CONFIG& c) {
         c.wave[1].enable = 1;
         c.wave[1].sample_rate = 10000000;
         c.wave[1].wave_mode = 1;
       },
       1u << 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto* device = new StartingDevice;
    SetDeviceObjectForTesting(device);
    _PELMAR_CONFIG first{};
    first.selector = kConfigSelectAll;
    // Two CAN channels are enabled straight on the simulator, so no file is written and no refusal
    // rule is checked.
    for (unsigned c = 0; c < 2; ++c) first.can[c] = {1, 0, 500000, 0x1C00, 0, {}};
    ASSERT_EQ(1, device->SetConfig(first));
    std::thread changer;
    std::atomic<int> changed{-1};
    base::WaitableEvent change_done(true, false);
    // The changer reads the current state, applies the row's change and sends it through
    // DeviceSetConfig. Because it starts inside StartRecord, it finds ConfigLock held by
    // DeviceStartRecordAfter, runs only after the device has started, and is refused.
    device->before_start = [&] {
      changer = std::thread([&] {
        _PELMAR_CONFIG next{};
        next.selector = kConfigSelectAll;
        device->GetConfig(next);
        row.change(next);
        next.selector = row.selector;
        changed = DeviceSetConfig(next);
        change_done.Signal();
      });
      // Unordered, the change is made here; ordered, it waits for the start. Waiting the whole
      // while is what the sound order costs this test.
      change_done.TimedWait(base::TimeDelta::FromMilliseconds(300));
    };
    // The engine's part of the start: the configuration it records with.
    _PELMAR_CONFIG engine{};
    engine.selector = kConfigSelectAll;
    bool engine_started = false;
    // The engine reads the configuration under the same lock, so equal enables afterwards show the
    // device records what the engine read.
    EXPECT_EQ(1, DeviceStartRecordAfter([&] { return DeviceGetConfig(&engine) != 0; }, &engine_started));
    EXPECT_TRUE(engine_started);
    changer.join();
    _PELMAR_CONFIG now{};
    now.selector = kConfigSelectAll;
    ASSERT_EQ(1, device->GetConfig(now));
    EXPECT_EQ(0, changed.load()) << "the change lands on a recording device: refused";
    for (unsigned c = 0; c < 8; ++c) EXPECT_EQ(now.can[c].enable, engine.can[c].enable) << "CAN channel " << c;
    for (unsigned w = 0; w < 4; ++w) EXPECT_EQ(now.wave[w].enable, engine.wave[w].enable) << "waveform input " << w;
    device->StopRecord();
    SetDeviceObjectForTesting(nullptr);
    device->Release();
  }
}

// A refused deletion posts nothing, and creating a directory posts nothing to the main window. A
// deletion that succeeds posts one kDeviceNotifyMsg with wparam 4.
TEST_F(BridgesTest, StoreWrapperDeletionsAndStatistics) {
  RecordingWindow main_window;
  WindowStack::GetInstance()->SetMainWindow(main_window.hwnd());
  CANCommLocalNotify wrapper(store_);
  EXPECT_FALSE(wrapper.DeleteDirectory(".."));  // refused by the store
  EXPECT_TRUE(main_window.received().empty());
  ASSERT_TRUE(wrapper.CreateDirectory("GONE"));
  EXPECT_TRUE(wrapper.DeleteDirectory("GONE"));
  const auto got = main_window.received();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(kDeviceNotifyMsg, got[0].message);
  EXPECT_EQ(4u, got[0].wparam);

  ChannelStatistics statistics[8];
  // Every entry is filled with 7s first, so the zeros afterwards show GetChannelStatistics wrote
  // all eight entries for a fresh store.
  for (auto& s : statistics) s = {7, 7};
  EXPECT_EQ(1, wrapper.GetChannelStatistics(statistics));
  for (const auto& s : statistics) {
    EXPECT_EQ(0u, s.frames);
    EXPECT_EQ(0u, s.error_frames);
  }
}

TEST_F(BridgesTest, ProjectNames) {
  CANCommLocalNotify wrapper(store_);
  TorvaneProjectProxy* proxy = TorvaneProjectProxy::GetInstance();
  ASSERT_TRUE(proxy->Init(&wrapper));
  // The name is built from local time, so the zone is pinned to UTC for the fixed clock below.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2013-11-05 09:30:07 UTC
  os::SetTimeSourceForTesting([] { return int64_t{1383643807} * 1000; });
  // CAN followed by the year, month, day, hour, minute and second of the fixed clock.
  EXPECT_EQ("CAN20131105093007", proxy->MakeProjectName());
  ASSERT_TRUE(wrapper.CreateDirectory("CAN20131105093007"));
  const std::string second = proxy->MakeProjectName();
  // Once the bare name exists, an underscore and three digits follow: 3 + 14 + 1 + 3 = 21
  // characters, with the first 18 unchanged.
  ASSERT_EQ(21u, second.size());
  EXPECT_EQ("CAN20131105093007_", second.substr(0, 18));
  EXPECT_TRUE(std::isdigit(second[18]) && std::isdigit(second[19]) && std::isdigit(second[20]));

  // NewProject picks the suffixed form because the bare name is already taken.
  ASSERT_TRUE(proxy->NewProject());
  EXPECT_EQ(proxy->GetProjectName().substr(0, 18), "CAN20131105093007_");
  EXPECT_NE(nullptr, ProjectGetCurrent());
  EXPECT_TRUE(ProjectCloseCurrent());
  EXPECT_EQ("", ProjectGetName());

  // Every suffix taken: no name, and no project, not a hang.
  for (int i = 0; i < 1000; ++i) {
    char suffix[8];
    // Suffixes _000 to _999, the same form the second name above takes.
    std::snprintf(suffix, sizeof(suffix), "_%03d", i);
    ASSERT_TRUE(wrapper.CreateDirectory(std::string("CAN20131105093007") + suffix));
  }
  EXPECT_EQ("", proxy->MakeProjectName());
  EXPECT_FALSE(proxy->NewProject());
  os::SetTimeSourceForTesting(nullptr);
  proxy->Reset();
}

TEST_F(BridgesTest, OneDeviceForThreadsAskingAtOnce) {
  // Clearing the test device and releasing makes the next GetDeviceObject call the real GetPelmar,
  // so four threads race the first creation and must all see one pointer.
  SetDeviceObjectForTesting(nullptr);
  ReleaseDeviceObject();
  std::vector<IPelmar*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = GetDeviceObject(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(nullptr, seen[0]);
  for (IPelmar* device : seen) EXPECT_EQ(seen[0], device);
  // This device is owned, so releasing it here calls its Release.
  ReleaseDeviceObject();
}

// Peers of the network service are noted in the log, never as raw lines on the terminal.
TEST(NetServiceNotifyTest, PeersGoToTheLogNotToTheStandardOutput) {
  // This test has no fixture, so its own at-exit manager gives it a fresh notice singleton.
  base::AtExitManager at_exit;
  logging::ScopedLogCapture log;
  testing::internal::CaptureStdout();
  CNetServiceNofify::GetInstance()->OnConnect("127.0.0.1:50000");
  CNetServiceNofify::GetInstance()->OnDisconnect("127.0.0.1:50000");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(log.Contains("127.0.0.1:50000 connected"));
  EXPECT_TRUE(log.Contains("127.0.0.1:50000 disconnected"));
}

}  // namespace
