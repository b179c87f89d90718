/*
 * Runs one thread that keeps an overlapped DMA read in flight on each DSP channel through two
 * request records, each holding its OVERLAPPED, channel, pending flag and pool block. Completions
 * arrive on the completion port and are matched back to their record by the OVERLAPPED address.
 * Data goes to the pool's full list, and the record is re-armed with a fresh free block. Once the
 * status word reads stopping, the loop ends; DrainPending then cancels and collects what is left,
 * and only after that is the status set to idle.
 */
#include "pelmar/dsp_reader.h"

#include <chrono>

#include "pelmar/board_ports.h"
#include "pelmar/kept_memory.h"
#include "pelmar/wave_block_pool.h"
#include "platform/base/logging.h"
#include "platform/os/completion_port.h"
#include "torvane/device/pelmar_interface.h"

DspReader::DspReader(DspPort* port, os::HANDLE completion_port, WaveBlockPool* pool, std::atomic<uint32_t>* status)
    : DspReader(port, completion_port, pool, status, Options()) {}

DspReader::DspReader(DspPort* port, os::HANDLE completion_port, WaveBlockPool* pool, std::atomic<uint32_t>* status,
                     const Options& options)
    : port_(port),
      completion_port_(completion_port),
      pool_(pool),
      status_(status),
      options_(options),
      requests_(new Request[2]{{os::OVERLAPPED{}, 0, false, nullptr}, {os::OVERLAPPED{}, 1, false, nullptr}}) {}

// Joining here keeps the thread from outliving the records it uses.
DspReader::~DspReader() { Join(); }

bool DspReader::Start() {
  if (thread_.joinable()) return false;
  // Cleared before the thread starts, so finished() reports on this run rather than an earlier
  // one.
  finished_ = false;
  try {
    thread_ = std::thread(&DspReader::Run, this);
  } catch (...) {
    LOG(ERROR) << "DSP reader thread not started";
    return false;
  }
  return true;
}

void DspReader::Join() {
  if (thread_.joinable()) thread_.join();
}

void DspReader::Issue(Request* request) {
  // The OVERLAPPED is zeroed and the record marked pending before the call. If the call fails, the
  // flag is cleared again, so Run and DrainPending wait only for reads the board accepted.
  request->overlapped = os::OVERLAPPED{};
  request->pending = true;
  uint32_t result =
      port_->DmaReadAsync(request->channel, kReadTimeoutMs, request->block, options_.read_bytes, &request->overlapped);
  if (result != kTvSuccess) {
    // Nothing was started, so nothing will complete.
    request->pending = false;
    LOG(WARNING) << "DSP read on channel " << request->channel << " not started: " << result;
  }
}

DspReader::Request* DspReader::FindRequest(os::OVERLAPPED* overlapped) {
  for (int i = 0; i < 2; ++i) {
    if (&requests_[i].overlapped == overlapped) return &requests_[i];
  }
  return nullptr;
}

bool DspReader::Stopping() const { return status_->load() == kDeviceStatusStopping; }

