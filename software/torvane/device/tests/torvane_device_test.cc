// The device object, its runner and the starter on real common threads, the test playing the
// front-panel application: each common thread gets a notification service and a device error
// slot from the thread delegate, and the device layer lives on thread 3. Hardware mode runs
// over the fake access tables.
#include "torvane/device/torvane_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "platform/base/waitable_event.h"
#include "platform/common/common_thread.h"
#include "platform/common/common_thread_manager.h"
#include "platform/common/notification_registrar.h"
#include "platform/common/notification_service.h"
#include "platform/os/program_folder.h"
#include "platform/os/testing/temp_machine_folder.h"
#include "torvane/device/adapter/ipelmar_adapter.h"
#include "torvane/device/adapter/torvane_device_handle.h"
#include "torvane/device/config_util.h"
#include "torvane/device/device_notification_types.h"
#include "torvane/device/memory_frame_pool.h"
#include "torvane/device/pcie_port/pcie_types.h"
#include "torvane/device/register/coupling_register.h"
#include "torvane/device/register/frame_capture_register.h"
#include "torvane/device/register/frame_fifo_register.h"
#include "torvane/device/register/gain_offset_register.h"
#include "torvane/device/register/soft_diff_register.h"
#include "torvane/device/register/time_base_register.h"
#include "torvane/device/register/trigger_register.h"
#include "torvane/device/simulate_device_delegate.h"
#include "torvane/device/testing/fake_boards.h"
#include "torvane/device/testing/idle_device.h"
#include "torvane/device/testing/service_thread.h"
#include "torvane/device/torvane_device_starter.h"

namespace torvane {
namespace {

using common::CommonThread;

struct Seen {
  int type;
  bool on_device_thread;
  bool operator==(const Seen&) const = default;
};

// The front-panel application's thread delegate, which also records the device notifications
// that reach thread 3.
class AppThreads : public common::CommonThreadDelegate, public common::NotificationObserver {
 public:
  void InitThread(int id) override {
    services_[id].reset(common::NotificationService::Create());
    errors_[id] = std::make_unique<device::ScopedDeviceError>();
    if (id != CommonThread::ID_IO) return;
    registrar_ = std::make_unique<common::NotificationRegistrar>();
    for (int type : {NOTIFICATION_DEVICE_CREATED, NOTIFICATION_DEVICE_DESTRUCTION_STARTED,
                     NOTIFICATION_DEVICE_ABOUT_TO_BE_DELETED}) {
      registrar_->Add(this, type, common::NotificationService::AllSources());
    }
  }
  void CleanUpThread(int id) override {
    if (id == CommonThread::ID_IO) registrar_.reset();
    errors_[id].reset();
    services_[id].reset();
  }
  void Observe(int type, const common::NotificationSource&, const common::NotificationDetails&) override {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({type, CommonThread::CurrentlyOn(CommonThread::ID_IO)});
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  std::unique_ptr<common::NotificationService> services_[4];
  std::unique_ptr<device::ScopedDeviceError> errors_[4];
  std::unique_ptr<common::NotificationRegistrar> registrar_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

class TorvaneDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::SetCheckState(true);
    SetDaqQueryInterfaceForTesting(&fake::DaqBoard::Query);
    SetDspQueryInterfaceForTesting(&fake::DspBoard::Query);
    for (int id = 0; id < 4; ++id) CommonThread::SetDelegate(id, &threads_);
    ASSERT_TRUE(manager_.Init(&clock_));
  }
  void TearDown() override {
    Shutdown();
    SetDaqQueryInterfaceForTesting(nullptr);
    SetDspQueryInterfaceForTesting(nullptr);
    logging::SetCheckState(false);
  }
  void Shutdown() {
    if (!manager_.initialized()) return;
    manager_.ShutdownThreadsAndCleanUp();
    for (int id = 0; id < 4; ++id) CommonThread::SetDelegate(id, nullptr);
  }
  scoped_refptr<base::SingleThreadTaskRunner> DeviceThread() {
    return CommonThread::GetMessageLoopProxyForThread(CommonThread::ID_IO);
  }
  // Runs `task` on the device thread after everything posted there before it.
  void OnDevice(const std::function<void()>& task) {
    base::WaitableEvent done(false, false);
    ASSERT_TRUE(CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [&] {
      task();
      done.Signal();
    }));
    done.Wait();
  }
  // Moves the loops' clock on by `delta` and returns once thread 3 has run every task due by
  // then: a marker due just after them runs after them.
  void Step(base::TimeDelta delta) {
    clock_.Advance(delta);
    base::WaitableEvent done(false, false);
    ASSERT_TRUE(CommonThread::PostDelayedTask(
        CommonThread::ID_IO, FROM_HERE, [&] { done.Signal(); }, base::TimeDelta::FromMicroseconds(1)));
    clock_.Advance(base::TimeDelta::FromMicroseconds(1));
    done.Wait();
  }
  std::unique_ptr<TorvaneDeviceStarter> Starter(bool simulate = false) {
    return std::make_unique<TorvaneDeviceStarter>(DeviceThread(), simulate);
  }
  // The device object's writes, each named by its device: S (SJA1000 block and transceivers),
  // W (wave channels), F (frame device), O (oscilloscope), with runs of one device merged.
  std::string WriteOrder() {
    std::string order;
    for (const fake::Access& a : daq_.Writes()) {
      char c = 'W';  // the wave channels' blocks
      if ((a.addr >= 0x400 && a.addr < 0x430) || a.addr == 0xE00) {
        c = 'S';
      } else if (a.addr == device::FrameFifoRegister::kBase || a.addr == device::FrameCaptureRegister::kBase ||
                 a.addr == device::SoftDiffRegister::kBase + 0x14) {
        c = 'F';
      } else if (a.addr == device::GainOffsetRegister::kBase || a.addr == device::SoftDiffRegister::kBase + 8 ||
                 a.addr == device::CouplingRegister::kBase || a.addr == device::TimeBaseRegister::kBase ||
                 a.addr == device::TriggerRegister::kBase) {
        c = 'O';
      }
      if (order.empty() || order.back() != c) order += c;
    }
    return order;
  }
  // SJA1000 channels whose select mask was written, in order.
  std::vector<int> SjaChannelsWritten() {
    std::vector<int> out;
    for (uint32_t mask : daq_.WritesTo(0x41C)) {
      for (int i = 0; i < 8; ++i) {
        if ((mask & 0xFF) == (0xFFu & ~(1u << i))) out.push_back(i);
      }
    }
    return out;
  }

