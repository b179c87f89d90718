#include "communication/store/comm_local.h"

#include <chrono>
#include <filesystem>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "communication/store/disk_link.h"
#include "communication/store/local_file.h"
#include "communication/store/remote_request.h"
#include "communication/store/store_name.h"
#include "platform/base/logging.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/text.h"
#include "torvane/device/pelmar_interface.h"

namespace comm {

namespace {

std::atomic<LocalIndexBuilderFactory> g_index_builder_factory{nullptr};

// Folders made by peers whose listing is kept fresh, the latest ones.
constexpr size_t kMaxPeerDirectories = 8;

bool IsDirectory(os::DWORD attributes) {
  return attributes != os::INVALID_FILE_ATTRIBUTES && (attributes & os::FILE_ATTRIBUTE_DIRECTORY);
}

// Makes every missing folder of a Windows path, shortest prefix first.
bool CreateFolderTree(const std::string& path) {
  std::string prefix;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      prefix.append(path, start, end - start);
      prefix.push_back('\\');
      if (os::GetFileAttributes(prefix) == os::INVALID_FILE_ATTRIBUTES && !os::CreateDirectory(prefix)) {
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

std::string WithoutTrailingSeparators(std::string path, char separator) {
  while (!path.empty() && path.back() == separator) path.pop_back();
  return path;
}

bool IsHostSymlink(const std::string& host_path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(host_path, ec));
}

// Whether Windows path `path` lies strictly below Windows folder `folder`, with no symbolic
// link on the way from the folder down to it.
bool LiesBelow(const std::string& folder, const std::string& path) {
  std::optional<std::string> host_folder = os::ToHostPath(folder);
  std::optional<std::string> host_path = os::ToHostPath(path);
  if (!host_folder || !host_path) return false;
  std::string base = WithoutTrailingSeparators(*host_folder, '/');
  std::string target = WithoutTrailingSeparators(*host_path, '/');
  if (target.size() <= base.size() + 1 || target.compare(0, base.size(), base) != 0 || target[base.size()] != '/') {
    return false;
  }
  for (size_t slash = target.find('/', base.size() + 1);; slash = target.find('/', slash + 1)) {
    if (IsHostSymlink(target.substr(0, slash))) return false;
    if (slash == std::string::npos) break;
  }
  return true;
}

bool IsSymlink(const std::string& windows_path) {
  std::optional<std::string> host = os::ToHostPath(windows_path);
  return host && IsHostSymlink(*host);
}

// The entries of a folder but "." and "..", or nullopt when it cannot be enumerated.
std::optional<std::vector<os::WIN32_FIND_DATA>> ListFolder(const std::string& folder) {
  os::WIN32_FIND_DATA data;
  os::HANDLE find = os::FindFirstFile(folder + "\\*.*", &data);
  if (find == os::INVALID_HANDLE_VALUE) {
    if (os::GetLastError() == os::ERROR_FILE_NOT_FOUND) return std::vector<os::WIN32_FIND_DATA>();
    return std::nullopt;
  }
  std::vector<os::WIN32_FIND_DATA> entries;
  do {
    if (data.cFileName != "." && data.cFileName != "..") entries.push_back(data);
  } while (os::FindNextFile(find, &data));
  os::FindClose(find);
  return entries;
}

// The listing shows only the files a reader of recordings asks for.
bool IsListedFile(const std::string& full_path) {
  for (const char* kind : {".frame", ".bin", ".widx"}) {
    size_t at = full_path.find(kind);
    if (at != std::string::npos && at > 0) return true;
  }
  return false;
}

std::optional<DirectoryDocument::FileFacts> QueryFacts(const std::string& path) {
  os::ScopedHandle file(os::CreateFile(path, os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                       os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL));
  os::BY_HANDLE_FILE_INFORMATION info;
  if (!file.IsValid() || !os::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  DirectoryDocument::FileFacts facts;
  facts.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  facts.last_write_time = static_cast<int64_t>(os::FileTimeToUint64(info.ftLastWriteTime));
  return facts;
}

void LogRefused(const char* operation, const std::string& name) {
  LOG_RATE_LIMITED(WARNING) << "CCommLocal::" << operation << " refused \"" << store_name::EscapeForLog(name) << "\"";
}

// Writes "Enter ..." now and "Leave ... : cost time N ms" when it goes, as debug output.
class ScopedTraceTimer {
 public:
  explicit ScopedTraceTimer(const char* name) : name_(name), start_(std::chrono::steady_clock::now()) {
    LOG(VERBOSE) << "Enter " << name_ << " ......";
  }
  ~ScopedTraceTimer() {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    LOG(VERBOSE) << "Leave " << name_ << " : cost time " << elapsed.count() << " ms";
  }

 private:
  const char* name_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

LocalIndexBuilderFactory SetLocalIndexBuilderFactory(LocalIndexBuilderFactory factory) {
  return g_index_builder_factory.exchange(factory);
}

CCommLocal* CCommLocal::Create(const std::string& root, bool create) {
  std::string folder = WithoutTrailingSeparators(root, '\\');
  if (folder.empty()) return nullptr;
  folder.push_back('\\');
  // A relative root would follow the current folder around.
  if (!DiskLink::IsDataDiskRoot(folder) || !os::ToHostPath(folder)) return nullptr;
  if (create ? !CreateFolderTree(folder) : !IsDirectory(os::GetFileAttributes(folder))) return nullptr;
  return new (std::nothrow) CCommLocal(folder);
}

CCommLocal::CCommLocal(const std::string& root) : root_(root) {}

CCommLocal::~CCommLocal() {
  ScopedTraceTimer trace("CCommLocal::~CCommLocal");
  base::AutoRecursiveLock lock(lock_);
  CloseAllFilesLocked();
}

void CCommLocal::Release() {
  // Builders still given out are stopped and destroyed while the store they use still lives.
  std::vector<IIndexBuild*> builders;
  {
    base::AutoRecursiveLock lock(lock_);
    for (auto& [prefix, entry] : builders_) builders.push_back(entry.builder);
    builders_.clear();
  }
  for (IIndexBuild* builder : builders) delete builder;
  delete this;
}

os::BOOL CCommLocal::IsConnected() { return 1; }

os::BOOL CCommLocal::Connect() { return 1; }

os::BOOL CCommLocal::SetCANController(ICANController* controller) {
  controller_ = controller;
  return 1;
}

ICANController* CCommLocal::GetCANController() { return controller_; }

std::optional<CCommLocal::CheckedName> CCommLocal::CheckName(const std::string& name, store_name::Shape shape,
                                                             const char* operation) const {
  std::optional<std::string> canonical = store_name::Canonical(name, shape);
  std::optional<std::string> path = canonical ? ResolveInRoot(*canonical) : std::nullopt;
  if (!path) {
    LogRefused(operation, name);
    return std::nullopt;
  }
  return CheckedName{std::move(*canonical), std::move(*path)};
}

std::optional<std::string> CCommLocal::ResolveInRoot(const std::string& canonical) const {
  std::string path = root_ + canonical;
  if (!LiesBelow(root_, path)) return std::nullopt;
  return path;
}

bool CCommLocal::TargetInDataDisk(const std::string& target, int disk) const {
  return !target.empty() && LiesBelow(disk_roots_[disk], target);
}

void CCommLocal::ScanFolder(const std::string& path, const std::string& relative, XmlNode element, int depth) {
  if (depth <= 0) return;
  std::optional<std::vector<os::WIN32_FIND_DATA>> entries = ListFolder(path);
  if (!entries) return;
  for (const os::WIN32_FIND_DATA& entry : *entries) {
    const std::string& name = entry.cFileName;
    std::string full = path + "\\" + name;
    std::string rel = relative.empty() ? name : relative + "\\" + name;
    // Entries that lead out of the store are neither listed nor opened.
    if (IsSymlink(full)) continue;
    if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) {
      XmlNode child = document_.AppendScannedDirectory(element, name);
      ScanFolder(full, rel, child, depth - 1);
      continue;
    }
    if (!IsListedFile(full)) continue;
    std::string facts_path = full;
    DiskLink link = DiskLink::ForName(rel, disk_roots_);
    std::string named = link.is_link() ? link.NamedTarget(full) : std::string();
    if (!named.empty() && TargetInDataDisk(named, link.disk)) facts_path = named;
    std::optional<DirectoryDocument::FileFacts> facts = QueryFacts(facts_path);
    document_.AppendScannedFile(element, name, facts ? &*facts : nullptr);
  }
}

void CCommLocal::FullRescan() {
  document_.Reset();
  ScanFolder(WithoutTrailingSeparators(root_, '\\'), std::string(), document_.root(), 2);
}

void CCommLocal::RefreshDirectory(const std::string& name) {
  if (name.empty()) return;
  XmlNode element = document_.FindDirectory(name);
  if (!element) return;
  document_.RemoveChildren(element);
  ScanFolder(root_ + name, name, element, 1);
}

void CCommLocal::RefreshCurrentDirectory() {
  RefreshDirectory(current_directory_);
  for (const std::string& name : peer_directories_) RefreshDirectory(name);
}

os::BOOL CCommLocal::GetDirectoryXML(std::string& text) {
  base::AutoRecursiveLock lock(lock_);
  try {
    ICANController* controller = controller_;
    if (controller && !controller->IsRecording()) document_.ClearRunning();
    if (rescan_pending_) {
      FullRescan();
      rescan_pending_ = false;
    }
    RefreshCurrentDirectory();
    return document_.GetText(text) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

os::BOOL CCommLocal::CreateDirectory(const std::string& name) {
  base::AutoRecursiveLock lock(lock_);
  std::optional<CheckedName> checked = CheckName(name, store_name::Shape::kDirectory, "CreateDirectory");
  if (!checked) return 0;
  const std::string& canonical = checked->canonical;
  const std::string& path = checked->path;
  try {
    // The first listing would rescan and drop the marks of a project made before it.
    if (rescan_pending_ && !IsDirectory(os::GetFileAttributes(path))) {
      FullRescan();
      rescan_pending_ = false;
    }
    if (!os::CreateDirectory(path)) {
      // An existing project is opened again for reading: nothing changes.
      return os::GetLastError() == os::ERROR_ALREADY_EXISTS && IsDirectory(os::GetFileAttributes(path)) ? 1 : 0;
    }
    if (InRemoteRequest()) {
      // Only the recorder names the project it records: a peer's folder is listed as a scan
      // would list it, and the running project and its marks stay as they are.
      if (!rescan_pending_) document_.AppendScannedDirectory(document_.root(), canonical);
      // Its files show in the listing as the peer writes them, like the running project's.
      if (peer_directories_.size() == kMaxPeerDirectories) peer_directories_.erase(peer_directories_.begin());
      peer_directories_.push_back(DirectoryDocument::UpperCase(canonical));
      return 1;
    }
    RefreshCurrentDirectory();
    current_directory_ = DirectoryDocument::UpperCase(canonical);
    ICANController* controller = controller_;
    if (!controller) {
      document_.AddCreatedDirectory(canonical, nullptr);
      return 1;
    }
    _PELMAR_CONFIG config{};
    config.selector = kConfigSelectAll;  // the device fills only the records the selector names
    controller->GetConfig(config);
    std::array<bool, 8> enables{};
    for (int channel = 0; channel < 8; ++channel) enables[channel] = config.can[channel].enable != 0;
    document_.AddCreatedDirectory(canonical, &enables);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

bool CCommLocal::IsRecordingProject(const std::string& canonical) {
  ICANController* controller = controller_;
  if (!controller) return document_.IsRunning(canonical);
  return controller->IsRecording() &&
         (os::EqualsIgnoreAsciiCase(canonical, current_directory_) || document_.IsRunning(canonical));
}

bool CCommLocal::AnotherLinkNames(const std::string& target, const std::string& except_link) {
  std::optional<std::vector<os::WIN32_FIND_DATA>> projects = ListFolder(WithoutTrailingSeparators(root_, '\\'));
  if (!projects) return true;
  for (const os::WIN32_FIND_DATA& project : *projects) {
    if (!(project.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::string folder = root_ + project.cFileName;
    std::optional<std::vector<os::WIN32_FIND_DATA>> entries = ListFolder(folder);
    if (!entries) return true;
    for (const os::WIN32_FIND_DATA& entry : *entries) {
      const std::string path = folder + "\\" + entry.cFileName;
      if (entry.cFileName.find('@') == std::string::npos || os::EqualsIgnoreAsciiCase(path, except_link)) continue;
      std::optional<std::string> content = DiskLink::Read(path);
      if (content && os::EqualsIgnoreAsciiCase(*content, target)) return true;
    }
  }
  return false;
}

bool CCommLocal::DeleteTree(const std::string& path, const std::string& relative) {
  std::optional<std::vector<os::WIN32_FIND_DATA>> entries = ListFolder(path);
  if (!entries) return false;
  for (const os::WIN32_FIND_DATA& entry : *entries) {
    std::string full = path + "\\" + entry.cFileName;
    std::string rel = relative + "\\" + entry.cFileName;
    // Never follow a link out of the store; the project stays until it is taken away.
    if (IsSymlink(full)) return false;
    if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_READONLY) {
      os::SetFileAttributes(full, entry.dwFileAttributes & ~os::FILE_ATTRIBUTE_READONLY);
    }
    if (entry.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) {
      if (!DeleteTree(full, rel)) return false;
      continue;
    }
    DiskLink link = DiskLink::ForName(rel, disk_roots_);
    std::string named = link.is_link() ? link.NamedTarget(full) : std::string();
    // A name written before the escape may be another project's file as well: that one stays.
    if (!named.empty() && TargetInDataDisk(named, link.disk) &&
        (named == link.target || !AnotherLinkNames(named, full))) {
      os::DeleteFile(named);
    }
    if (!os::DeleteFile(full)) return false;
  }
  return os::RemoveDirectory(path) != 0;
}

os::BOOL CCommLocal::DeleteDirectory(const std::string& name) {
  base::AutoRecursiveLock lock(lock_);
  if (remote_clients_ >= 2) return 0;
  std::optional<CheckedName> checked = CheckName(name, store_name::Shape::kDirectory, "DeleteDirectory");
  if (!checked) return 0;
  const std::string& canonical = checked->canonical;
  const std::string& path = checked->path;
  try {
    // The recording engine's open files would vanish with the project.
    if (IsRecordingProject(canonical)) {
      LogRefused("DeleteDirectory (recording)", name);
      return 0;
    }
    os::DWORD attributes = os::GetFileAttributes(path);
    if (attributes == os::INVALID_FILE_ATTRIBUTES) return 1;
    if (!IsDirectory(attributes) || !DeleteTree(path, canonical)) return 0;
    document_.RemoveDirectory(name);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

os::BOOL CCommLocal::PathExists(const std::string& path) {
  base::AutoRecursiveLock lock(lock_);
  std::optional<CheckedName> checked = CheckName(path, store_name::Shape::kAny, "PathExists");
  return checked && os::GetFileAttributes(checked->path) != os::INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

std::optional<std::string> CCommLocal::PathToOpen(const std::string& canonical, os::DWORD disposition) {
  std::optional<std::string> in_root = ResolveInRoot(canonical);
  if (!in_root) return std::nullopt;
  DiskLink link = DiskLink::ForName(canonical, disk_roots_);
  if (!link.is_link()) return in_root;

  if (disposition == os::CREATE_ALWAYS) {
    if (!disks_enabled_) return ResolveInRoot(link.plain_name);
    // A link to a data disk that does not exist fails; it never falls back elsewhere.
    if (!TargetInDataDisk(link.target, link.disk) || !DiskLink::Write(*in_root, link.target)) return std::nullopt;
    return link.target;
  }
  if (disposition == os::OPEN_EXISTING) {
    if (os::GetFileAttributes(*in_root) == os::INVALID_FILE_ATTRIBUTES) return ResolveInRoot(link.plain_name);
    // The link's content only confirms the target computed from its name (or its earlier name).
    std::string named = link.NamedTarget(*in_root);
    if (named.empty() || !TargetInDataDisk(named, link.disk)) return std::nullopt;
    return named;
  }
  // A link name is only ever a link: opened any other way it would be a plain file, or the
  // link itself overwritten so that its data could no longer be reached.
  return std::nullopt;
}

IFile* CCommLocal::OpenFile(const std::string& name, os::DWORD disposition) {
  base::AutoRecursiveLock lock(lock_);
  try {
    std::optional<std::string> canonical = store_name::Canonical(name, store_name::Shape::kFile);
    std::optional<std::string> path = canonical ? PathToOpen(*canonical, disposition) : std::nullopt;
    if (!path) {
      LogRefused("OpenFile", name);
      return nullptr;
    }
    std::string key = os::AsciiToLower(*path);
    auto found = files_.find(key);
    if (found != files_.end()) {
      ++found->second.references;
      return found->second.file;
    }
    os::HANDLE handle =
        os::CreateFile(*path, os::GENERIC_READ | os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                       disposition, os::FILE_FLAG_OVERLAPPED | os::FILE_ATTRIBUTE_NORMAL);
    if (handle == os::INVALID_HANDLE_VALUE) return nullptr;
    CFileLocal* file = new CFileLocal(&lock_, handle);
    files_.emplace(key, OpenFileEntry{file, 1});
    return file;
  } catch (const std::exception&) {
    return nullptr;
  }
}

os::BOOL CCommLocal::CloseFile(IFile* file) {
  if (!file) return 1;
  base::AutoRecursiveLock lock(lock_);
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->second.file != file) continue;
    if (--it->second.references == 0) {
      it->second.file->Close();
      delete it->second.file;
      files_.erase(it);
    }
    return 1;
  }
  // No longer in the table, but its holder is done with it now.
  for (auto it = closed_files_.begin(); it != closed_files_.end(); ++it) {
    if (it->file != file) continue;
    if (--it->references == 0) {
      delete it->file;
      closed_files_.erase(it);
    }
    break;
  }
  return 0;
}

void CCommLocal::CloseAllFilesLocked() {
  for (auto& [key, entry] : files_) {
    entry.file->Close();
    delete entry.file;
  }
  files_.clear();
  for (OpenFileEntry& entry : closed_files_) delete entry.file;
  closed_files_.clear();
}

os::BOOL CCommLocal::CloseAllFiles() {
  base::AutoRecursiveLock lock(lock_);
  // The objects outlive their handles: a running index builder still reads through them.
  for (auto& [key, entry] : files_) {
    entry.file->Close();
    closed_files_.push_back(entry);
  }
  files_.clear();
  return 1;
}

IIndexBuild* CCommLocal::CreateIndexBuilder(const std::string& prefix, int channel) {
  base::AutoRecursiveLock lock(lock_);
  try {
    std::optional<std::string> canonical = store_name::Canonical(prefix, store_name::Shape::kPrefix);
    // "<project>\can<channel>." and nothing else: the builder makes its file names from it.
    if (!canonical || !store_name::IsChannelPrefix(*canonical, channel) || !ResolveInRoot(*canonical)) {
      LogRefused("CreateIndexBuilder", prefix);
      return nullptr;
    }
    // One builder per channel file family, whatever the letter case of the caller's name.
    std::string key = os::AsciiToLower(*canonical);
    auto found = builders_.find(key);
    if (found != builders_.end()) {
      ++found->second.references;
      return found->second.builder;
    }
    LocalIndexBuilderFactory factory = g_index_builder_factory;
    IIndexBuild* builder = factory ? factory(this, root_, *canonical, channel) : nullptr;
    if (!builder) return nullptr;
    builders_.emplace(key, BuilderEntry{builder, 1});
    return builder;
  } catch (const std::exception&) {
    return nullptr;
  }
}

os::BOOL CCommLocal::ReleaseIndexBuilder(IIndexBuild* builder) {
  if (!builder) return 1;
  IIndexBuild* doomed = nullptr;
  {
    base::AutoRecursiveLock lock(lock_);
    auto it = builders_.begin();
    while (it != builders_.end() && it->second.builder != builder) ++it;
    if (it == builders_.end()) return 0;
    if (--it->second.references == 0) {
      doomed = it->second.builder;
      builders_.erase(it);
    }
  }
  // A builder stops its worker when it goes, and the worker needs the store's lock.
  delete doomed;
  return 1;
}

void CCommLocal::SetRemoteClient(os::BOOL connected) {
  base::AutoRecursiveLock lock(lock_);
  if (connected) {
    ++remote_clients_;
  } else if (remote_clients_ > 0) {
    --remote_clients_;
  }
}

os::BOOL CCommLocal::GetChannelStatistics(ChannelStatistics*) { return 0; }

os::BOOL CCommLocal::SetDisks(os::BOOL enable, const std::string roots[4]) {
  base::AutoRecursiveLock lock(lock_);
  disks_enabled_ = enable;
  for (int i = 0; i < 4; ++i) {
    disk_roots_[i] = roots ? roots[i] : std::string();
    if (disk_roots_[i].empty()) continue;
    // A root that is not an absolute drive folder would be made relative to the current folder.
    if (!DiskLink::IsDataDiskRoot(disk_roots_[i]) || !CreateFolderTree(disk_roots_[i])) {
      disks_enabled_ = 0;
      return 0;
    }
  }
  return disks_enabled_;
}

os::BOOL CCommLocal::GetDisksEnabled() { return disks_enabled_; }

os::BOOL CCommLocal::IsDirectoryRunning(const std::string& name) {
  base::AutoRecursiveLock lock(lock_);
  return document_.IsRunning(name) ? 1 : 0;
}

}  // namespace comm
