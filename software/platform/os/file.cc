/*
 * Emulates Win32 file handles on POSIX descriptors. CreateFile turns the Windows path into a host
 * path, applies the disposition's checks, records the open's access and share modes in a
 * process-wide share table keyed by file identity and returns a handle to a FileObject. ReadFile
 * and WriteFile both go through Transfer, which picks the offset (the file pointer, the OVERLAPPED
 * offset or a reserved append slot) and runs the I/O inline or, on an overlapped handle, on the
 * IoPool threads, completing the OVERLAPPED afterwards. Device and serial-port paths and handles
 * are passed to their own modules first, and a test hook can fail any read or write before it
 * touches the file.
 */
#include "platform/os/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "platform/base/lock.h"
#include "platform/os/device_io.h"
#include "platform/os/internal/errno_error.h"
#include "platform/os/path.h"
#include "platform/os/serial_port.h"

namespace os {
namespace {

constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;  // 1970-01-01 in 100 ns since 1601

// The I/O threads that carry out overlapped file transfers.
class IoPool {
 public:
  static IoPool& Get() {
    static IoPool* pool = new IoPool;  // its threads run until the process ends
    return *pool;
  }
  void Post(std::function<void()> work) {
    {
      base::AutoLock lock(mu_);
      queue_.push_back(std::move(work));
    }
    // Signalling after the lock is released wakes one waiting worker; each queued item is taken by
    // exactly one worker.
    cv_.Signal();
  }

 private:
  static constexpr int kThreads = 4;
  IoPool() {
    // Four detached workers take items from the front, in posting order, so at most four transfers
    // run at once and the rest wait in the queue.
    for (int i = 0; i < kThreads; ++i) std::thread([this] { Run(); }).detach();
  }
  void Run() {
    for (;;) {
      std::function<void()> work;
      {
        base::AutoLock lock(mu_);
        while (queue_.empty()) cv_.Wait();
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      // Work runs outside the lock, so a slow transfer never blocks Post or the other workers.
      work();
    }
  }
  base::Lock mu_;
  base::ConditionVariable cv_{&mu_};
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
};

base::Lock g_hook_mu;
std::shared_ptr<FileFaultHook>& Hook() EXCLUSIVE_LOCKS_REQUIRED(g_hook_mu) {
  static auto* hook = new std::shared_ptr<FileFaultHook>;
  return *hook;
}

DWORD FaultFor(const std::string& host_path, bool write, int64_t offset, DWORD length) {
  std::shared_ptr<FileFaultHook> hook;
  {
    base::AutoLock lock(g_hook_mu);
    // The hook is copied under the lock and called outside it, so a test may replace it while a
    // call is running.
    hook = Hook();
  }
  // Any nonzero return is the error the transfer fails with; ERROR_SUCCESS lets it go on.
  return hook ? (*hook)(host_path, write, offset, length) : ERROR_SUCCESS;
}

// A file is identified by device and inode, so two paths to one file, such as hard links, share
// one slot of the share table.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct OpenEntry {
  // The FileObject that holds the entry; it is only compared, never dereferenced.
  const void* owner;
  DWORD access;
  DWORD share;
};

// Access and share modes of every open file of the process, by file identity.
base::Lock g_share_mu;
std::map<FileId, std::vector<OpenEntry>>& ShareTable() EXCLUSIVE_LOCKS_REQUIRED(g_share_mu) {
  static auto* table = new std::map<FileId, std::vector<OpenEntry>>;
  return *table;
}

// Checked both ways: the new access must be allowed by the other open's share mode, and the
// other's access by the new share mode. Example: an open with GENERIC_READ sharing only
// FILE_SHARE_READ blocks a later GENERIC_WRITE open, and also a later GENERIC_READ open whose
// share mode lacks FILE_SHARE_READ.
bool Conflicts(DWORD access, DWORD share, const OpenEntry& other) {
  auto reads = [](DWORD a) { return (a & GENERIC_READ) != 0; };
  auto writes = [](DWORD a) { return (a & GENERIC_WRITE) != 0; };
  return (reads(access) && !(other.share & FILE_SHARE_READ)) || (writes(access) && !(other.share & FILE_SHARE_WRITE)) ||
         (reads(other.access) && !(share & FILE_SHARE_READ)) || (writes(other.access) && !(share & FILE_SHARE_WRITE));
}

// One open file: the descriptor, its host path for the fault hook, its identity for the share
// table and the access it was opened with; the file pointer and append bookkeeping sit under its
// own lock.
class FileObject : public IoObject {
 public:
  FileObject(int fd, std::string host_path, FileId id, DWORD access, bool overlapped)
      : fd_(fd), host_path_(std::move(host_path)), id_(id), access_(access), overlapped_(overlapped) {}
  ~FileObject() override {
    Unshare();
    close(fd_);
  }

