/*
 * Drives one read slot through allocate, read, wait and collect. RunLoop keeps stepping while a
 * handler returns true and stops at a state that waits on an outside event. Start, OnHaveFree and
 * OnIOCompleted each set the next state and resume the loop, but only from the states they accept.
 * The delegate supplies blocks, starts reads and fetches their results, and is told at each stop.
 * A handler reference is held from the start of each async read until its result is fetched or it
 * fails to start.
 */
#include "torvane/device/read_data_context.h"

#include "platform/base/logging.h"

namespace torvane {

ReadDataContext::ReadDataContext(ReadDataContextDelegate* delegate) : delegate_(delegate) {}

void ReadDataContext::Start() {
  const State state = CurrentState();
  // Only idle states may restart, so a call made while a read is outstanding or while waiting for
  // a buffer is ignored.
  if (!DEBUG_CHECK(state == STATE_NONE || state == STATE_TIMEOUT || state == STATE_ERROR)) return;
  next_state_ = STATE_READ;
  RunLoop();
}

void ReadDataContext::OnHaveFree() {
  if (!DEBUG_CHECK(CurrentState() == STATE_OUT_OF_BUFFER)) return;
  next_state_ = STATE_READ;
  RunLoop();
}

void ReadDataContext::OnIOCompleted() {
  if (!DEBUG_CHECK(CurrentState() == STATE_COLLECTING)) return;
  next_state_ = STATE_COLLECTED;
  RunLoop();
}

void ReadDataContext::Cancel() {
  if (!DEBUG_CHECK(CurrentState() == STATE_COLLECTING)) return;
  // The state stays STATE_COLLECTING, and only a later OnIOCompleted moves it on. A result of
  // ERR_ABORT then ends in STATE_NONE with no callback.
  delegate_->CancelRead(&io_context_);
}

void ReadDataContext::RunLoop() {
  if (!DEBUG_CHECK(STATE_NONE != next_state_)) return;
  for (;;) {
    const State state = next_state_;
    // The published state trails the work by one step: STATE_COLLECTING is stored only after
    // ReadDataAsync has already started the read.
    SetState(state);
    switch (state) {
      case STATE_READ:
        if (!DoRead()) return;
        break;
      case STATE_COLLECTING:
        return;  // the completion resumes the loop
      case STATE_COLLECTED:
        if (!DoCollected()) return;
        break;
      case STATE_OUT_OF_BUFFER:
        delegate_->HaveBufferCallback(this);
        return;
      case STATE_ERROR:
        delegate_->OnContextError(this);
        return;
      case STATE_TIMEOUT:
        delegate_->OnContextTimeout(this);
        return;
      default:
        DEBUG_CHECK(false);
        return;
    }
  }
}

bool ReadDataContext::DoRead() {
  DEBUG_CHECK(raw_data_.get() == nullptr);
  raw_data_ = nullptr;
  // With no free block the loop parks in STATE_OUT_OF_BUFFER, and OnHaveFree resumes it.
  if (!delegate_->AllocRawData(&raw_data_)) {
    next_state_ = STATE_OUT_OF_BUFFER;
    return true;
  }
  read_size_ = 0;
  // The reference is taken before the read starts so the delegate outlives it, and it is released
  // at once if the read fails to start.
  delegate_->AddHandlerRef();
  const device::Error error = delegate_->ReadDataAsync(raw_data_, &io_context_);
  if (error != device::OK) {
    delegate_->ReleaseHandlerRef();
    raw_data_ = nullptr;
    last_error_ = error;
    LOG(INFO) << "DSP read not started: " << device::ErrorToString(error);
    next_state_ = STATE_ERROR;
  } else {
    next_state_ = STATE_COLLECTING;
  }
  return true;
}

bool ReadDataContext::DoCollected() {
  device::Error error = delegate_->GetResult(&read_size_, &io_context_);
  delegate_->ReleaseHandlerRef();
  // A read that delivered nothing is a time-out: no empty block goes to the queue.
  if (error == device::OK && read_size_ <= 0) error = device::ERR_DEVICE_TIMEOUT;
  // An aborted read goes idle quietly, with no error or time-out callback.
  if (error == device::ERR_ABORT) {
    raw_data_ = nullptr;
    SetState(STATE_NONE);
    return false;
  }
  if (error == device::ERR_DEVICE_TIMEOUT) {
    raw_data_ = nullptr;
    next_state_ = STATE_TIMEOUT;
    LOG(VERBOSE) << "ERR_DEVICE_TIMEOUT";
    return true;
  }
  if (error != device::OK) {
    last_error_ = error;
    LOG(INFO) << "DSP read failed: " << device::ErrorToString(error);
    raw_data_ = nullptr;
    next_state_ = STATE_ERROR;
    return true;
  }
  raw_data_->set_size(read_size_);
  // Moving the block out leaves raw_data_ empty, as the next DoRead's check demands.
  scoped_refptr<DSPRawData> block = std::move(raw_data_);
  raw_data_ = nullptr;
  if (delegate_->OnContextCollected(this, block, read_size_)) {
    next_state_ = STATE_READ;
    return true;
  }
  // When the delegate declines another read, the context stays idle until Start is called.
  SetState(STATE_NONE);
  return false;
}

}  // namespace torvane
