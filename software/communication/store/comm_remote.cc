/*
 * Turns each store, file and index-builder operation into one request of the framed protocol, sent
 * through the subclass's Exchange while the store's re-entrant lock is held. OpenFile only records
 * a reference-counted entry under the lower-cased name; the file's first operation opens it on the
 * appliance through EnsureOpen. CloseAllFiles moves the live entries into closed_files_ and marks
 * them to reopen as existing files, so CloseFile searches both tables. Builders are counted by
 * prefix, asked for on the appliance at once and handed their head and idx files; NewSession asks
 * for them again and EndSession frees them. Reads and writes are split into requests of
 * kRemoteTransferChunk bytes at most.
 */
#include "communication/store/comm_remote.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "communication/store/directory_document.h"
#include "platform/os/text.h"

namespace comm {

using namespace protocol;

namespace {

// The high word fills the upper 32 bits: low 0x10 with high 1 gives 0x100000010, which is
// 4294967312.
int64_t JoinOffset(os::DWORD low, os::DWORD high) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// 0 when no reply came, otherwise what ReadReply gives; callers treat any nonzero value as
// success.
uint32_t ResultOf(const std::optional<Message>& reply, uint32_t command) {
  ResultReply result;
  return reply ? ReadReply(*reply, command, &result) : 0;
}

}  // namespace

// ---- Files ----

CFileRemote::CFileRemote(CCommRemote* store, std::string name, os::DWORD disposition)
    : store_(store), name_(std::move(name)), disposition_(disposition) {}

// The flag is cleared before the request, so a failed open is not tried again until ForgetOpen
// sets the flag again.
void CFileRemote::EnsureOpen() {
  if (!open_pending_) return;
  open_pending_ = false;
  // After a failed open the operations are still sent: the appliance opens the file by name.
  opened_ = ResultOf(store_->Call(kOpenFile, OpenFileRequest{name_, disposition_}), kOpenFile) != 0;
}

// Sends nothing for a file that was never opened or that the appliance already closed.
void CFileRemote::CloseRemote() {
  base::AutoRecursiveLock lock(store_->lock());
  if (!opened_) return;
  store_->Call(kCloseFile, NameRequest{name_});
  opened_ = false;
}

// A file whose open is still pending keeps the disposition the caller gave.
void CFileRemote::ForgetOpen() {
  base::AutoRecursiveLock lock(store_->lock());
  if (!open_pending_) {
    // Created already: opening it again must not truncate or refuse it.
    open_pending_ = true;
    disposition_ = os::OPEN_EXISTING;
  }
  opened_ = false;
}

os::BOOL CFileRemote::GetSize(int64_t* size) {
  base::AutoRecursiveLock lock(store_->lock());
  // The size is zeroed first, so every failure below leaves 0 in it.
  if (size == nullptr) return 0;
  *size = 0;
  EnsureOpen();
  std::optional<Message> reply = store_->Call(kGetFileSize, NameRequest{name_});
  FileSizeReply answer;
  // Fails when no reply came, when it cannot be read, or when it carries no size.
  if (!reply || ReadReply(*reply, kGetFileSize, &answer) == 0 || !answer.size) return 0;
  *size = *answer.size;
  return 1;
}

os::BOOL CFileRemote::SetSize(os::DWORD size_low, os::DWORD size_high) {
  base::AutoRecursiveLock lock(store_->lock());
  EnsureOpen();
  std::optional<Message> reply = store_->Call(kSetFileSize, SetFileSizeRequest{name_, JoinOffset(size_low, size_high)});
  return ResultOf(reply, kSetFileSize) != 0 ? 1 : 0;
}

os::BOOL CFileRemote::Write(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, const void* data,
                            os::OVERLAPPED* overlapped) {
  base::AutoRecursiveLock lock(store_->lock());
  if (length != 0 && data == nullptr) return 0;
  EnsureOpen();
  // Both words equal to kAppendOffsetWord select appending: each chunk then sends kAppendOffset in
  // place of offset + done, and the chunks land in order.
  const bool append = offset_low == kAppendOffsetWord && offset_high == kAppendOffsetWord;
  int64_t offset = JoinOffset(offset_low, offset_high);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  bool failed = false;
  // One request per chunk; a write of nothing still goes out once.
  do {
    // With chunks of 2 MiB, a 5 MiB write goes out as 2, 2 and 1 MiB. A length of 0 gives n = 0:
    // one request with no field head and an empty tail.
    uint32_t n = std::min(length - done, kRemoteTransferChunk);
    MessageBuffer& buffer = store_->buffer();
    buffer.BeginMessage();
    if (!buffer.AppendTextField(name_) ||
        !buffer.AppendU64Field(static_cast<uint64_t>(append ? kAppendOffset : offset + done)) ||
        (n != 0 && !buffer.AppendFieldHead(n))) {
      // A field the buffer refuses ends the call before anything is sent, and the OVERLAPPED is
      // left as it was.
      return 0;
    }
    if (ResultOf(store_->CallWithTail(kWriteFile, {bytes + done, n}), kWriteFile) == 0) {
      failed = true;
      break;
    }
    done += n;
  } while (done < length);
  if (overlapped != nullptr) {
    // InternalHigh counts the bytes of the chunks the appliance accepted before a failure.
    overlapped->Internal = done == length ? 0 : os::ERROR_HANDLE_EOF;
    overlapped->InternalHigh = done;
  }
  return !failed && done == length ? 1 : 0;
}

os::BOOL CFileRemote::Read(os::DWORD offset_low, os::DWORD offset_high, os::DWORD length, void* buffer,
                           os::OVERLAPPED* overlapped) {
  base::AutoRecursiveLock lock(store_->lock());
  if (length != 0 && buffer == nullptr) return 0;
  EnsureOpen();
  const int64_t offset = JoinOffset(offset_low, offset_high);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  bool failed = false;
  // A length of 0 sends no read request, although EnsureOpen has already run.
  while (done < length) {
    uint32_t n = std::min(length - done, kRemoteTransferChunk);
    std::optional<Message> reply = store_->Call(kReadFile, ReadFileRequest{name_, offset + done, n});
    ReadFileReply answer;
    if (!reply || ReadReply(*reply, kReadFile, &answer) == 0) {
      failed = true;
      break;
    }
    // A reply longer than asked gives only what was asked.
    size_t got = std::min<size_t>(answer.data.size(), n);
    if (got != 0) std::memcpy(out + done, answer.data.data(), got);
    done += static_cast<uint32_t>(got);
    // A chunk shorter than asked means the end of the file: nothing more is asked for.
    if (got < n) break;
  }
  if (overlapped != nullptr) {
    overlapped->Internal = done == length ? 0 : os::ERROR_HANDLE_EOF;
    overlapped->InternalHigh = done;
  }
  // No request is made for a length of 0, so such a read returns 1.
  if (length == 0) return failed ? 0 : 1;
  return done == length ? 1 : 0;
}

os::HANDLE CFileRemote::GetHandle() { return os::INVALID_HANDLE_VALUE; }

// ---- Index builders ----

CIndexBuilderRemote::CIndexBuilderRemote(CCommRemote* store, std::string prefix, int channel)
    : store_(store), prefix_(std::move(prefix)), channel_(channel) {}

// After ForgetSession both files are null, so CloseFile returns early, and created_ is false, so
// no release request is sent.
CIndexBuilderRemote::~CIndexBuilderRemote() {
  base::AutoRecursiveLock lock(store_->lock());
  store_->CloseFile(head_file_);
  store_->CloseFile(idx_file_);
  if (created_) store_->Call(kReleaseIndexBuilder, NameRequest{prefix_});
}

// While created_ is false, each operation of the builder asks the appliance again.
void CIndexBuilderRemote::EnsureCreated() {
  base::AutoRecursiveLock lock(store_->lock());
  if (created_) return;
  CreateIndexBuilderRequest request{static_cast<uint32_t>(channel_), prefix_};
  created_ = ResultOf(store_->Call(kCreateIndexBuilder, request), kCreateIndexBuilder) != 0;
}

void CIndexBuilderRemote::ForgetCreated() {
  base::AutoRecursiveLock lock(store_->lock());
  created_ = false;
}

void CIndexBuilderRemote::ForgetSession() {
  base::AutoRecursiveLock lock(store_->lock());
  head_file_ = nullptr;
  idx_file_ = nullptr;
  created_ = false;
}

uint32_t CIndexBuilderRemote::PrefixCommand(uint32_t command) {
  base::AutoRecursiveLock lock(store_->lock());
  EnsureCreated();
  return ResultOf(store_->Call(command, NameRequest{prefix_}), command);
}

double CIndexBuilderRemote::GetProgress() {
  base::AutoRecursiveLock lock(store_->lock());
  EnsureCreated();
  std::optional<Message> reply = store_->Call(kGetProgress, NameRequest{prefix_});
  ProgressReply answer;
  // A failed request returns 0.0, the same value as a build that has made no progress.
  if (!reply || ReadReply(*reply, kGetProgress, &answer) == 0) return 0.0;
  return answer.progress;
}

os::BOOL CIndexBuilderRemote::SetFilter(const IndexFilter* filter) {
  if (filter == nullptr) return 0;
  base::AutoRecursiveLock lock(store_->lock());
  EnsureCreated();
  // The request carries data only for an enabled filter of nonzero size.
  SetFilterRequest request{prefix_, filter->enable, filter->size, {}};
  if (filter->enable != 0 && filter->size != 0) {
    if (filter->data == nullptr) return 0;
    request.data = {filter->data, filter->size};
  }
  return ResultOf(store_->Call(kSetFilter, request), kSetFilter) != 0 ? 1 : 0;
}

os::BOOL CIndexBuilderRemote::GetFilter(IndexFilter* filter) {
  if (filter == nullptr) return 0;
  base::AutoRecursiveLock lock(store_->lock());
  EnsureCreated();
  std::optional<Message> reply = store_->Call(kGetFilter, NameRequest{prefix_});
  FilterReply answer;
  if (!reply || ReadReply(*reply, kGetFilter, &answer) == 0) return 0;
  filter->enable = answer.enable;
  filter->size = answer.size;
  filter->data = nullptr;
  // The data is copied only when its length matches the size in the reply; otherwise data stays
  // null while enable and size are still set and 1 is returned. The caller owns the buffer
  // allocated with new[].
  if (answer.enable != 0 && answer.size != 0 && answer.data.size() == answer.size) {
    filter->data = new (std::nothrow) uint8_t[answer.size];
    if (filter->data == nullptr) return 0;
    std::memcpy(filter->data, answer.data.data(), answer.size);
  }
  return 1;
}

os::BOOL CIndexBuilderRemote::Start() { return PrefixCommand(kStartIndexBuild) != 0 ? 1 : 0; }

os::BOOL CIndexBuilderRemote::Stop() { return PrefixCommand(kStopIndexBuild) != 0 ? 1 : 0; }

// ---- Store ----

CCommRemote::CCommRemote() = default;

CCommRemote::~CCommRemote() = default;

std::optional<Message> CCommRemote::CallWithTail(uint32_t command, std::span<const uint8_t> tail) {
  uint32_t sequence = 0;
  // An empty span means FinishMessage failed: nothing is sent.
  std::span<const uint8_t> message = buffer_.FinishMessage(command, &sequence, tail);
  if (message.empty()) return std::nullopt;
  return Exchange(message, tail, sequence);
}

void CCommRemote::EndSession() {
  base::AutoRecursiveLock lock(mu_);
  CloseAllFiles();
  // The appliance releases its builders with the connection; here only the objects go.
  std::map<std::string, BuilderEntry> builders;
  builders.swap(builders_);
  for (auto& [prefix, entry] : builders) {
    entry.builder->ForgetSession();
    delete entry.builder;
  }
  // CloseAllFiles has moved every file here; each is freed whatever its count, without a close
  // request.
  for (FileEntry& entry : closed_files_) delete entry.file;
  closed_files_.clear();
}

void CCommRemote::NewSession() {
  base::AutoRecursiveLock lock(mu_);
  for (auto& [name, entry] : files_) entry.file->ForgetOpen();
  for (FileEntry& entry : closed_files_) entry.file->ForgetOpen();
  // Builders are asked for at once: a request naming one the appliance does not hold would
  // make it there with another channel.
  for (auto& [prefix, entry] : builders_) {
    entry.builder->ForgetCreated();
    // Asked for under the new connection before any other request can name the prefix.
    entry.builder->EnsureCreated();
  }
}

os::BOOL CCommRemote::SetCANController(ICANController*) { return 0; }

os::BOOL CCommRemote::GetDirectoryXML(std::string& text) {
  base::AutoRecursiveLock lock(mu_);
  std::optional<Message> reply = Call(kGetDirectoryXML, EmptyRequest{});
  DirectoryReply answer;
  if (!reply || ReadReply(*reply, kGetDirectoryXML, &answer) == 0) return 0;
  // An empty listing still returns 1, but leaves both the caller's text and the cache unchanged.
  if (!answer.text.empty()) {
    text = answer.text;
    base::AutoLock cache(cache_mu_);
    directory_text_ = std::move(answer.text);
  }
  return 1;
}

os::BOOL CCommRemote::CreateDirectory(const std::string& name) {
  return ResultOf(Call(kCreateDirectory, NameRequest{name}), kCreateDirectory) != 0 ? 1 : 0;
}

os::BOOL CCommRemote::DeleteDirectory(const std::string& name) {
  return ResultOf(Call(kDeleteDirectory, NameRequest{name}), kDeleteDirectory) != 0 ? 1 : 0;
}

os::BOOL CCommRemote::PathExists(const std::string&) { return 0; }

IFile* CCommRemote::OpenFile(const std::string& name, os::DWORD disposition) {
  base::AutoRecursiveLock lock(mu_);
  // Names are matched regardless of case: "A.DAT" and "a.dat" share one object, and the
  // disposition of the first open applies.
  std::string key = os::AsciiToLower(name);
  auto it = files_.find(key);
  if (it != files_.end()) {
    ++it->second.references;
    return it->second.file;
  }
  // Nothing is sent: the first operation on the file opens it on the appliance.
  CFileRemote* file = NewFile(name, disposition);
  if (file == nullptr) return nullptr;
  files_.emplace(key, FileEntry{file, 1});
  return file;
}

os::BOOL CCommRemote::CloseFile(IFile* file) {
  if (file == nullptr) return 0;
  base::AutoRecursiveLock lock(mu_);
  // Searched by pointer. A pointer found in neither table still returns 1.
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->second.file != file) continue;
    if (--it->second.references == 0) {
      CFileRemote* remote = it->second.file;
      // The entry is erased first, so the table never holds a pointer to a deleted file.
      files_.erase(it);
      remote->CloseRemote();
      delete remote;
    }
    return 1;
  }
  for (auto it = closed_files_.begin(); it != closed_files_.end(); ++it) {
    if (it->file != file) continue;
    if (--it->references == 0) {
      CFileRemote* remote = it->file;
      closed_files_.erase(it);
      // Used again since CloseAllFiles: the appliance holds it once more.
      remote->CloseRemote();
      delete remote;
    }
    break;
  }
  return 1;
}

