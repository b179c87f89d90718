// The DSP reader of one recording: keeps one overlapped DMA read outstanding per DSP channel
// (0 and 1), puts every block that arrives on the pool's full list and re-issues the read into
// a free block, until the device stops and the board has nothing more to give.
//
// Owned by the device object; runs its own thread from Start until it has drained. Reads left
// pending at the end are cancelled and their completions collected for a few completion waits;
// a read that still does not complete by then is left in flight: its read record and its block
// (retired from the pool) stay allocated for the life of the process, so a late transfer never
// writes freed memory. The owner keeps the object, the pool, the port and the completion port
// alive until Join has returned; the destructor joins.
//
// It reads the device status on every pass (kDeviceStatusStopping asks it to drain; it then no
// longer waits for free blocks, so a consumer that holds every block cannot stall a stop) and
// stores kDeviceStatusIdle there when it ends; the status is a lock-free atomic word.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
    int drain_waits = 4;  // completion waits for cancelled reads before they are left in flight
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
  bool finished() const { return finished_.load(); }
  // Reads left in flight when the reader ended (their records and blocks are kept).
  int reads_left_in_flight() const { return left_in_flight_.load(); }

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
  bool Stopping() const;
  void DrainPending();

  DspPort* const port_;
  const os::HANDLE completion_port_;
  WaveBlockPool* const pool_;
  std::atomic<uint32_t>* const status_;
  const Options options_;
  // On the heap: left allocated when a read never completes.
  std::unique_ptr<Request[]> requests_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<int> left_in_flight_{0};
};
