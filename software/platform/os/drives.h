// The drive letters of the machine folder.
//
// The machine folder (default: "machine" beside the program folder; tests make their own)
// stands for the disks of the machine: a table maps each drive letter to a host folder with a
// kind, fixed or removable. The table is read on first use from the file "drives.txt" of the
// machine folder, one drive a line: the letter, "fixed" or "removable", and the host folder
// (relative to the machine folder unless it starts with "/"); "#" starts a comment. Without
// that file every one-letter sub-folder of the machine folder is a fixed drive. Free and total
// size come from statvfs of the drive's folder (the space available to the caller) unless a
// test overrides them. Any thread may call these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/handle.h"

namespace os {

// The environment variable through which a process the service manager started (service.h)
// inherits the manager's machine folder; an absolute host path.
constexpr char kMachineFolderEnv[] = "TORVANE_MACHINE_FOLDER";

enum class DriveKind { kFixed, kRemovable };

constexpr DWORD DRIVE_UNKNOWN = 0;
constexpr DWORD DRIVE_NO_ROOT_DIR = 1;
constexpr DWORD DRIVE_REMOVABLE = 2;
constexpr DWORD DRIVE_FIXED = 3;

struct DriveInfo {
  char letter = 0;          // upper case
  std::string host_folder;  // absolute, no trailing "/"
  DriveKind kind = DriveKind::kFixed;
};

// Points the machine folder elsewhere (an empty path restores the default) and empties the
// drive table, which is read again from the new folder on its next use.
void SetMachineFolder(const std::string& host_path);
std::string GetMachineFolder();

// Adds or replaces a drive (a USB disk plugged in, a test disk); drops its space override.
// False for a letter outside A-Z or an empty folder.
bool SetDrive(char letter, const std::string& host_folder, DriveKind kind);
// Removes a drive (a USB disk pulled out).
bool RemoveDrive(char letter);

std::optional<DriveInfo> GetDrive(char letter);
std::vector<DriveInfo> GetDrives();  // in letter order

// Bit 0 for A:, bit 1 for B:, ...
DWORD GetLogicalDrives();
// Roots of the drives in letter order, each as "D:\".
std::vector<std::string> GetLogicalDriveRoots();

// DRIVE_FIXED or DRIVE_REMOVABLE for a root ("D:\", "D:" or "d:/"), DRIVE_NO_ROOT_DIR for a
// letter without a drive, DRIVE_UNKNOWN for anything else.
DWORD GetDriveType(std::string_view root);

// Sizes of the disk that holds `path` (a Windows path on a drive): free bytes available to
// the caller, total bytes and total free bytes; any output may be null. 0 with the last error
// set for an unknown drive or a folder that cannot be queried.
BOOL GetDiskFreeSpaceEx(std::string_view path, uint64_t* free_to_caller, uint64_t* total_bytes, uint64_t* total_free);

// Makes a drive report these sizes (free to the caller and total free both `free_bytes`).
bool SetDiskSpaceForTesting(char letter, uint64_t free_bytes, uint64_t total_bytes);

}  // namespace os
