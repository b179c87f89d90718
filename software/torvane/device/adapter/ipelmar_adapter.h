// The board access interface over the device layer: start and stop go to the device object on
// common thread 3, frames and waveform blocks come from the runner's two queues.
//
// One client thread calls WaitEvent, ReadFrame, BeginReadWave and FinishReadWave; StartRecord
// and StopRecord may come from another. The device object must exist before any call. The
// class leaves the slots a recording client does not need pure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "platform/base/thread_annotations.h"
#include "torvane/device/pelmar_interface.h"
#include "torvane/device/sequenced_bulk_queue.h"
#include "torvane/device/torvane_device_runner.h"

namespace torvane {

class TORVANE_EXPORT IPelmarAdapter : public IPelmar {
 public:
  // With `drain` a stop leaves the collectors running until the runner holds no more data.
  explicit IPelmarAdapter(bool drain);
  IPelmarAdapter(const IPelmarAdapter&) = delete;
  IPelmarAdapter& operator=(const IPelmarAdapter&) = delete;

  void Release() override;
  // 0 without a runner; with one 3 (idle, a start is allowed), or 5 (runner and recording, no
  // idle bit) while frame collection is started or starting, so that a recording device never
  // reports a start as allowed.
  int32_t GetDeviceStatus(unsigned& status) override;
  // 0 and `info` untouched: the device layer has no information record to give.
  int32_t GetPlateward(_DEVICE_INFO& info) override;
  int32_t SetPlateward(_DEVICE_INFO& info) override;
  // Through this thread's device handle, one "SetConfig" batch per channel handle; 0 when a
  // write carried a device error back (the thread's error slot names it, when it has one) or
  // the oscilloscope could not take its settings.
  int32_t SetConfig(const _PELMAR_CONFIG& config) override;
  int32_t GetConfig(_PELMAR_CONFIG& config) override;
  int32_t StartRecord() override;
  int32_t StopRecord() override;
  unsigned ReadFrame(uint32_t count, _CAN_RECORD* buffer) override;
  int32_t BeginReadWave(uint8_t*& block, uint32_t& length) override;
  int32_t FinishReadWave(uint8_t* block) override;
  // 0 and `count` untouched: lost blocks are not counted here.
  int32_t GetWaveLoseCount(uint64_t& count) override;
  // 26: waits up to `timeout` ms for data; events 0x1 frames, 0x2 waveform blocks. 0 after a
  // time-out, also when there is no device yet (the time-out passes all the same).
  virtual int32_t WaitEvent(unsigned& events, unsigned timeout);

 protected:
  // Only Release ends the object. Virtual, declared after slot 26 so it takes the slots after
  // it: every object is of a subclass completing the pure slots, and deleting one through a
  // non-virtual destructor would be undefined.
  virtual ~IPelmarAdapter();

 private:
  using FrameReader = AdapterBulkReader<scoped_refptr<FrameRawData>>;
  using WaveReader = AdapterBulkReader<scoped_refptr<DSPRawData>>;

  // The device on thread 3, then the collectors.
  void StartAll();
  void StartDevice();
  void SetAll();
  void StopDevice();
  TorvaneDeviceRunner* GetRunner();
  void InitReaderIfNeed();
  // One step on thread 3; from another thread, paced and bounded rounds of it.
  void WaitForDeviceStop();
  void WaitForDeviceStopStep();
  bool NeedReadFrame() const { return no_finish_frame_ != nullptr; }

  std::unique_ptr<FrameReader> frame_reader_;
  std::unique_ptr<WaveReader> wave_reader_;
  BulkQueueWaiter waiter_;
  std::vector<scoped_refptr<DSPRawData>> wave_blocks_;
  scoped_refptr<FrameRawData> no_finish_frame_;
  int no_finish_offset_ = 0;
  // The readers' current bulks already given out: each record is handed out once.
  bool frame_consumed_ = false;
  bool wave_consumed_ = false;
  base::Lock lock_;
  bool stopping_ GUARDED_BY(lock_) = false;
  // A start came while `stopping_`: the stop's end is not awaited, and with `drain_` that end
  // starts the device and the collectors again. A later stop cancels it.
  bool start_after_stop_ GUARDED_BY(lock_) = false;
  bool device_stopped_ = false;
  const bool drain_;
};

}  // namespace torvane
