#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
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

}  // namespace
