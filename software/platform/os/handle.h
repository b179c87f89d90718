// Handles of the Win32 stand-in: one process-wide table of kernel objects (files, events,
// completion ports, device objects of other stand-ins), the thread's last error, events and
// the waits on them.
//
// A HANDLE is an opaque number that names one entry of the table; numbers are never reused,
// so a closed or forged handle gives ERROR_INVALID_HANDLE instead of reaching another object.
// Every function here may be called from any thread. An object lives while its handle is
// open or while an operation that looked it up still runs (shared ownership).
//
// Waitable state (events, completed overlapped records, and whatever another stand-in makes
// waitable through KernelObject) changes only under WaitLock() and is announced with
// NotifyWaitersLocked(); waits test their condition under that same lock.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/lock.h"

namespace os {

using BOOL = int;
using DWORD = uint32_t;
using ULONG_PTR = uintptr_t;
using HANDLE = void*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Win32 error codes used by the stand-ins.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD WAIT_TIMEOUT = 258;  // also the last error of a completion-port time-out

// Results of the waits.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// The calling thread's last error, as set by the functions of this layer.
DWORD GetLastError();
void SetLastError(DWORD error);

// The lock of every waitable state change, and the condition waiters sleep on. Stand-ins
// that wait for their own state wait on WaitCondition() with WaitLock() held.
base::Lock& WaitLock();
base::ConditionVariable& WaitCondition();

// Base of every object a handle names. Other stand-ins derive their own objects (threads,
// device objects) and enter them with RegisterHandle.
class KernelObject {
 public:
  virtual ~KernelObject();

  // Waitable objects override both.
  virtual bool IsWaitable() const { return false; }
  virtual bool IsSignaled() const EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) { return false; }
  // A wait that this object satisfied consumes it (an auto-reset event becomes unsignalled).
  virtual void OnWaitSatisfied() EXCLUSIVE_LOCKS_REQUIRED(WaitLock()) {}

  // Called once, when the handle is closed (the object may live on while an operation holds
  // it): wakes whoever waits inside the object.
  virtual void OnHandleClosed() {}
};

// An event kept outside the table (a named event of another program): SetEvent calls Set.
class ExternalEvent : public KernelObject {
 public:
  virtual bool Set() = 0;
};

// Enters an object into the table; never fails for a non-null object.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object named by a handle, or null (last error ERROR_INVALID_HANDLE) for a closed,
// unknown, null or INVALID_HANDLE_VALUE handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Removes the handle from the table; the object goes when its last user lets it go.
BOOL CloseHandle(HANDLE handle);

// Number of open handles; for leak checks in tests.
size_t OpenHandleCount();

// The announcement of a waitable state change, made under WaitLock().
void NotifyWaiters() EXCLUSIVE_LOCKS_REQUIRED(WaitLock());

// Events: manual-reset events stay signalled until ResetEvent; auto-reset events release one
// waiter and become unsignalled.
HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT, or WAIT_FAILED (last error set) for a handle
// that is not waitable.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms);
// Any (wait_all 0: WAIT_OBJECT_0 + the lowest signalled index) or all of at most
// MAXIMUM_WAIT_OBJECTS handles; all-waits take every object at once.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms);

// Closes a handle when it goes out of scope.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }

 private:
  void Close() {
    if (IsValid()) CloseHandle(handle_);
    handle_ = nullptr;
  }
  HANDLE handle_ = nullptr;
};

}  // namespace os
