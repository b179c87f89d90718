/*
 * Picks the data disks and reads network-service settings from an XML config. The constructor
 * lists fixed drives, skips any with a Windows directory at its root or whose size cannot be read,
 * and orders the rest largest first; GetDataPath and GetDiskRoots build "pelmar\" paths from that
 * order. Load swaps in a new document only when the file parses, and the settings getters fall
 * back to defaults when nothing is loaded or a value is missing or out of range.
 */
#include "TorvaneApp/TorvaneApp/config/app_config_document.h"

#include <tinyxml.h>

#include <algorithm>
#include <filesystem>

#include "platform/os/drives.h"
#include "platform/os/file.h"
#include "platform/xpath/xpath.h"

AppConfigDocument::AppConfigDocument() : document_(std::make_unique<TiXmlDocument>()) { FindDataDisks(); }

AppConfigDocument::~AppConfigDocument() = default;

void AppConfigDocument::FindDataDisks() {
  disks_.clear();
  for (const std::string& root : os::GetLogicalDriveRoots()) {
    // Only fixed drives are considered.
    if (os::GetDriveType(root) != os::DRIVE_FIXED) continue;
    // The system disk is never a data disk.
    const os::DWORD attributes = os::GetFileAttributes(root + "Windows");
    if (attributes != os::INVALID_FILE_ATTRIBUTES && (attributes & os::FILE_ATTRIBUTE_DIRECTORY)) continue;
    uint64_t free_to_caller = 0, total = 0, total_free = 0;
    if (!os::GetDiskFreeSpaceEx(root, &free_to_caller, &total, &total_free)) continue;
    disks_.push_back({root, total});
  }
  // Stable, so drives of equal size keep their enumeration order.
  std::stable_sort(disks_.begin(), disks_.end(),
                   [](const DataDisk& a, const DataDisk& b) { return a.total_size > b.total_size; });
}

bool AppConfigDocument::Load(const std::string& path) {
  if (!std::filesystem::exists(path)) return false;
  auto document = std::make_unique<TiXmlDocument>();
  // A file that fails to parse leaves the earlier document and root_ in place.
  if (!document->LoadFile(path.c_str())) return false;
  document_ = std::move(document);
  root_ = document_->RootElement();
  return true;
}

bool AppConfigDocument::GetDataPath(std::string* path) const {
  if (disks_.empty() || path == nullptr) return false;
  *path = disks_[0].root + "pelmar\\";
  return true;
}

bool AppConfigDocument::GetDiskRoots(std::string roots[4]) const {
  // Unfound slots are emptied; with one disk, roots[0] is filled and false is still returned,
  // since true needs two or more disks.
  for (size_t i = 0; i < 4; ++i) roots[i] = i < disks_.size() ? disks_[i].root + "pelmar\\" : std::string();
  return disks_.size() > 1;
}

uint16_t AppConfigDocument::GetNetServicePort() const {
  if (root_ == nullptr) return kDefaultPort;
  int64_t port = 0;
  // A port of 0 would be an ephemeral port nobody finds.
  if (!xpath::EvaluateInteger(root_, "/Config/NetService/port/text()", &port) || port < 1 || port > 65535) {
    return kDefaultPort;
  }
  return static_cast<uint16_t>(port);
}

std::string AppConfigDocument::GetNetServicePassword() const {
  std::string password;
  // A missing value and an empty one both come back as "".
  if (root_ == nullptr || !xpath::EvaluateString(root_, "/Config/NetService/pwd/text()", &password)) return "";
  return password;
}