  // Drops the share entry as soon as the handle closes, even while a pending transfer still holds
  // the object; the destructor's second Unshare then finds nothing to remove.
  void OnHandleClosed() override { Unshare(); }

  bool overlapped() const { return overlapped_; }
  bool can_read() const { return (access_ & GENERIC_READ) != 0; }
  bool can_write() const { return (access_ & GENERIC_WRITE) != 0; }
  int fd() const { return fd_; }

  // Reads until `length` bytes or the end; the error of a failed read, else 0.
  DWORD ReadAt(int64_t offset, void* buffer, DWORD length, DWORD* done) {
    *done = 0;
    // A hook fault fails the read before any byte moves, with *done left at 0.
    if (DWORD fault = FaultFor(host_path_, false, offset, length)) return fault;
    auto* p = static_cast<char*>(buffer);
    while (*done < length) {
      ssize_t n = pread(fd_, p + *done, length - *done, offset + *done);
      // Interrupted calls are retried, and a short read goes round again for the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrorFromErrno(errno, ERROR_READ_FAULT);
      // End of file stops with success and the bytes read so far, so a read wholly past the end
      // returns 0 bytes rather than an error.
      if (n == 0) break;
      *done += static_cast<DWORD>(n);
    }
    return ERROR_SUCCESS;
  }

  DWORD WriteAt(int64_t offset, const void* data, DWORD length, DWORD* done) {
    *done = 0;
    if (DWORD fault = FaultFor(host_path_, true, offset, length)) return fault;
    const auto* p = static_cast<const char*>(data);
    while (*done < length) {
      ssize_t n = pwrite(fd_, p + *done, length - *done, offset + *done);
      if (n < 0 && errno == EINTR) continue;
      // A write that makes no progress is reported as a full disk, so the loop cannot spin
      // forever.
      if (n <= 0) return ErrorFromErrno(n < 0 ? errno : ENOSPC, ERROR_WRITE_FAULT);
      *done += static_cast<DWORD>(n);
    }
    return ERROR_SUCCESS;
  }

  // The offset of an append of `length` bytes: past the end of the file and past every append
  // still in flight. EndAppend when it is done.
  int64_t ReserveAppend(DWORD length) {
    base::AutoLock lock(mu_);
    struct stat st;
    int64_t size = fstat(fd_, &st) == 0 ? st.st_size : 0;
    // Example: with size 100, an append of 10 reserves offset 100 and sets the end to 110; a
    // second append of 5 before the first has written still sees size 100, so it gets max(100,
    // 110) = 110 and the end becomes 115. With none in flight only the real size counts.
    int64_t offset = appends_in_flight_ > 0 ? std::max(size, append_end_) : size;
    append_end_ = offset + length;
    ++appends_in_flight_;
    return offset;
  }
  void EndAppend() {
    base::AutoLock lock(mu_);
    --appends_in_flight_;
  }

  int64_t position() {
    base::AutoLock lock(mu_);
    return position_;
  }
  void set_position(int64_t position) {
    base::AutoLock lock(mu_);
    position_ = position;
  }

 private:
  // Removes only this object's entry, and the file's slot once it is empty; a second call finds
  // nothing to remove.
  void Unshare() {
    base::AutoLock lock(g_share_mu);
    auto it = ShareTable().find(id_);
    if (it == ShareTable().end()) return;
    auto& entries = it->second;
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [this](const OpenEntry& e) { return e.owner == this; }),
        entries.end());
    if (entries.empty()) ShareTable().erase(it);
  }

  const int fd_;
  const std::string host_path_;
  const FileId id_;
  const DWORD access_;
  const bool overlapped_;
  base::Lock mu_;
  // The file pointer; Transfer moves it only for calls made without an OVERLAPPED.
  int64_t position_ GUARDED_BY(mu_) = 0;
  int64_t append_end_ GUARDED_BY(mu_) = 0;
  int appends_in_flight_ GUARDED_BY(mu_) = 0;
};

bool IsAppend(const OVERLAPPED* overlapped) {
  // Both offset halves set to all ones mark a write at the end of the file; Transfer consults this
  // only for writes.
  return overlapped != nullptr && overlapped->Offset == 0xFFFFFFFF && overlapped->OffsetHigh == 0xFFFFFFFF;
}

