/*
 * Carries one update run. SetVolume picks a drive, Run copies the signed archive into an "update"
 * folder beside the program folder, verifies, extracts and reads its descriptor, and the mode then
 * asks the application for its version, offers the package, or installs at once. CompareVersion
 * and UpdateOnConfirm, called by the listener, continue the run through offer_outstanding_, which
 * Run clears and which becomes true only when sending kCmdUpdateReady succeeds. Install stages the
 * current installation plus the package's bin, swaps it in and starts the application.
 */
#include "daemon/torvane_update_flow.h"

#include <unistd.h>

#include <filesystem>

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "TorvaneApp/Common/util.h"
#include "daemon/installation_swap.h"
#include "daemon/torvane_ipc_listener_service.h"
#include "daemon/torvane_update_file_parse.h"
#include "daemon/write_event_log.h"
#include "platform/base/logging.h"
#include "platform/base/version.h"
#include "platform/os/console_session.h"
#include "platform/os/path.h"
#include "platform/os/program_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kArchiveName[] = "torvane.zip";
constexpr char kSignatureName[] = "torvane.zip.sig";
constexpr char kKeyName[] = "update_key.pem";
constexpr char kAppName[] = "TorvaneApp";
// How long the application has to close its files before it is killed.
constexpr base::TimeDelta kAppEndGrace = base::TimeDelta::FromSeconds(5);

// Gives an empty string when the path cannot be resolved. UpdateOnConfirm refuses an empty
// installed path first, so two unresolvable paths never count as a match.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? std::string() : real.string();
}

// A skip-list name passes only when it is relative, has no colon and no ".." component between
// separators, so package_copy + "/" + name stays inside the package copy: "lib/../x" and "C:x"
// fail, "lib/x" passes.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    if (name.compare(at, end - at, "..") == 0 && end - at == 2) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

TorvaneUpdateFlow::TorvaneUpdateFlow() = default;
TorvaneUpdateFlow::~TorvaneUpdateFlow() = default;

IPC::Sender* TorvaneUpdateFlow::sender() const {
  // A test sender wins; otherwise the channel of the IPC object, or null when none was set.
  if (sender_for_testing_ != nullptr) return sender_for_testing_;
  return ipc_impl_ != nullptr ? ipc_impl_->channel() : nullptr;
}

void TorvaneUpdateFlow::Run() {
  // Clearing these first means a failure in any later step leaves no offer or mode from an earlier
  // run to act on.
  offer_outstanding_ = false;
  update_mode_ = -1;
  if (!VerifyAndCopy()) {
    WriteEventLog("Verify and Copy Failure.");
    return;
  }
  if (!ParseConfig()) {
    WriteEventLog("Parse Config Param Failure.");
    return;
  }
  UpdateByMode();
}

bool TorvaneUpdateFlow::VerifyAndCopy() {
  package_dir_.clear();
  if (!DEBUG_CHECK(udisk_letter_index_ != -1) || !DEBUG_CHECK(udisk_online_)) return false;
  if (udisk_letter_index_ < 0 || udisk_letter_index_ > 25) return false;
  // Index 3 gives "D:\\", which ToHostPath turns into the host folder the files are read from.
  const std::string root = std::string(1, static_cast<char>('A' + udisk_letter_index_)) + ":\\";
  if (!HasUpdateArchive(root)) return false;
  std::string exe_dir, parent;
  if (!GetExeDir(&exe_dir) || !GetParentDir(exe_dir, &parent)) return false;
  const std::string update_dir = parent + "/update";
  if (!MakeDir(update_dir)) return false;
  const std::string archive = update_dir + "/" + kArchiveName;
  const std::string signature = update_dir + "/" + kSignatureName;
  // An unmapped drive yields an empty volume, which the next check refuses.
  const std::string volume = os::ToHostPath(root).value_or("");
  // The copies are what gets checked and unpacked: the volume may change under us.
  if (volume.empty() || !CopyFileCapped(volume + "/" + kArchiveName, archive, limits_.max_archive_bytes)) return false;
  if (!CopyFileCapped(volume + "/" + kSignatureName, signature, limits_.max_signature_bytes) ||
      !VerifyPackageSignature(archive, signature, os::ProgramFolderPath(kKeyName), limits_)) {
    WriteEventLog("Package signature refused.");
    ::unlink(archive.c_str());  // nothing unsigned stays behind
    ::unlink(signature.c_str());
    return false;
  }
  const std::string extraction_dir = update_dir + "/torvane";
  // Extraction reads the verified copy, so the bytes unpacked are the ones whose signature was
  // checked.
  if (!ExtractPackage(archive, extraction_dir, limits_)) {
    WriteEventLog("Package extraction refused.");
    return false;
  }
  return FindPackageDir(extraction_dir);
}

