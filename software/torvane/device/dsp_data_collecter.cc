/*
 * Implements the collector's read cycle on the device thread's IO loop. InitRunImpl registers with
 * an open device and starts each ReadDataContext, which calls back through ReadDataAsync,
 * GetResult, AllocRawData and OnContextCollected. Completions arrive in OnIOCompleted, and
 * UpdateExitState ends the run once a stop is requested and no read is pending. A dry pool arms a
 * have-free callback that posts OnHaveFree to the run thread, and time-outs arm a one-second
 * OnTimePast re-arm. A device close queues a marker completion that ends every context still
 * pending.
 */
#include "torvane/device/dsp_data_collecter.h"

#include <cstring>

#include "platform/base/location.h"
#include "platform/base/logging.h"
#include "platform/base/message_loop.h"
#include "platform/base/time.h"
#include "platform/os/handle.h"
#include "platform/os/overlapped.h"

namespace torvane {

namespace {

// The pool's have-free callback may fire on any thread that frees a block: it only posts.
void HaveFreeCallback(const scoped_refptr<base::MessageLoopProxy>& proxy, const base::Closure& callback) {
  proxy->PostTask(FROM_HERE_WITH_NAME("torvane::DSPDataCollecter::HaveBufferCallback"), callback);
}

os::OVERLAPPED* OverlappedOf(base::MessagePumpForIO::IOContext* context) {
  // The context's overlapped field is handed to the board library as its os::OVERLAPPED, and
  // GetResult reads Internal and InternalHigh back through the same cast.
  return reinterpret_cast<os::OVERLAPPED*>(&context->overlapped);
}

}  // namespace

DSPDataCollecter::DSPDataCollecter(DSPDevice* dsp_device, int num)
    : DSPDataCollecter(dsp_device, num, new MemoryFramePool(kBulkFrameSize, kBulkFramePoolSize)) {}

DSPDataCollecter::DSPDataCollecter(DSPDevice* dsp_device, int num, scoped_refptr<MemoryFramePool> pool)
    : dsp_device_(dsp_device), dsp_queue_(new Queue(false, true)), pool_(std::move(pool)) {
  FATAL_CHECK(dsp_device);
  // A num of zero ends the process; a negative num passes this check and makes no contexts.
  FATAL_CHECK(num);
  // Each context keeps this collector as its delegate. Its index in contexts_ later picks its data
  // port in ReadDataAsync.
  for (int i = 0; i < num; ++i) contexts_.push_back(std::make_unique<ReadDataContext>(this));
}

DSPDataCollecter::~DSPDataCollecter() {
  // Cleared so that the pool holds no callback built by this collector once it is gone.
  pool_->SetHaveFreeCallback(base::Closure());
  // A device that has closed is not touched again; an open one forgets this client.
  if (registered_ && !device_closed_) dsp_device_->UnregisterIOHandler(this);
}

void DSPDataCollecter::GetStatistics(int64_t* bytes, int64_t* blocks) { statistics_.Get(bytes, blocks); }

bool DSPDataCollecter::NoData() {
  for (const auto& context : contexts_) {
    // STATE_OUT_OF_BUFFER is not among the idle states, so a context waiting for a block keeps
    // NoData false.
    const ReadDataContext::State state = context->CurrentState();
    if (state != ReadDataContext::STATE_ERROR && state != ReadDataContext::STATE_TIMEOUT &&
        state != ReadDataContext::STATE_NONE) {
      return false;
    }
  }
  return true;
}

void DSPDataCollecter::FinishCollect() { finish_ = true; }

void DSPDataCollecter::InitRunImpl() {
  // Cleared so that a FinishCollect from an earlier run no longer blocks the time-out re-arm in
  // OnContextTimeout and OnTimePast.
  finish_ = false;
  // Against a closed device nothing is registered, and each context's read then fails in
  // ReadDataAsync with ERR_DEVICE_OPEN.
  if (dsp_device_->IsOpen()) {
    device_closed_ = false;
    dsp_device_->RegisterIOHandler(this);
    registered_ = true;
  }
  for (const auto& context : contexts_) {
    // One that waited for a block when the last run ended takes one now (its callback was
    // dropped with that run).
    if (context->CurrentState() == ReadDataContext::STATE_OUT_OF_BUFFER) {
      context->OnHaveFree();
    } else {
      context->Start();
    }
  }
}

// The run ends here only when nothing is pending; otherwise the last completion ends it.
void DSPDataCollecter::EndRunImpl() { UpdateExitState(); }

void DSPDataCollecter::OnIOCompleted(IOContext* context, uint32_t /*bytes_transfered*/, uint32_t /*error*/) {
  scoped_refptr<DSPDataCollecter> self(this);  // a context may drop the last outside reference
  // The marker carries no read of its own. It stands for every read the dropped binding will never
  // complete, so each pending context is completed here, and GetResult then keeps or aborts its
  // block by its OVERLAPPED.
  if (context == &close_marker_) {
    close_marker_queued_ = false;
    for (const auto& c : contexts_) {
      if (c->pending()) c->OnIOCompleted();
    }
    UpdateExitState();
    Release();  // the marker's reference; `self` still holds one
    return;
  }
  // Any other completion must belong to a pending context of ours; otherwise it is ignored after a
  // debug check.
  ReadDataContext* data_context = GetContext(context, nullptr);
  if (!DEBUG_CHECK(data_context)) return;
  if (!DEBUG_CHECK(data_context->pending())) return;
  data_context->OnIOCompleted();
  UpdateExitState();
}

void DSPDataCollecter::OnDeviceClosed() {
  device_closed_ = true;
  // With nothing pending no marker is needed, and a second close while one is queued posts no
  // second marker.
  if (NoPending() || close_marker_queued_) return;
  base::MessageLoopForIO* loop = base::MessageLoopForIO::current();
  if (!DEBUG_CHECK(loop)) return;
  // The marker is zeroed and pointed at this handler so the loop hands it back to OnIOCompleted
  // like a real completion.
  std::memset(&close_marker_, 0, sizeof(close_marker_));
  close_marker_.handler = this;
  // This reference is the one OnIOCompleted releases for the marker; a refused post gives it back
  // at once.
  AddRef();
  if (!loop->PostCompletion(&close_marker_, 0, os::ERROR_OPERATION_ABORTED)) {
    Release();
    return;
  }
  close_marker_queued_ = true;
}

void DSPDataCollecter::AddHandlerRef() { AddRef(); }

void DSPDataCollecter::ReleaseHandlerRef() { Release(); }

device::Error DSPDataCollecter::ReadDataAsync(const scoped_refptr<DSPRawData>& raw_data, IOContext* context) {
  // The OVERLAPPED is zeroed before each new read, and the handler field routes the completion to
  // OnIOCompleted.
  std::memset(&context->overlapped, 0, sizeof(context->overlapped));
  context->handler = this;
  int index = 0;
  ReadDataContext* data_context = GetContext(context, &index);
  if (!DEBUG_CHECK(data_context)) return device::ERR_INVAILD_VALUE;
  if (device_closed_ || !dsp_device_->IsOpen()) return device::ERR_DEVICE_OPEN;
  // Even indices read port 0 and odd ones port 1: with four contexts, 0 and 2 use port 0, while 1
  // and 3 use port 1.
  const DSPDataPort port = index % 2 == 0 ? DSP_DATA_PORT0 : DSP_DATA_PORT1;
  return dsp_device_->ReadDataAsync(port, raw_data->data(), static_cast<uint32_t>(raw_data->capacity()),
                                    OverlappedOf(context));
}

device::Error DSPDataCollecter::GetResult(int* size, IOContext* context) {
  *size = 0;
  if (device_closed_) {
    // The board's handle is gone, but a read it completed before the close holds its result
    // in its OVERLAPPED (success and a count): that block is kept; any other read is aborted.
    const os::OVERLAPPED* overlapped = OverlappedOf(context);
    // A nonzero Internal holds the status of a read that failed or never finished, so that block
    // is not queued.
    if (overlapped->Internal != 0) return device::ERR_ABORT;
    *size = static_cast<int>(overlapped->InternalHigh);
    return device::OK;
  }
  uint32_t read = 0;
  // On an open device the board library reports the result without waiting.
  const device::Error error = dsp_device_->GetReadDataResult(&read, OverlappedOf(context));
  *size = static_cast<int>(read);
  return error;
}

void DSPDataCollecter::CancelRead(IOContext* /*context*/) {}

bool DSPDataCollecter::AllocRawData(scoped_refptr<DSPRawData>* raw_data) {
  scoped_refptr<DSPRawData> block(new DSPRawData(pool_));
  // false tells the context that no block is free; it then waits for HaveBufferCallback's wake-up.
  if (!block->alloc_ok()) return false;
  *raw_data = std::move(block);
  return true;
}

void DSPDataCollecter::HaveBufferCallback(ReadDataContext* /*context*/) {
  // Reset replaces any earlier closure, so only the latest wake-up can run. The pool's callback
  // only posts it, because a block may be freed on any thread.
  have_free_closure_.Reset([this] { OnHaveFree(); });
  base::MessageLoopForIO* loop = run_thread();
  if (!DEBUG_CHECK(loop)) return;
  scoped_refptr<base::MessageLoopProxy> proxy = loop->message_loop_proxy();
  base::Closure callback = have_free_closure_.callback();
  pool_->SetHaveFreeCallback([proxy, callback] { HaveFreeCallback(proxy, callback); });
}

void DSPDataCollecter::OnContextError(ReadDataContext* context) {
  LOG(INFO) << "DspDataCollecter Error: " << device::ErrorToString(context->last_error()) << " (system error "
            << os::GetLastError() << ")";
}

void DSPDataCollecter::OnContextTimeout(ReadDataContext* /*context*/) {
  // Only one re-arm is scheduled at a time, and later time-outs join it. After FinishCollect none
  // is scheduled.
  if (!time_past_closure_.IsCancelled() || finish_) return;
  base::MessageLoopForIO* loop = run_thread();
  if (!DEBUG_CHECK(loop)) return;
  time_past_closure_.Reset([this] { OnTimePast(); });
  // One second later, OnTimePast restarts every context still in STATE_TIMEOUT.
  loop->PostDelayedTask(FROM_HERE_WITH_NAME("torvane::DSPDataCollecter::OnContextTimeout"),
                        time_past_closure_.callback(), base::TimeDelta::FromSeconds(1));
}

bool DSPDataCollecter::OnContextCollected(ReadDataContext* /*context*/, const scoped_refptr<DSPRawData>& raw_data,
                                          int size) {
  statistics_.Update(size);
  // The block is queued before the stop check, so a block read after a stop request is still
  // delivered. false tells the context not to read again.
  dsp_queue_->Push(raw_data);
  return !NeedStop();
}

void DSPDataCollecter::UpdateExitState() {
  if (!NeedStop()) return;
  if (!NoPending()) return;  // every later completion looks again
  // UpdateState(false) must report the run as no longer running. ResetCallback then drops the pool
  // and timer callbacks, so no wake-up reaches a finished run.
  const bool run = UpdateState(false);
  DEBUG_CHECK(!run);
  ResetCallback();
}

ReadDataContext* DSPDataCollecter::GetContext(IOContext* context, int* index) {
  // A linear search that also yields the index for the port choice; a context not in the list
  // gives null.
  for (size_t i = 0; i < contexts_.size(); ++i) {
    if (contexts_[i]->io_context() == context) {
      if (index != nullptr) *index = static_cast<int>(i);
      return contexts_[i].get();
    }
  }
  return nullptr;
}

bool DSPDataCollecter::NoPending() {
  for (const auto& context : contexts_) {
    if (context->pending()) return false;
  }
  return true;
}

void DSPDataCollecter::CancelAll() {
  for (const auto& context : contexts_) {
    // Only pending contexts are cancelled; idle or waiting ones are left as they are.
    if (context->pending()) context->Cancel();
  }
}

void DSPDataCollecter::OnHaveFree() {
  // Cleared first so that one wake-up serves all waiting contexts; a context that again finds no
  // block re-arms it through HaveBufferCallback.
  pool_->SetHaveFreeCallback(base::Closure());
  have_free_closure_.Cancel();
  // A pending stop starts no new read: it waits only for the reads outstanding.
  if (NeedStop()) return;
  for (const auto& context : contexts_) {
    if (context->CurrentState() == ReadDataContext::STATE_OUT_OF_BUFFER) context->OnHaveFree();
  }
}

void DSPDataCollecter::OnTimePast() {
  // Cancelled first so that a context timing out again during the restart can arm a fresh re-arm
  // in OnContextTimeout.
  time_past_closure_.Cancel();
  // A re-arm scheduled before the device stopped keeps them idle too, as does a pending stop.
  if (finish_ || NeedStop()) return;
  for (const auto& context : contexts_) {
    if (context->CurrentState() == ReadDataContext::STATE_TIMEOUT) context->Start();
  }
}

void DSPDataCollecter::ResetCallback() {
  pool_->SetHaveFreeCallback(base::Closure());
  have_free_closure_.Cancel();
  time_past_closure_.Cancel();
}

}  // namespace torvane
