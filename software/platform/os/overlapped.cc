/*
 * Completes overlapped transfers. An I/O object stores each result in the caller's OVERLAPPED
 * record under the shared wait lock and wakes the waiters. It then sets the record's event and may
 * queue one packet on the completion port it was bound to. BeginOverlapped marks a record pending
 * before its transfer is issued. GetOverlappedResult and HasOverlappedIoCompleted read Internal
 * under the same lock, so a record stays pending until Complete stores the error there.
 */
#include "platform/os/overlapped.h"

namespace os {
namespace {

// A record whose event has its low bit set completes without a port packet.
constexpr uintptr_t kNoPortPacketBit = 1;

// Clears the low bit, which marks "no port packet", to get the event handle itself.
HANDLE EventOf(const OVERLAPPED* overlapped) {
  return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~kNoPortPacketBit);
}

}  // namespace

IoObject::IoObject() = default;
IoObject::~IoObject() = default;

bool IoObject::BindToPort(std::shared_ptr<CompletionQueue> port, ULONG_PTR key) {
  base::AutoLock lock(mu_);
  // A second bind or a null port fails and keeps the first binding.
  if (bound_ || !port) return false;
  port_ = port;
  key_ = key;
  bound_ = true;
  return true;
}

void IoObject::Complete(OVERLAPPED* overlapped, DWORD bytes, DWORD error) {
  std::shared_ptr<CompletionQueue> port;
  ULONG_PTR key = 0;
  {
    base::AutoLock lock(mu_);
    // The port is held weakly, so a destroyed port gets no packet.
    port = port_.lock();
    key = key_;
  }
  // Read before the record is marked complete: from then on its owner may reuse it.
  HANDLE event = EventOf(overlapped);
  bool packet = (reinterpret_cast<uintptr_t>(overlapped->hEvent) & kNoPortPacketBit) == 0;
  {
    base::AutoLock lock(WaitLock());
    overlapped->InternalHigh = bytes;
    overlapped->Internal = error;
    NotifyWaiters();
  }
  if (event != nullptr) SetEvent(event);
  // A packet goes out only to a live port and only when the event's low bit was clear.
  if (port && packet) port->QueueCompletion(bytes, key, overlapped, error);
}

HANDLE CreateIoHandle() { return RegisterHandle(std::make_shared<IoObject>()); }

void BeginOverlapped(OVERLAPPED* overlapped) {
  HANDLE event = EventOf(overlapped);
  {
    base::AutoLock lock(WaitLock());
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
  }
  // Resetting here makes a later wait on the event block until this transfer completes.
  if (event != nullptr) ResetEvent(event);
}

BOOL CompleteOverlapped(HANDLE handle, OVERLAPPED* overlapped, DWORD bytes, DWORD error) {
  auto object = LookupHandleAs<IoObject>(handle);
  if (!object || overlapped == nullptr) return 0;
  object->Complete(overlapped, bytes, error);
  return 1;
}

BOOL HasOverlappedIoCompleted(const OVERLAPPED* overlapped) {
  base::AutoLock lock(WaitLock());
  return overlapped->Internal != STATUS_PENDING;
}

BOOL GetOverlappedResult(HANDLE /*handle*/, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait) {
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error;
  DWORD count;
  bool waited = false;
  HANDLE event = EventOf(overlapped);
  {
    base::AutoLock lock(WaitLock());
    if (overlapped->Internal == STATUS_PENDING) {
      if (!wait) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return 0;
      }
      while (overlapped->Internal == STATUS_PENDING) WaitCondition().Wait();
      waited = true;
    }
    // After completion Internal holds the error, e.g. 0 with InternalHigh 512 makes the call
    // return 1 with *bytes 512.
    error = static_cast<DWORD>(overlapped->Internal);
    count = static_cast<DWORD>(overlapped->InternalHigh);
  }
  // A waiting call returns with the record's event signalled, as callers expect; the
  // completing thread sets it just after marking the record.
  if (waited && event != nullptr) WaitForSingleObject(event, INFINITE);
  if (bytes != nullptr) *bytes = count;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return 1;
}

BOOL CancelIo(HANDLE handle) {
  auto object = LookupHandleAs<IoObject>(handle);
  if (!object) return 0;
  return object->CancelIo();
}

}  // namespace os
