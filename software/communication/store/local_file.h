// The file object of the local store: an IFile (comm.h) over one overlapped file handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "communication/comm.h"
#include "platform/base/lock.h"
#include "platform/os/handle.h"
#include "platform/os/overlapped.h"

namespace comm {

// A file of the local store. Opened by the store with read and write access, read and write
// sharing and FILE_FLAG_OVERLAPPED; every operation but GetHandle holds the store's lock (the
// re-entrant lock given here, which must outlive the object) for its whole duration, so a
// transfer without an OVERLAPPED delays every other client of the store until it completes.
// Owned by the store, which closes it and deletes it when its last reference goes. Appends
// (offset words all 0xFFFFFFFF) get their offset reserved by the file when they are issued,
// so appends in flight at once, with or without an OVERLAPPED, never overlap; the offset used
// is stored in the caller's OVERLAPPED.
class CFileLocal final : public IFile {
 public:
  CFileLocal(base::RecursiveLock* store_lock, os::HANDLE handle);
  ~CFileLocal();
  CFileLocal(const CFileLocal&) = delete;
  CFileLocal& operator=(const CFileLocal&) = delete;

  os::BOOL GetSize(int64_t* size) override;
  os::BOOL SetSize(os::DWORD size_low, os::DWORD size_high) override;
  os::BOOL Write(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, const void* data,
                 os::OVERLAPPED* overlapped) override;
  os::BOOL Read(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, void* buffer,
                os::OVERLAPPED* overlapped) override;
  os::HANDLE GetHandle() override;

  // Closes the handle; later operations fail. Called by the store.
  void Close();

 private:
  os::BOOL Transfer(bool write, os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, void* buffer,
                    os::OVERLAPPED* overlapped);

  base::RecursiveLock* const lock_;
  // GetHandle reads it without the lock, while the store may be closing it.
  std::atomic<os::HANDLE> handle_;
};

}  // namespace comm