// The descriptor may be at the extraction root or in a folder directly below it; the first listed
// subfolder with a regular update.xml is taken. Success also needs a real "bin" folder, checked
// without following links; package_dir_ is set even when "bin" is missing, but false stops the
// run.
bool TorvaneUpdateFlow::FindPackageDir(const std::string& extraction_dir) {
  const std::string descriptor = extraction_dir + "/update.xml";
  WriteEventLog("%s", descriptor.c_str());
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(descriptor, ec))) {
    package_dir_ = extraction_dir;
    WriteEventLog("%s", package_dir_.c_str());
    return fs::is_directory(fs::symlink_status(package_dir_ + "/bin", ec));
  }
  std::vector<std::string> names;
  if (!ListSubDirs(extraction_dir, &names)) return false;
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    const std::string candidate = extraction_dir + "/" + name;
    if (!fs::is_regular_file(fs::symlink_status(candidate + "/update.xml", ec))) continue;
    package_dir_ = candidate;
    return fs::is_directory(fs::symlink_status(candidate + "/bin", ec));
  }
  return false;
}

bool TorvaneUpdateFlow::ParseConfig() {
  update_file_ = std::make_unique<TorvaneUpdateFile>();
  if (!update_file_->Load(package_dir_ + "/update.xml")) return false;
  int mode = -1;
  // Only 0, 1 and 2 pass; since GetMode reads leading digits, "7" is refused and "1x" gives 1, a
  // forced update.
  if (!update_file_->GetMode(&mode) || mode < 0 || mode > 2) return false;
  update_mode_ = mode;
  // A missing skip list is not an error; the list is emptied so nothing is left out of the
  // install.
  if (!update_file_->GetSkipList(&skip_list_)) skip_list_.clear();
  return true;
}

std::string TorvaneUpdateFlow::GetPackageVersion() const {
  std::string version;
  // Empty when bin/TorvaneApp has no readable version; that empty string is then sent as the
  // version.
  if (!GetFileVersion(package_dir_ + "/bin/" + kAppName, &version)) return "";
  return version;
}

void TorvaneUpdateFlow::Offer(const std::string& version) {
  SendData(sender(), kDataVersion, version);
  // The || keeps an offer already outstanding when this send fails.
  offer_outstanding_ = SendCommand(sender(), kCmdUpdateReady) || offer_outstanding_;
}

void TorvaneUpdateFlow::UpdateByMode() {
  // Without a channel or test sender nothing is sent and the run ends after parsing.
  CHECK_OR_RETURN(ipc_impl_ || sender_for_testing_, );
  switch (update_mode_) {
    case 0:
      WriteEventLog("UpdateMode: Version Update.");
      // The application's answer returns as data 10 through the listener to CompareVersion, which
      // decides whether to offer.
      SendData(sender(), kDataVersion, GetPackageVersion());
      SendCommand(sender(), kCmdGetAppVersion);
      break;
    case 1:
      WriteEventLog("UpdateMode: Forced Update.");
      Offer(GetPackageVersion());
      break;
    case 2:
      WriteEventLog("UpdateMode: Independent Update.");
      UpdateIndependently();
      break;
    default:
      break;
  }
}

void TorvaneUpdateFlow::SendDeviceCommand(uint32_t command) {
  CHECK_OR_RETURN(ipc_impl_ || sender_for_testing_, );
  SendCommand(sender(), command);
}

void TorvaneUpdateFlow::CompareVersion(const std::string& app_version) {
  CHECK_OR_RETURN(ipc_impl_ || sender_for_testing_, );
  if (package_dir_.empty()) return;
  std::string package_version;
  if (!GetFileVersion(package_dir_ + "/bin/" + kAppName, &package_version)) return;
  WriteEventLog("new update version is: %s.", package_version.c_str());
  const base::Version update_app_version(package_version);
  const base::Version current_app_version(app_version);
  CHECK_OR_RETURN(update_app_version.IsValid(), );
  CHECK_OR_RETURN(current_app_version.IsValid(), );
  // Only a strictly newer package is offered: package "2.1.0" against application "2.0.9" sends
  // kCmdUpdateReady, equal versions send nothing; a failed send leaves the flag false.
  if (update_app_version > current_app_version) {
    offer_outstanding_ = SendCommand(sender(), kCmdUpdateReady);
  }
}

