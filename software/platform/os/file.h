// Files of the Win32 stand-in: create and open with the five dispositions, access and share
// modes, synchronous and overlapped transfers, size, end of file, flush, times, attributes and
// delete.
//
// Paths are Windows paths ("D:\pelmar\x", mapped through the drive table of the machine
// folder, see path.h) or host paths (starting with "/"). Share modes are kept among the opens
// of this process only (advisory on Linux): an open or a delete that the share modes of the
// other open handles of the same file forbid fails with ERROR_SHARING_VIOLATION.
//
// A file opened with FILE_FLAG_OVERLAPPED has no use for its file pointer: each ReadFile and
// WriteFile names its offset in the OVERLAPPED record, returns at once with ERROR_IO_PENDING and
// completes on a pool of I/O threads (see overlapped.h). Transfers in flight at once run
// concurrently. A write whose offset words are both 0xFFFFFFFF appends: its offset is reserved
// when it is issued, past every append still in flight, so concurrent appends never overlap.
// Any thread may use a file handle; transfers on one handle are not ordered among themselves.
// "\\.\COMn" opens a serial port, whose transfers follow serial_port.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/handle.h"
#include "platform/os/overlapped.h"

namespace os {

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;  // needed to open a folder
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// 100 ns intervals since 1601-01-01 UTC, low word first.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber = 0;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD nNumberOfLinks = 0;
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;
};

// The file's handle, or INVALID_HANDLE_VALUE with the last error set. CREATE_ALWAYS and
// OPEN_ALWAYS on an existing file succeed with last error ERROR_ALREADY_EXISTS. A name that
// exists with another case is opened (exact match first); a new file keeps the given case.
HANDLE CreateFile(std::string_view path, DWORD desired_access, DWORD share_mode, DWORD disposition,
                  DWORD flags_and_attributes);

// Overlapped handle: `overlapped` is required, the result is 0 with ERROR_IO_PENDING and the
// transfer completes later. Synchronous handle: transfers at the file pointer (or at the
// record's offset when one is given) and moves it. A read that starts at or past the end
// transfers nothing: synchronous 1 with 0 bytes, overlapped it completes with
// ERROR_HANDLE_EOF.
BOOL ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* bytes_read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* data, DWORD length, DWORD* bytes_written, OVERLAPPED* overlapped);
// A read at `offset` that is done when the call returns, on any file handle (its file pointer
// stays): for a caller that would wait for an overlapped read at once, without handing it to
// the I/O threads and back. 1 with the bytes read (0 at or past the end).
BOOL ReadFileAt(HANDLE file, int64_t offset, void* buffer, DWORD length, DWORD* bytes_read);

BOOL GetFileSizeEx(HANDLE file, int64_t* size);
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, DWORD move_method);
// Cuts or extends the file at its file pointer.
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
// The same for a host path (this layer's own use: the enumeration of a folder).
BOOL GetHostFileInformation(const std::string& host_path, BY_HANDLE_FILE_INFORMATION* info);

// Attributes of a path: FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_READONLY (no write
// permission) or FILE_ATTRIBUTE_NORMAL; INVALID_FILE_ATTRIBUTES when it does not exist.
DWORD GetFileAttributes(std::string_view path);
// Only FILE_ATTRIBUTE_READONLY is kept (it takes the write permissions away).
BOOL SetFileAttributes(std::string_view path, DWORD attributes);

// Fails with ERROR_SHARING_VIOLATION while the file is open here without FILE_SHARE_DELETE,
// ERROR_ACCESS_DENIED for a read-only file or a folder.
BOOL DeleteFile(std::string_view path);

// Conversions of host times (nanoseconds since 1970) to FILETIME and of FILETIME to one number.
FILETIME FileTimeFromUnixNanoseconds(int64_t unix_ns);
uint64_t FileTimeToUint64(const FILETIME& time);

// Test hook: called before each transfer reaches the disk (reads and writes, synchronous and
// overlapped) with the host path, whether it writes, the offset and the length; a non-zero
// result makes the transfer fail with that error and nothing is transferred. An empty
// function removes the hook.
using FileFaultHook = std::function<DWORD(const std::string& host_path, bool write, int64_t offset, DWORD length)>;
void SetFileFaultHookForTesting(FileFaultHook hook);

}  // namespace os
