/*
 * Tests the daemon service in-process. ServiceTest runs ServiceMain on a thread of its own, posts
 * controls and device notices as the service manager would, and serves the IPC channel as the fake
 * application on a separate IO thread, recording what arrives. Helpers post work to the service's
 * IO thread and wait for it, so checks read the update flow's state there. SentSoFar sends a
 * marker through the service's end to know that all earlier messages have arrived. The tests cover
 * stopping, the notification event, device-notice routing, the application's messages, relinking
 * after errors or against competing local clients, and the drive-letter lookup over
 * mounted-devices values.
 */
#include "daemon/torvane_daemon_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneApp/Common/tests/recording_listener.h"
#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "daemon/torvane_ipc_listener_service.h"
#include "daemon/torvane_update_flow.h"
#include "platform/base/at_exit.h"
#include "platform/base/platform_thread.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/os/device_notify.h"
#include "platform/os/event_log.h"
#include "platform/os/named_event.h"
#include "platform/os/program_folder.h"
#include "platform/os/registry.h"
#include "platform/os/service.h"
#include "platform/os/settings.h"

namespace {

using ipc_test::IOThread;
using ipc_test::Recorder;

// Name of the event the service sets when an update ends it. It is backed here by a POSIX
// semaphore named through NamedEventSemaphoreName.
constexpr char kNotificationEvent[] = "Global\\TorvaneDaemonService.notification.event";
// A command the service never sends: the tests send it through the service's end to mark a point.
constexpr uint32_t kMarker = 99;

// Waits (10 s at most: a failure guard, not a timing) for a condition another thread makes true.
template <typename Condition>
bool Eventually(Condition condition) {
  // Makes up to 10000 checks 1 ms apart, then one last check, so a condition made true during the
  // final sleep still counts.
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(1));
  }
  return condition();
}