  // The device's settings come from an empty machine folder, never from one a run of the
  // program left beside the tests.
  os::testing::TempMachineFolder machine_{"torvane_device_test"};
  fake::DaqBoard daq_;
  fake::DspBoard dsp_;
  base::SimpleTestTickClock clock_;
  AppThreads threads_;
  common::CommonThreadManager manager_;
};

TEST_F(TorvaneDeviceTest, SimulationComesUpWithTheDefaultImageAndGoesDownOnThreadThree) {
  auto starter = Starter(true);
  EXPECT_EQ(starter->CreateAndInit(), device::OK);
  EXPECT_TRUE(starter->initialised());
  EXPECT_EQ(dsp_.opens.load(), 0);
  EXPECT_EQ(daq_.opens.load(), 0);
  TorvaneDeviceRunner* runner = nullptr;
  OnDevice([&] {
    TorvaneDevice* device = TorvaneDevice::Get();
    ASSERT_NE(device, nullptr);
    runner = device->device_runner();
    auto* delegate = static_cast<SimulateDeviceDelegate*>(device->delegate());
    uint32_t word = 0;
    ASSERT_EQ(delegate->ReadRegisters(0x400, reinterpret_cast<uint8_t*>(&word), 4), device::OK);
    EXPECT_EQ(word & 0xFFFF, 0x1440u);  // channel 7, written last
    EXPECT_EQ(delegate->image().sja1000().select_mask.Get(), 0x7F);
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(delegate->image().trx_config().GetFlag(i)) << i;
    ASSERT_EQ(delegate->ReadRegisters(0x90C, reinterpret_cast<uint8_t*>(&word), 4), device::OK);
    EXPECT_EQ(word, 19u);
  });
  runner->StartAll();
  OnDevice([&] {
    EXPECT_TRUE(runner->IsWaveStart());
    EXPECT_FALSE(runner->HaveData());  // no frame bytes while the decoder is off
  });
  runner->StopAll();
  starter.reset();
  Shutdown();
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}, {6, true}}));
}

TEST_F(TorvaneDeviceTest, SimulationWithoutTheDspLibraryBuildsADeviceThatFindsNoBoard) {
  SetDspQueryInterfaceForTesting(nullptr);
  os::SetProgramFolderForTesting("/nonexistent/torvane_device_test");
  auto starter = Starter(true);
  EXPECT_EQ(starter->CreateAndInit(), device::OK);
  OnDevice([] { EXPECT_EQ(TorvaneDevice::Get()->dsp_device()->Open(), device::ERR_DEVICE_OPEN); });
  starter.reset();
  os::SetProgramFolderForTesting("");
}

TEST_F(TorvaneDeviceTest, HardwareWithoutDspBoardReportsOpenFailureAndKeepsTheDevice) {
  dsp_.open_fails = true;
  auto starter = Starter();
  EXPECT_EQ(starter->CreateAndInit(), device::ERR_DEVICE_OPEN);
  EXPECT_TRUE(starter->created());
  EXPECT_FALSE(starter->initialised());
  OnDevice([] {
    ASSERT_NE(TorvaneDevice::Get(), nullptr);
    EXPECT_FALSE(TorvaneDevice::Get()->device_runner()->IsInited());
  });
  EXPECT_EQ(daq_.opens.load(), 0);  // the acquisition board comes after the DSP board
  starter.reset();
  EXPECT_EQ(dsp_.closes.load(), 0);  // no close step without a successful initialisation
  OnDevice([] { EXPECT_EQ(TorvaneDevice::Get(), nullptr); });
}

