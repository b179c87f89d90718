// The program itself: its command line and its life under the service manager.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "TorvaneApp/Common/tests/recording_listener.h"
#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "daemon/torvane_daemon_service.h"
#include "daemon/torvane_ipc_listener_service.h"
#include "platform/base/at_exit.h"
#include "platform/base/platform_thread.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/os/device_notify.h"
#include "platform/os/event_log.h"
#include "platform/os/program_folder.h"
#include "platform/os/service.h"

namespace {

using ipc_test::IOThread;
using ipc_test::Recorder;

// Runs DaemonMain in this process as if started with `args`, with argv[0] set to the program name.
// The pointers stay valid because `program` and `args` outlive the call.
int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = "TorvaneDaemonService";
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  return DaemonMain(static_cast<int>(argv.size()), argv.data());
}

// Returns the image path the service manager holds for TorvaneDaemonService, or "" when the
// service is not registered or its configuration cannot be read.
std::string RegisteredImage() {
  os::SC_HANDLE manager = os::OpenSCManager(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  os::SC_HANDLE service = os::OpenService(manager, "TorvaneDaemonService", os::SERVICE_QUERY_CONFIG);
  os::ServiceConfig config;
  const bool found = service != nullptr && os::QueryServiceConfig(service, &config);
  if (service != nullptr) os::CloseServiceHandle(service);
  os::CloseServiceHandle(manager);
  return found ? config.image_path : "";
}

TEST(DaemonCommandLineTest, InstallsAndUninstalls) {
  ipc_test::ScopedMachineFolder machine;
  os::ScopedEventLogCapture log;
  testing::internal::CaptureStderr();
  // Uninstalling a service that is not registered still returns 0.
  EXPECT_EQ(0, RunProgram({"/uninstall"})) << "a missing service";
  // Switches are matched without regard to case: /uninstall, /INSTALL and /Uninstall all work.
  EXPECT_EQ(0, RunProgram({"/INSTALL"}));
  // The registered image is this program's own path in double quotes.
  EXPECT_EQ("\"" + os::GetModuleFileName() + "\"", RegisteredImage());
  EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "no message box";

  EXPECT_EQ(0, RunProgram({"/Uninstall"}));
  EXPECT_EQ("", RegisteredImage());
  // Uninstalling a registered service logs no deletion failure.
  EXPECT_FALSE(log.Contains("Service could not be deleted."));
}

TEST(DaemonCommandLineTest, InstallingTwiceKeepsTheFirstRegistration) {
  ipc_test::ScopedMachineFolder machine;
  os::SC_HANDLE manager = os::OpenSCManager(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  // A registration made beforehand with another image path.
  os::SC_HANDLE first = os::CreateService(
      manager, "TorvaneDaemonService", "TorvaneDaemonService", os::SERVICE_ALL_ACCESS, os::SERVICE_WIN32_OWN_PROCESS,
      os::SERVICE_DEMAND_START, os::SERVICE_ERROR_NORMAL, "\"/first/image\"", nullptr, nullptr, "", nullptr, nullptr);
  ASSERT_NE(nullptr, first);
  os::CloseServiceHandle(first);
  os::CloseServiceHandle(manager);
  // Install returns 0 but leaves the existing registration's image unchanged.
  EXPECT_EQ(0, RunProgram({"/install"}));
  EXPECT_EQ("\"/first/image\"", RegisteredImage());
}

TEST(DaemonCommandLineTest, AnyOtherArgumentTextIsAServiceStartThatFailsOutsideTheManager) {
  ipc_test::ScopedMachineFolder machine;
  os::ScopedEventLogCapture log;
  // With a second argument the command line is no install switch, so DaemonMain tries to run as a
  // service. Outside the manager that fails: it logs two lines, returns 0 and registers nothing.
  EXPECT_EQ(0, RunProgram({"/install", "x"}));
  EXPECT_EQ((std::vector<std::string>{"Register Service Main Function Error!", "WinMain Completed."}), log.texts());
  EXPECT_EQ("", RegisteredImage());
}

// The real program as a child of the service manager, with this binary as its application.
TEST(DaemonProgramTest, RunsUnderTheServiceManagerAndStopsOnRequest) {
  // Owns the at-exit cleanup of singletons created while the test runs.
  base::AtExitManager at_exit;
  ipc_test::ScopedMachineFolder machine;
  Recorder app_events;
  RecordingTorvaneListener app(&app_events);
  IOThread app_io("app_io");
  std::unique_ptr<IPC::Channel> server;
  // The test plays the application, serving the channel on its own IO thread before the service
  // starts.
  app_io.RunOn([&] {
    server = std::make_unique<IPC::Channel>(kTorvaneChannelName, IPC::Channel::MODE_SERVER, &app);
    ASSERT_TRUE(server->Connect());
  });
  ::setenv(kInstalledAppEnv, os::GetModuleFileName().c_str(), 1);

  os::SC_HANDLE manager = os::OpenSCManager(nullptr, nullptr, os::SC_MANAGER_ALL_ACCESS);
  // The image is the program in the program folder, quoted the same way install registers it.
  const std::string image = "\"" + os::ProgramFolderPath("TorvaneDaemonService") + "\"";
  os::SC_HANDLE service = os::CreateService(
      manager, "TorvaneDaemonService", "TorvaneDaemonService", os::SERVICE_ALL_ACCESS, os::SERVICE_WIN32_OWN_PROCESS,
      os::SERVICE_DEMAND_START, os::SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, "", nullptr, nullptr);
  ASSERT_NE(nullptr, service);
  ASSERT_TRUE(os::StartService(service, 0, nullptr));
  os::SERVICE_STATUS status{};
  // Polls up to 10000 times, 1 ms apart (about 10 s), until the started process reports running.
  for (int i = 0; i < 10000 && status.dwCurrentState != os::SERVICE_RUNNING; ++i) {
    ASSERT_TRUE(os::QueryServiceStatus(service, &status));
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(1));
  }
  ASSERT_EQ(os::SERVICE_RUNNING, status.dwCurrentState);

  // Reports sent before the link is up are dropped: mouse arrivals until one gets through.
  const auto mouse = os::MakeDeviceInterfaceRecord(os::GUID_DEVINTERFACE_MOUSE, "\\\\?\\HID#input3#{x}");
  bool linked = false;
  // Sends up to 200 notices, each followed by up to 50 ms of looking for "command 6", the command
  // a mouse arrival is forwarded as.
  for (int i = 0; i < 200 && !linked; ++i) {
    ASSERT_TRUE(os::SendServiceDeviceNotice(service, os::DBT_DEVICEARRIVAL, mouse));
    for (int k = 0; k < 50 && !linked; ++k) {
      for (const std::string& e : app_events.events()) linked = linked || e == "command 6";
      if (!linked) base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(1));
    }
  }
  ASSERT_TRUE(linked);
  const auto volume = os::MakeDeviceInterfaceRecord(
      os::GUID_DEVINTERFACE_VOLUME, "\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk&Ven_A&Prod_B&Rev_1#SN&1#{x}");
  // Once linked, a volume arrival is forwarded as command 4.
  ASSERT_TRUE(os::SendServiceDeviceNotice(service, os::DBT_DEVICEARRIVAL, volume));
  EXPECT_TRUE(app_events.WaitFor("command 4"));

  std::vector<uint8_t> malformed = volume;
  malformed.pop_back();
  // A record one byte short is refused by the notice call itself.
  EXPECT_FALSE(os::SendServiceDeviceNotice(service, os::DBT_DEVICEARRIVAL, malformed));

  ASSERT_TRUE(os::ControlService(service, os::SERVICE_CONTROL_STOP, &status));
  // Depending on timing, the stop request's reply may show stop pending or already stopped.
  EXPECT_TRUE(status.dwCurrentState == os::SERVICE_STOP_PENDING || status.dwCurrentState == os::SERVICE_STOPPED);
  int exit_code = -1;
  // Waits up to 30 s for the service process to exit, then expects exit code 0.
  ASSERT_TRUE(os::WaitForServiceProcess(service, base::TimeDelta::FromSeconds(30), &exit_code));
  EXPECT_EQ(0, exit_code);
  ASSERT_TRUE(os::QueryServiceStatus(service, &status));
  EXPECT_EQ(os::SERVICE_STOPPED, status.dwCurrentState);
  // A second stop on a stopped service fails with ERROR_SERVICE_NOT_ACTIVE.
  EXPECT_FALSE(os::ControlService(service, os::SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(os::ERROR_SERVICE_NOT_ACTIVE, os::GetLastError());

  os::CloseServiceHandle(service);
  os::CloseServiceHandle(manager);
  ::unsetenv(kInstalledAppEnv);
  // The server channel is destroyed on its own IO thread.
  app_io.RunOn([&] { server.reset(); });
}

}  // namespace
