#include "torvane/device/torvane_device_runner.h"

#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "torvane/device/device_delegate.h"
#include "torvane/device/dsp_device/dsp_device.h"

namespace torvane {

namespace {

// Overlapped reads the DSP collector keeps outstanding.
constexpr int kDspReadContexts = 2;

void LogFault(device::Error error, const char* what) {
  LOG(WARNING) << "error: " << device::ErrorToString(error) << " " << what;
}

}  // namespace

TorvaneDeviceRunner::TorvaneDeviceRunner(bool simulate, DeviceDelegate* delegate, DeviceParts device)
    : device_(std::move(device)), delegate_(delegate), simulate_(simulate) {
  if (simulate_) {
    simulate_loop_ = new SimulateDataLoop();
    simulate_loop_->set_run_thread(device_.run_thread);
    // Like the boards, the simulated source delivers only while the device is started, so a
    // stop that drains the runner ends. Steps and device start and stop share the device thread.
    simulate_loop_->set_source_gate(device_.started);
  } else {
    dsp_collecter_ = new DSPDataCollecter(device_.dsp_device, kDspReadContexts);
    base::MessageLoop* io = base::MessageLoop::current();
    DEBUG_CHECK_MSG(io && io->IsType(base::MessageLoop::TYPE_IO), "need IO message loop type");
    dsp_collecter_->set_run_thread(base::MessageLoopForIO::current());
  }
  frame_collecter_ = new FrameDataCollecter(delegate_, device_.frame_device, false);
  frame_collecter_->set_run_thread(device_.run_thread);
  base::MessageLoop* loop = base::MessageLoop::current();
  osc_collecter_ = new OscDataCollecter(delegate_, device_.osc_device, loop ? loop->clock() : nullptr);
  osc_collecter_->set_run_thread(device_.run_thread);
}

// Released in the reverse order of the fields.
TorvaneDeviceRunner::~TorvaneDeviceRunner() {
  simulate_loop_ = nullptr;
  osc_collecter_ = nullptr;
  frame_collecter_ = nullptr;
  dsp_collecter_ = nullptr;
}

device::Error TorvaneDeviceRunner::Init() {
  DEBUG_CHECK_MSG(!IsInited(), "device inited");
  device::Error error = device::OK;
  if (!simulate_) {
    error = device_.dsp_device->Open();
    if (error != device::OK) {
      LogFault(error, "open dsp device fault");
      return error;
    }
  }
  error = delegate_->Open();
  if (error != device::OK) {
    LogFault(error, "open frame device fault");
    return error;
  }
  error = device_.set_all();
  if (error != device::OK) {
    LogFault(error, "config device fault");
    return error;
  }
  set_init(true);
  return device::OK;
}

device::Error TorvaneDeviceRunner::Close() {
  // Collectors a client started stop first, also when the device never came up: a stopped
  // loop's queued step ends without touching the device, a running one would reach its freed
  // parts once the device went.
  StopWave();
  StopFrame();
  StopOsc();
  if (!IsInited()) return device::OK;
  // The device tells the DSP collector when it closes, so reads still in flight end there and
  // no completion reaches the closed board.
  if (!simulate_) device_.dsp_device->Close();
  const device::Error error = delegate_->Close();
  if (error != device::OK) {
    LOG(WARNING) << "error: " << device::ErrorToString(error);
    return error;
  }
  set_init(false);
  return device::OK;
}

void TorvaneDeviceRunner::StartAll() {
  StartWave();
  StartFrame();
}

void TorvaneDeviceRunner::StopAll() {
  StopWave();
  StopFrame();
  StopOsc();
}

void TorvaneDeviceRunner::StartWave() {
  if (simulate_) {
    simulate_loop_->Start();
  } else {
    dsp_collecter_->Start();
  }
}

void TorvaneDeviceRunner::StopWave() {
  if (simulate_) {
    simulate_loop_->Stop();
  } else {
    dsp_collecter_->Stop();
  }
}

bool TorvaneDeviceRunner::IsWaveStart() {
  return simulate_ ? simulate_loop_->IsRunning() : dsp_collecter_->IsRunning();
}

void TorvaneDeviceRunner::StartFrame() { frame_collecter_->Start(); }
void TorvaneDeviceRunner::StopFrame() { frame_collecter_->Stop(); }
bool TorvaneDeviceRunner::IsFrameStart() { return frame_collecter_->IsRunning(); }
bool TorvaneDeviceRunner::FrameStartOrStarting() { return frame_collecter_->IsStartOrStarting(); }
void TorvaneDeviceRunner::StartOsc() { osc_collecter_->Start(); }
void TorvaneDeviceRunner::StopOsc() { osc_collecter_->Stop(); }

void TorvaneDeviceRunner::GetFrameStatistics(int64_t* total, int64_t* count) {
  frame_collecter_->statistics()->Get(total, count);
}

void TorvaneDeviceRunner::GetWaveStatistics(int64_t* total, int64_t* count) {
  if (simulate_) {
    simulate_loop_->GetWaveStatistics(total, count);
  } else {
    dsp_collecter_->GetStatistics(total, count);
  }
}

bool TorvaneDeviceRunner::HaveData() {
  // A frame collector that has ended (on an error too) takes nothing more from the FIFO, so
  // what the FIFO still reports is no data a drain could wait for.
  if (frame_collecter_->IsStartOrStarting()) {
    uint32_t waiting = 0;
    if (frame_collecter_->HaveData(&waiting) == device::OK && waiting > 0) return true;
  }
  return simulate_ ? false : !dsp_collecter_->NoData();
}

void TorvaneDeviceRunner::FinishCollect() {
  if (!simulate_) dsp_collecter_->FinishCollect();
}

scoped_refptr<TorvaneDeviceRunner::WaveQueueType> TorvaneDeviceRunner::WaveQueue() {
  return simulate_ ? simulate_loop_->wave_queue() : dsp_collecter_->dsp_queue();
}

scoped_refptr<TorvaneDeviceRunner::FrameQueueType> TorvaneDeviceRunner::FrameQueue() {
  return frame_collecter_->queue();
}

scoped_refptr<TorvaneDeviceRunner::OscQueueType> TorvaneDeviceRunner::GetOscRawDataQueue() {
  return osc_collecter_->queue();
}

bool TorvaneDeviceRunner::IsInited() {
  base::AutoLock lock(lock_);
  return init_;
}

void TorvaneDeviceRunner::set_init(bool init) {
  base::AutoLock lock(lock_);
  init_ = init;
}

}  // namespace torvane