TEST_F(TorvaneDeviceTest, HardwareOpensBothBoardsAndWritesEveryChannelInOrder) {
  auto starter = Starter();
  EXPECT_EQ(starter->CreateAndInit(), device::OK);
  EXPECT_TRUE(starter->initialised());
  EXPECT_EQ(dsp_.opens.load(), 1);
  EXPECT_EQ(daq_.opens.load(), 1);
  EXPECT_EQ(WriteOrder(), "SWFO");
  EXPECT_EQ(SjaChannelsWritten(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  starter.reset();
  EXPECT_EQ(dsp_.closes.load(), 1);
  EXPECT_EQ(daq_.closes.load(), 1);
}

TEST_F(TorvaneDeviceTest, CloseWithDspReadsInFlightEndsThemBeforeTheBoardsClose) {
  auto starter = Starter();
  ASSERT_EQ(starter->CreateAndInit(), device::OK);
  TorvaneDeviceRunner* runner = nullptr;
  OnDevice([&] { runner = TorvaneDevice::Get()->device_runner(); });
  runner->StartAll();
  for (int i = 0; i < 2000 && dsp_.InFlight() < 2; ++i) OnDevice([] {});
  ASSERT_EQ(dsp_.InFlight(), 2u);
  starter.reset();
  EXPECT_EQ(dsp_.closes.load(), 1);
  EXPECT_EQ(dsp_.InFlight(), 0u);
  Shutdown();
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}, {6, true}}));
}

TEST_F(TorvaneDeviceTest, FailureAtOneSja1000ChannelLeavesLaterDevicesUnwritten) {
  for (int k : {0, 3, 7}) {
    SCOPED_TRACE(k);
    daq_.ClearLog();
    daq_.failing_write_addr = 0xFFFFFFFF;
    // Channel k's bus timing write fails.
    daq_.on_write = [this, k](const RegisterAccess& a, uint32_t, const void* data) {
      if (a.Addr == 0x41C && (*static_cast<const uint8_t*>(data) == (0xFFu & ~(1u << k)))) {
        daq_.failing_write_addr = 0x400;
      }
    };
    logging::ScopedLogCapture log;
    auto starter = Starter();
    EXPECT_EQ(starter->CreateAndInit(), device::ERR_PCIE_DEVICE);
    EXPECT_FALSE(starter->initialised());
    EXPECT_TRUE(log.Contains("config device fault"));
    EXPECT_EQ(WriteOrder(), "S");
    std::vector<int> expected;
    for (int i = 0; i <= k; ++i) expected.push_back(i);
    EXPECT_EQ(SjaChannelsWritten(), expected);
    starter.reset();
    daq_.on_write = nullptr;
  }
}

TEST_F(TorvaneDeviceTest, CollectorsStartedAfterAFailedInitEndBeforeTheDeviceGoes) {
  // The board opened, then a register write of the configuration failed.
  daq_.failing_write_addr = 0x400;
  auto starter = Starter();
  EXPECT_NE(starter->CreateAndInit(), device::OK);
  EXPECT_FALSE(starter->initialised());
  daq_.failing_write_addr = 0xFFFFFFFF;
  // A client starts collecting anyway; the loops' steps are queued on the device thread.
  std::vector<scoped_refptr<ThreadedLoopRun>> loops;
  OnDevice([&] {
    TorvaneDeviceRunner* runner = TorvaneDevice::Get()->device_runner();
    runner->StartAll();
    runner->StartOsc();
    loops = {runner->frame_data_collecter(), runner->osc_data_collecter()};
  });
  Step(base::TimeDelta::FromMilliseconds(10));
  for (const auto& loop : loops) EXPECT_TRUE(loop->IsStartOrStarting());
  starter.reset();
  // The steps still queued run after the device went: they must end without touching it.
  Step(base::TimeDelta::FromSeconds(2));
  for (const auto& loop : loops) EXPECT_FALSE(loop->IsStartOrStarting());
}

TEST_F(TorvaneDeviceTest, CreateWithConfigTakesADeepCopy) {
  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
  auto starter = Starter();
  starter->CreateWithConfig(config.get());
  EXPECT_FALSE(starter->initialised());
  // The caller's dictionary changes and goes; the device keeps what it was given.
  base::DictionaryValue* sja0 = nullptr;
  ASSERT_TRUE(config->GetDictionary("Sja1000Device0", &sja0));
  sja0->SetInteger("SjaBtr", 7);
  config.reset();
  OnDevice([] {
    TorvaneDevice* device = TorvaneDevice::Get();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->sja1000_device(0)->sja_btr().GetValue(), 5184);
    EXPECT_EQ(device->sja1000_config(0)->GetCurrent().version, 0);
    EXPECT_EQ(device->wave_config(1)->GetCurrent().version, 0);
  });
  EXPECT_EQ(dsp_.opens.load(), 0);
  EXPECT_EQ(daq_.opens.load(), 0);
}

TEST_F(TorvaneDeviceTest, AMissingMemberLeavesItsDeviceEmptyAndLoadConfigUpdatesTheStores) {
  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
  ASSERT_TRUE(config->Remove("WaveDevice1", nullptr));
  config->SetInteger("Version", 1);  // not a device: dropped
  logging::ScopedLogCapture log;
  auto starter = Starter();
  starter->CreateWithConfig(config.get());
  EXPECT_TRUE(log.Contains("Check failed: dict. 1"));
  OnDevice([] {
    TorvaneDevice* device = TorvaneDevice::Get();
    EXPECT_EQ(device->wave_config(0)->GetCurrent().version, 0);
    EXPECT_EQ(device->wave_config(1)->GetCurrent().pref, nullptr);
    EXPECT_FALSE(device->wave_device(1)->store()->HasPrefPath("SjaBtr"));

    std::unique_ptr<base::DictionaryValue> update(DefaultDeviceConfig());
    base::DictionaryValue* sja3 = nullptr;
    ASSERT_TRUE(update->GetDictionary("Sja1000Device3", &sja3));
    sja3->SetInteger("SjaBtr", 0x1C01);
    device->LoadConfig(update.release());
    EXPECT_EQ(device->sja1000_config(3)->GetCurrent().version, 1);
    EXPECT_EQ(device->sja1000_device(3)->sja_btr().GetValue(), 0x1C01);
    EXPECT_EQ(device->sja1000_device(2)->sja_btr().GetValue(), 5184);
  });
}

