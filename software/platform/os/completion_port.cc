/*
 * Implements I/O completion ports as a locked first-in first-out queue of packets per port, plus
 * the Win32-style calls that create, bind, wait on and post to a port. Producers (bound I/O
 * objects through QueueCompletion, or PostQueuedCompletionStatus) append under `mu_` and wake one
 * waiter. GetQueuedCompletionStatus resolves the handle and blocks in Take until a packet, the
 * deadline or the close arrives. OnHandleClosed sets `closed_`, drops the queue and wakes all
 * waiters, after which Queue ignores new packets.
 */
#include "platform/os/completion_port.h"

#include <chrono>

namespace os {

void CompletionPort::Queue(const Packet& packet) {
  {
    base::AutoLock lock(mu_);
    if (closed_) return;
    packets_.push_back(packet);
  }
  // Signalled after the lock is released, and only once, because a single packet can satisfy only
  // one waiter.
  cv_.Signal();
}

void CompletionPort::QueueCompletion(DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped, DWORD error) {
  Queue({bytes, key, overlapped, error});
}

bool CompletionPort::Take(DWORD timeout_ms, Packet* packet) {
  base::AutoLock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Looping rechecks the condition after each wake, so a spurious or lost-race wake goes back to
  // waiting; a timeout of 0 with an empty queue fails at once, because the deadline is already
  // reached.
  while (!closed_ && packets_.empty()) {
    if (timeout_ms == INFINITE) {
      cv_.Wait();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      SetLastError(WAIT_TIMEOUT);
      return false;
    } else {
      cv_.WaitUntil(deadline);
    }
  }
  // Close takes precedence over any packet still queued.
  if (closed_) {
    SetLastError(ERROR_ABANDONED_WAIT_0);
    return false;
  }
  *packet = packets_.front();
  packets_.pop_front();
  return true;
}

void CompletionPort::OnHandleClosed() {
  {
    base::AutoLock lock(mu_);
    closed_ = true;
    packets_.clear();
  }
  // Broadcast, unlike Queue's Signal, so every thread blocked in Take sees `closed_` and returns.
  cv_.Broadcast();
}

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existing_port, ULONG_PTR key, DWORD /*concurrent_threads*/) {
  if (file == INVALID_HANDLE_VALUE) {
    if (existing_port != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The key and thread count are not stored for a port created without a file.
    return RegisterHandle(std::make_shared<CompletionPort>());
  }
  auto object = LookupHandleAs<IoObject>(file);
  if (!object) return nullptr;
  std::shared_ptr<CompletionPort> port;
  HANDLE port_handle = existing_port;
  if (existing_port == nullptr) {
    port = std::make_shared<CompletionPort>();
  } else {
    port = LookupHandleAs<CompletionPort>(existing_port);
    if (!port) return nullptr;
  }
  if (!object->BindToPort(port, key)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A new port gets a handle only after the bind succeeds, so a failed bind leaves no port handle
  // behind.
  if (port_handle == nullptr) port_handle = RegisterHandle(port);
  return port_handle;
}

BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD timeout_ms) {
  // Cleared first, so every failure that happens before a packet is taken leaves *overlapped null;
  // a failed transfer instead fills it, letting callers tell the two apart.
  if (overlapped != nullptr) *overlapped = nullptr;
  auto object = LookupHandleAs<CompletionPort>(port);
  if (!object) return 0;
  CompletionPort::Packet packet;
  if (!object->Take(timeout_ms, &packet)) return 0;
  if (bytes != nullptr) *bytes = packet.bytes;
  if (key != nullptr) *key = packet.key;
  if (overlapped != nullptr) *overlapped = packet.overlapped;
  if (packet.error != ERROR_SUCCESS) {
    SetLastError(packet.error);
    return 0;
  }
  return 1;
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped) {
  auto object = LookupHandleAs<CompletionPort>(port);
  if (!object) return 0;
  object->Queue({bytes, key, overlapped, ERROR_SUCCESS});
  return 1;
}

}  // namespace os
