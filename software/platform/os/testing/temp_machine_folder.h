// A temporary machine folder for tests and benchmarks: a new folder under $TMPDIR (default
// /tmp) is the machine folder while the object lives, drives map to sub-folders of it, and the
// folder goes (the machine folder set back to none) when the object does. One at a time per
// process: the machine folder is process-wide.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/os/drives.h"

namespace os::testing {

class TempMachineFolder {
 public:
  // `name` begins the folder's name, for whoever finds one left behind.
  explicit TempMachineFolder(const std::string& name = "machine") {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + "_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return;
    path_ = templ;
    SetMachineFolder(path_.string());
  }
  ~TempMachineFolder() {
    if (path_.empty()) return;
    SetMachineFolder("");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempMachineFolder(const TempMachineFolder&) = delete;
  TempMachineFolder& operator=(const TempMachineFolder&) = delete;

  // False when no folder could be made.
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

  // Makes the sub-folder `folder` and maps drive `letter` to it; the sub-folder's host path,
  // empty when the drive could not be set.
  std::filesystem::path AddDrive(char letter, const std::string& folder, DriveKind kind = DriveKind::kFixed) {
    std::filesystem::path host = path_ / folder;
    std::error_code ignored;
    std::filesystem::create_directories(host, ignored);
    return SetDrive(letter, host.string(), kind) ? host : std::filesystem::path();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace os::testing
