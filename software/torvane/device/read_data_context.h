// One overlapped read of the DSP collector: a small state machine that reads into a block,
// hands the filled block on and reads again, and talks to its collector through
// `ReadDataContextDelegate`.
//
// Runs on the device thread only (its collector's IO loop); `CurrentState` and `pending` may
// be read from any thread. The delegate owns the context and outlives it.
#pragma once

#include <atomic>

#include "platform/base/export.h"
#include "platform/base/message_pump_io.h"
#include "platform/base/ref_counted.h"
#include "torvane/device/device_error.h"
#include "torvane/device/dsp_raw_data.h"

namespace torvane {

class ReadDataContext;

class TORVANE_EXPORT ReadDataContextDelegate {
 public:
  using IOContext = base::MessagePumpForIO::IOContext;

  // Held while a read is outstanding, so the delegate outlives it.
  virtual void AddHandlerRef() = 0;
  virtual void ReleaseHandlerRef() = 0;
  virtual device::Error ReadDataAsync(const scoped_refptr<DSPRawData>& raw_data, IOContext* context) = 0;
  virtual device::Error GetResult(int* size, IOContext* context) = 0;
  virtual void CancelRead(IOContext* context) = 0;
  // False when no block is free.
  virtual bool AllocRawData(scoped_refptr<DSPRawData>* raw_data) = 0;
  virtual void HaveBufferCallback(ReadDataContext* context) = 0;
  virtual void OnContextError(ReadDataContext* context) = 0;
  virtual void OnContextTimeout(ReadDataContext* context) = 0;
  // The filled block; true to read again.
  virtual bool OnContextCollected(ReadDataContext* context, const scoped_refptr<DSPRawData>& raw_data, int size) = 0;
  virtual ~ReadDataContextDelegate() = default;
};

class TORVANE_EXPORT ReadDataContext {
 public:
  using IOContext = base::MessagePumpForIO::IOContext;

  enum State {
    STATE_READ = 0,
    STATE_COLLECTING = 1,     // a read is outstanding
    STATE_COLLECTED = 2,      // it has completed
    STATE_OUT_OF_BUFFER = 3,  // waiting for a free block
    STATE_ERROR = 4,          // idle until restarted
    STATE_TIMEOUT = 5,        // idle until re-armed
    STATE_NONE = 6,           // idle
  };

  explicit ReadDataContext(ReadDataContextDelegate* delegate);
  ReadDataContext(const ReadDataContext&) = delete;
  ReadDataContext& operator=(const ReadDataContext&) = delete;

  // From STATE_NONE, STATE_TIMEOUT or STATE_ERROR.
  void Start();
  // From STATE_OUT_OF_BUFFER.
  void OnHaveFree();
  // From STATE_COLLECTING, when the read has completed.
  void OnIOCompleted();
  void Cancel();

  State CurrentState() const { return state_.load(std::memory_order_acquire); }
  bool pending() const { return CurrentState() == STATE_COLLECTING; }
  device::Error last_error() const { return last_error_; }
  IOContext* io_context() { return &io_context_; }

 private:
  void RunLoop();
  bool DoRead();
  bool DoCollected();
  void SetState(State state) { state_.store(state, std::memory_order_release); }

  State next_state_ = STATE_NONE;
  std::atomic<State> state_{STATE_NONE};
  device::Error last_error_ = device::OK;
  IOContext io_context_{};
  ReadDataContextDelegate* delegate_;
  scoped_refptr<DSPRawData> raw_data_;
  int read_size_ = 0;
};

}  // namespace torvane
