// The oscilloscope collector over the simulated board, on a manual runner and its clock.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/manual_task_runner.h"
#include "platform/base/values.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/config_util.h"
#include "torvane/device/osc_device/osc_data_collecter.h"
#include "torvane/device/osc_device/osc_device.h"
#include "torvane/device/osc_device/osc_raw_data.h"
#include "torvane/device/simulate_device_delegate.h"
#include "torvane/device/testing/recording_delegate.h"
#include "torvane/device/testing/service_thread.h"

namespace torvane {
namespace {

using OscReader = AdapterBulkReader<scoped_refptr<OscRawData>>;
// A capture's size is twice its channel size in both device types shown: 2 × 2000 = 4000 for type
// 1, and 2 × 8000 = 16000 for type 2, the type the collector's captures match.
constexpr int kCapture = 16000;

TEST(OscRawDataTest, SizesSnapshotAndPool) {
  std::unique_ptr<base::DictionaryValue> config(DefaultOscConfig());
  // The snapshot carries id 7. Each capture built on it reports that id and reads its settings
  // through it.
  scoped_refptr<OscRawDataDeviceConfig> snapshot(new OscRawDataDeviceConfig(7, config.get(), false));
  scoped_refptr<OscRawData> plain(new OscRawData(DEVICE_TYPE_1, snapshot));
  EXPECT_EQ(plain->size(), 4000);
  EXPECT_EQ(plain->chnl_size(), 2000);
  EXPECT_EQ(plain->id(), 7);
  EXPECT_FALSE(plain->hardware_diff());
  EXPECT_EQ(plain->property().time_base.GetValue(), 4);

  // The budget holds exactly one type-2 capture, so the second one built below gets no bytes.
  scoped_refptr<MemoryUsagePool> pool(new MemoryUsagePool(kCapture));
  scoped_refptr<PooledOscRawData> pooled(new PooledOscRawData(DEVICE_TYPE_2, snapshot, pool));
  ASSERT_TRUE(pooled->alloc_ok());
  EXPECT_EQ(pooled->chnl_size(), 8000);
  scoped_refptr<PooledOscRawData> refused(new PooledOscRawData(DEVICE_TYPE_2, snapshot, pool));
  EXPECT_FALSE(refused->alloc_ok());
  EXPECT_EQ(refused->data(), nullptr);
  pooled = nullptr;  // gives its bytes back
  // Alloc can be retried on the same object once the pool has room.
  EXPECT_TRUE(refused->Alloc());
}

// The oscilloscope programmed from the default configuration over the simulated board; the
// test thread is the device thread. Pauses between polls move the fake clock.
class OscCollecterTest : public ::testing::Test {
 protected:
  // delegate_ reads runner_'s clock and device_ takes manager_, so the declaration order runner_,
  // delegate_, manager_, device_ must not change.
  explicit OscCollecterTest(int budget = kOscCaptureBudget)
      : runner_(new base::ManualTaskRunner()),
        delegate_(runner_->clock()),
        device_(&delegate_, &manager_),
        pool_(new MemoryUsagePool(budget)) {
    std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
    // The device's part of the default configuration must be in the manager before InitFromConfig
    // reads it.
    manager_.Push(TakeDeviceConfig(config.get(), kOscDevice));
    device_.set_task_runner(runner_);
    device_.InitFromConfig();
    device_.Init();
    EXPECT_EQ(device_.SetAll(), device::OK);
    // The collector gets the runner's clock and the test pool, so its time limits run on fake time
    // and its captures draw on the given budget.
    collecter_ = new OscDataCollecter(&delegate_, &device_, runner_->clock(), pool_);
    collecter_->set_run_thread(runner_);
    collecter_->set_pause_for_testing([this](base::TimeDelta pause) { runner_->clock()->Advance(pause); });
  }
  // Queued steps hold the collector.
  ~OscCollecterTest() override { runner_->ClearPendingTasks(); }

  // Sequences start at 0, so the count of pushed captures is the last sequence plus one. With
  // captures 0 and 1 pushed this gives 2. With none pushed it gives 0, as AutoTriggerTimeLimit
  // expects.
  int64_t Pushed() { return collecter_->queue()->LastSequence() + 1; }
  // Null when the reader has nothing new to prepare.
  scoped_refptr<OscRawData> Next(OscReader* reader) { return reader->Prepare() ? reader->current() : nullptr; }

