/*
 * Exercises properties that write from a channel handle to its device across threads. A handle's
 * Property ties the handle's StoreMember to the device's and carries an apply closure.
 * SetValueSync updates the handle's copy, runs the write and the apply on the device thread,
 * commits a new configuration version, and brings the device thread's error back to the caller.
 * PropertyBatch holds writes until it ends and commits them together, an observing handle reloads
 * on pushed versions, and a handle whose device thread has ended gets ERR_DEVICE_CLOSING instead
 * of blocking.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/thread.h"
#include "platform/base/trace_event.h"
#include "platform/base/values.h"
#include "platform/base/waitable_event.h"
#include "platform/common/notification_service.h"
#include "torvane/device/config_keys.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/config_util.h"
#include "torvane/device/device_base.h"
#include "torvane/device/device_error.h"
#include "torvane/device/device_handle_base.h"
#include "torvane/device/device_notification_types.h"
#include "torvane/device/property/property.h"
#include "torvane/device/property/property_batch.h"
#include "torvane/device/property/store_member.h"
#include "torvane/device/property/value_map_device_property_store.h"
#include "torvane/device/testing/service_thread.h"

namespace torvane {
namespace {

using ::device::StoreMember;
using ::device::ValueMapDevicePropertyStore;

// A channel device of the SJA1000 kind, made on the device thread.
class SjaDevice : public DeviceBase {
 public:
  explicit SjaDevice(ConfigManager* manager) : DeviceBase(manager) {
    // The members are bound to keys in a store that InitFromConfig has just filled from the
    // manager's current version.
    InitFromConfig();
    enable.Init(kSja1000DeviceEnable, &prefs);
    ack.Init(kSja1000AckEnable, &prefs);
    btr.Init(kSja1000SjaBtr, &prefs);
  }
  ValueMapDevicePropertyStore* DevicePrefs() override { return &prefs; }

  ValueMapDevicePropertyStore prefs;
  StoreMember<bool> enable, ack;
  StoreMember<int> btr;
};

// Its channel handle: every property applies through `apply`.
class SjaHandle : public DeviceHandleBase {
 public:
  // Each Property links a handle member to the matching device member and carries the same apply
  // closure. InitPrefs fills the handle's store before the members bind to it.
  SjaHandle(SjaDevice* device, bool observe, base::Closure apply)
      : DeviceHandleBase(device, observe),
        enable_property(this, &enable, &device->enable, apply),
        ack_property(this, &ack, &device->ack, apply),
        btr_property(this, &btr, &device->btr, apply) {
    InitPrefs();
    enable.Init(kSja1000DeviceEnable, &prefs);
    ack.Init(kSja1000AckEnable, &prefs);
    btr.Init(kSja1000SjaBtr, &prefs);
  }
  // Counts posts so a test can tell whether a write crossed threads or ran inline.
  bool PostDeviceTask(base::Closure task) override {
    ++posts;
    return DeviceHandleBase::PostDeviceTask(std::move(task));
  }

  ValueMapDevicePropertyStore prefs;
  StoreMember<bool> enable, ack;
  StoreMember<int> btr;
  Property<bool> enable_property, ack_property;
  Property<int> btr_property;
  int posts = 0;

 private:
  ValueMapDevicePropertyStore* DevicePrefs() override { return &prefs; }
};

using fake::ServiceThread;

class DevicePropertyTest : public ::testing::Test {
 protected:
  // The manager holds version 0 before the device exists. The device is built on the device thread
  // and given that thread's runner, so handle writes are posted there.
  void SetUp() override {
    std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
    manager_.Push(TakeDeviceConfig(config.get(), "Sja1000Device0"));
    device_thread_.Run([this] {
      device_ = std::make_unique<SjaDevice>(&manager_);
      device_->set_task_runner(device_thread_.task_runner());
    });
  }
  void TearDown() override {
    // The handle may have been made on either thread. Resetting it on both covers both cases; the
    // second reset is a no-op once the first has cleared it.
    client_thread_.Run([this] { handle_.reset(); });
    device_thread_.Run([this] {
      handle_.reset();
      device_.reset();
    });
  }
  void MakeHandle(ServiceThread& thread, bool observe) {
    thread.Run([this, observe] {
      // The apply closure counts its calls and always reports ERR_SJA1000_CONFIG_NO_RESPOND, so a
      // test can see the device thread's error reach the writer.
      handle_ = std::make_unique<SjaHandle>(device_.get(), observe, [this] {
        ++applied_;
        device::SetDeviceError(device::ERR_SJA1000_CONFIG_NO_RESPOND);
      });
    });
  }
  int DeviceBtr() {
    int btr = 0;
    // The device member is read only on its own thread.
    device_thread_.Run([&] { btr = device_->btr.GetValue(); });
    return btr;
  }

  ConfigManager manager_;  // outlives the threads' pending notifications
  ServiceThread device_thread_{"device"};
  ServiceThread client_thread_{"client"};
  std::unique_ptr<SjaDevice> device_;
  std::unique_ptr<SjaHandle> handle_;
  int applied_ = 0;  // device thread
};

TEST_F(DevicePropertyTest, WriteFromAClientThread) {
  MakeHandle(client_thread_, false);
  base::debug::ScopedTraceCapture capture({"Property"});
  client_thread_.Run([this] {
    // One post carries the write across. The apply error comes back to this thread, and the
    // handle's copy is already updated.
    handle_->btr_property.SetValueSync(0x1C);
    EXPECT_EQ(device::ERR_SJA1000_CONFIG_NO_RESPOND, device::LastDeviceError());
    EXPECT_EQ(0x1C, handle_->btr.GetValue());
    EXPECT_EQ(1, handle_->posts);
  });
  EXPECT_EQ(0x1C, DeviceBtr());
  EXPECT_EQ(1, applied_);
  ConfigManager::Config current = manager_.GetCurrent();
  EXPECT_EQ(1, current.version);
  int btr = 0;
  current.pref->GetInteger(kSja1000SjaBtr, &btr);
  EXPECT_EQ(0x1C, btr);

  std::vector<std::string> phases_and_steps;
  // Keeps only events with an id, as the phase letter followed by the step name. Expected: start,
  // three steps (check the value, set it on the device thread, fetch the new pref), then finish.
  for (const auto& e : capture.Find("SetValueSync", "Property"))
    if (e.id) phases_and_steps.push_back(std::string(1, e.phase) + e.Arg("step"));
  EXPECT_EQ((std::vector<std::string>{"S", "TCheckValue", "TSetValueDeviceThread", "TFetchNewPref", "F"}),
            phases_and_steps);
}

TEST_F(DevicePropertyTest, WriteOnTheDeviceThreadPostsNothing) {
  MakeHandle(device_thread_, false);
  device_thread_.Run([this] {
    // On the device thread the write and apply run inline without a post, and the apply error is
    // still set.
    handle_->enable_property.SetValueSync(true);
    EXPECT_EQ(device::ERR_SJA1000_CONFIG_NO_RESPOND, device::LastDeviceError());
    EXPECT_TRUE(device_->enable.GetValue());
    EXPECT_TRUE(handle_->enable.GetValue());
    EXPECT_EQ(0, handle_->posts);
  });
  EXPECT_EQ(1, manager_.GetCurrent().version);
}

TEST_F(DevicePropertyTest, BatchCarriesItsWritesInOneVersion) {
  MakeHandle(client_thread_, false);
  int commits = 0;  // device thread
  client_thread_.Run([&] {
    {
      // The commit closure runs on the device thread when the batch ends.
      PropertyBatch batch(handle_.get(), "SetConfig", [&] {
        ++commits;
        device::SetDeviceError(device::ERR_WRITE_DEVICE);
      });
      handle_->enable_property.SetValueSync(true);
      handle_->ack_property.SetValueSync(true);
      handle_->btr_property.SetValueSync(0x1C);
      // Inside a batch, writes change only the handle's copy: nothing is posted and no version is
      // committed yet.
      EXPECT_EQ(0x1C, handle_->btr.GetValue());  // the handle's copy only
      EXPECT_EQ(0, handle_->posts);
      EXPECT_EQ(0, manager_.GetCurrent().version);
    }
    // Ending the batch committed once and returned the commit closure's error. applied_ stays 0
    // below, so batched writes do not run per-property apply closures.
    EXPECT_EQ(device::ERR_WRITE_DEVICE, device::LastDeviceError());
    EXPECT_FALSE(handle_->InBatch());
  });
  EXPECT_EQ(1, manager_.GetCurrent().version);
  EXPECT_EQ(1, commits);
  EXPECT_EQ(0, applied_);
  EXPECT_EQ(0x1C, DeviceBtr());
  device_thread_.Run([this] {
    EXPECT_TRUE(device_->enable.GetValue());
    EXPECT_TRUE(device_->ack.GetValue());
  });
}

TEST_F(DevicePropertyTest, NestedAndEmptyBatchesEachCommit) {
  MakeHandle(client_thread_, false);
  client_thread_.Run([this] {
    {
      PropertyBatch outer(handle_.get(), "outer");
      {
        PropertyBatch inner(handle_.get(), "inner");
        handle_->btr_property.SetValueSync(0x1C);
      }
      EXPECT_TRUE(handle_->InBatch());
      // The inner batch commits version 1 when it ends, even though the outer batch is still open.
      EXPECT_EQ(1, manager_.GetCurrent().version);
    }
    EXPECT_FALSE(handle_->InBatch());
    EXPECT_EQ(2, manager_.GetCurrent().version);
    { PropertyBatch empty(handle_.get(), "empty"); }
    // Every batch end commits a version, even an empty one, and each posts once: three posts in
    // all.
    EXPECT_EQ(3, manager_.GetCurrent().version);
    EXPECT_EQ(device::OK, device::LastDeviceError());
    EXPECT_EQ(3, handle_->posts);
  });
  EXPECT_EQ(0x1C, DeviceBtr());
}

TEST_F(DevicePropertyTest, BatchEndedOnTheDeviceThreadReturns) {
  MakeHandle(device_thread_, false);
  device_thread_.Run([this] {
    {
      PropertyBatch batch(handle_.get(), "SetConfig");
      handle_->btr_property.SetValueSync(0x1C);
    }
    // Ended on the device thread, the batch applies inline, so the device member holds the value
    // at once and nothing is posted.
    EXPECT_EQ(0x1C, device_->btr.GetValue());
    EXPECT_EQ(0, handle_->posts);
  });
  EXPECT_EQ(1, manager_.GetCurrent().version);
}

TEST_F(DevicePropertyTest, ObservingHandleFollowsCommits) {
  MakeHandle(client_thread_, true);
  device_thread_.Run([this] {
    device_->btr.SetValue(0x1C);
    // Each Commit pushes a version (1, then 2) and notifies the observing handle on the client
    // thread.
    device_->Commit("test");
    device_->enable.SetValue(true);
    device_->Commit("test");
  });
  client_thread_.Run([this] {
    // Both notifications have arrived: the first loaded version 2, the second found it loaded.
    EXPECT_EQ(0x1C, handle_->btr.GetValue());
    EXPECT_TRUE(handle_->enable.GetValue());

    // A late notification changes nothing once the current version is loaded.
    handle_->prefs.SetValue(kSja1000SjaBtr, base::Value::CreateIntegerValue(7));
    handle_->Observe(NOTIFICATION_DEVICE_CONFIG_PUSHED, common::Source<ConfigManager>(&manager_),
                     common::NotificationService::NoDetails());
    EXPECT_EQ(7, handle_->btr.GetValue());

    logging::ScopedLogCapture log;
    logging::SetCheckState(true);
    // Any notification type other than a pushed configuration fails a check.
    handle_->Observe(NOTIFICATION_DEVICE_NOTICE, common::Source<ConfigManager>(&manager_),
                     common::NotificationService::NoDetails());
    logging::SetCheckState(false);
    EXPECT_TRUE(log.Contains("Check failed: false. "));
  });
}

TEST_F(DevicePropertyTest, WriteAfterTheDeviceThreadEndedDoesNotHang) {
  MakeHandle(client_thread_, false);
  base::Thread ended("ended");
  // A thread that has been started and then stopped leaves a runner whose tasks can no longer run.
  ended.Start();
  scoped_refptr<base::SingleThreadTaskRunner> runner = ended.task_runner();
  ended.Stop();
  device_thread_.Run([&] { device_->set_task_runner(runner); });
  client_thread_.Run([this] {
    // The write returns ERR_DEVICE_CLOSING instead of waiting, a batch end does the same, and no
    // version is committed.
    handle_->btr_property.SetValueSync(0x1C);
    EXPECT_EQ(device::ERR_DEVICE_CLOSING, device::LastDeviceError());
    { PropertyBatch batch(handle_.get(), "SetConfig"); }
    EXPECT_EQ(device::ERR_DEVICE_CLOSING, device::LastDeviceError());
  });
  EXPECT_EQ(0, manager_.GetCurrent().version);
}

}  // namespace
}  // namespace torvane
