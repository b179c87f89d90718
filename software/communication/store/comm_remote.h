// The logic both remote stores share (TCP and USB): every store, file and index-builder
// operation becomes one request of the framed protocol, answered by the appliance's request
// handlers. The transport is the subclass's: it sends one finished message and returns the
// reply that carries its sequence.
//
// Threads: any thread may call. Every operation of the store, its files and its builders takes
// the store's one re-entrant lock for its whole exchange, so one request is in flight per
// store (a file's close and a builder's release send their requests from inside CloseFile and
// ReleaseIndexBuilder, and a builder opens its files from inside CreateIndexBuilder). The lock
// guards the message buffer, the tables of files and builders and their opened states.
// IsDirectoryRunning reads a copy of the cached listing under a lock of its own, so it never
// waits for a transfer.
//
// Files and builders belong to the store: callers give them back with CloseFile and
// ReleaseIndexBuilder and never delete them. Subclasses call EndSession from their destructor,
// while their transport still works.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "communication/comm.h"
#include "communication/commands.h"
#include "communication/message.h"
#include "platform/base/lock.h"

namespace comm {

class CFileRemote;
class CIndexBuilderRemote;

// Largest file data one request carries: reads and writes beyond it are split, so no message
// outgrows the message buffers or the peer's payload cap, and each piece stays in the
// processor's caches from the file read through the CRC to the copy on both ends.
constexpr uint32_t kRemoteTransferChunk = 2u << 20;

class CCommRemote : public IComm {
 public:
  CCommRemote(const CCommRemote&) = delete;
  CCommRemote& operator=(const CCommRemote&) = delete;

  os::BOOL SetCANController(ICANController* controller) override;
  os::BOOL GetDirectoryXML(std::string& text) override;
  os::BOOL CreateDirectory(const std::string& name) override;
  os::BOOL DeleteDirectory(const std::string& name) override;
  os::BOOL PathExists(const std::string& path) override;
  IFile* OpenFile(const std::string& name, os::DWORD disposition) override;
  IIndexBuild* CreateIndexBuilder(const std::string& prefix, int channel) override;
  os::BOOL ReleaseIndexBuilder(IIndexBuild* builder) override;
  os::BOOL CloseFile(IFile* file) override;
  os::BOOL CloseAllFiles() override;
  void SetRemoteClient(os::BOOL connected) override;
  os::BOOL GetChannelStatistics(ChannelStatistics* statistics) override;
  os::BOOL GetDisksEnabled() override;
  os::BOOL IsDirectoryRunning(const std::string& name) override;

  // The store lock, held by every exchange; callers that read a reply hold it until done.
  base::RecursiveLock& lock() LOCK_RETURNED(mu_) { return mu_; }

  // Sends a request built by the protocol's writers and returns its reply, or nullopt when
  // none came. The reply stays valid while the caller holds lock() and makes no other call.
  template <typename Request>
  std::optional<Message> Call(uint32_t command, const Request& request);
  // The same for a request whose fields the caller wrote into buffer() (after BeginMessage,
  // ending with AppendFieldHead(tail.size())): the bytes of `tail` follow the message as they
  // are. Called under lock().
  std::optional<Message> CallWithTail(uint32_t command, std::span<const uint8_t> tail) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // The message buffer of the store.
  MessageBuffer& buffer() EXCLUSIVE_LOCKS_REQUIRED(mu_) { return buffer_; }

  // Reference counts, for tests: of a file name (any case) and of a builder prefix.
  uint32_t FileReferences(const std::string& name);
  uint32_t BuilderReferences(const std::string& prefix);

 protected:
  CCommRemote();
  virtual ~CCommRemote();

  // Sends `message` followed by `tail` and returns the reply carrying `sequence`; called
  // under lock(). The reply's payload stays valid until the next exchange.
  virtual std::optional<Message> Exchange(std::span<const uint8_t> message, std::span<const uint8_t> tail,
                                          uint32_t sequence) EXCLUSIVE_LOCKS_REQUIRED(mu_) = 0;
  virtual CFileRemote* NewFile(const std::string& name, os::DWORD disposition) = 0;
  virtual CIndexBuilderRemote* NewBuilder(const std::string& prefix, int channel) = 0;

  // Closes every file on the appliance and frees the files and builders. Subclasses call it
  // from their destructor.
  void EndSession();
  // A new connection holds nothing of the old one: each file is opened again by its next
  // operation and each builder is asked for again at once. Subclasses call it when they have
  // connected anew, before any other request; it sends requests (and so uses buffer()).
  void NewSession();

