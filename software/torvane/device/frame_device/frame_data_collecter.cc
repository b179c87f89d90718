/*
 * Runs frame collection as a small state machine: each Run call takes the pending state, acts on
 * it and returns AGAIN, WAIT or STOP to the DataCollecter loop. START moves to CHECK. CHECK reads
 * the FIFO block and goes straight to READ when a full piece is waiting; otherwise it waits the
 * idle period first. READ takes a bulk from the pool, fills it by DMA from the ring, acknowledges
 * the bytes through the frame device and pushes the bulk on the queue. A board or alignment error
 * goes through Fail, which stores the error under mu_ and rewinds to START.
 */
#include "torvane/device/frame_device/frame_data_collecter.h"

#include <algorithm>
#include <utility>

#include "platform/base/logging.h"
#include "platform/os/settings.h"
#include "torvane/device/device_delegate.h"
#include "torvane/device/frame_device/frame_device.h"

namespace torvane {

namespace {

// 100 MiB by default. The setting is clamped between kMaxReadBytes and 1 GiB, so the pool can
// always hold at least one full piece.
constexpr int kDefaultFrameBulkBudget = 100 << 20;
constexpr int kMaxFrameBulkBudget = 1 << 30;
// 1 ms between steps while frames flow; 1 s of waiting when less than one full piece has gathered.
constexpr base::TimeDelta kFlowingPeriod = base::TimeDelta::FromMilliseconds(1);
constexpr base::TimeDelta kIdlePeriod = base::TimeDelta::FromSeconds(1);

}  // namespace

int FrameBulkBudget() {
  return static_cast<int>(os::Settings("Device").GetDword("FrameBulkBudget", kDefaultFrameBulkBudget,
                                                          FrameDataCollecter::kMaxReadBytes, kMaxFrameBulkBudget));
}

FrameDataCollecter::FrameDataCollecter(DeviceDelegate* delegate, FrameDevice* frame_device, bool flag)
    : FrameDataCollecter(delegate, frame_device, flag, new MemoryUsagePool(FrameBulkBudget())) {}

FrameDataCollecter::FrameDataCollecter(DeviceDelegate* delegate, FrameDevice* frame_device, bool flag,
                                       scoped_refptr<MemoryUsagePool> pool)
    : delegate_(delegate),
      frame_device_(frame_device),
      flag_(flag),
      queue_(new Queue(false, true)),
      pool_(std::move(pool)) {
  FATAL_CHECK(pool_);
}

FrameDataCollecter::~FrameDataCollecter() = default;

device::Error FrameDataCollecter::error() {
  base::AutoLock lock(mu_);
  return error_;
}

device::Error FrameDataCollecter::HaveData(uint32_t* frame_num) {
  if (!DEBUG_CHECK(frame_num)) return device::ERR_INVAILD_VALUE;
  return ReadFifo(frame_num);
}

// The FIFO's overflow flag is only logged; the collection goes on.
device::Error FrameDataCollecter::ReadFifo(uint32_t* waiting) {
  device::FrameFifoRegister fifo;
  const device::Error error =
      delegate_->ReadRegisters(fifo.start_addr(), fifo.data(), static_cast<uint32_t>(fifo.size()));
  if (error != device::OK) return error;
  if (fifo.overflow.Get()) LOG(WARNING) << "frame Overflow";
  *waiting = fifo.bytes_waiting.Get();
  return device::OK;
}

// Example: storage 1000, position 960, size 80 reads 40 bytes from 960 and 40 from 0, then
// ReadDone(80) moves the position to 40.
device::Error FrameDataCollecter::ReadRing(uint8_t* buffer, uint32_t size) {
  const uint32_t storage = frame_device_->storage_size();
  const uint32_t position = frame_device_->read_position();
  // A position at or past the ring's end (the storage shrank) would make the first piece run
  // past it; read from the start instead.
  const uint32_t left = DEBUG_CHECK(position < storage) ? storage - position : 0;
  const uint32_t first = std::min(left, size);
  if (first > 0) {
    const device::Error error = delegate_->DmaRead(position, buffer, first);
    if (error != device::OK) return error;
  }
  if (first < size) {
    const device::Error error = delegate_->DmaRead(0, buffer + first, size - first);
    if (error != device::OK) return error;
  }
  // The board is told only after both DMA reads succeeded; on a DMA error the position and the
  // board's count stay as they were.
  return frame_device_->ReadDone(static_cast<int>(size));
}

// Rewinding to START lets a later restart begin again from the FIFO check.
DataCollecter::LoopState FrameDataCollecter::Fail(device::Error error) {
  {
    base::AutoLock lock(mu_);
    error_ = error;
  }
  next_state_ = STATE_START;
  return STOP;
}

DataCollecter::LoopState FrameDataCollecter::Run() {
  // The state is cleared during the step, so a step that sets no next state is caught on the next
  // call.
  FATAL_CHECK(STATE_NONE != next_state_);
  const State state = next_state_;
  next_state_ = STATE_NONE;
  switch (state) {
    case STATE_START:
      next_state_ = STATE_CHECK;
      return AGAIN;

    case STATE_CHECK: {
      uint32_t waiting = 0;
      const device::Error error = ReadFifo(&waiting);
      if (error != device::OK) return Fail(error);
      // The FIFO must hold whole 40-byte records; anything else ends the collection.
      if (waiting % kFrameRecordBytes != 0) return Fail(device::ERR_FRAME_SIZE_NO_ALIGNED);
      // A full piece is already waiting: read at once, without waiting.
      if (waiting >= kMaxReadBytes) {
        next_state_ = STATE_READ;
        return AGAIN;
      }
      set_period(kIdlePeriod);
      next_state_ = STATE_WAIT;
      return WAIT;
    }

    // After the idle wait, READ takes whatever has gathered, even less than a full piece.
    case STATE_WAIT:
      next_state_ = STATE_READ;
      return AGAIN;

    case STATE_READ: {
      uint32_t waiting = 0;
      device::Error error = ReadFifo(&waiting);
      if (error != device::OK) return Fail(error);
      if (waiting % kFrameRecordBytes != 0) return Fail(device::ERR_FRAME_SIZE_NO_ALIGNED);
      // Every WAIT returned from here, including a refused bulk, leads back to CHECK after 1 ms.
      next_state_ = STATE_CHECK;
      set_period(kFlowingPeriod);
      if (waiting == 0) return WAIT;

      // Example: 6,000,000 bytes waiting gives a piece of 5,242,880; the rest stays for the next
      // step.
      const uint32_t size = std::min(waiting, kMaxReadBytes);
      scoped_refptr<PooledFrameRawData> bulk(new PooledFrameRawData(pool_));
      if (!bulk->Alloc(static_cast<int>(size))) {
        // The readers hold the whole budget: the frames wait in the board's ring.
        if (!pool_refused_) LOG(WARNING) << "frame bulk budget used up; frames wait on the board";
        pool_refused_ = true;
        return WAIT;
      }
      pool_refused_ = false;
      error = ReadRing(bulk->data(), size);
      if (error != device::OK) return Fail(error);
      bulk->set_size(static_cast<int>(size));
      queue_->Push(bulk);
      statistics_.Update(size);
      return WAIT;
    }

    default:
      DEBUG_CHECK(false);
      return STOP;
  }
}

// Rewinds to START, so the next start begins with a fresh FIFO check.
void FrameDataCollecter::OnStop() { next_state_ = STATE_START; }

}  // namespace torvane
