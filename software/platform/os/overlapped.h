// Overlapped transfers of the Win32 stand-in: the OVERLAPPED record, the I/O objects that
// complete transfers (files, and device objects of other stand-ins), and the overlapped result.
//
// A transfer issued on an overlapped handle returns at once with ERROR_IO_PENDING; when it
// completes, its result is stored in the record, the record's event (if any) is set and, when
// the handle is bound to a completion port, one packet {bytes, the binding's key, the record}
// is queued there. The record and the buffer must stay valid until the result was collected.
#pragma once

#include <memory>

#include "platform/os/handle.h"

namespace os {

// The flag of CreateFile that opens a file or device for overlapped transfers.
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

struct OVERLAPPED {
  ULONG_PTR Internal = 0;      // STATUS_PENDING while in flight, then the Win32 error (0 success)
  ULONG_PTR InternalHigh = 0;  // bytes transferred
  DWORD Offset = 0;            // file offset, low and high words; both 0xFFFFFFFF on a write:
  DWORD OffsetHigh = 0;        // append (the offset is reserved and stored here when issued)
  HANDLE hEvent = nullptr;     // set when the transfer completes; reset when it is issued.
                               // With its low bit set the completion queues no port packet
};

constexpr ULONG_PTR STATUS_PENDING = 0x103;

// Where a bound I/O object queues its completion packets: a completion port (completion_port.h).
class CompletionQueue {
 public:
  virtual void QueueCompletion(DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped, DWORD error) = 0;

 protected:
  ~CompletionQueue() = default;
};

// The part of a file or device object that completes overlapped transfers and may be bound to
// one completion port. Device stand-ins derive from it (or use CreateIoHandle) and complete
// their own transfers with CompleteOverlapped.
class IoObject : public KernelObject {
 public:
  IoObject();
  ~IoObject() override;

  // Binds the object to a port with a key; an object is bound at most once.
  bool BindToPort(std::shared_ptr<CompletionQueue> port, ULONG_PTR key);

  // Stores the result in the record, sets its event and queues the completion packet.
  void Complete(OVERLAPPED* overlapped, DWORD bytes, DWORD error);

  // Cancels what the object has in flight; files complete their transfers themselves.
  virtual BOOL CancelIo() { return 1; }

 private:
  base::Lock mu_;
  std::weak_ptr<CompletionQueue> port_ GUARDED_BY(mu_);
  ULONG_PTR key_ GUARDED_BY(mu_) = 0;
  bool bound_ GUARDED_BY(mu_) = false;
};

// A bare I/O object for device stand-ins whose transfers complete by CompleteOverlapped.
HANDLE CreateIoHandle();

// Marks a record as issued: Internal STATUS_PENDING, InternalHigh 0, its event reset.
void BeginOverlapped(OVERLAPPED* overlapped);

// Completes a transfer issued on `handle` (see IoObject::Complete); 0 for a handle that is not
// an I/O object.
BOOL CompleteOverlapped(HANDLE handle, OVERLAPPED* overlapped, DWORD bytes, DWORD error);

// Whether the transfer of the record has completed (read under the wait lock).
BOOL HasOverlappedIoCompleted(const OVERLAPPED* overlapped);

// The result of a transfer: 1 and the byte count when it completed successfully; 0 with the
// transfer's error as last error when it failed; without waiting, 0 with ERROR_IO_INCOMPLETE
// while it is in flight; with waiting, blocks until it completes.
BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait);

// Cancels the transfers the object has in flight (file transfers run to completion).
BOOL CancelIo(HANDLE handle);

}  // namespace os