TEST_F(TorvaneDeviceTest, StarterWithoutCreatePostsNothing) {
  auto starter = Starter();
  starter.reset();
  EXPECT_TRUE(threads_.seen().empty());
}

TEST_F(TorvaneDeviceTest, DestroyThenDestructorDestroysOnce) {
  auto starter = Starter();
  EXPECT_EQ(starter->CreateAndInit(), device::OK);
  starter->Destroy();
  EXPECT_FALSE(starter->created());
  starter.reset();
  OnDevice([] {});  // notification 5 and the last release
  OnDevice([] {});  // the deletion
  EXPECT_EQ(dsp_.closes.load(), 1);
  EXPECT_EQ(daq_.closes.load(), 1);
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}, {6, true}}));
}

TEST_F(TorvaneDeviceTest, AReferenceOnAnotherThreadDelaysTheDeletion) {
  auto starter = Starter();
  starter->Create();
  scoped_refptr<TorvaneDevice> held;
  OnDevice([&] { held = TorvaneDevice::Get(); });
  starter.reset();
  OnDevice([] {});
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}}));
  held = nullptr;  // the last reference goes on this thread; the deletion runs on thread 3
  OnDevice([] {});
  OnDevice([] {});
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}, {6, true}}));
}

TEST_F(TorvaneDeviceTest, StartDeviceAfterAFailingSetAllStaysStarted) {
  auto starter = Starter();
  EXPECT_EQ(starter->CreateAndInit(), device::OK);
  OnDevice([this] {
    TorvaneDevice* device = TorvaneDevice::Get();
    daq_.failing_write_addr = 0xE00;
    EXPECT_EQ(device->StartDevice(), device::ERR_PCIE_DEVICE);
    EXPECT_TRUE(device->started());
    daq_.failing_write_addr = 0xFFFFFFFF;
    logging::ScopedLogCapture log;
    EXPECT_EQ(device->StopDevice(), device::OK);
    EXPECT_FALSE(log.Contains("Device no start"));
    EXPECT_FALSE(device->started());
  });
}

TEST_F(TorvaneDeviceTest, CloseBeforeInitTouchesNothing) {
  auto starter = Starter();
  starter->Create();
  OnDevice([this] {
    EXPECT_EQ(TorvaneDevice::Get()->device_runner()->Close(), device::OK);
    EXPECT_EQ(dsp_.closes.load(), 0);
    EXPECT_EQ(daq_.closes.load(), 0);
  });
}

TEST_F(TorvaneDeviceTest, ShutDownRightAfterTheStarterStillDeletesOnTheDeviceThread) {
  auto starter = Starter();
  EXPECT_EQ(starter->CreateAndInit(), device::OK);
  starter.reset();
  Shutdown();
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}, {6, true}}));
}

TEST_F(TorvaneDeviceTest, ACallTheDeviceThreadRefusesReturnsAtOnce) {
  scoped_refptr<base::SingleThreadTaskRunner> device_thread = DeviceThread();
  Shutdown();
  TorvaneDeviceStarter starter(device_thread, false);
  EXPECT_EQ(starter.CreateAndInit(), device::OK);  // the error field as it was
  EXPECT_FALSE(starter.created());
}

// A client thread's handle over a simulated device: the thread-local map, the forwarders and the
// two ways a handle ends.
class TorvaneDeviceHandleTest : public TorvaneDeviceTest {
 protected:
  void SetUp() override {
    TorvaneDeviceTest::SetUp();
    starter_ = Starter(true);
    ASSERT_EQ(starter_->CreateAndInit(), device::OK);
    OnDevice([&] { device_ = TorvaneDevice::Get(); });
  }
  void TearDown() override {
    starter_.reset();
    client_.reset();
    TorvaneDeviceTest::TearDown();
  }
  TorvaneDeviceHandle* OnClient(const std::function<TorvaneDeviceHandle*()>& task) {
    TorvaneDeviceHandle* out = nullptr;
    client_->Run([&] { out = task(); });
    return out;
  }

  std::unique_ptr<TorvaneDeviceStarter> starter_;
  TorvaneDevice* device_ = nullptr;
  std::unique_ptr<fake::ServiceThread> client_ = std::make_unique<fake::ServiceThread>("client");
};

