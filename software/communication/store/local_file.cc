#include "communication/store/local_file.h"

#include "platform/os/file.h"

namespace comm {

namespace {

// Marks a record whose completion goes to no completion port (see overlapped.h): the local
// record of a waited transfer must never reach a port the handle may be bound to.
os::HANDLE const kNoPortPacket = reinterpret_cast<os::HANDLE>(1);

}  // namespace

CFileLocal::CFileLocal(base::RecursiveLock* store_lock, os::HANDLE handle) : lock_(store_lock), handle_(handle) {}

CFileLocal::~CFileLocal() { Close(); }

void CFileLocal::Close() {
  os::HANDLE handle = handle_.exchange(os::INVALID_HANDLE_VALUE);
  if (handle != os::INVALID_HANDLE_VALUE && handle != nullptr) os::CloseHandle(handle);
}

os::BOOL CFileLocal::GetSize(int64_t* size) {
  base::AutoRecursiveLock lock(*lock_);
  if (size == nullptr) return 0;
  *size = 0;
  int64_t value = 0;
  if (!os::GetFileSizeEx(handle_, &value)) return 0;
  *size = value;
  return 1;
}

os::BOOL CFileLocal::SetSize(os::DWORD size_low, os::DWORD size_high) {
  base::AutoRecursiveLock lock(*lock_);
  const int64_t size = static_cast<int64_t>((static_cast<uint64_t>(size_high) << 32) | size_low);
  os::SetFilePointerEx(handle_, size, nullptr, os::FILE_BEGIN);
  return os::SetEndOfFile(handle_);
}

os::BOOL CFileLocal::Write(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, const void* data,
                           os::OVERLAPPED* overlapped) {
  if (length == 0) return 1;
  return Transfer(true, offset_low, offset_high, length, const_cast<void*>(data), overlapped);
}

os::BOOL CFileLocal::Read(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, void* buffer,
                          os::OVERLAPPED* overlapped) {
  return Transfer(false, offset_low, offset_high, length, buffer, overlapped);
}

os::HANDLE CFileLocal::GetHandle() { return handle_; }

os::BOOL CFileLocal::Transfer(bool write, os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, void* buffer,
                              os::OVERLAPPED* overlapped) {
  base::AutoRecursiveLock lock(*lock_);
  if (!write && overlapped == nullptr) {
    // Waited for at once: read on this thread rather than through the I/O threads, which
    // costs a hand-over each way on every request the network service serves.
    os::DWORD done = 0;
    const int64_t offset = static_cast<int64_t>((static_cast<uint64_t>(offset_high) << 32) | offset_low);
    return os::ReadFileAt(handle_, offset, buffer, length, &done) && done == length;
  }
  os::OVERLAPPED local;
  local.hEvent = kNoPortPacket;
  os::OVERLAPPED* used = overlapped != nullptr ? overlapped : &local;
  // An append keeps its all-ones offset: the file reserves the offset when the write is issued
  // (past appends still in flight) and stores it in the record.
  used->Offset = offset_low;
  used->OffsetHigh = offset_high;
  os::DWORD done = 0;
  const os::BOOL issued =
      write ? os::WriteFile(handle_, buffer, length, &done, used) : os::ReadFile(handle_, buffer, length, &done, used);
  if (issued) return overlapped != nullptr || done == length;
  if (os::GetLastError() != os::ERROR_IO_PENDING) return 0;
  if (overlapped != nullptr) return 1;
  if (!os::GetOverlappedResult(handle_, &local, &done, 1)) return 0;
  return done == length;
}

}  // namespace comm
