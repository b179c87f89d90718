// Opens and closes the device object's boards and owns the collectors that read them: the
// wave source (the DSP collector on hardware, the simulation loop when simulating), the frame
// collector and the oscilloscope collector, from construction to destruction.
//
// Built, initialised and closed on the device thread (which must run an IO loop on hardware);
// the start, stop, test, statistics and queue operations may be called from any thread, the
// collectors guarding their own state. The device and its delegate outlive the runner.
#pragma once

#include <cstdint>

#include "platform/base/callback.h"
#include "platform/base/export.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread_annotations.h"
#include "torvane/device/device_error.h"
#include "torvane/device/dsp_data_collecter.h"
#include "torvane/device/frame_device/frame_data_collecter.h"
#include "torvane/device/osc_device/osc_data_collecter.h"
#include "torvane/device/simulate_data_loop.h"

namespace torvane {

class DSPDevice;
class DeviceDelegate;
class FrameDevice;
class OscDevice;

class TORVANE_EXPORT TorvaneDeviceRunner : public base::RefCountedThreadSafe<TorvaneDeviceRunner> {
 public:
  using WaveQueueType = SequencedBulkQueue<scoped_refptr<DSPRawData>>;
  using FrameQueueType = SequencedBulkQueue<scoped_refptr<FrameRawData>>;
  using OscQueueType = SequencedBulkQueue<scoped_refptr<OscRawData>>;

  // What the runner takes of the device that owns it; the device outlives the runner.
  struct DeviceParts {
    DSPDevice* dsp_device = nullptr;
    FrameDevice* frame_device = nullptr;
    OscDevice* osc_device = nullptr;
    // The device thread.
    scoped_refptr<base::SingleThreadTaskRunner> run_thread;
    // Whether the device is started (asked on the device thread).
    base::Callback<bool()> started;
    // Writes every channel device's registers (device thread).
    base::Callback<device::Error()> set_all;
  };

  TorvaneDeviceRunner(bool simulate, DeviceDelegate* delegate, DeviceParts device);
  TorvaneDeviceRunner(const TorvaneDeviceRunner&) = delete;
  TorvaneDeviceRunner& operator=(const TorvaneDeviceRunner&) = delete;

  // Device thread. Opens the DSP board (not when simulating), the acquisition board, and
  // writes every channel's registers; the first failure is logged and returned.
  device::Error Init();
  // Device thread. Stops the collectors, closes the DSP board (not when simulating) and the
  // acquisition board; 0 at once when not initialised.
  device::Error Close();

  // The wave source, then the frame collector; the oscilloscope collector is not started.
  void StartAll();
  // The wave source, the frame collector and the oscilloscope collector.
  void StopAll();
  void StartWave();
  void StopWave();
  bool IsWaveStart();
  void StartFrame();
  void StopFrame();
  bool IsFrameStart();
  bool FrameStartOrStarting();
  void StartOsc();
  void StopOsc();

  // Bytes and reads (or blocks) of the frame collector and of the wave source.
  void GetFrameStatistics(int64_t* total, int64_t* count);
  void GetWaveStatistics(int64_t* total, int64_t* count);
  // Device thread: frame bytes wait in the board's FIFO while the frame collector runs, or (on
  // hardware) the DSP collector still reads.
  bool HaveData();
  // The device has stopped: on hardware the DSP collector lets timed-out reads rest.
  void FinishCollect();

  scoped_refptr<WaveQueueType> WaveQueue();
  scoped_refptr<FrameQueueType> FrameQueue();
  scoped_refptr<OscQueueType> GetOscRawDataQueue();

  // Null when simulating.
  DSPDataCollecter* dsp_data_collecter() const { return dsp_collecter_.get(); }
  FrameDataCollecter* frame_data_collecter() const { return frame_collecter_.get(); }
  OscDataCollecter* osc_data_collecter() const { return osc_collecter_.get(); }
  // Null unless simulating.
  SimulateDataLoop* simulate_data_loop() const { return simulate_loop_.get(); }

  bool IsInited();
  void set_init(bool init);

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<TorvaneDeviceRunner>;
  ~TorvaneDeviceRunner();

  const DeviceParts device_;
  DeviceDelegate* delegate_;
  scoped_refptr<DSPDataCollecter> dsp_collecter_;
  scoped_refptr<FrameDataCollecter> frame_collecter_;
  scoped_refptr<OscDataCollecter> osc_collecter_;
  const bool simulate_;
  scoped_refptr<SimulateDataLoop> simulate_loop_;
  base::Lock lock_;
  bool init_ GUARDED_BY(lock_) = false;
};

}  // namespace torvane
