#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/base/at_exit.h"
#include "TorvaneApp/Common/tests/recording_listener.h"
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

}  // namespace
