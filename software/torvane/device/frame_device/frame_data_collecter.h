// Drains the board's frame ring on the device thread: polls the FIFO registers, reads the
// waiting frames by DMA in pieces of at most kMaxReadBytes, tells the board what it took and
// queues each piece as a FrameRawData for the readers.
//
// A DataCollecter: its steps run on the run thread (the device thread), where the frame device
// and the delegate live; both must outlive it. Start, Stop, the queue, the statistics and
// `error` may be used from any thread. The bulks come from a byte budget: when it is used up
// (readers fall behind) a step reads nothing and the frames wait in the board's ring.
#pragma once

#include <cstdint>

#include "platform/base/lock.h"
#include "platform/base/ref_counted.h"
#include "torvane/device/data_collecter.h"
#include "torvane/device/device_error.h"
#include "torvane/device/frame_device/frame_raw_data.h"
#include "torvane/device/memory_usage_pool.h"
#include "torvane/device/read_statistics.h"
#include "torvane/device/register/frame_fifo_register.h"
#include "torvane/device/sequenced_bulk_queue.h"

namespace torvane {

class DeviceDelegate;
class FrameDevice;

// Bytes of frame bulks the collector may hold at once: setting "FrameBulkBudget" of the
// component "Device" (0x500000 to 1 GiB), 100 MiB by default.
int FrameBulkBudget();

class FrameDataCollecter : public DataCollecter {
 public:
  using Queue = SequencedBulkQueue<scoped_refptr<FrameRawData>>;

  // Most bytes read in one step (131,072 frames).
  static constexpr uint32_t kMaxReadBytes = 0x500000;

  // The bulk budget from the setting. `flag` is kept and selects nothing.
  FrameDataCollecter(DeviceDelegate* delegate, FrameDevice* frame_device, bool flag);
  // Tests: bulks from `pool`.
  FrameDataCollecter(DeviceDelegate* delegate, FrameDevice* frame_device, bool flag,
                     scoped_refptr<MemoryUsagePool> pool);

  // Device thread: reads the FIFO block and stores the bytes waiting in `frame_num` (a missing
  // one is a debug check and ERR_INVAILD_VALUE).
  device::Error HaveData(uint32_t* frame_num);

  // The error that stopped the collection last, OK while none did.
  device::Error error();
  const scoped_refptr<Queue>& queue() const { return queue_; }
  ReadStatistics* statistics() { return &statistics_; }

 protected:
  ~FrameDataCollecter() override;

  LoopState Run() override;
  void OnStop() override;

 private:
  enum State {
    STATE_NONE = -1,
    STATE_START = 0,
    STATE_CHECK = 1,
    STATE_WAIT = 2,
    STATE_READ = 3,
  };

  // Reads the FIFO block into a fresh image and gives the bytes waiting; logs an overflow.
  device::Error ReadFifo(uint32_t* waiting);
  // Reads `size` bytes from the ring at the read position (wrapping to the ring's start) and
  // tells the board.
  device::Error ReadRing(uint8_t* buffer, uint32_t size);
  // Stores `error` and ends the collection.
  LoopState Fail(device::Error error);

  DeviceDelegate* delegate_;
  FrameDevice* frame_device_;
  [[maybe_unused]] const bool flag_;
  const scoped_refptr<Queue> queue_;
  const scoped_refptr<MemoryUsagePool> pool_;
  ReadStatistics statistics_;
  // Run thread only.
  State next_state_ = STATE_START;
  bool pool_refused_ = false;

  base::Lock mu_;
  // State below is protected by mu_.
  device::Error error_ GUARDED_BY(mu_) = device::OK;
};

}  // namespace torvane
