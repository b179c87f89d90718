// Streams the DSP board's waveform blocks into a sequenced bulk queue: a fixed number of
// overlapped reads stay outstanding on the board's two data ports, each into a block of a
// frame pool; a filled block is pushed and its context reads again at once.
//
// A ThreadedIOLoopRun whose run thread is the device thread's IO loop: starts, stops, read
// completions, the pool's have-free callback and the time-out re-arm all run there. From other
// threads only `NoData` (atomic context states), `GetStatistics` (locked), `FinishCollect`
// (atomic flag), `dsp_queue` and the inherited Start/Stop/IsRunning may be called; the last
// reference goes on the device thread. The device must outlive the collector unless it closes
// first: it tells the collector when it closes, after which the collector never calls it again, and reads still
// outstanding end as aborted (their blocks return to the pool; none is queued). Each outstanding read holds a reference
// to the collector.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/export.h"
#include "platform/base/ref_counted.h"
#include "torvane/device/dsp_device/dsp_device.h"
#include "torvane/device/dsp_raw_data.h"
#include "torvane/device/memory_frame_pool.h"
#include "torvane/device/read_data_context.h"
#include "torvane/device/read_statistics.h"
#include "torvane/device/sequenced_bulk_queue.h"
#include "torvane/device/threaded_io_loop_run.h"

namespace torvane {

class TORVANE_EXPORT DSPDataCollecter : public ThreadedIOLoopRun,
                                        public DSPDevice::IOClient,
                                        public ReadDataContextDelegate {
 public:
  using Queue = SequencedBulkQueue<scoped_refptr<DSPRawData>>;

  // `num` contexts; context i reads data port i mod 2. Blocks from a pool of 40 x 10 MiB.
  DSPDataCollecter(DSPDevice* dsp_device, int num);
  // Tests: blocks from `pool`.
  DSPDataCollecter(DSPDevice* dsp_device, int num, scoped_refptr<MemoryFramePool> pool);

  DSPDevice* dsp_device() const { return dsp_device_; }
  scoped_refptr<Queue> dsp_queue() const { return dsp_queue_; }
  // Bytes and blocks collected; either pointer may be null.
  void GetStatistics(int64_t* bytes, int64_t* blocks);
  // True when no context reads or waits for a block.
  bool NoData();
  // The device has stopped: timed-out contexts stay idle.
  void FinishCollect();

  // Device thread; for tests and the runner's diagnostics.
  ReadDataContext* context(size_t i) const { return contexts_[i].get(); }
  size_t context_count() const { return contexts_.size(); }

 protected:
  ~DSPDataCollecter() override;

  // ThreadedIOLoopRun.
  void InitRunImpl() override;
  void EndRunImpl() override;

 private:
  // DSPDevice::IOClient.
  void OnIOCompleted(IOContext* context, uint32_t bytes_transfered, uint32_t error) override;
  void OnDeviceClosed() override;

  // ReadDataContextDelegate.
  void AddHandlerRef() override;
  void ReleaseHandlerRef() override;
  device::Error ReadDataAsync(const scoped_refptr<DSPRawData>& raw_data, IOContext* context) override;
  device::Error GetResult(int* size, IOContext* context) override;
  void CancelRead(IOContext* context) override;
  bool AllocRawData(scoped_refptr<DSPRawData>* raw_data) override;
  void HaveBufferCallback(ReadDataContext* context) override;
  void OnContextError(ReadDataContext* context) override;
  void OnContextTimeout(ReadDataContext* context) override;
  bool OnContextCollected(ReadDataContext* context, const scoped_refptr<DSPRawData>& raw_data, int size) override;

  void UpdateExitState();
  ReadDataContext* GetContext(IOContext* context, int* index);
  bool NoPending();
  void CancelAll();
  void OnHaveFree();
  void OnTimePast();
  void ResetCallback();

  std::vector<std::unique_ptr<ReadDataContext>> contexts_;
  DSPDevice* dsp_device_;
  std::atomic<bool> finish_{false};
  scoped_refptr<Queue> dsp_queue_;
  scoped_refptr<MemoryFramePool> pool_;
  ReadStatistics statistics_;
  base::CancelableClosure have_free_closure_;
  base::CancelableClosure time_past_closure_;
  // Device thread only.
  bool device_closed_ = false;
  bool registered_ = false;  // with the device, while it is open
  // Posted behind every completion the closed device's binding had queued: the reads still
  // outstanding then never complete and end as aborted. Holds a reference while queued.
  IOContext close_marker_{};
  bool close_marker_queued_ = false;
};

}  // namespace torvane