// Cancels the reads still in flight and collects their completions; a block that still
// brings data goes to the full list. Reads that do not complete within a few waits are left in
// flight with their records and blocks kept.
void DspReader::DrainPending() {
  // With nothing pending there is nothing to cancel, and the file's I/O is left alone.
  if (!requests_[0].pending && !requests_[1].pending) return;
  // CancelIo cancels the file's I/O issued by the calling thread; this reader thread issued both
  // reads.
  os::CancelIo(port_->GetFileHandle());
  int silent_waits = 0;
  while (requests_[0].pending || requests_[1].pending) {
    os::DWORD bytes = 0;
    os::ULONG_PTR key = 0;
    os::OVERLAPPED* overlapped = nullptr;
    // The return value is not needed here: a matched OVERLAPPED is a completion, failed or not,
    // and bytes tells whether data came with it.
    os::GetQueuedCompletionStatus(completion_port_, &bytes, &key, &overlapped, options_.wait_ms);
    Request* request = FindRequest(overlapped);
    if (request == nullptr) {
      os::DWORD error = os::GetLastError();
      if (overlapped == nullptr && (error == os::ERROR_ABANDONED_WAIT_0 || error == os::ERROR_INVALID_HANDLE)) {
        LOG(ERROR) << "DSP completion port gone with reads in flight";
        break;
      }
      // Every timeout and every completion that is not ours counts. After drain_waits of them (4
      // by default), the remaining reads are left in flight.
      if (++silent_waits >= options_.drain_waits) break;
      continue;
    }
    request->pending = false;
    // A cancelled read that still delivered data is passed on rather than dropped.
    if (bytes > 0) pool_->PutFull(request->block, bytes);
  }
  int left = 0;
  for (int i = 0; i < 2; ++i) {
    if (!requests_[i].pending) continue;
    // Retiring the block keeps it allocated and out of circulation while the board may still write
    // into it.
    pool_->Retire(requests_[i].block);
    ++left;
  }
  if (left == 0) return;
  LOG(ERROR) << left << " cancelled DSP read(s) never completed; their buffers stay allocated";
  // The records hold the in-flight OVERLAPPEDs, so the array is released from the unique_ptr and
  // kept for the process instead of being freed.
  KeepAllocated(requests_.release());
  left_in_flight_ = left;
}

void DspReader::Run() {
  for (int i = 0; i < 2; ++i) {
    // A channel that finds no free block at start is not read at all; nothing in the loop issues
    // it later.
    requests_[i].pending = false;
    if (pool_->TakeFree(&requests_[i].block)) Issue(&requests_[i]);
  }
  int empty_waits = 0;
  int empty_completions = 0;
  for (;;) {
    os::DWORD bytes = 0;
    os::ULONG_PTR key = 0;
    os::OVERLAPPED* overlapped = nullptr;
    os::BOOL ok = os::GetQueuedCompletionStatus(completion_port_, &bytes, &key, &overlapped, options_.wait_ms);
    if (!ok) {
      os::DWORD error = os::GetLastError();
      bool stopping = Stopping();
      // The stop exit is taken only on a failed wait. It needs either no pending read, or more
      // than two empty timeouts counted since the last failed completion, counted before or after
      // the stop.
      if (stopping && ((!requests_[0].pending && !requests_[1].pending) || empty_waits > 2)) break;
      if (overlapped == nullptr) {
        if (error == os::ERROR_ABANDONED_WAIT_0 || error == os::ERROR_INVALID_HANDLE) {
          LOG(ERROR) << "DSP completion port gone";
          break;
        }
        ++empty_waits;
        continue;
      }
      // A failed completion still carries its record and is handled below by its byte count, like
      // a successful one.
      empty_waits = 0;
    }
    Request* request = FindRequest(overlapped);
    if (request == nullptr) continue;  // not one of ours
    request->pending = false;
    if (bytes > 0) {
      empty_completions = 0;
      pool_->PutFull(request->block, bytes);
      // Cleared so that a stop during the wait for a free block leaves no block attached to the
      // record.
      request->block = nullptr;
      // The board holds its data while every block is in use; a stop does not wait for the
      // consumer to give one back (the channel stays idle).
      while (!pool_->TakeFree(&request->block)) {
        if (Stopping()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.free_block_retry_ms));
      }
      // Without a block the channel stays idle. Its record is no longer pending, so the stop check
      // can end the loop.
      if (request->block != nullptr) Issue(request);
    } else {
      // Empty completions are counted only while stopping. The counter is shared by both channels
      // and reset by any data. At the third one, e.g. counts 1, 2, 3, that channel is not issued
      // again.
      if (Stopping()) ++empty_completions;
      if (empty_completions <= 2) Issue(request);
    }
  }
  DrainPending();
  // Stored only after DrainPending, so the device reads idle only once the reads have been
  // collected or given up.
  status_->store(kDeviceStatusIdle);
  finished_ = true;
}