// The service's ServiceMain on a thread of its own with a fake application serving the channel
// in a temporary machine folder; the test thread stands in for the control thread.
class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    SetInstalledAppPathForTesting(os::GetModuleFileName());  // this binary plays the application
    // Link retries are shortened to 1 ms and 20 ms so reconnecting tests finish quickly. TearDown
    // resets both to zero.
    TorvaneListenerService::SetLinkRetryForTesting(base::TimeDelta::FromMilliseconds(1),
                                                   base::TimeDelta::FromMilliseconds(20));
    // The application's end is created, listening and set as the recorder's sender before any test
    // starts the service.
    app_io_.RunOn([this] {
      server_ = std::make_unique<IPC::Channel>(kTorvaneChannelName, IPC::Channel::MODE_SERVER, &app_);
      ASSERT_TRUE(server_->Connect());
      app_.set_sender(server_.get());
    });
  }
  void TearDown() override {
    // A service still running is stopped and joined first, so its thread does not outlive the
    // fixture's channel and folders.
    if (main_.joinable()) {
      Control(os::SERVICE_CONTROL_STOP);
      main_.join();
    }
    app_io_.RunOn([this] { server_.reset(); });
    // Local-client children loop forever, so they are killed and reaped.
    for (pid_t child : children_) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    TorvaneListenerService::SetLinkRetryForTesting(base::TimeDelta(), base::TimeDelta());
    SetInstalledAppPathForTesting("");
    // Only set when CreateNotificationEvent ran.
    if (!semaphore_.empty()) sem_unlink(semaphore_.c_str());
  }

  void StartService() {
    // Service globals are initialised on the test thread before ServiceMain starts.
    InitServiceGlobals();
    main_ = std::thread([] {
      char name[] = "TorvaneDaemonService";
      char* argv[] = {name, nullptr};
      ServiceMain(1, argv);
    });
    // Returns once the service has reported SERVICE_RUNNING, or fails after about 10 s.
    ASSERT_TRUE(Eventually([] { return State() == os::SERVICE_RUNNING; }));
  }
  // Until the service's end has the application's hello, what it sends is dropped.
  // Both ends: the application's end takes the connection on its own thread, and a send before
  // that is refused.
  void WaitConnected() {
    // Each end is checked on its own IO thread, the service's end first. The application's end is
    // only consulted when the service's end is already connected.
    ASSERT_TRUE(Eventually([this] {
      bool connected = false;
      RunOnServiceIO([&] {
        IPC::Channel* channel = TorvaneIPCImpl::GetInstance()->channel();
        connected = channel != nullptr && channel->is_connected();
      });
      app_io_.RunOn([&] { connected = connected && server_->is_connected(); });
      return connected;
    }));
  }
  void StopAndJoin() {
    Control(os::SERVICE_CONTROL_STOP);
    main_.join();
  }

  // Reads the last status the service recorded rather than querying a live state.
  static os::DWORD State() {
    os::SERVICE_STATUS status{};
    os::GetRecordedServiceStatus(ServiceStatusHandle(), &status);
    return status.dwCurrentState;
  }
  // Posts `fn` to the service's IO thread and blocks until it has run. If the runner is gone or
  // refuses the task, the assertion fails and returns without waiting.
  static void RunOnServiceIO(const std::function<void()>& fn) {
    base::WaitableEvent done(false, false);
    auto runner = ServiceIOTaskRunner();
    ASSERT_TRUE(runner);
    ASSERT_TRUE(runner->PostTask(FROM_HERE, [&] {
      fn();
      done.Signal();
    }));
    done.Wait();
  }
  // Delivers a control through the status handle as the manager would. An empty `data` is passed
  // as a null pointer with size 0.
  static void Control(os::DWORD control, os::DWORD event_type = 0, const std::vector<uint8_t>& data = {}) {
    os::PostServiceControl(ServiceStatusHandle(), control, event_type, data.empty() ? nullptr : data.data(),
                           static_cast<os::DWORD>(data.size()));
  }
  // Everything the service sent before this point has arrived once the marker has.
  std::vector<std::string> SentSoFar() {
    // Connection notes and the marker are dropped from the result and the record is cleared, so
    // each call returns only what arrived since the previous call.
    RunOnServiceIO([] { SendCommand(TorvaneIPCImpl::GetInstance()->channel(), kMarker); });
    EXPECT_TRUE(app_events_.WaitFor("command 99"));
    std::vector<std::string> sent;
    for (const std::string& e : app_events_.events())
      if (e != "connected" && e != "command 99") sent.push_back(e);
    app_events_.Clear();
    return sent;
  }
  void AppSend(IPC::Message* message) {
    app_io_.RunOn([&] { EXPECT_TRUE(server_->Send(message)); });
  }
  void AppCommand(uint32_t command) {
    // A command frame: head, command number, tail.
    auto* m = new IPC::Message(kTorvaneMsgRoutingId, kTorvaneMsgType, kTorvaneMsgPriority);
    m->WriteUInt16(kCmdMsgHead);
    m->WriteUInt32(command);
    m->WriteUInt16(kCmdMsgTail);
    AppSend(m);
  }
  void AppData(uint32_t type, const std::string& text) {
    // A data frame: head, data type, text, tail.
    auto* m = new IPC::Message(kTorvaneMsgRoutingId, kTorvaneMsgType, kTorvaneMsgPriority);
    m->WriteUInt16(kDataMsgHead);
    m->WriteUInt32(type);
    m->WriteString16(text);
    m->WriteUInt16(kDataMsgTail);
    AppSend(m);
  }
  // A named event as its outside creator makes it.
  void CreateNotificationEvent() {
    // Any semaphore left by an earlier run is removed first, so the O_EXCL creation starts the
    // count at 0.
    semaphore_ = os::NamedEventSemaphoreName(kNotificationEvent);
    sem_unlink(semaphore_.c_str());
    sem_t* sem = sem_open(semaphore_.c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(SEM_FAILED, sem);
    sem_close(sem);
  }
  int NotificationEventValue() {
    sem_t* sem = sem_open(semaphore_.c_str(), 0);
    // Stays -1 when the semaphore cannot be opened.
    int value = -1;
    if (sem != SEM_FAILED) {
      sem_getvalue(sem, &value);
      sem_close(sem);
    }
    return value;
  }

  // The application's end anew, with another peer check and preferred peer.
  void RestartApp(IPC::PeerCheck check, IPC::PeerCheck preferred) {
    app_io_.RunOn([&] {
      // The old end is replaced inside this task, so the old channel is destroyed on the IO
      // thread.
      server_ = std::make_unique<IPC::Channel>(kTorvaneChannelName, IPC::Channel::MODE_SERVER, &app_);
      if (check) server_->SetPeerCheck(check);
      if (preferred) server_->SetPreferredPeer(preferred);
      ASSERT_TRUE(server_->Connect());
      app_.set_sender(server_.get());
    });
  }
  // Another local program on the channel, in a child process (so its credentials are not the
  // service's): `squat` connects, says hello and stays until the application drops it, then
  // does it again; otherwise it connects without waiting until the backlog is full, tells
  // `full` and stays. Only system calls in the child.
  pid_t StartLocalClient(bool squat, int full = -1) {
    // The hello frame and the socket address are prepared before the fork.
    IPC::Message hello(IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE, IPC::Message::PRIORITY_NORMAL);
    hello.WriteInt(1);
    char head[IPC::kMessageHeaderSize];
    IPC::EncodeMessageHeader(hello.header(), head);
    const std::string frame = std::string(head, sizeof head) + std::string(hello.payload(), hello.payload_size());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = IPC::Channel::SocketPath(kTorvaneChannelName);
    // Copies the path with its terminating NUL.
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const pid_t child = ::fork();
    if (child != 0) {
      children_.push_back(child);
      return child;
    }
    char buffer[256];
    for (;;) {
      // A flooding client uses non-blocking sockets, so a connect against a full backlog fails
      // with EAGAIN instead of waiting. That failure is how it learns the backlog is full.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | (squat ? 0 : SOCK_NONBLOCK), 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Any other connect failure is retried after 1 ms.
        if (!squat && errno == EAGAIN) break;
        ::close(fd);
        ::usleep(1000);
        continue;
      }
      // A squatter sends hello, reads until the application closes its end, then reconnects. A
      // flooder never closes its connected sockets, so they pile up in the backlog.
      if (squat) {
        (void)!::write(fd, frame.data(), frame.size());
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
        ::usleep(1000);
      }
    }
    (void)!::write(full, "f", 1);
    // The child then waits for the SIGKILL that TearDown sends.
    for (;;) ::pause();
  }

  // Declared first, so it is destroyed last, after every member that may use singletons.
  base::AtExitManager at_exit_;
  ipc_test::ScopedMachineFolder machine_;
  os::ScopedEventLogCapture log_;
  Recorder app_events_;
  // Records channel events into app_events_, which is declared just above and so exists first.
  RecordingTorvaneListener app_{&app_events_};
  IOThread app_io_{"app_io"};
  std::unique_ptr<IPC::Channel> server_;
  // Runs ServiceMain. TearDown stops and joins it if a test did not.
  std::thread main_;
  std::string semaphore_;
  std::vector<pid_t> children_;
};

