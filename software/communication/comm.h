// The store interface: the one way every reader and writer of recordings reaches the
// recording store, whether it lies on the local data disks, behind a TCP connection or
// behind the USB link. A store is rooted in one folder; its first-level sub-folders are the
// recording directories (projects); a project's files are reached through reference-counted
// IFile objects and per-channel IIndexBuild objects that belong to the store.
//
// Contracts shared by every implementation:
// - Slots are in declaration order and must not be reordered. Results are 0 for failure.
// - Every operation of a store, and of the files and index builders it handed out, is
//   serialised by the store's one re-entrant lock (SetCANController, GetCANController,
//   SetDisks, GetDisksEnabled and Release excepted). Any thread may call.
// - Names are UTF-8, root-relative, "\" (or "/") separated: a directory is one component,
//   a file is directory\file. The local store refuses every other form (store_name.h).
// - Files and builders are given back with CloseFile and ReleaseIndexBuilder, never
//   deleted; a store is ended with Release. No exception crosses these interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "busforge/filter_checker.h"
#include "platform/base/export.h"
#include "platform/os/file.h"
#include "platform/os/overlapped.h"

class ICANController;
struct ChannelStatistics;

// Offset words of a write that appends at the end of the file.
constexpr os::DWORD kAppendOffsetWord = 0xFFFFFFFF;

// One file of the store, read and written by absolute byte offset. An offset whose two
// words are both 0xFFFFFFFF on Write means "append at the current size". Without an
// OVERLAPPED a transfer completes before the call returns and succeeds only when the whole
// length moved; with one, the call returns 1 once the transfer is issued and the caller
// collects the result through GetHandle and GetOverlappedResult.
class TORVANE_EXPORT IFile {
 public:
  // 0: the size is set to 0 first; 0 when it cannot be read.
  virtual os::BOOL GetSize(int64_t* size) = 0;
  // 1: moves the end of the file; (0, 0) empties it.
  virtual os::BOOL SetSize(os::DWORD size_low, os::DWORD size_high) = 0;
  // 2: a length of 0 returns 1 at once.
  virtual os::BOOL Write(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, const void* data,
                         os::OVERLAPPED* overlapped) = 0;
  // 3
  virtual os::BOOL Read(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, void* buffer,
                        os::OVERLAPPED* overlapped) = 0;
  // 4: the native handle of a local file; INVALID_HANDLE_VALUE for a remote one.
  virtual os::HANDLE GetHandle() = 0;

 protected:
  ~IFile() = default;  // takes no slot
};

// The identifier filter of an index build. With enable 0, size is the identifier mask
// (kNoFilterSize keeps all 29 bits) and there are no data; otherwise size bytes of data.
struct IndexFilter {
  uint32_t enable = 0;
  uint32_t size = kNoFilterSize;
  uint8_t* data = nullptr;  // GetFilter hands out a new[] copy that the caller delete[]s
};

// The identifier index of one CAN channel of one project.
class TORVANE_EXPORT IIndexBuild {
 public:
  // 0
  virtual ~IIndexBuild() = default;
  // 1: 0 to 100.
  virtual double GetProgress() = 0;
  // 2: the builder keeps its own copy of the data.
  virtual os::BOOL SetFilter(const IndexFilter* filter) = 0;
  // 3
  virtual os::BOOL GetFilter(IndexFilter* filter) = 0;
  // 4, 5: the builder's canN.idx and canN.head; the caller reads them and does not close them.
  virtual IFile* GetIdxFile() = 0;
  virtual IFile* GetHeadFile() = 0;
  // 6, 7
  virtual os::BOOL Start() = 0;
  virtual os::BOOL Stop() = 0;
};

class TORVANE_EXPORT IComm {
 public:
  // 0: closes every open file and destroys the store.
  virtual void Release() = 0;
  // 1, 2: the link state; a local store is always connected.
  virtual os::BOOL IsConnected() = 0;
  virtual os::BOOL Connect() = 0;
  // 3, 4: the controller that request services call; not owned, never released by the store.
  virtual os::BOOL SetCANController(ICANController* controller) = 0;
  virtual ICANController* GetCANController() = 0;
  // 5: the DirectoryDocument as text.
  virtual os::BOOL GetDirectoryXML(std::string& text) = 0;
  // 6: an existing directory counts as success.
  virtual os::BOOL CreateDirectory(const std::string& name) = 0;
  // 7: the directory with its files and the real files of its links.
  virtual os::BOOL DeleteDirectory(const std::string& name) = 0;
  // 8: a directory or a directory\file.
  virtual os::BOOL PathExists(const std::string& path) = 0;
  // 9: one object per file, reference-counted; null on failure. `disposition` is a Win32
  // creation disposition (os::CREATE_ALWAYS 2, OPEN_EXISTING 3, OPEN_ALWAYS 4).
  virtual IFile* OpenFile(const std::string& name, os::DWORD disposition) = 0;
  // 10: prefix is "<project>\can<channel>."; one builder per prefix, reference-counted.
  virtual IIndexBuild* CreateIndexBuilder(const std::string& prefix, int channel) = 0;
  // 11: drops one reference; null gives 1, an unknown builder 0.
  virtual os::BOOL ReleaseIndexBuilder(IIndexBuild* builder) = 0;
  // 12: drops one reference; the last one closes the file.
  virtual os::BOOL CloseFile(IFile* file) = 0;
  // 13: every file the store handed out is invalid afterwards.
  virtual os::BOOL CloseAllFiles() = 0;
  // 14: counts connected network clients up (1) or down (0, never below 0).
  virtual void SetRemoteClient(os::BOOL connected) = 0;
  // 15: eight records in channel order; only the front-panel application's wrapper answers.
  virtual os::BOOL GetChannelStatistics(ChannelStatistics* statistics) = 0;
  // 16: the data-disk roots ("" for a disk that does not exist) and whether several are used.
  virtual os::BOOL SetDisks(os::BOOL enable, const std::string roots[4]) = 0;
  // 17
  virtual os::BOOL GetDisksEnabled() = 0;
  // 18: whether the listing marks the directory as being recorded.
  virtual os::BOOL IsDirectoryRunning(const std::string& name) = 0;

 protected:
  ~IComm() = default;  // takes no slot
};

// "file\<folder>" gives the store on the local disks rooted at that Windows folder
// ("file\D:\pelmar\"); `create` non-zero makes the folder tree when it is missing.
// "net\<host>@<port>" (port 2000 when the text after "@" is empty) connects to the store an
// appliance serves over TCP. "usb\<index>" opens the store over the USB link to the index-th
// recorder on this machine's USB.
// Null on failure.
extern "C" TORVANE_EXPORT IComm* CreateComm(const std::string& store_spec, os::BOOL create);

namespace comm {

// As CreateComm with a "net\\host@port" store name, for a service that asks for a password: the store
// logs in with it at every Connect. Null when the connection or the login fails. An empty
// password talks to an open service.
TORVANE_EXPORT IComm* CreateNetComm(const std::string& store_spec, const std::string& password);

}  // namespace comm