  device::ScopedDeviceError error_slot_;
  scoped_refptr<base::ManualTaskRunner> runner_;
  fake::RecordingDelegate delegate_;
  ConfigManager manager_;
  OscDevice device_;
  scoped_refptr<MemoryUsagePool> pool_;
  scoped_refptr<OscDataCollecter> collecter_;
};

TEST_F(OscCollecterTest, TriggerAtTheFirstPollIsCapturedInTheSameStep) {
  OscReader reader(collecter_->queue());
  // Drop the writes made while the fixture programmed the device, so only the collector's writes
  // are counted.
  delegate_.writes.clear();
  collecter_->Start();
  runner_->RunPendingTasks();
  EXPECT_EQ(delegate_.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x930, 4}}));
  EXPECT_EQ(delegate_.Reg32(0x930), 1u);
  // The simulated trigger fires at its first poll, so the capture is read and pushed in the step
  // that armed it.
  EXPECT_EQ(delegate_.trigger_polls, 1);
  ASSERT_EQ(Pushed(), 1);
  scoped_refptr<OscRawData> capture = Next(&reader);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->size(), kCapture);
  EXPECT_TRUE(capture->data()[0] == 174 || capture->data()[0] == 81);  // CAN-L's square wave
  EXPECT_EQ(runner_->NextPendingTaskDelay(), base::TimeDelta::FromMilliseconds(10));

  // The next step arms again; a stop ends the loop before another one.
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(Pushed(), 2);
  collecter_->Stop();
  // The stop is seen at the next step, which ends the loop without arming or pushing.
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(Pushed(), 2);
  EXPECT_FALSE(collecter_->IsRunning());
  EXPECT_FALSE(runner_->HasPendingTask());
}

TEST_F(OscCollecterTest, AutoTriggerTimeLimit) {
  struct Row {
    int mode;
    double time_param;
    base::TimeDelta limit;  // zero: none
  };
  const Row rows[] = {
      {0, 1.0, base::TimeDelta::FromSeconds(1)},
      {0, 5000000.0, base::TimeDelta::FromSeconds(5)},
      {1, 1.0, base::TimeDelta()},
  };
  // The simulated trigger never fires, so only the time limit can end the loop.
  delegate_.hold_trigger = true;
  // A no-op pause keeps the polls inside a step from moving the clock, so only FastForwardBy
  // advances time.
  collecter_->set_pause_for_testing([](base::TimeDelta) {});
  for (const Row& row : rows) {
    device_.trigger_mode.SetValue(row.mode);
    device_.time_param.SetValue(row.time_param);
    logging::ScopedLogCapture log;
    delegate_.trigger_polls = 0;
    collecter_->Start();
    runner_->RunPendingTasks();
    EXPECT_EQ(delegate_.trigger_polls, 5);  // five polls in one step
    const base::TimeDelta wait = row.limit.is_zero() ? base::TimeDelta::FromSeconds(60) : row.limit;
    runner_->FastForwardBy(wait);  // exactly the limit: not yet
    EXPECT_TRUE(collecter_->IsRunning()) << row.time_param;
    // One more 10 ms step passes the limit: rows with a limit end the loop and log why, while the
    // mode-1 row keeps running.
    runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
    EXPECT_EQ(collecter_->IsRunning(), row.limit.is_zero()) << row.time_param;
    EXPECT_EQ(log.Contains("OscDataCollecter stop by: "), !row.limit.is_zero());
    EXPECT_EQ(Pushed(), 0);
    // Ends the mode-1 run so that each row starts from an idle collector.
    collecter_->Stop();
    runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
    ASSERT_FALSE(collecter_->IsRunning());
  }
}

TEST_F(OscCollecterTest, CapturesShareASnapshotUntilACommit) {
  OscReader reader(collecter_->queue());
  collecter_->Start();
  runner_->RunPendingTasks();
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  scoped_refptr<OscRawData> first = Next(&reader), second = Next(&reader);
  ASSERT_TRUE(first && second);
  // Both captures point at the very same snapshot object, not at equal copies of it.
  EXPECT_EQ(&first->property(), &second->property());
  EXPECT_EQ(first->id(), 0);

  device_.time_base.SetValue(static_cast<TimeBase>(5));
  // The commit makes the next capture take a fresh snapshot, whose id rises from 0 to 1.
  device_.Commit("time base");
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  scoped_refptr<OscRawData> third = Next(&reader);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id(), 1);
  EXPECT_EQ(third->property().time_base.GetValue(), 5);
  EXPECT_EQ(first->property().time_base.GetValue(), 4);  // the old snapshot stays as it was
}

TEST_F(OscCollecterTest, DeviceErrorsStopTheLoopAndTheNextStartArmsAgain) {
  // The device access at this address fails in the first step, so the loop ends before anything is
  // pushed.
  delegate_.failing_addr = 0x910;
  collecter_->Start();
  runner_->RunPendingTasks();
  EXPECT_FALSE(collecter_->IsRunning());
  EXPECT_EQ(Pushed(), 0);
  delegate_.failing_addr = 0xFFFFFFFF;
  delegate_.writes.clear();
  collecter_->Start();
  runner_->RunPendingTasks();
  EXPECT_EQ(delegate_.writes.size(), 1u);  // armed again
  EXPECT_EQ(Pushed(), 1);
}

class OscSmallPoolTest : public OscCollecterTest {
 protected:
  // The budget holds exactly two captures, so the third must drop an older one or fail.
  OscSmallPoolTest() : OscCollecterTest(2 * kCapture) {}
};