TEST_F(ServiceTest, StopEndsTheServiceWithoutTheNotificationEvent) {
  CreateNotificationEvent();
  StartService();
  EXPECT_TRUE(log_.Contains("Ctrl Handler & Device Interface."));
  StopAndJoin();
  EXPECT_EQ(os::SERVICE_STOPPED, State());
  // No update happened, so the notification event's count stays 0.
  EXPECT_EQ(0, NotificationEventValue());
  EXPECT_TRUE(log_.Contains("Service Wait Completed!"));
  EXPECT_TRUE(log_.Contains("Service stopped."));
  EXPECT_FALSE(ServiceIOTaskRunner()) << "the IO thread is stopped before the service reports stopped";
}

TEST_F(ServiceTest, UpdateDoneEndsTheServiceAndSetsTheNotificationEventOnce) {
  CreateNotificationEvent();
  StartService();
  // Setting the update-done event ends ServiceMain without a stop control, and the notification
  // event is then posted exactly once.
  os::SetEvent(ServiceUpdateDoneEvent());
  main_.join();
  EXPECT_EQ(os::SERVICE_STOPPED, State());
  EXPECT_EQ(1, NotificationEventValue());
}

TEST_F(ServiceTest, WithoutTheNotificationEventTheServiceStillRunsAndStops) {
  StartService();
  // The service ends the same way when no notification event exists.
  os::SetEvent(ServiceUpdateDoneEvent());
  main_.join();
  EXPECT_EQ(os::SERVICE_STOPPED, State());
}

