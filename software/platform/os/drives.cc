/*
 * Keeps the process-wide table that maps drive letters to host folders, loaded lazily from the
 * machine folder and then edited in memory. Every accessor takes the table lock and calls
 * LoadLocked first. A later SetMachineFolder clears the table and marks it unloaded, so the next
 * call reloads from the new folder. Drive queries answer from the table. Free space comes from
 * per-letter test overrides when one is set, and otherwise from statvfs on the drive's folder.
 */
#include "platform/os/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/lock.h"
#include "platform/os/program_folder.h"

namespace os {
namespace {

// A fixed answer for GetDiskFreeSpaceEx on one letter; SetDrive and RemoveDrive drop it.
struct SpaceOverride {
  uint64_t free_bytes;
  uint64_t total_bytes;
};

struct DriveTable {
  base::Lock mu;
  std::string machine_folder GUARDED_BY(mu);  // empty: the default
  // Set before anything is read, so a missing or unreadable configuration is not retried until
  // SetMachineFolder clears the flag.
  bool loaded GUARDED_BY(mu) = false;
  std::map<char, DriveInfo> drives GUARDED_BY(mu);
  std::map<char, SpaceOverride> space GUARDED_BY(mu);
};

DriveTable& Drives() {
  static DriveTable* table = new DriveTable;
  return *table;
}

std::optional<char> NormalLetter(char letter) {
  // Lowercase letters fold to uppercase, so 'd' and 'D' name the same drive; anything outside A to
  // Z is rejected.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return letter;
}

std::string MachineFolderLocked(const DriveTable& table) EXCLUSIVE_LOCKS_REQUIRED(table.mu) {
  if (!table.machine_folder.empty()) return table.machine_folder;
  // A service started by the service manager works in the manager's machine folder.
  if (const char* inherited = std::getenv(kMachineFolderEnv); inherited != nullptr && inherited[0] == '/')
    return inherited;
  // Without an explicit folder or an absolute inherited one, the folder is "machine" beside the
  // program folder. Program folder "/opt/app/bin" gives "/opt/app/machine", and "/bin" gives
  // "/machine".
  std::string program = GetProgramFolder();
  size_t slash = program.rfind('/');
  std::string parent = slash == std::string::npos || slash == 0 ? "/" : program.substr(0, slash);
  return (parent == "/" ? "" : parent) + "/machine";
}

std::string TrimSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void LoadLocked(DriveTable& table) EXCLUSIVE_LOCKS_REQUIRED(table.mu) {
  if (table.loaded) return;
  table.loaded = true;
  const std::string machine = MachineFolderLocked(table);
  // When drives.txt opens, it is the only source. Each line reads "<letter> <fixed|removable>
  // <folder>", '#' starts a comment, and trailing blanks and CR are dropped. A relative folder is
  // placed under the machine folder, so "E removable usb" maps E: to "<machine>/usb". Malformed
  // lines are skipped, and a later line for a letter replaces an earlier one.
  std::ifstream in(machine + "/drives.txt");
  if (in) {
    std::string line;
    while (std::getline(in, line)) {
      size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::string letter, kind, folder;
      if (!(words >> letter >> kind)) continue;
      std::getline(words >> std::ws, folder);
      while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t' || folder.back() == '\r')) {
        folder.pop_back();
      }
      auto l = letter.size() == 1 ? NormalLetter(letter[0]) : std::nullopt;
      if (!l || folder.empty() || (kind != "fixed" && kind != "removable")) continue;
      if (folder[0] != '/') folder = machine + "/" + folder;
      table.drives[*l] = {*l, TrimSlashes(folder), kind == "fixed" ? DriveKind::kFixed : DriveKind::kRemovable};
    }
    return;
  }
  // With no drives.txt, each one-letter subfolder becomes a fixed drive, so "<machine>/c" becomes
  // C:.
  DIR* dir = opendir(machine.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    // Skips any name that is not exactly one character long.
    if (entry->d_name[0] == 0 || entry->d_name[1] != 0) continue;
    auto l = NormalLetter(entry->d_name[0]);
    std::string folder = machine + "/" + entry->d_name;
    struct stat st;
    if (!l || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    table.drives[*l] = {*l, folder, DriveKind::kFixed};
  }
  closedir(dir);
}

// The letter of "D:", "D:\", "d:/..." paths.
std::optional<char> LetterOf(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  return NormalLetter(path[0]);
}

}  // namespace

void SetMachineFolder(const std::string& host_path) {
  DriveTable& table = Drives();
  base::AutoLock lock(table.mu);
  // Clearing also drops drives set at run time and all space overrides; an empty path returns to
  // the default folder.
  table.machine_folder = host_path.empty() ? std::string() : TrimSlashes(host_path);
  table.loaded = false;
  table.drives.clear();
  table.space.clear();
}

std::string GetMachineFolder() {
  DriveTable& table = Drives();
  base::AutoLock lock(table.mu);
  return MachineFolderLocked(table);
}

bool SetDrive(char letter, const std::string& host_folder, DriveKind kind) {
  auto l = NormalLetter(letter);
  if (!l || host_folder.empty()) return false;
  DriveTable& table = Drives();
  base::AutoLock lock(table.mu);
  LoadLocked(table);
  table.drives[*l] = {*l, TrimSlashes(host_folder), kind};
  // A remapped letter loses its space override, so its free space is read from the new folder.
  table.space.erase(*l);
  return true;
}

bool RemoveDrive(char letter) {
  auto l = NormalLetter(letter);
  if (!l) return false;
  DriveTable& table = Drives();
  base::AutoLock lock(table.mu);
  LoadLocked(table);
  table.space.erase(*l);
  return table.drives.erase(*l) > 0;
}

std::optional<DriveInfo> GetDrive(char letter) {
  auto l = NormalLetter(letter);
  if (!l) return std::nullopt;
  DriveTable& table = Drives();
  base::AutoLock lock(table.mu);
  LoadLocked(table);
  auto it = table.drives.find(*l);
  if (it == table.drives.end()) return std::nullopt;
  return it->second;
}

std::vector<DriveInfo> GetDrives() {
  DriveTable& table = Drives();
  base::AutoLock lock(table.mu);
  LoadLocked(table);
  std::vector<DriveInfo> drives;
  for (const auto& [letter, info] : table.drives) drives.push_back(info);
  return drives;
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Bit n stands for the nth letter from A: drives C and E give 0x14.
  for (const DriveInfo& drive : GetDrives()) mask |= 1u << (drive.letter - 'A');
  return mask;
}

std::vector<std::string> GetLogicalDriveRoots() {
  std::vector<std::string> roots;
  for (const DriveInfo& drive : GetDrives()) roots.push_back(std::string(1, drive.letter) + ":\\");
  return roots;
}

DWORD GetDriveType(std::string_view root) {
  auto letter = LetterOf(root);
  // Only a letter and colon, with at most one trailing separator, count as a root. "D:" and "D:/"
  // pass; "D:\x" gives DRIVE_UNKNOWN.
  if (!letter || root.size() > 3 || (root.size() == 3 && root[2] != '\\' && root[2] != '/')) {
    return DRIVE_UNKNOWN;
  }
  auto drive = GetDrive(*letter);
  if (!drive) return DRIVE_NO_ROOT_DIR;
  return drive->kind == DriveKind::kFixed ? DRIVE_FIXED : DRIVE_REMOVABLE;
}

BOOL GetDiskFreeSpaceEx(std::string_view path, uint64_t* free_to_caller, uint64_t* total_bytes, uint64_t* total_free) {
  auto letter = LetterOf(path);
  if (!letter) {
    SetLastError(ERROR_INVALID_DRIVE);
    return 0;
  }
  std::string folder;
  {
    DriveTable& table = Drives();
    base::AutoLock lock(table.mu);
    LoadLocked(table);
    auto drive = table.drives.find(*letter);
    if (drive == table.drives.end()) {
      SetLastError(ERROR_INVALID_DRIVE);
      return 0;
    }
    auto space = table.space.find(*letter);
    if (space != table.space.end()) {
      // An override reports its free bytes both as free to the caller and as total free.
      if (free_to_caller) *free_to_caller = space->second.free_bytes;
      if (total_bytes) *total_bytes = space->second.total_bytes;
      if (total_free) *total_free = space->second.free_bytes;
      return 1;
    }
    // The folder is copied out so that statvfs runs after the lock is released.
    folder = drive->second.host_folder;
  }
  struct statvfs st;
  if (statvfs(folder.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const uint64_t unit = st.f_frsize;
  // Sizes are block counts times the fragment size. f_bavail counts blocks available to
  // unprivileged callers, which can be fewer than f_bfree. For example, 1000 available blocks of
  // 4096 bytes give 4096000.
  if (free_to_caller) *free_to_caller = static_cast<uint64_t>(st.f_bavail) * unit;
  if (total_bytes) *total_bytes = static_cast<uint64_t>(st.f_blocks) * unit;
  if (total_free) *total_free = static_cast<uint64_t>(st.f_bfree) * unit;
  return 1;
}

bool SetDiskSpaceForTesting(char letter, uint64_t free_bytes, uint64_t total_bytes) {
  auto l = NormalLetter(letter);
  if (!l) return false;
  DriveTable& table = Drives();
  base::AutoLock lock(table.mu);
  LoadLocked(table);
  // Overrides apply only to letters already in the table.
  if (table.drives.count(*l) == 0) return false;
  table.space[*l] = {free_bytes, total_bytes};
  return true;
}

}  // namespace os