 private:
  struct FileEntry {
    CFileRemote* file;
    uint32_t references;
  };
  struct BuilderEntry {
    CIndexBuilderRemote* builder;
    uint32_t references;
  };

  base::RecursiveLock mu_;
  MessageBuffer buffer_ GUARDED_BY(mu_);
  std::map<std::string, FileEntry> files_ GUARDED_BY(mu_);  // by lower-cased name
  // Files CloseAllFiles took off the table while a holder (a live builder, a caller) still
  // uses them: freed by their last CloseFile or by EndSession.
  std::vector<FileEntry> closed_files_ GUARDED_BY(mu_);
  std::map<std::string, BuilderEntry> builders_ GUARDED_BY(mu_);  // by prefix as given

  base::Lock cache_mu_;
  std::string directory_text_ GUARDED_BY(cache_mu_);  // the last non-empty listing
};

// A file of a remote store, opened on the appliance by its first operation.
class CFileRemote : public IFile {
 public:
  CFileRemote(CCommRemote* store, std::string name, os::DWORD disposition);
  virtual ~CFileRemote() = default;
  CFileRemote(const CFileRemote&) = delete;
  CFileRemote& operator=(const CFileRemote&) = delete;

  os::BOOL GetSize(int64_t* size) override;
  os::BOOL SetSize(os::DWORD size_low, os::DWORD size_high) override;
  // The OVERLAPPED records are not waited on: the calls return when the replies have come.
  os::BOOL Write(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, const void* data,
                 os::OVERLAPPED* overlapped) override;
  // 1 only when `length` bytes came; a short read fails, and with an OVERLAPPED its
  // InternalHigh holds the bytes that did come.
  os::BOOL Read(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, void* buffer,
                os::OVERLAPPED* overlapped) override;
  os::HANDLE GetHandle() override;

  const std::string& name() const { return name_; }
  bool opened() {
    base::AutoRecursiveLock lock(store_->lock());
    return opened_;
  }

 private:
  friend class CCommRemote;

  // Opens the file on the appliance before its first operation (once, whatever the result).
  void EnsureOpen() EXCLUSIVE_LOCKS_REQUIRED(store_->lock());
  // Closes it there when the open succeeded.
  void CloseRemote();
  // The appliance closed it (CloseAllFiles, a new connection): its next operation opens it
  // again, as an existing file when it had been opened, so that its close goes out too.
  void ForgetOpen();

  CCommRemote* const store_;
  const std::string name_;  // as the caller gave it
  os::DWORD disposition_ GUARDED_BY(store_->lock());
  bool open_pending_ GUARDED_BY(store_->lock()) = true;
  bool opened_ GUARDED_BY(store_->lock()) = false;
};

// The index builder of one channel of a remote store.
class CIndexBuilderRemote : public IIndexBuild {
 public:
  CIndexBuilderRemote(CCommRemote* store, std::string prefix, int channel);
  // Closes the head and idx files and, when the appliance holds the builder, releases it there.
  ~CIndexBuilderRemote() override;
  CIndexBuilderRemote(const CIndexBuilderRemote&) = delete;
  CIndexBuilderRemote& operator=(const CIndexBuilderRemote&) = delete;

  double GetProgress() override;
  os::BOOL SetFilter(const IndexFilter* filter) override;
  os::BOOL GetFilter(IndexFilter* filter) override;
  IFile* GetIdxFile() override { return idx_file_; }
  IFile* GetHeadFile() override { return head_file_; }
  os::BOOL Start() override;
  os::BOOL Stop() override;

 private:
  friend class CCommRemote;

  // Asks the appliance for the builder until it has one.
  void EnsureCreated();
  // A request naming the prefix; its result.
  uint32_t PrefixCommand(uint32_t command);
  // The session ended: the files are gone and the appliance holds no builder.
  void ForgetSession();
  // A new connection: the appliance holds no builder (the files stay).
  void ForgetCreated();

  CCommRemote* const store_;
  const std::string prefix_;
  const int channel_;
  bool created_ GUARDED_BY(store_->lock()) = false;
  // Set by the store before it hands the builder out, taken away when the session ends.
  IFile* head_file_ = nullptr;
  IFile* idx_file_ = nullptr;
};

template <typename Request>
std::optional<Message> CCommRemote::Call(uint32_t command, const Request& request) {
  base::AutoRecursiveLock lock(mu_);
  uint32_t sequence = 0;
  buffer_.BeginMessage();
  if (!protocol::WriteRequest(buffer_, request)) return std::nullopt;
  std::span<const uint8_t> message = buffer_.FinishMessage(command, &sequence);
  return Exchange(message, {}, sequence);
}

}  // namespace comm
