// The update flow of the update service: reports USB volumes and mice to the application and
// installs an update package that a USB volume carries.
//
// One instance in the service, living for the whole process. Every call after set-up runs on
// the service's IO thread (the channel's thread), one task at a time; the service shell sets
// the IPC singleton and the update-done event before the channel is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/update_flow_interface.h"
#include "daemon/update_package.h"
#include "platform/ipc/ipc_sender.h"
#include "platform/os/handle.h"

class TorvaneIPCImpl;
class TorvaneUpdateFile;

class TorvaneUpdateFlow final : public IUpdateFlow {
 public:
  TorvaneUpdateFlow();
  ~TorvaneUpdateFlow();
  TorvaneUpdateFlow(const TorvaneUpdateFlow&) = delete;
  TorvaneUpdateFlow& operator=(const TorvaneUpdateFlow&) = delete;

  void set_ipc_impl(TorvaneIPCImpl* ipc_impl) { ipc_impl_ = ipc_impl; }
  void set_update_done_event(os::HANDLE event) { update_done_event_ = event; }
  // A volume arrived with drive letter index `letter_index` (0 = A, -1 unknown).
  void SetVolume(int letter_index) {
    udisk_letter_index_ = letter_index;
    udisk_online_ = true;
  }

  // One run for the volume last set: copy and check the package, read its descriptor, offer or
  // install it.
  void Run();
  // Commands 4 to 7 to the application.
  void SendDeviceCommand(uint32_t command);
  // IUpdateFlow
  void CompareVersion(const std::string& app_version) override;
  void UpdateOnConfirm() override;
  void SetAppPath(const std::string& path) override { app_path_ = path; }

  // Tests: another sender in place of the channel, other package limits.
  void set_sender_for_testing(IPC::Sender* sender) { sender_for_testing_ = sender; }
  void set_limits_for_testing(const PackageLimits& limits) { limits_ = limits; }
  // Called at each point of an install where a power loss or a change of the tree could strike,
  // with the path concerned: each file copied and each staged entry once checked, the staged
  // folder, the installation between two renames of a fallback swap, and after the swap.
  void set_install_step_for_testing(std::function<void(const std::string& path)> step) {
    install_step_for_testing_ = std::move(step);
  }

  int udisk_letter_index() const { return udisk_letter_index_; }
  int update_mode() const { return update_mode_; }
  const std::string& package_dir() const { return package_dir_; }
  const std::vector<std::string>& skip_list() const { return skip_list_; }
  bool udisk_online() const { return udisk_online_; }
  const std::string& app_path() const { return app_path_; }

 private:
  int udisk_letter_index_ = -1;
  bool udisk_online_ = false;
  int update_mode_ = -1;
  TorvaneIPCImpl* ipc_impl_ = nullptr;
  os::HANDLE update_done_event_ = nullptr;  // not owned
  std::string package_dir_;
  std::string app_path_;
  std::unique_ptr<TorvaneUpdateFile> update_file_;
  std::vector<std::string> skip_list_;
  // Command 1 went out for the package of the current run; a confirmation needs it.
  bool offer_outstanding_ = false;
  IPC::Sender* sender_for_testing_ = nullptr;
  PackageLimits limits_;
  std::function<void(const std::string& path)> install_step_for_testing_;

  IPC::Sender* sender() const;
  bool VerifyAndCopy();
  bool FindPackageDir(const std::string& extraction_dir);
  bool ParseConfig();
  void UpdateByMode();
  std::string GetPackageVersion() const;
  void UpdateIndependently();
  // Ends the application, puts the package's bin over the installation and starts `argv`.
  bool Install(const std::vector<std::string>& argv);
  void Offer(const std::string& version);
};
