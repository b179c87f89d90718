/*
 * Answers two disk questions through the os drive layer: the size and free space of the volume
 * that holds a path, and whether any logical drive reports itself removable.
 */
#include "TorvaneApp/TorvaneApp/system/drive_info.h"

#include "platform/base/logging.h"
#include "platform/os/drives.h"

bool GetDriveSpace(const std::string& path, uint64_t* total_disk_space, uint64_t* free_disk_space) {
  if (!DEBUG_CHECK(total_disk_space) || !DEBUG_CHECK(free_disk_space)) return false;
  const size_t slash = path.find('\\');
  // Keeps the path up to and including its first backslash, so "D:\pelmar\" asks for "D:\"; a path
  // without a backslash queries an empty root.
  const std::string root = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  uint64_t free_to_caller = 0, total = 0, total_free = 0;
  if (!os::GetDiskFreeSpaceEx(root, &free_to_caller, &total, &total_free)) return false;
  *total_disk_space = total;
  *free_disk_space = free_to_caller;
  return true;
}

bool HasRemovableDrive() {
  for (const std::string& root : os::GetLogicalDriveRoots()) {
    if (os::GetDriveType(root) == os::DRIVE_REMOVABLE) return true;
  }
  return false;
}