os::BOOL CCommRemote::CloseAllFiles() {
  base::AutoRecursiveLock lock(mu_);
  // Whether or not the appliance confirmed, every file is marked closed below, and only the
  // returned value reports the outcome.
  uint32_t result = ResultOf(Call(kCloseAllFiles, EmptyRequest{}), kCloseAllFiles);
  // The objects outlive the appliance's handles: a builder or a caller may still hold them,
  // and their next operation opens them there again.
  for (FileEntry& entry : closed_files_) entry.file->ForgetOpen();
  for (auto& [name, entry] : files_) {
    entry.file->ForgetOpen();
    // The entry is copied with its count, so later CloseFile calls by its holders count down here.
    closed_files_.push_back(entry);
  }
  files_.clear();
  return result != 0 ? 1 : 0;
}

IIndexBuild* CCommRemote::CreateIndexBuilder(const std::string& prefix, int channel) {
  base::AutoRecursiveLock lock(mu_);
  // Builders are keyed by the prefix exactly as given; a second request for a known prefix returns
  // the existing builder and ignores its channel.
  auto it = builders_.find(prefix);
  if (it != builders_.end()) {
    ++it->second.references;
    return it->second.builder;
  }
  CIndexBuilderRemote* builder = NewBuilder(prefix, channel);
  if (builder == nullptr) return nullptr;
  // A failed creation leaves created_ false, so the builder's next operation asks again.
  builder->EnsureCreated();
  // These opens add references in files_; the builder's destructor gives them back through
  // CloseFile.
  builder->head_file_ = OpenFile(prefix + "head", os::OPEN_EXISTING);
  builder->idx_file_ = OpenFile(prefix + "idx", os::OPEN_EXISTING);
  builders_.emplace(prefix, BuilderEntry{builder, 1});
  return builder;
}

