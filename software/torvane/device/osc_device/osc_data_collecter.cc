/*
 * Drives the oscilloscope capture as a state machine, one state per Run step. INIT leads straight
 * to ARM. ARM writes the arm image and starts the auto-trigger timer. WAIT_TRIGGER polls the
 * status image until it fires or the auto time runs out. COLLECT reads one capture into pooled
 * memory and queues it, then returns to ARM. Each error path goes through StopWith, which sets
 * INIT so the next start arms afresh. Captures share one configuration snapshot as long as the
 * device's configuration version stays the same.
 */
#include "torvane/device/osc_device/osc_data_collecter.h"

#include <algorithm>
#include <utility>

#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/device_delegate.h"
#include "torvane/device/osc_device/osc_device.h"

namespace torvane {

namespace {
constexpr double kFrequency = 100.0;
constexpr int64_t kMinAutoTimeUs = 1000000;
}  // namespace

OscDataCollecter::OscDataCollecter(DeviceDelegate* delegate, OscDevice* device, const base::TickClock* clock)
    : OscDataCollecter(delegate, device, clock, new MemoryUsagePool(kOscCaptureBudget)) {}

OscDataCollecter::OscDataCollecter(DeviceDelegate* delegate, OscDevice* device, const base::TickClock* clock,
                                   scoped_refptr<MemoryUsagePool> pool)
    : device_(device),
      delegate_(delegate),
      pool_(std::move(pool)),
      // Overwrite: a reader that falls behind loses its oldest captures, not the newest.
      queue_(new Queue(true, false)),
      clock_(clock ? clock : base::DefaultTickClock::GetInstance()),
      pause_([](base::TimeDelta pause) { base::PlatformThread::Sleep(pause); }) {
  // The arm bit is set once here, so every ARM step writes the same image.
  arm_.arm.Set(true);
  SetFrequency(kFrequency);
}

OscDataCollecter::~OscDataCollecter() = default;

DataCollecter::LoopState OscDataCollecter::Run() {
  FATAL_CHECK(STATE_NONE != next_state_);
  const State state = next_state_;
  // Cleared first, so a path that sets no next state falls through to the STOP check at the end.
  next_state_ = STATE_NONE;
  LoopState loop_state = STOP;
  switch (state) {
    case INIT:
      next_state_ = ARM;
      loop_state = AGAIN;
      break;

    case ARM: {
      const device::Error error = delegate_->WriteRegisters(arm_.start_addr(), arm_.data(), arm_.size());
      if (error != device::OK) return StopWith(error);
      auto_trigger_ = device_->trigger_mode.GetValue() == 0;
      // Mode 0 sets auto_trigger_. The auto time is time_param truncated and never under 1 s: a
      // time_param of 250000 gives 1000000 µs.
      if (auto_trigger_) auto_time_ = std::max(TruncToInt64(device_->time_param.GetValue()), kMinAutoTimeUs);
      arm_time_ = clock_->NowTicks();
      next_state_ = WAIT_TRIGGER;
      loop_state = AGAIN;
      break;
    }

    case WAIT_TRIGGER: {
      // Elapsed time since ARM is checked before any polling, so a timed-out wait ends without
      // reading the status.
      if (auto_trigger_ && (clock_->NowTicks() - arm_time_).InMicroseconds() > auto_time_)
        return StopWith(device::ERR_OSC_DEVICE_TIMEOUT_NOTTRIG);
      // Up to five reads per step, with a 20 ms pause between reads. A step that sees no trigger
      // pauses four times (80 ms) before returning WAIT.
      for (int poll = 0; poll < kTriggerPolls; ++poll) {
        if (poll > 0) pause_(kPollPause);
        const device::Error error =
            delegate_->ReadRegisters(status_.start_addr(), status_.data(), static_cast<uint32_t>(status_.size()));
        if (error != device::OK) return StopWith(error);
        if (status_.fired.Get()) {
          next_state_ = COLLECT;
          return AGAIN;
        }
      }
      next_state_ = WAIT_TRIGGER;
      loop_state = WAIT;
      break;
    }

    case COLLECT: {
      UpdateConfig();
      scoped_refptr<PooledOscRawData> capture = AllocCapture();
      if (!capture) {
        LOG(WARNING) << "OscRawData pool full. may other part memory leak OscRawData";
        // Begin again at INIT on the next start: without a next state that start would end
        // the process.
        next_state_ = INIT;
        return STOP;
      }
      const device::Error error = delegate_->ReadStream(capture->data(), static_cast<uint32_t>(capture->size()));
      if (error != device::OK) return StopWith(error);
      queue_->Push(capture);
      next_state_ = ARM;
      // A requested stop ends the loop after this step.
      loop_state = WAIT;
      break;
    }

    default:
      DEBUG_CHECK(false);
      break;
  }
  if (next_state_ == STATE_NONE) {
    DEBUG_CHECK(loop_state == DataCollecter::STOP);
    loop_state = STOP;
  }
  return loop_state;
}

DataCollecter::LoopState OscDataCollecter::StopWith(device::Error error) {
  LOG(INFO) << "OscDataCollecter stop by: " << device::ErrorToString(error);
  next_state_ = INIT;
  return STOP;
}

void OscDataCollecter::UpdateConfig() {
  const ConfigManager::Config current = device_->config_manager()->GetCurrent();
  // A new snapshot is made only when the version moved, so captures taken under one version share
  // one config object.
  if (!config_ || config_->id() != current.version)
    config_ = new OscRawDataDeviceConfig(current.version, current.pref, false);
}

scoped_refptr<PooledOscRawData> OscDataCollecter::AllocCapture() {
  scoped_refptr<PooledOscRawData> capture(new PooledOscRawData(DEVICE_TYPE_2, config_, pool_));
  // Each failed allocation drops one unread capture from the queue and retries; when the queue has
  // nothing to drop, no capture is made.
  while (!capture->alloc_ok()) {
    if (!queue_->DropForOverWrite()) return nullptr;
    capture->Alloc();
  }
  return capture;
}

}  // namespace torvane
