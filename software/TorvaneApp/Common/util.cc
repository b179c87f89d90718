#include "TorvaneApp/Common/util.h"

#include "platform/base/logging.h"
#include "platform/os/file_version.h"
#include "platform/os/program_folder.h"
#include "platform/os/console_session.h"
#include "platform/os/path.h"
#include "platform/base/file_util.h"
#include "platform/base/version.h"

#include <filesystem>

bool GetAppVersion(std::string* version) {
  CHECK_OR_RETURN(version, false);
  os::FileVersionInfo info;
  const bool version_info = os::GetFileVersionInfo(os::GetModuleFileName(), &info);
  CHECK_OR_RETURN(version_info, false);
  *version = info.product_version;
  return true;
}

bool GetAppPath(std::string* path) {
  CHECK_OR_RETURN(path, false);
  *path = os::GetModuleFileName();
  return !path->empty();
}

namespace {

std::string Host(const std::string& path) { return os::ToHostPath(path).value_or(std::string()); }

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

}  // namespace

bool GetExeDir(std::string* dir) {
  CHECK_OR_RETURN(dir, false);
  *dir = os::GetProgramFolder();
  return !dir->empty();
}

bool GetParentDir(const std::string& path, std::string* parent_dir) {
  CHECK_OR_RETURN(parent_dir, false);
  const size_t at = LastSeparator(path);
  if (at == std::string::npos) return false;
  *parent_dir = path.substr(0, at);
  return true;
}

bool GetFileName(const std::string& path, std::string* name) {
  CHECK_OR_RETURN(name, false);
  const std::string host = Host(path);
  if (host.empty() || !base::PathExists(host)) return false;
  const size_t at = LastSeparator(path);
  *name = at == std::string::npos ? path : path.substr(at + 1);
  return true;
}

bool GetFileVersion(const std::string& path, std::string* version) {
  CHECK_OR_RETURN(version, false);
  os::FileVersionInfo info;
  const bool version_info = os::GetFileVersionInfo(path, &info) && base::Version(info.product_version).IsValid();
  CHECK_OR_RETURN(version_info, false);
  *version = base::Version(info.product_version).GetString();
  return true;
}

bool LaunchInConsoleSession(const std::vector<std::string>& argv) { return os::LaunchForConsoleUser(argv); }

bool CopyOneFile(const std::string& from, const std::string& to) {
  const std::string source = Host(from), target = Host(to);
  if (source.empty() || target.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(source, ec))) return false;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) std::filesystem::remove(target, ec);
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

bool CopyDir(const std::string& from, const std::string& to) {
  const std::string source = Host(from), target = Host(to);
  if (source.empty() || target.empty() || !MakeDir(target)) return false;
  std::error_code ec;
  bool ok = true;
  for (const auto& entry : std::filesystem::directory_iterator(source, ec)) {
    const std::string name = entry.path().filename().string();
    const auto status = entry.symlink_status(ec);
    if (std::filesystem::is_directory(status)) {
      ok = CopyDir(entry.path().string(), target + "/" + name) && ok;
    } else if (std::filesystem::is_regular_file(status)) {
      ok = CopyOneFile(entry.path().string(), target + "/" + name) && ok;
    }
  }
  return ok && !ec;
}

bool MakeDir(const std::string& path) {
  const std::string host = Host(path);
  if (host.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(host, ec);
  return std::filesystem::is_directory(host, ec);
}

bool ListSubDirs(const std::string& folder, std::vector<std::string>* names) {
  CHECK_OR_RETURN(names, false);
  const std::string host = Host(folder);
  names->clear();
  return !host.empty() && base::ListDirectory(host, names);
}

bool HasUpdateArchive(const std::string& folder) {
  const std::string host = Host(folder);
  std::error_code ec;
  return !host.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(host + "/torvane.zip", ec));
}
