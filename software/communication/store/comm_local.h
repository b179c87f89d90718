// CCommLocal: the recording store on the local data disks.
//
// Rooted in one Windows folder (on the appliance "pelmar" on the largest data disk) whose
// first-level sub-folders are the projects. Up to four data-disk roots (SetDisks) hold the
// real files of the projects' DiskLinks. The store keeps the DirectoryDocument of its root,
// hands out one reference-counted CFileLocal per open file and one IIndexBuild per name
// prefix, and counts the network clients connected to it.
//
// The running project is the one the recorder's own CreateDirectory made last; a peer's
// CreateDirectory (remote_request.h) makes a folder and nothing more.
//
// Every name is checked by store_name::Canonical and then resolved: the result must lie
// below the root (no symbolic link on the way) and never be the root itself.
//
// Threads: every operation but SetCANController, GetCANController, GetDisksEnabled and
// Release takes the store's one re-entrant lock, as does every operation of its files; the
// controller's IsRecording and GetConfig are called under that lock. The lock is re-entrant
// because a builder made by CreateIndexBuilder opens and reads its files under it. Index
// builders are destroyed outside it (a builder's worker uses the store's files while it stops).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "communication/comm.h"
#include "communication/index_builder_factory.h"
#include "communication/store/directory_document.h"
#include "communication/store/store_name.h"
#include "platform/base/lock.h"

namespace comm {

class CFileLocal;

class CCommLocal : public IComm {
 public:
  // `root`: a Windows folder ("d:\pelmar\"); a trailing "\" is added when missing. With
  // `create` the folders of the path are made where missing, else it must exist. Null when
  // the root is not an absolute drive path or the folder is not there.
  static CCommLocal* Create(const std::string& root, bool create);

  void Release() override;
  os::BOOL IsConnected() override;
  os::BOOL Connect() override;
  os::BOOL SetCANController(ICANController* controller) override;
  ICANController* GetCANController() override;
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
  os::BOOL SetDisks(os::BOOL enable, const std::string roots[4]) override;
  os::BOOL GetDisksEnabled() override;
  os::BOOL IsDirectoryRunning(const std::string& name) override;

  const std::string& root() const { return root_; }

 private:
  // Only Release ends a store.
  virtual ~CCommLocal();

  struct OpenFileEntry {
    CFileLocal* file;
    uint32_t references;
  };
  struct BuilderEntry {
    IIndexBuild* builder;
    uint32_t references;
  };

  explicit CCommLocal(const std::string& root);

  struct CheckedName {
    std::string canonical;
    std::string path;  // Windows path below the root
  };
  // A caller's name in canonical form with its path, or nullopt (logged) when it is refused.
  std::optional<CheckedName> CheckName(const std::string& name, store_name::Shape shape, const char* operation) const;
  // The Windows path of a canonical name below the store root, when it resolves inside it.
  std::optional<std::string> ResolveInRoot(const std::string& canonical) const;
  // The same below data-disk root `disk` for a link's real file.
  bool TargetInDataDisk(const std::string& target, int disk) const EXCLUSIVE_LOCKS_REQUIRED(lock_);
  // The path OpenFile opens for a canonical name; nullopt refuses the open.
  std::optional<std::string> PathToOpen(const std::string& canonical, os::DWORD disposition)
      EXCLUSIVE_LOCKS_REQUIRED(lock_);

  void FullRescan() EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void RefreshDirectory(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(lock_);
  // The running project and the folders peers made last.
  void RefreshCurrentDirectory() EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void ScanFolder(const std::string& path, const std::string& relative, XmlNode element, int depth)
      EXCLUSIVE_LOCKS_REQUIRED(lock_);
  bool DeleteTree(const std::string& path, const std::string& relative) EXCLUSIVE_LOCKS_REQUIRED(lock_);
  // Whether a link file of the store other than `except_link` names `target` (or the store
  // cannot be listed, so that it might).
  bool AnotherLinkNames(const std::string& target, const std::string& except_link);
  bool IsRecordingProject(const std::string& canonical) EXCLUSIVE_LOCKS_REQUIRED(lock_);
  void CloseAllFilesLocked() EXCLUSIVE_LOCKS_REQUIRED(lock_);

  // Taken by the store's operations and by its files' (CFileLocal holds a pointer to it).
  mutable base::RecursiveLock lock_;
  const std::string root_;
  std::array<std::string, 4> disk_roots_ GUARDED_BY(lock_);
  // Read without the lock by GetDisksEnabled.
  std::atomic<os::BOOL> disks_enabled_{0};
  std::atomic<ICANController*> controller_{nullptr};
  std::map<std::string, OpenFileEntry> files_ GUARDED_BY(lock_);
  // Files closed by CloseAllFiles while their holders (index builders among them) still had
  // them: their handles are closed, so every operation on them fails, and the objects stay
  // until each holder has given them back, or the store goes.
  std::vector<OpenFileEntry> closed_files_ GUARDED_BY(lock_);
  std::map<std::string, BuilderEntry> builders_ GUARDED_BY(lock_);
  std::string current_directory_ GUARDED_BY(lock_);
  std::vector<std::string> peer_directories_ GUARDED_BY(lock_);  // upper-cased, oldest first
  DirectoryDocument document_ GUARDED_BY(lock_);
  bool rescan_pending_ GUARDED_BY(lock_) = true;
  uint32_t remote_clients_ GUARDED_BY(lock_) = 0;
};

}  // namespace comm