TEST_F(OscSmallPoolTest, FullPoolDropsUnreadCapturesFirst) {
  OscReader slow(collecter_->queue()), fast(collecter_->queue());
  collecter_->Start();
  runner_->RunPendingTasks();                                     // capture 0
  ASSERT_TRUE(Next(&fast));                                       // 0 read by one reader only
  // Capture 1 takes the last free room, so the pool is full after this step.
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));  // capture 1: the pool is full
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));  // capture 2 replaces unread 1
  EXPECT_EQ(Pushed(), 3);
  scoped_refptr<OscRawData> seen = Next(&fast);
  ASSERT_TRUE(seen);
  EXPECT_EQ(fast.temp_count(), 2);
  seen = nullptr;
  // Nothing is unread now: capture 3 replaces capture 0, read by one reader only.
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  ASSERT_TRUE(Next(&slow));
  EXPECT_EQ(slow.temp_count(), 2);
  EXPECT_TRUE(collecter_->IsRunning());
}

TEST_F(OscSmallPoolTest, NoRoomEndsTheLoopAndALaterStartRuns) {
  OscReader reader(collecter_->queue());
  collecter_->Start();
  runner_->RunPendingTasks();
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  ASSERT_EQ(Pushed(), 2);
  // A client holds both captures: nothing can be dropped to make room.
  scoped_refptr<OscRawData> held[2] = {Next(&reader), Next(&reader)};
  logging::ScopedLogCapture log;
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(10));
  // With every capture held outside the queue, the collector logs that the pool is full and ends
  // its loop instead of pushing.
  EXPECT_TRUE(log.Contains("OscRawData pool full. may other part memory leak OscRawData"));
  EXPECT_FALSE(collecter_->IsRunning());
  EXPECT_EQ(Pushed(), 2);

  held[0] = nullptr;
  collecter_->Start();  // begins again at INIT rather than ending the process
  runner_->RunPendingTasks();
  EXPECT_EQ(Pushed(), 3);
}

// The collector on a device thread of its own; a client thread reads the captures and their
// snapshots while the next ones are taken.
TEST(OscCollecterThreadTest, ClientReadsCapturesWhileTheDeviceThreadCollects) {
  // Every device object is built and later destroyed on the device thread, the thread that runs
  // the collector's steps.
  fake::ServiceThread device_thread("device");
  std::unique_ptr<SimulateDeviceDelegate> delegate;
  std::unique_ptr<ConfigManager> manager;
  std::unique_ptr<OscDevice> device;
  scoped_refptr<OscDataCollecter> collecter;
  device_thread.Run([&] {
    delegate = std::make_unique<SimulateDeviceDelegate>(1);
    ASSERT_EQ(delegate->Open(), device::OK);
    manager = std::make_unique<ConfigManager>();
    std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
    manager->Push(TakeDeviceConfig(config.get(), kOscDevice));
    device = std::make_unique<OscDevice>(delegate.get(), manager.get());
    device->set_task_runner(device_thread.task_runner());
    device->InitFromConfig();
    device->Init();
    ASSERT_EQ(device->SetAll(), device::OK);
    collecter = new OscDataCollecter(delegate.get(), device.get());
    collecter->set_run_thread(device_thread.task_runner());
  });

  {
    OscReader reader(collecter->queue());
    BulkQueueWaiter waiter;
    waiter.AddReader(&reader);
    collecter->Start();
    for (int i = 0; i < 3; ++i) {
      // Prepare is tried first. Only when nothing is ready does the waiter block, for at most ten
      // seconds, until a capture is pushed.
      ASSERT_TRUE(reader.Prepare() || waiter.Wait(base::TimeDelta::FromSeconds(10))) << i;
      const scoped_refptr<OscRawData>& capture = reader.current();
      ASSERT_TRUE(capture);
      EXPECT_EQ(capture->size(), kCapture);
      // Nothing is committed during this test, so every capture shares the first snapshot, id 0.
      EXPECT_EQ(capture->id(), 0);
      EXPECT_EQ(capture->property().time_base.GetValue(), 4);
    }
    // The reader leaves the waiter before either one goes out of scope at the end of the block.
    waiter.RemoveReader(&reader);
    // Stop is called from the client thread while the loop runs on the device thread.
    collecter->Stop();
  }
  device_thread.Run([&] {
    device.reset();
    manager.reset();
    // The delegate is closed and then destroyed on the device thread, after the device and manager
    // that use it.
    delegate->Close();
    delegate.reset();
  });
}

// Two threads read the same snapshot at the same time through one capture, and both must see
// unchanged values.
TEST(OscCollecterThreadTest, ReadersOfOneCaptureReadItsSettingsAtOnce) {
  std::unique_ptr<base::DictionaryValue> config(DefaultOscConfig());
  scoped_refptr<OscRawDataDeviceConfig> snapshot(new OscRawDataDeviceConfig(7, config.get(), false));
  scoped_refptr<OscRawData> capture(new OscRawData(DEVICE_TYPE_1, snapshot));
  auto read = [&capture] {
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(capture->property().time_base.GetValue(), 4);
      // A value compared with itself must read the same twice while the other thread reads the
      // same fields.
      ASSERT_EQ(capture->property().canh_offset.GetValue(), capture->property().canh_offset.GetValue());
    }
  };
  std::thread first(read);
  std::thread second(read);
  first.join();
  second.join();
}

}  // namespace
}  // namespace torvane
