#include "TorvaneApp/TorvaneApp/bridges/torvane_listener_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "TorvaneApp/Common/tests/recording_listener.h"
#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "TorvaneApp/TorvaneApp/config/version_text.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/base/at_exit.h"
#include "platform/base/platform_thread.h"
#include "platform/base/waitable_event.h"
#include "platform/common/common_thread.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/os/program_folder.h"
#include "platform/os/registry.h"
#include "platform/os/settings.h"

namespace {

using ipc_test::IOThread;
using ipc_test::Recorder;

// The application's end (TorvaneIPCImpl with its TorvaneListenerClient) on an IO thread that
// stands for common thread 3, the service's end on another IO thread, over a real socket in a
// temporary machine folder; the windows take their messages on a user-interface thread.
class TorvaneListenerClientTest : public testing::Test {
 protected:
  void SetUp() override {
    common::CommonThread::SetMessageLoopProxyForTesting(common::CommonThread::ID_IO, app_io_.message_loop_proxy());
    ui_.Start();
    auto queue = std::make_shared<os::TaskRunnerWindowQueue>(
        ui_.task_runner(), [this](os::HWND window, os::UINT message, os::WPARAM wparam, os::LPARAM) -> os::LRESULT {
          windows_.Add(std::string(window == main_ ? "main " : "dialog ") + std::to_string(message) + " " +
                       std::to_string(wparam));
          return 0;
        });
    main_ = os::RegisterWindow(queue);
    dialog_ = os::RegisterWindow(queue);
    WindowStack::GetInstance()->Push(main_);
    WindowStack::GetInstance()->SetMainWindow(main_);
    app_listener_.SetMainWindow(main_);
    TorvaneIPCImpl::GetInstance()->SetListener(&app_listener_);
    // The services of these tests run as the test's user: the installed one is whichever the
    // test says it is when it connects.
    TorvaneIPCImpl::GetInstance()->SetPreferredPeer(
        [this](const IPC::PeerCredentials&) { return service_installed_.load(); });
    SetUpdateVersionText("");
  }
  void TearDown() override {
    app_io_.RunOn([] { TorvaneIPCImpl::GetInstance()->Close(); });
    TorvaneIPCImpl::GetInstance()->SetPreferredPeer(nullptr);
    service_io_.RunOn([this] { services_.clear(); });
    os::UnregisterWindow(main_);
    os::UnregisterWindow(dialog_);
    ui_.Stop();
    common::CommonThread::SetMessageLoopProxyForTesting(common::CommonThread::ID_IO, nullptr);
  }

  bool OpenApp() {
    bool ok = false;
    app_io_.RunOn([&] { ok = TorvaneIPCImpl::GetInstance()->Connect(); });
    return ok;
  }
  // A service that connects; its index, or -1.
  int StartService(IPC::PeerCheck check = nullptr) {
    int index = -1;
    service_io_.RunOn([&] {
      auto channel = std::make_unique<IPC::Channel>(kTorvaneChannelName, IPC::Channel::MODE_CLIENT, &service_);
      if (check) channel->SetPeerCheck(check);
      if (channel->Connect()) {
        service_.set_sender(channel.get());
        services_.push_back(std::move(channel));
        index = static_cast<int>(services_.size()) - 1;
      }
    });
    return index;
  }
  // Sends from the newest service a message built from its fields.
  void ServiceSend(std::initializer_list<uint32_t> words, const std::string* text = nullptr) {
    service_io_.RunOn([&] {
      auto* message = new IPC::Message(kTorvaneMsgRoutingId, kTorvaneMsgType, kTorvaneMsgPriority);
      int i = 0;
      for (uint32_t w : words) {
        if (i == 2 && text) message->WriteString16(*text);
        if (i++ == 1)
          message->WriteUInt32(w);
        else
          message->WriteUInt16(static_cast<uint16_t>(w));
      }
      EXPECT_TRUE(services_.back()->Send(message));
    });
  }
  void ServiceData(uint32_t type, const std::string& text) { ServiceSend({kDataMsgHead, type, kDataMsgTail}, &text); }
  std::string AppPathEvent() { return "data 11 " + os::GetModuleFileName(); }

