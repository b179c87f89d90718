#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneApp/Common/tests/recording_listener.h"
#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "platform/base/at_exit.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/os/program_folder.h"

namespace {

// The update service's use of the singleton: client mode, accepting only a server that runs
// the installed application (here: this test program, which also plays the application).
TEST(TorvaneIPCImplTest, TheServiceAcceptsOnlyTheInstalledApplication) {
  base::AtExitManager at_exit;
  ipc_test::ScopedMachineFolder machine;
  ipc_test::Recorder app_events, service_events;
  RecordingTorvaneListener app(&app_events), service(&service_events);
  ipc_test::IOThread app_io("app_io"), service_io("service_io");
  std::unique_ptr<IPC::Channel> server;
  app_io.RunOn([&] {
    server = std::make_unique<IPC::Channel>(kTorvaneChannelName, IPC::Channel::MODE_SERVER, &app);
    ASSERT_TRUE(server->Connect());
  });

  TorvaneIPCImpl* impl = TorvaneIPCImpl::GetInstance();
  impl->SetListener(&service);
  impl->SetChannelMode(IPC::Channel::MODE_CLIENT);
  impl->SetPeerCheck([](const IPC::PeerCredentials& peer) { return IPC::PeerRunsProgram(peer, "/bin/sh"); });
  bool connected = true;
  service_io.RunOn([&] { connected = impl->Connect(); });
  EXPECT_FALSE(connected) << "a server that is not the installed application";

  const std::string installed = os::GetModuleFileName();
  impl->SetPeerCheck([installed](const IPC::PeerCredentials& peer) { return IPC::PeerRunsProgram(peer, installed); });
  service_io.RunOn([&] { connected = impl->Connect(); });
  ASSERT_TRUE(connected);
  ASSERT_TRUE(app_events.WaitFor("connected"));
  ASSERT_TRUE(service_events.WaitFor("connected"));
  bool sent = false;
  service_io.RunOn([&] { sent = SendCommand(impl->channel(), kCmdUDiskArrived); });
  EXPECT_TRUE(sent);
  EXPECT_TRUE(app_events.WaitFor("command 4"));
  app_io.RunOn([&] { EXPECT_TRUE(SendCommand(server.get(), kCmdUpdateConfirm)); });
  EXPECT_TRUE(service_events.WaitFor("command 2"));

  service_io.RunOn([&] { impl->Close(); });
  EXPECT_EQ(nullptr, service.sender());
  EXPECT_TRUE(app_events.WaitFor("error"));
  app_io.RunOn([&] { server.reset(); });
}

// The application's end serves one client, and gives that place to the installed update
// service (here: this test program, once the program folder holds it under the service's name),
// so a local client that holds the channel cannot keep the service out.
TEST(TorvaneIPCImplTest, TheApplicationsEndGivesTheChannelToTheInstalledService) {
  // Here one process plays the application and the service: the application prefers the
  // service by its root user, which this process then has to be.
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the application prefers only a root peer";
  base::AtExitManager at_exit;
  ipc_test::ScopedMachineFolder machine;
  const std::string folder = machine.path() + "/bin";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  os::SetProgramFolderForTesting(folder);
  ipc_test::Recorder app_events, squatter_events, service_events;
  RecordingTorvaneListener app(&app_events), squatter(&squatter_events), service(&service_events);
  ipc_test::IOThread app_io("app_io"), client_io("client_io");
  TorvaneIPCImpl impl;
  impl.SetListener(&app);
  app_io.RunOn([&] { ASSERT_TRUE(impl.Connect()); });
  std::unique_ptr<IPC::Channel> squatting, servicing;
  client_io.RunOn([&] {
    squatting = std::make_unique<IPC::Channel>(kTorvaneChannelName, IPC::Channel::MODE_CLIENT, &squatter);
    ASSERT_TRUE(squatting->Connect());
  });
  ASSERT_TRUE(squatter_events.WaitFor("connected"));
  ASSERT_TRUE(app_events.WaitFor("connected"));
  app_events.Clear();

  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_LT(0, n);
  self[n] = '\0';
  ASSERT_EQ(0, ::symlink(self, (folder + "/TorvaneDaemonService").c_str()));
  client_io.RunOn([&] {
    servicing = std::make_unique<IPC::Channel>(kTorvaneChannelName, IPC::Channel::MODE_CLIENT, &service);
    ASSERT_TRUE(servicing->Connect());
  });
  EXPECT_TRUE(service_events.WaitFor("connected"));
  EXPECT_TRUE(squatter_events.WaitFor("error"));
  client_io.RunOn([&] { EXPECT_TRUE(SendCommand(servicing.get(), kCmdUDiskArrived)); });
  EXPECT_TRUE(app_events.WaitFor("command 4"));
  EXPECT_EQ((std::vector<std::string>{"error", "connected", "command 4"}), app_events.events());

  client_io.RunOn([&] {
    squatting.reset();
    servicing.reset();
  });
  app_io.RunOn([&] { impl.Close(); });
  os::SetProgramFolderForTesting("");
}

// The update service runs as root. A peer of another user is never taken for it, whatever
// program it runs: its user may start the service's own program file (with a machine folder
// of its own that leads to the application's channel). A root application also checks the
// program file; one that is not root cannot look up root's program file and goes by the user.
TEST(TorvaneIPCImplTest, TheInstalledServiceIsARootPeerRunningItsProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: no process of another user can be started";
  constexpr uid_t kUser = 65534;
  ipc_test::ScopedMachineFolder machine;
  ASSERT_EQ(0, ::chmod(machine.path().c_str(), 0711));  // the user passes through to the program
  const std::string folder = machine.path() + "/bin";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, ::symlink("/bin/sleep", (folder + "/TorvaneDaemonService").c_str()));
  os::SetProgramFolderForTesting(folder);
  // Runs the service's program file (the credentials below say which user it is taken for).
  ipc_test::RunningProgram service(folder + "/TorvaneDaemonService", kUser);
  const pid_t service_program = service.pid();
  struct Row {
    const char* what;
    uid_t application;
    IPC::PeerCredentials peer;
    bool preferred;
  } rows[] = {
      {"root runs the service program", 0, {service_program, 0, 0}, true},
      {"root runs another program", 0, {::getpid(), 0, 0}, false},
      {"another user runs the service program", 0, {service_program, kUser, kUser}, false},
      {"root, seen by an application that is not root", kUser, {::getpid(), 0, 0}, true},
      {"its own user runs the service program", kUser, {service_program, kUser, kUser}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.application == 0) {
      EXPECT_EQ(row.preferred, IsInstalledServicePeer(row.peer));
      continue;
    }
    const pid_t application = ::fork();
    if (application == 0) {
      const uid_t id = row.application;
      if (::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) _exit(3);
      _exit(IsInstalledServicePeer(row.peer) ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(application, ::waitpid(application, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(row.preferred ? 1 : 0, WEXITSTATUS(status));
  }
  os::SetProgramFolderForTesting("");
}

// An update puts a new program folder in place of the installed one while the service runs on,
// then removes the old folder (the service's install step): the service runs a file no name
// leads to any more and is the installed service until it restarts. Root processes running
// another program stay refused, even one whose file was removed too or one running a file
// where the update leaves the old folder; so does a peer of another user.
TEST(TorvaneIPCImplTest, TheServiceIsStillTheInstalledOneAfterAnUpdateExchangedItsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the application prefers only a root peer";
  ipc_test::ScopedMachineFolder machine;
  const std::string bin = machine.path() + "/bin", staged = bin + ".new", other = machine.path() + "/other";
  const auto put = [](const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
  };
  put("/bin/sleep", bin + "/TorvaneDaemonService");
  put("/bin/sleep", other + "/TorvaneDaemonService");
  os::SetProgramFolderForTesting(bin);
  ipc_test::RunningProgram service(bin + "/TorvaneDaemonService");
  ipc_test::RunningProgram removed_elsewhere(other + "/TorvaneDaemonService");
  EXPECT_TRUE(IsInstalledServicePeer({service.pid(), 0, 0})) << "before the update";

  put("/bin/true", staged + "/TorvaneDaemonService");
  ASSERT_EQ(0, ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, bin.c_str(), RENAME_EXCHANGE));
  std::filesystem::remove_all(staged);
  std::filesystem::remove_all(other);
  put("/bin/sleep", staged + "/TorvaneDaemonService");
  ipc_test::RunningProgram at_old_folder(staged + "/TorvaneDaemonService");

  struct Row {
    const char* what;
    IPC::PeerCredentials peer;
    bool installed;
  } rows[] = {
      {"the service, its file replaced by the update", {service.pid(), 0, 0}, true},
      {"the service's process seen as another user", {service.pid(), 65534, 65534}, false},
      {"root runs another program whose file was removed", {removed_elsewhere.pid(), 0, 0}, false},
      {"root runs a file where the update leaves the old folder", {at_old_folder.pid(), 0, 0}, false},
      {"root runs another program", {::getpid(), 0, 0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.installed, IsInstalledServicePeer(row.peer));
  }
  os::SetProgramFolderForTesting("");
}

}  // namespace