os::BOOL CCommRemote::ReleaseIndexBuilder(IIndexBuild* builder) {
  // A null builder counts as success, while an unknown one returns 0, unlike CloseFile.
  if (builder == nullptr) return 1;
  base::AutoRecursiveLock lock(mu_);
  for (auto it = builders_.begin(); it != builders_.end(); ++it) {
    if (it->second.builder != builder) continue;
    if (--it->second.references == 0) {
      CIndexBuilderRemote* remote = it->second.builder;
      builders_.erase(it);
      delete remote;
    }
    return 1;
  }
  return 0;
}

void CCommRemote::SetRemoteClient(os::BOOL) {}

os::BOOL CCommRemote::GetChannelStatistics(ChannelStatistics*) { return 0; }

os::BOOL CCommRemote::GetDisksEnabled() { return 1; }

// No request is made: the answer comes from the last non-empty listing GetDirectoryXML fetched,
// and is 0 until one has been fetched.
os::BOOL CCommRemote::IsDirectoryRunning(const std::string& name) {
  std::string text;
  {
    // A copy: GetDirectoryXML on another thread replaces the text.
    base::AutoLock cache(cache_mu_);
    text = directory_text_;
  }
  if (text.empty()) return 0;
  DirectoryDocument document;
  if (!document.LoadText(text)) return 0;
  return document.IsRunning(name) ? 1 : 0;
}

uint32_t CCommRemote::FileReferences(const std::string& name) {
  base::AutoRecursiveLock lock(mu_);
  auto it = files_.find(os::AsciiToLower(name));
  return it != files_.end() ? it->second.references : 0;
}

uint32_t CCommRemote::BuilderReferences(const std::string& prefix) {
  base::AutoRecursiveLock lock(mu_);
  auto it = builders_.find(prefix);
  return it != builders_.end() ? it->second.references : 0;
}

}  // namespace comm