TEST_F(TorvaneDeviceHandleTest, OneHandlePerThreadFoundThroughTheMapUntilDestroyed) {
  EXPECT_EQ(OnClient([&] { return TorvaneDeviceHandle::GetInstance(device_); }), nullptr);
  TorvaneDeviceHandle* handle = OnClient([&] { return TorvaneDeviceHandle::Create(device_, false); });
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(OnClient([&] { return TorvaneDeviceHandle::GetInstance(device_); }), handle);
  EXPECT_EQ(TorvaneDeviceHandle::GetInstance(device_), nullptr);  // another thread's map
  client_->Run([&] {
    EXPECT_NE(handle->sja1000_device_handle(7), nullptr);
    EXPECT_NE(handle->wave_device_handle(1), nullptr);
    EXPECT_EQ(handle->wave_device_handle(2), nullptr);  // a logged check
    EXPECT_NE(handle->FrameQueue(), nullptr);
    EXPECT_NE(handle->WaveQueue(), nullptr);
    handle->StartWave();
  });
  OnDevice([] {});  // the start runs on thread 3
  client_->Run([&] {
    EXPECT_TRUE(handle->IsWaveStart());
    handle->StopWave();
  });
  // The loop ends at its next step, due on the loops' test clock.
  bool running = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running && std::chrono::steady_clock::now() < deadline) {
    clock_.Advance(base::TimeDelta::FromMilliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    OnDevice([] {});
    client_->Run([&] { running = handle->IsWaveStart(); });
  }
  EXPECT_FALSE(running);
  client_->Run([&] { handle->DestroyHandle(); });
  EXPECT_EQ(OnClient([&] { return TorvaneDeviceHandle::GetInstance(device_); }), nullptr);
}

TEST_F(TorvaneDeviceHandleTest, AnObservingHandleEndsOnItsThreadWhenTheDeviceStartsDestroying) {
  ASSERT_NE(OnClient([&] { return TorvaneDeviceHandle::Create(device_, true); }), nullptr);
  starter_.reset();
  OnDevice([] {});      // notification 5 goes out on thread 3
  client_->Run([] {});  // and ends the handle on its thread, releasing the device
  OnDevice([] {});
  OnDevice([] {});
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}, {6, true}}));
  EXPECT_EQ(OnClient([&] { return TorvaneDeviceHandle::GetInstance(device_); }), nullptr);
}

TEST_F(TorvaneDeviceHandleTest, ANonObservingHandleDelaysTheDeletionUntilDestroyed) {
  TorvaneDeviceHandle* handle = OnClient([&] { return TorvaneDeviceHandle::Create(device_, false); });
  starter_.reset();
  OnDevice([] {});
  client_->Run([] {});
  OnDevice([] {});
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}}));
  client_->Run([&] { handle->DestroyHandle(); });
  OnDevice([] {});
  OnDevice([] {});
  EXPECT_EQ(threads_.seen(), (std::vector<Seen>{{4, true}, {5, true}, {6, true}}));
}

// The adapter with the slots a recording client does not use completed.
class TestAdapter final : public fake::IdleSlots<IPelmarAdapter> {
 public:
  explicit TestAdapter(bool drain) : IdleSlots(drain) {}

 private:
  ~TestAdapter() override = default;
};

class AdapterTest : public TorvaneDeviceHandleTest {
 protected:
  // A drain adapter with its readers, recording for 4 s of the loops' clock with the frame
  // decoder and waveform channel 0 on as asked.
  TestAdapter* StartDrainRecording(bool frames, bool waves);
  // A drain adapter stopped and at once started again, with frames flowing or on a quiet bus.
  void StopThenStartWithDrain(bool frames);
};

TEST_F(TorvaneDeviceTest, AdapterReportsStatusZeroWithoutADevice) {
  auto* adapter = new TestAdapter(false);
  unsigned status = 99;
  EXPECT_EQ(adapter->GetDeviceStatus(status), 1);
  EXPECT_EQ(status, 0u);
  adapter->Release();
}

TEST_F(TorvaneDeviceTest, AdapterWithoutADeviceLetsTheTimeOutPassAndSeesTheDeviceCome) {
  auto* adapter = new TestAdapter(false);
  unsigned events = 7;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(adapter->WaitEvent(events, 30), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30)) << "a client would spin";
  EXPECT_EQ(events, 0u);
  adapter->Release();

  // A client thread asks for the device while thread 3 makes it.
  std::atomic<bool> seen{false};
  std::thread client([&] {
    for (int i = 0; i < 200000 && !seen; ++i) {
      if (TorvaneDevice::Get() != nullptr) seen = true;
      std::this_thread::yield();
    }
  });
  auto starter = Starter(true);
  EXPECT_EQ(starter->CreateAndInit(), device::OK);
  client.join();
  EXPECT_NE(TorvaneDevice::Get(), nullptr);
  starter.reset();
}

TEST_F(TorvaneDeviceTest, AdapterSetConfigReportsAnOscilloscopeThatRefusesItsSettings) {
  auto starter = Starter();
  ASSERT_EQ(starter->CreateAndInit(), device::OK);
  auto* adapter = new TestAdapter(false);
  _PELMAR_CONFIG config{};
  config.selector = 1;
  config.can[0].btr = 0x1449;
  config.wave[0].sample_rate = 10000000;
  config.wave[0].canh_sense = config.wave[0].canl_sense = 200;
  config.wave[0].canh_offset = config.wave[0].canl_offset = 128;
  EXPECT_EQ(adapter->SetConfig(config), 1);
  // The board is changed on thread 3, after the SetAll the call posted.
  OnDevice([&] { daq_.failing_write_addr = device::GainOffsetRegister::kBase; });
  EXPECT_EQ(adapter->SetConfig(config), 0);
  OnDevice([&] { daq_.failing_write_addr = 0xFFFFFFFF; });
  adapter->Release();
  starter.reset();
}