void TorvaneUpdateFlow::UpdateOnConfirm() {
  WriteEventLog("start updating app.");
  // A confirmation counts only after this run's offer went out and a package folder was found.
  if (!offer_outstanding_ || package_dir_.empty()) return;
  // Only the installed application is ever ended and restarted, whatever path it told us.
  const std::string installed = Canonical(InstalledAppPath());
  // Both paths go through Canonical, so a reported path with links or "." segments still matches
  // the installed one.
  if (installed.empty() || Canonical(app_path_) != installed) return;
  if (!Install({installed, "--update"})) return;
  // Cleared after a successful install so a repeated command 2 does not install the same package
  // again.
  offer_outstanding_ = false;
  if (update_done_event_ != nullptr) os::SetEvent(update_done_event_);
  WriteEventLog("update completely.");
}

void TorvaneUpdateFlow::UpdateIndependently() {
  WriteEventLog("start updating app independently.");
  std::string exe_dir;
  if (!GetExeDir(&exe_dir)) return;
  // Mode 2 installs without an offer or confirmation and starts the application without
  // "--update".
  if (!Install({exe_dir + "/" + kAppName})) return;
  if (update_done_event_ != nullptr) os::SetEvent(update_done_event_);
  WriteEventLog("update independently completely.");
}

bool TorvaneUpdateFlow::Install(const std::vector<std::string>& argv) {
  // The installation is the service's own program folder; the new one is staged beside it,
  // flushed, and exchanged with it in one step, so a failed copy or a power loss leaves one
  // complete folder in place.
  std::string bin, parent;
  if (!GetExeDir(&bin) || !GetParentDir(bin, &parent)) return false;
  const std::string staging = bin + kStagedProgramFolderSuffix;
  const std::string app = bin + "/" + kAppName;
  std::error_code ec;
  // A staging folder left by an interrupted install is removed before copying.
  fs::remove_all(staging, ec);

  // The application is ended first so its files are not in use; it gets kAppEndGrace to close
  // them.
  os::EndProcessesRunning(app, kAppEndGrace);
  const std::function<void(const std::string&)>& step = install_step_for_testing_;
  // Staging starts as a full copy of the installation, so files the package lacks or skips keep
  // their current versions; each later step runs only while ok holds, so the first failure skips
  // the rest.
  bool ok = CopyDir(bin, staging, step);
  const std::string package_bin = package_dir_ + "/bin";
  std::vector<std::string> skipped;
  for (const std::string& name : skip_list_) {
    if (!IsPlainName(name)) continue;
    // Names failing either check are not skipped, so the package's entry of that name is
    // installed.
    if (fs::is_symlink(fs::symlink_status(package_bin + "/" + name, ec))) continue;
    skipped.push_back(name);
  }
  // The package's files over the staged copy, leaving out the skip list (files or folders).
  const std::string package_copy = staging + ".pkg";
  // The skip list is applied to a scratch copy, leaving the extracted package untouched: with
  // ["settings.ini"], package_copy/settings.ini is deleted, so staging keeps the installation's
  // file.
  fs::remove_all(package_copy, ec);
  ok = ok && CopyDir(package_bin, package_copy, step);
  for (const std::string& name : skipped) fs::remove_all(package_copy + "/" + name, ec);
  ok = ok && CopyDir(package_copy, staging, step);
  fs::remove_all(package_copy, ec);
  // The application runs as the console user and writes its log and settings here.
  ok = ok && KeepOwnerAndMode(bin, staging, step) && SyncTree(staging);
  if (ok && step) step(staging);
  // After a successful swap the staging path holds the previous installation, removed below once
  // the new one is in place.
  ok = ok && SwapFolders(staging, bin, step);
  // On failure the staged tree is dropped and the application is started again from the unchanged
  // installation.
  if (!ok) {
    fs::remove_all(staging, ec);
    WriteEventLog("Update install failure: the installation is unchanged.");
    LaunchInConsoleSession({app});
    return false;
  }
  if (step) step(bin);
  fs::remove_all(staging, ec);  // the previous installation
  // Only a completed swap starts argv; UpdateOnConfirm passes "--update", UpdateIndependently does
  // not.
  LaunchInConsoleSession(argv);
  return true;
}
