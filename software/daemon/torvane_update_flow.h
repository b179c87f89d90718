// The update flow of the update service: reports USB volumes and mice to the application and
// installs an update package that a USB volume carries.
//
// One instance in the service, living for the whole process. Every call after set-up runs on
// the service's IO thread (the channel's thread), one task at a time; the service shell sets
// the IPC singleton and the update-done event before the channel is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/handle.h"

class TorvaneIPCImpl;

class TorvaneUpdateFlow {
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
  // The application's own version arrived (data 10).
  void CompareVersion(const std::string& app_version);
  // The user accepted the offered update (command 2).
  void UpdateOnConfirm();
  // The application's program file (data 11).
  void SetAppPath(const std::string& path) { app_path_ = path; }

  int udisk_letter_index() const { return udisk_letter_index_; }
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
  std::vector<std::string> skip_list_;
};
