// The DSP reader of one recording: keeps one overlapped DMA read outstanding per DSP channel
// (0 and 1), puts every block that arrives on the pool's full list and re-issues the read into
// a free block, until the device stops and the board has nothing more to give.
//
// Owned by the device object; runs its own thread from Start until it has drained. It ends
// only when none of its reads is still in flight: reads left pending at the end are cancelled
// and their completions collected, so the read records (members of this object) and the pool
// blocks are never written after it ends. The owner keeps the object, the pool, the port and
// the completion port alive until Join has returned; the destructor joins.
//
// It reads the device status on every pass (kDeviceStatusStopping asks it to drain) and stores
// kDeviceStatusIdle there when it ends; the status is a lock-free atomic word.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/os/handle.h"
#include "platform/os/overlapped.h"

class DspPort;
class WaveBlockPool;

class DspReader {
 public:
  static constexpr uint32_t kReadTimeoutMs = 1250;  // DMA time-out and completion wait
  static constexpr uint32_t kBlockBytes = 0xA00000;

  struct Options {
    uint32_t wait_ms = kReadTimeoutMs;  // one completion-port wait
    uint32_t read_bytes = kBlockBytes;  // length of each read
    uint32_t free_block_retry_ms = 10;
  };

  // `completion_port` is bound to the DSP board's file handle.
  DspReader(DspPort* port, os::HANDLE completion_port, WaveBlockPool* pool, std::atomic<uint32_t>* status);
  DspReader(DspPort* port, os::HANDLE completion_port, WaveBlockPool* pool, std::atomic<uint32_t>* status,
            const Options& options);
  ~DspReader();
  DspReader(const DspReader&) = delete;
  DspReader& operator=(const DspReader&) = delete;

  // Starts the thread; false when it is running already or cannot be made.
  bool Start();
  // Waits until the thread has ended (at once when it never started).
  void Join();
  // For an owner that goes away: the reader stops waiting for free blocks (a channel without
  // one stays idle), so that a stop ends even when nobody gives blocks back.
  void Abandon() { abandoned_ = true; }
  bool finished() const { return finished_.load(); }

 private:
  struct Request {
    os::OVERLAPPED overlapped;
    uint32_t channel;
    bool pending;
    uint8_t* block;
  };

  void Run();
  void Issue(Request* request);
  Request* FindRequest(os::OVERLAPPED* overlapped);
  void DrainPending();

  DspPort* const port_;
  const os::HANDLE completion_port_;
  WaveBlockPool* const pool_;
  std::atomic<uint32_t>* const status_;
  const Options options_;
  Request requests_[2];
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> abandoned_{false};
};