TEST_F(AdapterTest, FramesAndBlocksAreHandedOutOnceAndPartialReadsContinue) {
  auto* adapter = new TestAdapter(false);
  unsigned status = 0;
  adapter->GetDeviceStatus(status);
  EXPECT_EQ(status, 3u);
  unsigned events = 0;
  EXPECT_EQ(adapter->WaitEvent(events, 0), 0);  // makes the readers; nothing queued yet
  TorvaneDeviceRunner* runner = device_->device_runner();

  auto frames = base::MakeRefCounted<FrameRawData>(5 * 40);
  frames->set_size(5 * 40);
  for (int i = 0; i < 5; ++i) frames->data()[i * 40] = static_cast<uint8_t>(i + 1);
  runner->FrameQueue()->Push(frames);
  auto pool = base::MakeRefCounted<MemoryFramePool>(256, 2);
  auto block = base::MakeRefCounted<DSPRawData>(pool);
  ASSERT_TRUE(block->alloc_ok());
  block->set_size(128);
  runner->WaveQueue()->Push(block);

  ASSERT_EQ(adapter->WaitEvent(events, 1000), 1);
  if (events != 3u) {  // the two queues may wake the waiter one at a time
    unsigned more = 0;
    adapter->WaitEvent(more, 1000);
    events |= more;
  }
  EXPECT_EQ(events, 3u);

  _CAN_RECORD out[5] = {};
  EXPECT_EQ(adapter->ReadFrame(2, out), 2u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&out[1])[0], 2);
  EXPECT_EQ(adapter->WaitEvent(events, 1000), 1);  // at once: part of the bulk is unread
  EXPECT_EQ(events, 1u);
  EXPECT_EQ(adapter->ReadFrame(2, out), 2u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&out[0])[0], 3);
  EXPECT_EQ(adapter->ReadFrame(5, out), 1u);  // the last record releases the bulk
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&out[0])[0], 5);
  EXPECT_EQ(adapter->ReadFrame(5, out), 0u);  // no record twice without a WaitEvent

  uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(adapter->BeginReadWave(data, length), 1);
  EXPECT_EQ(data, block->data());
  EXPECT_EQ(length, 128u);
  EXPECT_EQ(adapter->BeginReadWave(data, length), 0);
  uint8_t foreign = 0;
  EXPECT_EQ(adapter->FinishReadWave(&foreign), 0);  // a logged check
  EXPECT_EQ(adapter->FinishReadWave(block->data()), 1);
  EXPECT_EQ(adapter->FinishReadWave(block->data()), 0);

  _DEVICE_INFO info{};
  uint64_t lost = 7;
  EXPECT_EQ(adapter->GetPlateward(info), 0);
  EXPECT_EQ(adapter->GetWaveLoseCount(lost), 0);
  EXPECT_EQ(lost, 7u);
  adapter->Release();
}