  base::AtExitManager at_exit_;
  ipc_test::ScopedMachineFolder machine_;
  std::atomic<bool> service_installed_{true};
  Recorder service_events_, windows_;
  RecordingTorvaneListener service_{&service_events_};  // the update service's side
  TorvaneListenerClient app_listener_;
  os::HWND main_ = nullptr, dialog_ = nullptr;
  base::Thread ui_{"ui"};
  IOThread app_io_{"common_3"}, service_io_{"service_io"};
  std::vector<std::unique_ptr<IPC::Channel>> services_;
};

TEST_F(TorvaneListenerClientTest, TheApplicationAnswersTheService) {
  ASSERT_TRUE(OpenApp());
  ASSERT_EQ(0, StartService());
  EXPECT_TRUE(service_events_.WaitFor(AppPathEvent())) << "the path is told on connecting";

  ServiceSend({kCmdMsgHead, 4, kCmdMsgTail});
  EXPECT_TRUE(windows_.WaitFor("main 2031 4"));
  ServiceSend({kCmdMsgHead, 4, 0x1234});        // wrong tail: nothing
  ServiceSend({0x1234, 6, kCmdMsgTail});        // unknown head: nothing
  ServiceSend({kCmdMsgHead, 2, kCmdMsgTail});   // the application's own command: nothing
  ServiceSend({kCmdMsgHead, 99, kCmdMsgTail});  // unknown command: nothing
  ServiceData(kDataAppPath, "/elsewhere");      // ignored
  ServiceSend({kCmdMsgHead, 7, kCmdMsgTail});
  EXPECT_TRUE(windows_.WaitFor("main 2031 7"));
  EXPECT_EQ((std::vector<std::string>{"main 2031 4", "main 2031 7"}), windows_.events());
  EXPECT_EQ("", GetUpdateVersionText());

  ServiceData(kDataVersion, "2.1.0.5");
  ServiceSend({kCmdMsgHead, kCmdGetAppVersion, kCmdMsgTail});
  EXPECT_TRUE(service_events_.WaitFor("data 10 " TORVANE_BUILT_VERSION));
  EXPECT_EQ("2.1.0.5", GetUpdateVersionText());

  service_events_.Clear();
  ServiceData(kDataVersion, std::string(60, '1') + "版本版本版本");
  ServiceSend({kCmdMsgHead, kCmdGetAppVersion, kCmdMsgTail});
  EXPECT_TRUE(service_events_.WaitFor("data 10 " TORVANE_BUILT_VERSION));
  EXPECT_EQ(std::string(60, '1') + "版本版本", GetUpdateVersionText()) << "cut to 64 characters";

  // The update question goes to the window on top.
  WindowStack::GetInstance()->Push(dialog_);
  ServiceSend({kCmdMsgHead, kCmdUpdateReady, kCmdMsgTail});
  EXPECT_TRUE(windows_.WaitFor("dialog 2030 0"));

  bool confirmed = false;
  app_io_.RunOn([&] { confirmed = TorvaneIPCImpl::GetInstance()->SendUpdateConfirm(); });
  EXPECT_TRUE(confirmed);
  EXPECT_TRUE(service_events_.WaitFor("command 2"));
}

// Until the installed service links, or where none runs, another process of the user may hold
// the channel: its offer and its notices are not shown; the installed service's are.
TEST_F(TorvaneListenerClientTest, OnlyTheInstalledServiceIsHeard) {
  service_installed_ = false;
  ASSERT_TRUE(OpenApp());
  ASSERT_EQ(0, StartService());
  ASSERT_TRUE(service_events_.WaitFor(AppPathEvent()));
  ServiceData(kDataVersion, "9.9.9");
  for (uint32_t command : {kCmdUpdateReady, kCmdUDiskArrived, kCmdMouseArrived})
    ServiceSend({kCmdMsgHead, command, kCmdMsgTail});
  ServiceSend({kCmdMsgHead, kCmdGetAppVersion, kCmdMsgTail});  // still answered: nothing is shown
  ASSERT_TRUE(service_events_.WaitFor("data 10 " TORVANE_BUILT_VERSION));
  // Whatever the messages before the answer posted is queued before this mark.
  constexpr os::UINT kMark = 9999;
  os::PostMessage(main_, kMark, 0, 0);
  ASSERT_TRUE(windows_.WaitFor("main 9999 0"));
  EXPECT_EQ((std::vector<std::string>{"main 9999 0"}), windows_.events());
  EXPECT_EQ("", GetUpdateVersionText());

  // The installed service comes and takes the channel.
  service_installed_ = true;
  service_events_.Clear();
  windows_.Clear();
  ASSERT_EQ(1, StartService());
  ASSERT_TRUE(service_events_.WaitFor(AppPathEvent()));
  ServiceData(kDataVersion, "2.1.0.5");
  ServiceSend({kCmdMsgHead, kCmdUDiskArrived, kCmdMsgTail});
  ServiceSend({kCmdMsgHead, kCmdUpdateReady, kCmdMsgTail});
  EXPECT_TRUE(windows_.WaitFor("main 2030 0"));
  EXPECT_EQ((std::vector<std::string>{"main 2031 4", "main 2030 0"}), windows_.events());
  EXPECT_EQ("2.1.0.5", GetUpdateVersionText());
}

TEST_F(TorvaneListenerClientTest, AFloodOfNoticesAndOffersLeavesOneQueuedMessageOfEachKind) {
  ASSERT_TRUE(OpenApp());
  ASSERT_EQ(0, StartService());
  ASSERT_TRUE(service_events_.WaitFor(AppPathEvent()));
  // The windows are busy (a modal loop that does not come back) while the service floods.
  base::WaitableEvent release(true, false);
  ui_.task_runner()->PostTask(FROM_HERE, [&] { release.Wait(); });
  for (int i = 0; i < 500; ++i) {
    for (uint32_t command : {kCmdUDiskArrived, kCmdMouseArrived, kCmdUpdateReady, kCmdUDiskRemoved, kCmdMouseRemoved})
      ServiceSend({kCmdMsgHead, command, kCmdMsgTail});
  }
  ServiceSend({kCmdMsgHead, kCmdUDiskArrived, kCmdMsgTail});
  ServiceSend({kCmdMsgHead, kCmdGetAppVersion, kCmdMsgTail});  // its answer marks the end of the flood
  EXPECT_TRUE(service_events_.WaitFor("data 10 " TORVANE_BUILT_VERSION));
  release.Signal();
  EXPECT_TRUE(windows_.WaitFor("main 2030 0"));
  // Each kind in the place of its first notice, with its latest state.
  EXPECT_EQ((std::vector<std::string>{"main 2031 4", "main 2031 7", "main 2030 0"}), windows_.events());
}

TEST_F(TorvaneListenerClientTest, TheChannelOpensAgainForTheNextService) {
  bool sent = true;
  app_io_.RunOn([&] { sent = TorvaneIPCImpl::GetInstance()->SendUpdateConfirm(); });
  EXPECT_FALSE(sent) << "no channel yet";
  ASSERT_TRUE(OpenApp());
  app_io_.RunOn([&] { sent = TorvaneIPCImpl::GetInstance()->SendUpdateConfirm(); });
  EXPECT_FALSE(sent) << "no service connected yet";

  bool second = true;
  service_io_.RunOn([&] {
    IPC::Channel other(kTorvaneChannelName, IPC::Channel::MODE_SERVER, &service_);
    second = other.Connect();
  });
  EXPECT_FALSE(second) << "a second server on the name";

  ASSERT_EQ(0, StartService());
  ASSERT_TRUE(service_events_.WaitFor(AppPathEvent()));
  service_io_.RunOn([&] { services_[0]->Close(); });
  // Once the application has seen the service go, a service started later is served as the
  // first was.
  bool connected = true;
  for (int round = 0; round < 10000 && connected; ++round)
    app_io_.RunOn([&] { connected = TorvaneIPCImpl::GetInstance()->channel()->is_connected(); });
  ASSERT_FALSE(connected);
  service_events_.Clear();
  ASSERT_EQ(1, StartService());
  EXPECT_TRUE(service_events_.WaitFor(AppPathEvent()));
  ServiceSend({kCmdMsgHead, kCmdUDiskRemoved, kCmdMsgTail});
  EXPECT_TRUE(windows_.WaitFor("main 2031 5"));
}

TEST_F(TorvaneListenerClientTest, ANameHeldAtStartIsListenedOnOnceItIsFree) {
  TorvaneListenerClient::SetFirstListenRetryForTesting(base::TimeDelta::FromMilliseconds(10));
  std::unique_ptr<IPC::Channel> holder;
  service_io_.RunOn([&] {
    holder = std::make_unique<IPC::Channel>(kTorvaneChannelName, IPC::Channel::MODE_SERVER, &service_);
    ASSERT_TRUE(holder->Connect());
  });
  TorvaneListenerClient::OpenChannel();
  bool open = true;
  app_io_.RunOn([&] { open = TorvaneIPCImpl::GetInstance()->channel()->is_open(); });
  EXPECT_FALSE(open) << "the name is held";
  service_io_.RunOn([&] { holder.reset(); });
  for (int round = 0; round < 10000 && !open; ++round) {
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(1));
    app_io_.RunOn([&] { open = TorvaneIPCImpl::GetInstance()->channel()->is_open(); });
  }
  TorvaneListenerClient::SetFirstListenRetryForTesting(base::TimeDelta());
  ASSERT_TRUE(open) << "the listen was tried again";
  ASSERT_EQ(0, StartService());
  EXPECT_TRUE(service_events_.WaitFor(AppPathEvent()));
}

TEST_F(TorvaneListenerClientTest, AClosedChannelIsOpenedAgain) {
  ASSERT_TRUE(OpenApp());
  app_io_.RunOn([&] {
    TorvaneIPCImpl::GetInstance()->channel()->Close();  // as when its socket failed
    app_listener_.OnChannelError();
  });
  app_io_.RunOn([] {});  // the posted reopening
  ASSERT_EQ(0, StartService());
  EXPECT_TRUE(service_events_.WaitFor(AppPathEvent()));
}

TEST_F(TorvaneListenerClientTest, AServiceOfAnotherUserIsRefused) {
  // The service plays a user the application's check does not accept.
  TorvaneIPCImpl::GetInstance()->SetPeerCheck([](const IPC::PeerCredentials& peer) { return peer.uid == 12345; });
  ASSERT_TRUE(OpenApp());
  ASSERT_EQ(0, StartService([](const IPC::PeerCredentials&) { return true; }));
  EXPECT_TRUE(service_events_.WaitFor("error"));
  EXPECT_EQ((std::vector<std::string>{"error"}), service_events_.events()) << "no path told to a stranger";
}

}  // namespace
