// The oscilloscope's capture cycle on the device thread: arm the trigger unit, poll its status,
// read the capture from the sample port once it fired, and queue it with a snapshot of the
// configuration it was taken under.
//
// A DataCollecter at 100 Hz: its steps run on the run thread (the device thread), where the
// oscilloscope device and the delegate live; both must outlive it. Start, Stop and the queue
// may be used from any thread. Captures come from a 100 MiB budget; when it is used up the
// oldest captures some reader has not read yet are dropped to make room. The auto-trigger time
// is measured on a monotonic tick clock.
#pragma once

#include <cstdint>

#include "platform/base/callback.h"
#include "platform/base/export.h"
#include "platform/base/ref_counted.h"
#include "platform/base/time.h"
#include "torvane/device/data_collecter.h"
#include "torvane/device/device_error.h"
#include "torvane/device/memory_usage_pool.h"
#include "torvane/device/osc_device/osc_raw_data.h"
#include "torvane/device/register/trigger_arm_register.h"
#include "torvane/device/register/trigger_status_register.h"
#include "torvane/device/sequenced_bulk_queue.h"

namespace torvane {

class DeviceDelegate;
class OscDevice;

class TORVANE_EXPORT OscDataCollecter : public DataCollecter {
 public:
  using Queue = SequencedBulkQueue<scoped_refptr<OscRawData>>;
  // Polls of the trigger status per step, and the pause between two of them.
  static constexpr int kTriggerPolls = 5;
  static constexpr base::TimeDelta kPollPause = base::TimeDelta::FromMilliseconds(20);

  // `clock` (not owned; null: the real one) tells the auto-trigger time.
  OscDataCollecter(DeviceDelegate* delegate, OscDevice* device, const base::TickClock* clock = nullptr);
  // Tests: captures from `pool`.
  OscDataCollecter(DeviceDelegate* delegate, OscDevice* device, const base::TickClock* clock,
                   scoped_refptr<MemoryUsagePool> pool);

  const scoped_refptr<Queue>& queue() const { return queue_; }
  // Tests: how the run thread pauses between polls (a sleep by default).
  void set_pause_for_testing(base::Callback<void(base::TimeDelta)> pause) { pause_ = std::move(pause); }

 protected:
  ~OscDataCollecter() override;

  LoopState Run() override;

 private:
  enum State {
    INIT = 0,
    ARM = 1,
    WAIT_TRIGGER = 2,
    COLLECT = 3,
    STATE_NONE = 4,
  };

  // Logs why, and the next start begins at INIT.
  LoopState StopWith(device::Error error);
  // The snapshot of the device's current configuration version.
  void UpdateConfig();
  // A capture with its memory, dropping unread captures as needed; null when none fits.
  scoped_refptr<PooledOscRawData> AllocCapture();

  // Run thread only.
  State next_state_ = INIT;
  scoped_refptr<OscRawDataDeviceConfig> config_;
  OscDevice* device_;
  DeviceDelegate* delegate_;
  device::TriggerStatusRegister status_;
  device::TriggerArmRegister arm_;
  const scoped_refptr<MemoryUsagePool> pool_;
  const scoped_refptr<Queue> queue_;
  bool auto_trigger_ = false;
  int64_t auto_time_ = 0;  // microseconds
  base::TimeTicks arm_time_;
  const base::TickClock* clock_;
  base::Callback<void(base::TimeDelta)> pause_;
};

}  // namespace torvane