TEST_F(AdapterTest, StopEndsWithTheDeviceStoppedOnceNoDataComes) {
  auto* adapter = new TestAdapter(false);
  EXPECT_EQ(adapter->StartRecord(), 1);
  OnDevice([] {});
  EXPECT_EQ(adapter->StopRecord(), 1);
  unsigned events = 0;
  // The loops' clock moves on so their stop takes effect.
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done) {
      clock_.Advance(base::TimeDelta::FromMilliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Data may still come in until the collectors have ended; then the wait times out and
  // waits for the stop on thread 3.
  int result = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (result != 0 && std::chrono::steady_clock::now() < deadline) result = adapter->WaitEvent(events, 10);
  EXPECT_EQ(result, 0);
  done = true;
  ticker.join();
  OnDevice([&] {
    EXPECT_FALSE(device_->device_runner()->IsFrameStart());
    EXPECT_FALSE(device_->device_runner()->IsWaveStart());
  });
  adapter->Release();
}

TEST_F(AdapterTest, AStartRightAfterAStopRecords) {
  auto* adapter = new TestAdapter(false);
  ASSERT_EQ(adapter->StartRecord(), 1);
  OnDevice([] {});
  ASSERT_EQ(adapter->StopRecord(), 1);
  ASSERT_EQ(adapter->StartRecord(), 1);
  {
    // The client's next wait does not wait for a stop that the start follows.
    logging::ScopedLogCapture log;
    unsigned events = 0;
    EXPECT_EQ(adapter->WaitEvent(events, 0), 0);
    EXPECT_FALSE(log.Contains("did not stop in time"));
  }
  // Past the frame collector's next step (its idle period is 1 s), where the stop takes effect,
  // and the start that follows it.
  for (int i = 0; i < 4; ++i) Step(base::TimeDelta::FromSeconds(1));
  bool collecting = false;
  OnDevice([&] { collecting = device_->device_runner()->IsFrameStart(); });
  EXPECT_TRUE(collecting) << "the start answered 1 but nothing collects";
  unsigned status = 0;
  adapter->GetDeviceStatus(status);
  EXPECT_NE(status & kDeviceStatusRecording, 0u);
  adapter->StopRecord();
  adapter->Release();
}

TestAdapter* AdapterTest::StartDrainRecording(bool frames, bool waves) {
  auto* adapter = new TestAdapter(true);
  _PELMAR_CONFIG config{};
  config.selector = 1;
  config.can[0].enable = frames ? 1 : 0;  // the frame decoder
  config.can[0].btr = 0x1449;
  config.wave[0].enable = waves ? 1 : 0;
  config.wave[0].sample_rate = 10000000;
  config.wave[0].canh_sense = config.wave[0].canl_sense = 200;
  EXPECT_EQ(adapter->SetConfig(config), 1);
  unsigned events = 0;
  EXPECT_EQ(adapter->WaitEvent(events, 0), 0);  // the readers
  EXPECT_EQ(adapter->StartRecord(), 1);
  for (int i = 0; i < 4; ++i) Step(base::TimeDelta::FromSeconds(1));  // frames and blocks queue up
  return adapter;
}

TEST_F(AdapterTest, WithDrainTheCollectorsRunUntilTheRunnerIsEmpty) {
  auto* adapter = StartDrainRecording(true, true);
  unsigned events = 0;
  TorvaneDeviceRunner* runner = device_->device_runner();
  ASSERT_EQ(adapter->StopRecord(), 1);
  Step(base::TimeDelta::FromSeconds(1));  // the device stop
  int64_t wave_bytes = 0;
  int64_t wave_records = 0;
  OnDevice([&] { runner->GetWaveStatistics(&wave_bytes, &wave_records); });
  for (int i = 0; i < 4; ++i) Step(base::TimeDelta::FromSeconds(1));
  int64_t frame_bytes = 0;
  int64_t frame_bulks = 0;
  OnDevice([&] {
    // The device has stopped and its sources are dry, yet nothing queued has been read: the
    // collectors still run.
    EXPECT_FALSE(device_->started());
    EXPECT_FALSE(runner->HaveData());
    EXPECT_TRUE(runner->IsFrameStart());
    EXPECT_TRUE(runner->IsWaveStart());
    int64_t records = 0;
    runner->GetWaveStatistics(&wave_bytes, &records);
    EXPECT_EQ(records, wave_records);  // the simulated source invents nothing once the device stopped
    runner->GetFrameStatistics(&frame_bytes, &frame_bulks);
  });
  ASSERT_GT(frame_bulks, 0);
  const int64_t wave_blocks = runner->WaveQueue()->LastSequence() + 1;
  ASSERT_GT(wave_blocks, 0);

  // The client reads until a wait finds nothing; that wait stops the collectors and returns once
  // they have ended, which takes the loops' next steps on the clock moved here.
  std::atomic<bool> done{false};
  int64_t records = 0;
  int blocks = 0;
  int last = -1;
  std::thread client([&] {
    _CAN_RECORD buffer[16];
    while ((last = adapter->WaitEvent(events, 0)) == 1) {
      if (events & 0x1) {
        while (unsigned n = adapter->ReadFrame(16, buffer)) records += n;
      }
      uint8_t* block = nullptr;
      uint32_t length = 0;
      if ((events & 0x2) && adapter->BeginReadWave(block, length) == 1) {
        ++blocks;
        EXPECT_EQ(adapter->FinishReadWave(block), 1);
      }
    }
    done = true;
  });
  for (int i = 0; i < 100000 && !done; ++i) Step(base::TimeDelta::FromSeconds(1));
  client.join();
  EXPECT_EQ(last, 0);
  // Everything collected before the stop was handed out, and nothing came after it.
  EXPECT_EQ(records * 40, frame_bytes);
  EXPECT_EQ(blocks, wave_blocks);
  OnDevice([&] {
    EXPECT_FALSE(runner->IsFrameStart());
    EXPECT_FALSE(runner->IsWaveStart());
    int64_t records = 0;
    runner->GetWaveStatistics(&wave_bytes, &records);
    EXPECT_EQ(records, wave_records);
  });
  adapter->Release();
}

void AdapterTest::StopThenStartWithDrain(bool frames) {
  auto* adapter = StartDrainRecording(frames, false);
  unsigned events = 0;
  TorvaneDeviceRunner* runner = device_->device_runner();
  ASSERT_EQ(adapter->StopRecord(), 1);
  ASSERT_EQ(adapter->StartRecord(), 1);

  // The client reads until a wait finds nothing: the drain's end, which the start follows.
  std::atomic<bool> done{false};
  int64_t records = 0;
  std::thread client([&] {
    _CAN_RECORD buffer[16];
    for (int i = 0; i < 100000 && adapter->WaitEvent(events, 0) == 1; ++i) {
      if (events & 0x1) {
        while (unsigned n = adapter->ReadFrame(16, buffer)) records += n;
      }
    }
    done = true;
  });
  for (int i = 0; i < 2000 && !done; ++i) Step(base::TimeDelta::FromSeconds(1));
  client.join();
  ASSERT_TRUE(done) << "the drain never ended";
  int64_t before = 0;
  OnDevice([&] { runner->GetFrameStatistics(&before, nullptr); });
  EXPECT_EQ(records * 40, before);  // everything from before the stop was handed out

  for (int i = 0; i < 4; ++i) Step(base::TimeDelta::FromSeconds(1));
  int64_t after = 0;
  OnDevice([&] {
    EXPECT_TRUE(device_->started());
    EXPECT_TRUE(runner->IsFrameStart()) << "the start answered 1 but nothing collects";
    EXPECT_TRUE(runner->IsWaveStart());
    runner->GetFrameStatistics(&after, nullptr);
  });
  if (frames) {
    EXPECT_GT(after, before);
  }
  unsigned status = 0;
  adapter->GetDeviceStatus(status);
  EXPECT_NE(status & kDeviceStatusRecording, 0u);
  adapter->StopRecord();
  adapter->Release();
}

TEST_F(AdapterTest, WithDrainAStartRightAfterAStopRecordsOnceTheDrainEnded) { StopThenStartWithDrain(true); }
// The drain ends at its first look.
TEST_F(AdapterTest, WithDrainAStartRightAfterAStopOnAQuietBusRecords) { StopThenStartWithDrain(false); }

TEST_F(TorvaneDeviceTest, AdapterDrainEndsAfterAMisalignedFifoStoppedTheFrameCollector) {
  // The FIFO reports 41 bytes waiting at every read.
  daq_.on_read = [](const RegisterAccess& a, uint32_t size, void* data) {
    if (a.Addr != device::FrameFifoRegister::kBase || size < 8) return false;
    std::memset(data, 0, size);
    const uint32_t waiting = 41;
    std::memcpy(static_cast<uint8_t*>(data) + device::FrameFifoRegister::kBytesWaiting, &waiting, 4);
    return true;
  };
  auto starter = Starter();
  ASSERT_EQ(starter->CreateAndInit(), device::OK);
  TorvaneDeviceRunner* runner = nullptr;
  OnDevice([&] { runner = TorvaneDevice::Get()->device_runner(); });
  auto* adapter = new TestAdapter(true);
  unsigned events = 0;
  EXPECT_EQ(adapter->WaitEvent(events, 0), 0);
  ASSERT_EQ(adapter->StartRecord(), 1);
  for (int i = 0; i < 2000 && (dsp_.InFlight() < 2 || runner->FrameStartOrStarting()); ++i) OnDevice([] {});
  EXPECT_EQ(runner->frame_data_collecter()->error(), device::ERR_FRAME_SIZE_NO_ALIGNED);
  EXPECT_FALSE(runner->FrameStartOrStarting());
  ASSERT_EQ(dsp_.InFlight(), 2u);

  ASSERT_EQ(adapter->StopRecord(), 1);
  OnDevice([] {});  // the device stop: timed-out DSP reads now rest
  dsp_.CompleteAll(0);
  bool reading = true;
  for (int i = 0; i < 2000 && reading; ++i) OnDevice([&] { reading = !runner->dsp_data_collecter()->NoData(); });
  ASSERT_FALSE(reading);

  // The FIFO still reports bytes, but no collector takes them: the stop ends without running
  // into its bound.
  logging::ScopedLogCapture log;
  EXPECT_EQ(adapter->WaitEvent(events, 0), 0);
  EXPECT_FALSE(log.Contains("did not stop in time"));
  OnDevice([&] {
    EXPECT_FALSE(runner->IsWaveStart());
    EXPECT_FALSE(runner->IsFrameStart());
    EXPECT_FALSE(runner->HaveData());
  });
  adapter->Release();
  starter.reset();
  daq_.on_read = nullptr;
}

TEST_F(AdapterTest, ConfigReadsBackEveryOffsetCodeAndSelectorZeroTouchesNothing) {
  auto* adapter = new TestAdapter(false);
  _PELMAR_CONFIG config{};
  config.selector = 1;
  config.can[0].enable = 1;
  config.can[0].btr = 0x1449;  // 100 kbit/s
  config.wave[0].enable = 1;
  config.wave[0].sample_rate = 10000000;
  for (int sense : {4, 8, 16, 32, 80, 200}) {
    for (int code = 0; code < 256; ++code) {
      config.wave[0].canh_sense = static_cast<uint8_t>(sense);
      config.wave[0].canl_sense = static_cast<uint8_t>(sense);
      config.wave[0].canh_offset = static_cast<uint16_t>(code);
      config.wave[0].canl_offset = static_cast<uint16_t>(255 - code);
      ASSERT_EQ(adapter->SetConfig(config), 1);
      _PELMAR_CONFIG back{};
      back.selector = 1;
      ASSERT_EQ(adapter->GetConfig(back), 1);
      ASSERT_EQ(static_cast<int64_t>(back.wave[0].canh_sense), sense);
      ASSERT_EQ(static_cast<int64_t>(back.wave[0].canh_offset), code) << "sense " << sense;
      ASSERT_EQ(static_cast<int64_t>(back.wave[0].canl_offset), 255 - code) << "sense " << sense;
      ASSERT_EQ(static_cast<int64_t>(back.wave[0].sample_rate), 10000000u);
      ASSERT_EQ(static_cast<int64_t>(back.can[0].btr), 0x1449);
      ASSERT_EQ(static_cast<int64_t>(back.can[0].baud_rate), 100000u);
      ASSERT_EQ(static_cast<int64_t>(back.can[0].enable), 1);
    }
  }
  _PELMAR_CONFIG untouched;
  std::memset(&untouched, 0xA5, sizeof(untouched));
  untouched.selector = 0;
  _PELMAR_CONFIG copy = untouched;
  EXPECT_EQ(adapter->GetConfig(copy), 1);
  EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof(copy)), 0);
  adapter->Release();
}

TEST_F(AdapterTest, SetConfigOnTheDeviceThreadReturns) {
  auto* adapter = new TestAdapter(false);
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  for (auto& can : config.can) can.btr = 0x1449;
  for (auto& wave : config.wave) {
    wave.canh_sense = wave.canl_sense = 200;
    wave.canh_offset = wave.canl_offset = 128;
    wave.sample_rate = 10000000;
  }
  OnDevice([&] { EXPECT_EQ(adapter->SetConfig(config), 1); });
  adapter->Release();
}

}  // namespace
}  // namespace torvane