int64_t OffsetOf(const OVERLAPPED* overlapped) {
  return static_cast<int64_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

FILETIME ToFileTime(const timespec& ts) {
  return FileTimeFromUnixNanoseconds(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

void InfoFromStat(const struct stat& st, BY_HANDLE_FILE_INFORMATION* info) {
  *info = {};
  // Only three attributes are produced: directory, read-only when the owner write bit is clear,
  // otherwise normal.
  info->dwFileAttributes = S_ISDIR(st.st_mode)       ? FILE_ATTRIBUTE_DIRECTORY
                           : !(st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_READONLY
                                                     : FILE_ATTRIBUTE_NORMAL;
  // The creation time is taken from the status-change time, which also moves when permissions or
  // links change.
  info->ftCreationTime = ToFileTime(st.st_ctim);
  info->ftLastAccessTime = ToFileTime(st.st_atim);
  info->ftLastWriteTime = ToFileTime(st.st_mtim);
  // The device number is cut to 32 bits; with the inode split below, these fields identify the
  // file as FileId does.
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  info->nFileSizeLow = static_cast<DWORD>(st.st_size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
}

// One transfer of ReadFile or WriteFile.
BOOL Transfer(bool write, HANDLE file, void* buffer, DWORD length, DWORD* bytes, OVERLAPPED* overlapped) {
  if (bytes != nullptr) *bytes = 0;
  // A serial-port handle is served by its own module; a negative result means the handle is not
  // one.
  if (int port = internal::SerialPortTransfer(write, file, buffer, length, bytes); port >= 0) return port;
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) return 0;
  if (write ? !object->can_write() : !object->can_read()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (buffer == nullptr && length > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool append = write && IsAppend(overlapped);
  int64_t offset;
  if (append) {
    offset = object->ReserveAppend(length);
    // The reserved offset is written back so the OVERLAPPED holds the offset the data went to.
    overlapped->Offset = static_cast<DWORD>(offset);
    overlapped->OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  } else if (overlapped != nullptr) {
    offset = OffsetOf(overlapped);
  } else if (object->overlapped()) {
    SetLastError(ERROR_INVALID_PARAMETER);  // an overlapped handle has no usable file pointer
    return 0;
  } else {
    offset = object->position();
  }

  // The lambda holds the object's shared pointer, so the object and its descriptor outlive a
  // handle closed while the transfer is queued.
  auto run = [object, write, append, offset, buffer, length](DWORD* done) {
    DWORD error = write ? object->WriteAt(offset, buffer, length, done) : object->ReadAt(offset, buffer, length, done);
    if (append) object->EndAppend();
    // On an overlapped handle a read that gets no bytes at all reports ERROR_HANDLE_EOF; a
    // synchronous read instead succeeds with 0 bytes.
    if (!write && error == ERROR_SUCCESS && *done == 0 && length > 0 && object->overlapped()) {
      error = ERROR_HANDLE_EOF;
    }
    return error;
  };

  if (object->overlapped()) {
    // This path always returns 0 with ERROR_IO_PENDING and leaves *bytes at 0, even if the worker
    // finishes first; the result arrives only through Complete.
    BeginOverlapped(overlapped);
    IoPool::Get().Post([object, overlapped, run] {
      DWORD done = 0;
      DWORD error = run(&done);
      object->Complete(overlapped, done, error);
    });
    SetLastError(ERROR_IO_PENDING);
    return 0;
  }

  DWORD done = 0;
  DWORD error = run(&done);
  // Only a call without an OVERLAPPED moves the file pointer, by the bytes actually transferred,
  // also after a partial failure.
  if (overlapped == nullptr) object->set_position(offset + done);
  if (bytes != nullptr) *bytes = done;
  // A synchronous handle given an OVERLAPPED still has it completed with the count and error, as
  // an overlapped handle would.
  if (overlapped != nullptr) object->Complete(overlapped, done, error);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return 1;
}

}  // namespace

HANDLE CreateFile(std::string_view path, DWORD desired_access, DWORD share_mode, DWORD disposition,
                  DWORD flags_and_attributes) {
  // Device and serial-port paths are recognised first and skip the disposition checks below.
  if (internal::IsDevicePath(path)) return internal::OpenDevicePath(path, flags_and_attributes);
  if (internal::IsSerialPortPath(path)) {
    return internal::CreateSerialPort(path, desired_access, share_mode, disposition, flags_and_attributes);
  }
  // A disposition outside the range from CREATE_NEW to TRUNCATE_EXISTING is refused, as is
  // truncating without write access.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !(desired_access & GENERIC_WRITE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto host = ToHostPath(path);
  if (!host) return INVALID_HANDLE_VALUE;

  const bool want_write = (desired_access & GENERIC_WRITE) != 0;
  struct stat st;
  bool exists = stat(host->c_str(), &st) == 0;
  int flags = O_CLOEXEC | (want_write ? O_RDWR : O_RDONLY);
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, for reading, and with a
      // disposition that does not create; CREATE_NEW on it reports ERROR_FILE_EXISTS, every other
      // refusal ERROR_ACCESS_DENIED.
      if (!(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) || want_write || disposition == CREATE_NEW ||
          disposition == CREATE_ALWAYS) {
        SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      flags = O_CLOEXEC | O_RDONLY | O_DIRECTORY;
    } else if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    } else if (want_write && !(st.st_mode & S_IWUSR)) {
      SetLastError(ERROR_ACCESS_DENIED);  // read-only, even for a privileged process
      return INVALID_HANDLE_VALUE;
    }
  } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    size_t slash = host->rfind('/');
    std::string parent = slash == 0 ? "/" : host->substr(0, slash);
    // A missing file in an existing folder is ERROR_FILE_NOT_FOUND, a missing folder
    // ERROR_PATH_NOT_FOUND: "/m/C/x" with "/m/C" present gives the first.
    SetLastError(stat(parent.c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  } else {
    // O_EXCL makes the create fail with EEXIST when another creator got there first, which the
    // retry below handles.
    flags |= O_CREAT | O_EXCL;
  }

  int fd = open(host->c_str(), flags, 0666);
  if (fd < 0) {
    // Another creator won the race: open the file it made as an existing one.
    if (errno == EEXIST && !exists && disposition != CREATE_NEW) {
      // On the retry the file exists, so the second call takes the existing-file branch and does
      // not come back here unless the file is removed in between.
      return CreateFile(path, desired_access, share_mode, disposition, flags_and_attributes);
    }
    SetLastError(ErrorFromErrno(errno, ERROR_ACCESS_DENIED));
    if (errno == ENOENT) {
      size_t slash = host->rfind('/');
      std::string parent = slash == 0 ? "/" : host->substr(0, slash);
      // As above, ENOENT caused by a missing folder becomes ERROR_PATH_NOT_FOUND.
      if (stat(parent.c_str(), &st) != 0) SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return INVALID_HANDLE_VALUE;
  }
  if (fstat(fd, &st) != 0) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The identity comes from the opened descriptor rather than the earlier stat, so it names the
  // file actually opened even if the path changed meanwhile.
  const FileId id{st.st_dev, st.st_ino};
  auto object =
      std::make_shared<FileObject>(fd, *host, id, desired_access, (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0);
  {
    base::AutoLock lock(g_share_mu);
    auto& entries = ShareTable()[id];
    for (const OpenEntry& other : entries) {
      // Every existing open of the file must accept this one and be accepted by it.
      if (Conflicts(desired_access, share_mode, other)) {
        if (entries.empty()) ShareTable().erase(id);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;  // the object closes the descriptor
      }
    }
    entries.push_back({object.get(), desired_access, share_mode});
  }
  // Truncation comes after the share check, so an open refused for sharing never empties the file.
  if (exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    if (ftruncate(fd, 0) != 0) {
      SetLastError(ErrorFromErrno(errno, ERROR_ACCESS_DENIED));
      // Returning drops the only reference, so the object closes the descriptor and removes its
      // share entry.
      return INVALID_HANDLE_VALUE;
    }
  }
  HANDLE handle = RegisterHandle(std::move(object));
  // A success on an existing file with CREATE_ALWAYS or OPEN_ALWAYS leaves ERROR_ALREADY_EXISTS as
  // the last error.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* bytes_read, OVERLAPPED* overlapped) {
  return Transfer(false, file, buffer, length, bytes_read, overlapped);
}

// Reads synchronously at an explicit offset, bypassing the file pointer, the overlapped mode and
// the serial-port path; the file pointer is left unchanged.
BOOL ReadFileAt(HANDLE file, int64_t offset, void* buffer, DWORD length, DWORD* bytes_read) {
  if (bytes_read != nullptr) *bytes_read = 0;
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) return 0;
  if (!object->can_read()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if ((buffer == nullptr && length > 0) || offset < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD done = 0;
  const DWORD error = object->ReadAt(offset, buffer, length, &done);
  if (bytes_read != nullptr) *bytes_read = done;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return 1;
}

BOOL WriteFile(HANDLE file, const void* data, DWORD length, DWORD* bytes_written, OVERLAPPED* overlapped) {
  return Transfer(true, file, const_cast<void*>(data), length, bytes_written, overlapped);
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) return 0;
  struct stat st;
  if (size == nullptr || fstat(object->fd(), &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *size = st.st_size;
  return 1;
}

BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, DWORD move_method) {
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) return 0;
  int64_t base = 0;
  if (move_method == FILE_CURRENT) {
    base = object->position();
  } else if (move_method == FILE_END) {
    // FILE_END starts from the current size; if that fails, GetFileSizeEx's last error stands.
    if (!GetFileSizeEx(file, &base)) return 0;
  } else if (move_method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A position before the start is refused; one past the end is allowed, and a later write there
  // extends the file.
  if (base + distance < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  object->set_position(base + distance);
  if (new_position != nullptr) *new_position = base + distance;
  return 1;
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) return 0;
  if (!object->can_write()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Cuts or extends the file to the file pointer, regardless of any OVERLAPPED offsets used on the
  // handle.
  if (ftruncate(object->fd(), object->position()) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
    return 0;
  }
  return 1;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) return 0;
  // fdatasync flushes the data and only the metadata needed to read it back.
  if (fdatasync(object->fd()) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_WRITE_FAULT));
    return 0;
  }
  return 1;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return 0;
  if (creation != nullptr) *creation = info.ftCreationTime;
  if (last_access != nullptr) *last_access = info.ftLastAccessTime;
  if (last_write != nullptr) *last_write = info.ftLastWriteTime;
  return 1;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  auto object = LookupHandleAs<FileObject>(file);
  if (!object) return 0;
  struct stat st;
  if (info == nullptr || fstat(object->fd(), &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  InfoFromStat(st, info);
  return 1;
}

BOOL GetHostFileInformation(const std::string& host_path, BY_HANDLE_FILE_INFORMATION* info) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    return 0;
  }
  InfoFromStat(st, info);
  return 1;
}

DWORD GetFileAttributes(std::string_view path) {
  auto host = ToHostPath(path);
  struct stat st;
  if (!host) return INVALID_FILE_ATTRIBUTES;
  if (stat(host->c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // The same mapping as InfoFromStat.
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL SetFileAttributes(std::string_view path, DWORD attributes) {
  auto host = ToHostPath(path);
  struct stat st;
  if (!host) return 0;
  if (stat(host->c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    return 0;
  }
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, while clearing it restores only the owner's:
  // mode 0664 becomes 0444, then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (chmod(host->c_str(), mode) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_ACCESS_DENIED));
    return 0;
  }
  return 1;
}

BOOL DeleteFile(std::string_view path) {
  auto host = ToHostPath(path);
  if (!host) return 0;
  struct stat st;
  // lstat checks a symbolic link itself, so deleting one removes the link and not its target.
  if (lstat(host->c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    return 0;
  }
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // The lock is held through the unlink, so no open can add its table entry between the check and
  // the removal.
  base::AutoLock lock(g_share_mu);
  auto it = ShareTable().find(FileId{st.st_dev, st.st_ino});
  if (it != ShareTable().end()) {
    for (const OpenEntry& other : it->second) {
      // Every open of the file must allow deletion, whatever its access.
      if (!(other.share & FILE_SHARE_DELETE)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return 0;
      }
    }
  }
  if (unlink(host->c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, ERROR_ACCESS_DENIED));
    return 0;
  }
  return 1;
}

FILETIME FileTimeFromUnixNanoseconds(int64_t unix_ns) {
  // Example: unix_ns 0 gives kFileTimeUnixEpoch itself, and one second later adds 10000000 ticks;
  // the division truncates toward zero, so parts under 100 ns are dropped.
  uint64_t value = static_cast<uint64_t>(unix_ns / 100 + kFileTimeUnixEpoch);
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

uint64_t FileTimeToUint64(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void SetFileFaultHookForTesting(FileFaultHook hook) {
  // An empty function clears the hook, so FaultFor lets every transfer through.
  auto shared = hook ? std::make_shared<FileFaultHook>(std::move(hook)) : nullptr;
  base::AutoLock lock(g_hook_mu);
  Hook() = std::move(shared);
}

}  // namespace os