TEST_F(ServiceTest, StopDuringASlowFlowTaskReportsStoppedOnlyAfterIt) {
  StartService();
  base::WaitableEvent release(false, false), started(false, false);
  os::DWORD state_at_end = 0;
  // Holds the IO thread in a task until it is released.
  ServiceIOTaskRunner()->PostTask(FROM_HERE, [&] {
    started.Signal();
    release.Wait();
    state_at_end = State();
  });
  started.Wait();
  Control(os::SERVICE_CONTROL_STOP);
  // While the task runs, the service reports stop pending.
  EXPECT_EQ(os::SERVICE_STOP_PENDING, State());
  release.Signal();
  main_.join();
  // Even from inside the held task, the service had not yet reported stopped.
  EXPECT_EQ(os::SERVICE_STOP_PENDING, state_at_end);
  EXPECT_EQ(os::SERVICE_STOPPED, State());
}

TEST_F(ServiceTest, AStopDoesNotWaitForeverForAStuckFlowTask) {
  // A stop waits at most 200 ms for the IO thread.
  SetServiceStopBoundForTesting(base::TimeDelta::FromMilliseconds(200));
  StartService();
  // The release event is shared so it stays alive for the abandoned task even after the test's
  // frame would be gone.
  auto release = std::make_shared<base::WaitableEvent>(true, false);
  base::WaitableEvent started(false, false);
  ServiceIOTaskRunner()->PostTask(FROM_HERE, [release, &started] {
    started.Signal();
    release->Wait();
  });
  started.Wait();
  Control(os::SERVICE_CONTROL_STOP);
  // The service reports stopped while the task is still blocked.
  EXPECT_TRUE(Eventually([] { return State() == os::SERVICE_STOPPED; }));
  release->Signal();
  main_.join();
  // The abandoned IO thread is joined once its task is released, before the bound is reset.
  JoinAbandonedIOThreadsForTesting();
  SetServiceStopBoundForTesting(base::TimeDelta());
  EXPECT_TRUE(log_.Contains("IO thread did not end in time."));
}

