// I/O completion ports of the Win32 stand-in.
//
// A port is a first-in first-out queue of completion packets {byte count, key, OVERLAPPED
// pointer}. An I/O object (a file opened with FILE_FLAG_OVERLAPPED, a device object of another
// stand-in) bound to a port queues one packet per completed transfer, with the key given when
// it was bound; anyone may post a packet of their own. Any number of threads may wait on one
// port; each packet goes to exactly one of them. Closing the port's handle wakes every waiter
// (their wait fails with ERROR_ABANDONED_WAIT_0) and drops packets queued later. A bound object
// keeps no port alive.
#pragma once

#include <deque>

#include "platform/base/lock.h"
#include "platform/os/handle.h"
#include "platform/os/overlapped.h"

namespace os {

// The object behind a port handle.
class CompletionPort : public KernelObject, public CompletionQueue {
 public:
  struct Packet {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    DWORD error = ERROR_SUCCESS;
  };

  void Queue(const Packet& packet);
  void QueueCompletion(DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped, DWORD error) override;
  // 1 and the packet; 0 with last error WAIT_TIMEOUT or ERROR_ABANDONED_WAIT_0.
  bool Take(DWORD timeout_ms, Packet* packet);
  void OnHandleClosed() override;

 private:
  base::Lock mu_;
  base::ConditionVariable cv_{&mu_};  // a packet came or the port closed
  std::deque<Packet> packets_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// `file` INVALID_HANDLE_VALUE and `existing_port` null: a new port (the key and thread count are
// kept for nothing). `file` an I/O object: binds it with `key` to `existing_port`, or to a new
// port when that is null, and returns the port; an object can be bound once only
// (ERROR_INVALID_PARAMETER). Null on failure.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing_port, ULONG_PTR key, DWORD concurrent_threads);

// Takes the oldest packet, waiting at most `timeout_ms` (INFINITE: no limit).
// - A packet of a successful transfer or a posted packet: 1, the outputs filled.
// - A packet of a failed transfer: 0, the outputs filled, last error = the transfer's error.
// - No packet in time: 0, *overlapped null, last error WAIT_TIMEOUT.
// - Port closed or invalid: 0, *overlapped null, ERROR_ABANDONED_WAIT_0 or ERROR_INVALID_HANDLE.
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD timeout_ms);

// Queues a packet of the caller's own; a waiter gets it as a successful one.
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped);

}  // namespace os