TEST_F(ServiceTest, DeviceNoticesAreRoutedToCommandsAndOnlyAVolumeArrivalRunsTheFlow) {
  StartService();
  WaitConnected();
  const std::string volume =
      "\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk&Ven_A&Prod_B&Rev_1#SN1&1#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
  // A GUID of a class other than volume or mouse.
  const os::GUID other = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  struct Row {
    const char* what;
    os::GUID interface_class;
    os::DWORD event_type;
    os::DWORD device_type;  // 0: no record at all
    std::vector<std::string> sent;
    size_t runs;
  };
  // Only volume and mouse arrivals and removals of device type 5 send anything: commands 4, 5, 6
  // and 7. Only a volume arrival runs the flow, and each run is counted by its "Verify and Copy
  // Failure." log line.
  const Row rows[] = {
      {"volume arrival", os::GUID_DEVINTERFACE_VOLUME, os::DBT_DEVICEARRIVAL, 5, {"command 4"}, 1},
      {"volume removal", os::GUID_DEVINTERFACE_VOLUME, os::DBT_DEVICEREMOVECOMPLETE, 5, {"command 5"}, 0},
      {"mouse arrival", os::GUID_DEVINTERFACE_MOUSE, os::DBT_DEVICEARRIVAL, 5, {"command 6"}, 0},
      {"mouse removal", os::GUID_DEVINTERFACE_MOUSE, os::DBT_DEVICEREMOVECOMPLETE, 5, {"command 7"}, 0},
      {"other class arrival", other, os::DBT_DEVICEARRIVAL, 5, {}, 0},
      {"other class removal", other, os::DBT_DEVICEREMOVECOMPLETE, 5, {}, 0},
      {"volume, other event type", os::GUID_DEVINTERFACE_VOLUME, 0x8001, 5, {}, 0},
      {"mouse, other event type", os::GUID_DEVINTERFACE_MOUSE, 0x0007, 5, {}, 0},
      {"volume, device type 2", os::GUID_DEVINTERFACE_VOLUME, os::DBT_DEVICEARRIVAL, 2, {}, 0},
      {"mouse, device type 2", os::GUID_DEVINTERFACE_MOUSE, os::DBT_DEVICEREMOVECOMPLETE, 2, {}, 0},
      {"null record, arrival", os::GUID_DEVINTERFACE_VOLUME, os::DBT_DEVICEARRIVAL, 0, {}, 0},
      {"null record, removal", os::GUID_DEVINTERFACE_MOUSE, os::DBT_DEVICEREMOVECOMPLETE, 0, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t runs_before = log_.Count("Verify and Copy Failure.");
    std::vector<uint8_t> record = os::MakeDeviceInterfaceRecord(row.interface_class, volume);
    // The device type is patched through a copy of the header, since the record's bytes need not
    // be aligned for the header struct.
    if (row.device_type != 0) {
      os::DEV_BROADCAST_HDR header;
      std::memcpy(&header, record.data(), sizeof header);
      header.dbch_devicetype = row.device_type;
      std::memcpy(record.data(), &header, sizeof header);
      Control(os::SERVICE_CONTROL_DEVICEEVENT, row.event_type, record);
    } else {
      // A null record cannot be posted as data, so the handler is called directly. It still
      // returns 0.
      EXPECT_EQ(0u, ServiceHandleEx(os::SERVICE_CONTROL_DEVICEEVENT, row.event_type, nullptr, nullptr));
    }
    EXPECT_EQ(row.sent, SentSoFar());
    EXPECT_EQ(row.runs, log_.Count("Verify and Copy Failure.") - runs_before);
  }
  EXPECT_TRUE(log_.Contains("Device Broadcast Interface. " + volume));
  // The letter lookup gives -1, since no mounted-devices value matches this device.
  EXPECT_TRUE(log_.Contains("USB Volumn Index: -1."));
}

TEST_F(ServiceTest, ARunSeesTheVolumeOfItsOwnArrival) {
  os::RegistryValue value;
  value.type = os::REG_BINARY;
  const std::u16string text = u"_??_USBSTOR#Disk&Ven_A&Prod_B&Rev_1#SN7&1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  for (char16_t c : text) {
    // The value holds the text as UTF-16 little-endian bytes.
    value.bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    value.bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  // Drive G has index 6, counting A as 0.
  ASSERT_TRUE(os::RegSetValue(os::kMountedDevicesKey, "\\DosDevices\\G:", value));
  StartService();
  // The IO thread is held while two arrivals come in: each run still sees its own volume.
  base::WaitableEvent release(false, false);
  // Holds the IO thread so that both arrivals are queued before either run starts.
  ServiceIOTaskRunner()->PostTask(FROM_HERE, [&] { release.Wait(); });
  Control(os::SERVICE_CONTROL_DEVICEEVENT, os::DBT_DEVICEARRIVAL,
          os::MakeDeviceInterfaceRecord(os::GUID_DEVINTERFACE_VOLUME,
                                        "\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk&Ven_A&Prod_B&Rev_1#SN7&1#{x}"));
  std::vector<int> seen;
  // Each read is queued right after its arrival's run, so it sees the index that run set: 6 for
  // the first volume and -1 for the second, which matches no value.
  ServiceIOTaskRunner()->PostTask(FROM_HERE, [&] { seen.push_back(ServiceUpdateFlow()->udisk_letter_index()); });
  Control(os::SERVICE_CONTROL_DEVICEEVENT, os::DBT_DEVICEARRIVAL,
          os::MakeDeviceInterfaceRecord(os::GUID_DEVINTERFACE_VOLUME, "\\\\?\\STORAGE#Volume#_??_X#NONE&1#{x}"));
  ServiceIOTaskRunner()->PostTask(FROM_HERE, [&] { seen.push_back(ServiceUpdateFlow()->udisk_letter_index()); });
  release.Signal();
  // An empty task returns only after everything queued before it has run.
  RunOnServiceIO([] {});
  EXPECT_EQ((std::vector<int>{6, -1}), seen);
}

TEST_F(ServiceTest, TheListenerRoutesTheApplicationsMessagesToTheFlow) {
  StartService();
  WaitConnected();
  EXPECT_TRUE(log_.Contains("OnChannelConnected.\n"));

  AppCommand(kCmdUpdateConfirm);  // before any path: only the log lines
  // Unknown command 9 and data type 12 are ignored.
  AppCommand(9);
  AppData(12, "ignored");
  AppData(kDataAppPath, "/opt/torvane/bin/TorvaneApp");
  AppCommand(kCmdUpdateConfirm);
  // Both confirmations are logged, and each leads to "start updating app.".
  ASSERT_TRUE(Eventually([&] { return log_.Count("Torvane APP Update Confirm.") == 2; }));
  std::string path;
  RunOnServiceIO([&] { path = ServiceUpdateFlow()->app_path(); });
  EXPECT_EQ("/opt/torvane/bin/TorvaneApp", path);
  EXPECT_TRUE(log_.Contains("Torvane APP Path is: /opt/torvane/bin/TorvaneApp."));
  EXPECT_EQ(2u, log_.Count("start updating app."));
  EXPECT_EQ(std::vector<std::string>{}, SentSoFar()) << "nothing answers unknown messages";
}

TEST_F(ServiceTest, AfterAChannelErrorTheServiceLinksAgain) {
  StartService();
  WaitConnected();
  // Closing the application's end gives the service a channel error.
  app_io_.RunOn([this] { server_->Close(); });
  ASSERT_TRUE(Eventually([this] { return log_.Contains("OnChannelError.\n"); }));
  app_io_.RunOn([this] { ASSERT_TRUE(server_->Connect()); });  // the application waits again
  WaitConnected();
  Control(os::SERVICE_CONTROL_DEVICEEVENT, os::DBT_DEVICEARRIVAL,
          os::MakeDeviceInterfaceRecord(os::GUID_DEVINTERFACE_MOUSE, "\\\\?\\HID#input7#{x}"));
  // After relinking, a mouse arrival still reaches the application as command 6.
  EXPECT_EQ(std::vector<std::string>{"command 6"}, SentSoFar());
}

// The application serves one client; a local program that holds that place, or floods the
// channel with connects it is refused on, only delays the service's link.
TEST_F(ServiceTest, TheServiceLinksOnceAClientHoldingTheChannelLeaves) {
  // The squatter holds the application's single client place before the service starts.
  const pid_t squatter = StartLocalClient(true);
  ASSERT_TRUE(app_events_.WaitFor("connected"));
  StartService();
  ASSERT_TRUE(Eventually([this] { return log_.Contains("OnChannelError.\n"); })) << "turned away";
  ::kill(squatter, SIGKILL);
  WaitConnected();
  SentSoFar();  // what the service sends arrives
}

TEST_F(ServiceTest, TheInstalledServiceTakesTheChannelFromAClientHoldingIt) {
  // This process plays the installed service; the squatter comes back each time it is dropped.
  RestartApp(nullptr, [](const IPC::PeerCredentials& peer) { return peer.pid == ::getpid(); });
  StartLocalClient(true);
  ASSERT_TRUE(app_events_.WaitFor("connected"));
  StartService();
  WaitConnected();
  SentSoFar();  // the squatter's returns do not drop the service
}

TEST_F(ServiceTest, TheServiceLinksWhileARefusedUserFloodsTheChannel) {
  std::atomic<pid_t> flooder{-1};
  // Every peer except the flooder passes the check.
  RestartApp([&](const IPC::PeerCredentials& peer) { return peer.pid != flooder.load(); }, nullptr);
  // The application is held up while the flood fills its backlog, so the service's first
  // connect finds no room.
  base::WaitableEvent held(false, false), release(false, false);
  app_io_.task_runner()->PostTask(FROM_HERE, [&] {
    held.Signal();
    release.Wait();
  });
  held.Wait();
  int full[2];
  ASSERT_EQ(0, ::pipe(full));
  // The flooder writes to the pipe once its connects hit a full backlog.
  flooder = StartLocalClient(false, full[1]);
  char byte;
  // Blocks until the backlog is full.
  ASSERT_EQ(1, ::read(full[0], &byte, 1));
  StartService();
  RunOnServiceIO([] {});  // the first connect has been made
  // Once released, the application works through the backlog and refuses the flooder, and the
  // service's retries get through.
  release.Signal();
  WaitConnected();
  SentSoFar();
  ::close(full[0]);
  ::close(full[1]);
}

TEST_F(ServiceTest, APeerThatDoesNotRunTheInstalledApplicationIsIgnored) {
  // The installed application is set to a path this process does not run.
  SetInstalledAppPathForTesting(machine_.path() + "/bin/TorvaneApp");
  StartService();
  // Waits for a log line starting with "Peer ", written when the service turns the peer away.
  ASSERT_TRUE(Eventually([this] {
    for (const std::string& text : log_.texts())
      if (text.rfind("Peer ", 0) == 0) return true;
    return false;
  }));
  bool sent = true;
  RunOnServiceIO([&] { sent = SendCommand(TorvaneIPCImpl::GetInstance()->channel(), kMarker); });
  // The channel never connected, so sending fails.
  EXPECT_FALSE(sent);
  EXPECT_FALSE(log_.Contains("OnChannelConnected.\n"));
  for (const std::string& e : app_events_.events()) EXPECT_NE("connected", e);
}

// Drive-letter lookup over the mounted-devices values.
TEST(VolumeLetterTest, FindsTheLetterOfTheValueHoldingTheDevicePart) {
  ipc_test::ScopedMachineFolder machine;
  // Stores ASCII text as UTF-16 little-endian bytes, as the mounted-devices values hold it.
  auto set = [](const std::string& name, const std::string& text) {
    os::RegistryValue value;
    value.type = os::REG_BINARY;
    for (char c : text) {
      value.bytes.push_back(static_cast<uint8_t>(c));
      value.bytes.push_back(0);
    }
    ASSERT_TRUE(os::RegSetValue(os::kMountedDevicesKey, name, value));
  };
  const std::string tail = "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  EXPECT_EQ(-1, GetVolumeLetterIndex("\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk#AAA&0#{x}")) << "no key";
  set("\\??\\Volume{1234}", "_??_USBSTOR#Disk#AAA&0" + tail);  // not a drive letter
  set("\\DosDevices\\E:", "_??_USBSTOR#Disk#AAA&0" + tail);
  set("\\DosDevices\\Z:", "_??_USBSTOR#Disk#ZZZ&1" + tail);
  set("\\DosDevices\\A:", "_??_USBSTOR#Disk#FLOPPY&0" + tail);
  set("\\DosDevices\\c:", "plain");
  // Indexes count from A as 0, so E is 4 and Z is 25. A device part found in no value gives -1.
  struct Row {
    const char* name;
    int index;
  } rows[] = {
      {"\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk#AAA&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", 4},
      {"\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk#ZZZ&1#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", 25},
      {"\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk#FLOPPY&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", 0},
      {"\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk#OTHER&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", -1},
      {"ZZZ&1", 25},         // no "{" and no "#": the whole name is searched
      {"x#ZZZ&1#tail", 25},  // no "{": cut before the last "#", then after the one before
      {"plain", 2},          // lower-case letter in the value name
      {"", -1},              // nothing to search for
      {"{only", -1},
  };
  for (const Row& row : rows) EXPECT_EQ(row.index, GetVolumeLetterIndex(row.name)) << row.name;
}

TEST(VolumeLetterTest, AnAttachedUsbVolumeIsFoundUnderItsLetter) {
  ipc_test::ScopedMachineFolder machine;
  os::UsbVolume volume;
  volume.serial = "4C530001#2";  // a "#" in a serial must not cut the name short
  volume.partition = 1;
  volume.vendor = "SanDisk";
  volume.model = "Cruzer Blade";
  volume.mount_point = machine.path();
  const std::optional<char> letter = os::AttachUsbVolume(volume);
  ASSERT_TRUE(letter);
  // The first letter handed out here is D, index 3.
  EXPECT_EQ('D', *letter);
  EXPECT_EQ(3, GetVolumeLetterIndex(os::UsbVolumeInterfaceName(volume)));
  EXPECT_TRUE(os::DetachUsbVolume(volume));
  // Once detached, the device is no longer found.
  EXPECT_EQ(-1, GetVolumeLetterIndex(os::UsbVolumeInterfaceName(volume)));
}

}  // namespace
