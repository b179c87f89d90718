#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/ipc/ipc_channel.h"
#include "platform/ipc/pickle.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/os/registry.h"
#include "platform/os/settings.h"

namespace {

using ipc_test::IOThread;
using ipc_test::Recorder;

constexpr char kName[] = "TestChannel";

class RecordingListener : public IPC::Listener {
 public:
  explicit RecordingListener(Recorder* recorder) : recorder_(recorder) {}
  bool OnMessageReceived(const IPC::Message& message) override {
    base::PickleIterator it(message);
    int value = -1;
    it.ReadInt(&value);
    recorder_->Add("message " + std::to_string(message.type()) + " " + std::to_string(value));
    return true;
  }
  void OnChannelConnected(int32_t peer_pid) override {
    recorder_->Add(peer_pid == getpid() ? "connected" : "connected to a stranger");
  }
  void OnChannelError() override { recorder_->Add("error"); }

 private:
  Recorder* recorder_;
};

IPC::Message* NewMessage(uint32_t type, int value) {
  auto* message = new IPC::Message(0, type, IPC::Message::PRIORITY_NORMAL);
  message->WriteInt(value);
  return message;
}

std::string Frame(const IPC::MessageHeader& head, const std::string& payload) {
  char bytes[IPC::kMessageHeaderSize];
  IPC::EncodeMessageHeader(head, bytes);
  return std::string(bytes, sizeof bytes) + payload;
}

std::string Hello() {
  IPC::Message hello(IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE, IPC::Message::PRIORITY_NORMAL);
  hello.WriteInt(getpid());
  return Frame(hello.header(), std::string(hello.payload(), hello.payload_size()));
}

// A client that speaks raw bytes.
int RawConnect() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = IPC::Channel::SocketPath(kName);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  return fd;
}

// A server and clients on two IO threads of this process, over a real socket in a temporary
// machine folder.
class ChannelTest : public testing::Test {
 protected:
  void TearDown() override {
    client_thread_.RunOn([this] { clients_.clear(); });
    server_thread_.RunOn([this] { server_.reset(); });
  }
  bool StartServer(base::TimeDelta hello_timeout = IPC::Channel::kHelloTimeout, IPC::PeerCheck preferred = nullptr) {
    bool ok = false;
    server_thread_.RunOn([&] {
      server_ = std::make_unique<IPC::Channel>(kName, IPC::Channel::MODE_SERVER, &server_listener_);
      server_->set_hello_timeout_for_testing(hello_timeout);
      if (preferred) server_->SetPreferredPeer(preferred);
      ok = server_->Connect();
    });
    return ok;
  }
  // The new client's index, or -1 when it could not connect.
  int StartClient(IPC::PeerCheck check = nullptr) {
    int index = -1;
    client_thread_.RunOn([&] {
      auto client = std::make_unique<IPC::Channel>(kName, IPC::Channel::MODE_CLIENT, &client_listener_);
      if (check) client->SetPeerCheck(check);
      if (client->Connect()) {
        clients_.push_back(std::move(client));
        index = static_cast<int>(clients_.size()) - 1;
      }
    });
    return index;
  }
  bool ClientSend(int index, uint32_t type, int value) {
    bool ok = false;
    client_thread_.RunOn([&] { ok = clients_[index]->Send(NewMessage(type, value)); });
    return ok;
  }

  ipc_test::ScopedMachineFolder machine_;
  Recorder server_events_, client_events_;
  RecordingListener server_listener_{&server_events_}, client_listener_{&client_events_};
  IOThread server_thread_{"server_io"}, client_thread_{"client_io"};
  std::unique_ptr<IPC::Channel> server_;
  std::vector<std::unique_ptr<IPC::Channel>> clients_;
};

TEST_F(ChannelTest, HelloThenMessagesBothWays) {
  ASSERT_TRUE(StartServer());
  bool sent = true;
  server_thread_.RunOn([&] { sent = server_->Send(NewMessage(1, 1)); });
  EXPECT_FALSE(sent) << "nothing goes out before a client's hello";
  ASSERT_EQ(0, StartClient());
  ASSERT_TRUE(server_events_.WaitFor("connected"));
  ASSERT_TRUE(client_events_.WaitFor("connected"));
  EXPECT_TRUE(ClientSend(0, 1, 42));
  EXPECT_TRUE(server_events_.WaitFor("message 1 42"));
  server_thread_.RunOn([&] { sent = server_->Send(NewMessage(7, 9)); });
  EXPECT_TRUE(sent);
  EXPECT_TRUE(client_events_.WaitFor("message 7 9"));
  struct stat st;
  ASSERT_EQ(0, stat((machine_.path() + "/pipe").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777) << "the channel folder is the server user's alone";
}

TEST_F(ChannelTest, ServesOneClientAtATimeAndWaitsForTheNext) {
  ASSERT_TRUE(StartServer());
  ASSERT_EQ(0, StartClient());
  ASSERT_TRUE(server_events_.WaitFor("connected"));
  ASSERT_TRUE(client_events_.WaitFor("connected"));
  client_events_.Clear();
  ASSERT_EQ(1, StartClient());  // the server is busy: closed at once
  EXPECT_TRUE(client_events_.WaitFor("error"));
  EXPECT_TRUE(ClientSend(0, 2, 5)) << "the first client is still served";
  EXPECT_TRUE(server_events_.WaitFor("message 2 5"));

  client_thread_.RunOn([&] { clients_[0]->Close(); });
  EXPECT_TRUE(server_events_.WaitFor("error"));
  server_events_.Clear();
  client_events_.Clear();
  ASSERT_EQ(2, StartClient());
  ASSERT_TRUE(server_events_.WaitFor("connected"));
  ASSERT_TRUE(client_events_.WaitFor("connected"));
  EXPECT_TRUE(ClientSend(2, 3, 6));
  EXPECT_TRUE(server_events_.WaitFor("message 3 6"));
}

// Reads until the peer ends the connection; false when it does not within the guard.
bool EndsConnection(int fd) {
  timeval limit{10, 0};  // a failure guard, not a timing
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char bytes[256];
  ssize_t n;
  while ((n = recv(fd, bytes, sizeof bytes, 0)) > 0) {
  }
  return n == 0;
}

TEST_F(ChannelTest, APreferredPeerTakesTheChannelFromTheClientServed) {
  std::atomic<bool> preferred{false};  // whom the check picks, as the next client connects
  ASSERT_TRUE(StartServer(IPC::Channel::kHelloTimeout, [&](const IPC::PeerCredentials&) { return preferred.load(); }));
  const int squatter = RawConnect();
  const std::string hello = Hello();
  ASSERT_EQ(static_cast<ssize_t>(hello.size()), send(squatter, hello.data(), hello.size(), 0));
  ASSERT_TRUE(server_events_.WaitFor("connected"));
  server_events_.Clear();

  preferred = true;
  ASSERT_EQ(0, StartClient());
  EXPECT_TRUE(EndsConnection(squatter)) << "the client served gives way";
  ASSERT_TRUE(client_events_.WaitFor("connected"));
  close(squatter);

  // Neither another client nor a second preferred one drops the preferred client.
  preferred = false;
  const int again = RawConnect();
  EXPECT_TRUE(EndsConnection(again));
  close(again);
  preferred = true;
  client_events_.Clear();
  ASSERT_EQ(1, StartClient());
  EXPECT_TRUE(client_events_.WaitFor("error"));
  EXPECT_TRUE(ClientSend(0, 2, 8));
  EXPECT_TRUE(server_events_.WaitFor("message 2 8"));
  EXPECT_EQ((std::vector<std::string>{"error", "connected", "message 2 8"}), server_events_.events());
}

TEST_F(ChannelTest, AClientDropsAServerThatNeverSaysHello) {
  ASSERT_EQ(0, mkdir((machine_.path() + "/pipe").c_str(), 0700));
  const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = IPC::Channel::SocketPath(kName);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(silent, 4));
  client_thread_.RunOn([&] {
    auto client = std::make_unique<IPC::Channel>(kName, IPC::Channel::MODE_CLIENT, &client_listener_);
    client->set_hello_timeout_for_testing(base::TimeDelta::FromMilliseconds(100));
    ASSERT_TRUE(client->Connect());  // waits in the backlog, never accepted
    clients_.push_back(std::move(client));
  });
  EXPECT_TRUE(client_events_.WaitFor("error"));
  bool open = true;
  client_thread_.RunOn([&] { open = clients_[0]->is_open(); });
  EXPECT_FALSE(open) << "its owner may connect anew";
  close(silent);
}

TEST_F(ChannelTest, AClientThatNeverSaysHelloIsClosedAndTheNextIsServed) {
  ASSERT_TRUE(StartServer(base::TimeDelta::FromMilliseconds(200)));
  const int silent = RawConnect();
  timeval limit{10, 0};  // a failure guard, not a timing
  setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char bytes[256];
  ssize_t n;
  while ((n = recv(silent, bytes, sizeof bytes, 0)) > 0) {
  }
  EXPECT_EQ(0, n) << "the server ends the silent client's connection";
  close(silent);
  ASSERT_EQ(0, StartClient());
  EXPECT_TRUE(server_events_.WaitFor("connected"));
  EXPECT_TRUE(client_events_.WaitFor("connected"));
  EXPECT_TRUE(ClientSend(0, 2, 7));
  EXPECT_TRUE(server_events_.WaitFor("message 2 7"));
}

TEST_F(ChannelTest, AClientsEndAndTheNextClientTogether) {
  ASSERT_TRUE(StartServer());
  ASSERT_EQ(0, StartClient());
  ASSERT_TRUE(server_events_.WaitFor("connected"));
  ASSERT_TRUE(client_events_.WaitFor("connected"));
  ASSERT_TRUE(ClientSend(0, 4, 1));
  // The server is held up while the first client leaves and the next one connects, so it
  // finds both at once.
  base::WaitableEvent held(false, false), release(false, false);
  server_thread_.task_runner()->PostTask(FROM_HERE, [&] {
    held.Signal();
    release.Wait();
  });
  held.Wait();
  client_thread_.RunOn([&] { clients_[0]->Close(); });
  client_events_.Clear();
  const int next = StartClient();
  release.Signal();
  ASSERT_EQ(1, next);
  ASSERT_TRUE(client_events_.WaitFor("connected"));
  EXPECT_TRUE(ClientSend(1, 4, 2));
  EXPECT_TRUE(server_events_.WaitFor("message 4 2"));
  EXPECT_EQ((std::vector<std::string>{"connected", "message 4 1", "error", "connected", "message 4 2"}),
            server_events_.events());
}

TEST_F(ChannelTest, NamesAndTheirSockets) {
  EXPECT_EQ(-1, StartClient()) << "no server yet";
  ASSERT_TRUE(StartServer());
  bool second = true;
  client_thread_.RunOn([&] {
    IPC::Channel other(kName, IPC::Channel::MODE_SERVER, &client_listener_);
    second = other.Connect();
  });
  EXPECT_FALSE(second) << "a live server keeps its name";
  server_thread_.RunOn([&] { server_->Close(); });

  // A socket left by a server that ended is taken over.
  const std::string path = IPC::Channel::SocketPath(kName);
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address));
  close(stale);
  ASSERT_TRUE(StartServer());
  ASSERT_EQ(0, StartClient());
  EXPECT_TRUE(server_events_.WaitFor("connected"));
  client_thread_.RunOn([&] { clients_.clear(); });
  server_thread_.RunOn([&] { server_.reset(); });

  // Anything else in the way stays.
  std::ofstream(path) << "not a socket";
  EXPECT_FALSE(StartServer());

  for (const char* bad : {"", ".", "..", ".hidden", "a/b", "a b", "名字"}) {
    bool ok = true;
    server_thread_.RunOn([&] { ok = IPC::Channel(bad, IPC::Channel::MODE_SERVER, &server_listener_).Connect(); });
    EXPECT_FALSE(ok) << bad;
  }
  EXPECT_FALSE(IPC::Channel::IsValidName(std::string(65, 'a')));
  EXPECT_TRUE(IPC::Channel::IsValidName(std::string(64, 'a')));
  EXPECT_TRUE(IPC::Channel::IsValidName("Torvane.Server_2-x"));
}

TEST_F(ChannelTest, RefusedPeersNeverReachTheListener) {
  ASSERT_TRUE(StartServer());
  EXPECT_EQ(-1, StartClient([](const IPC::PeerCredentials&) { return false; })) << "the client refuses the server";
  server_thread_.RunOn([&] {
    server_.reset();
    server_events_.Clear();
    server_ = std::make_unique<IPC::Channel>(kName, IPC::Channel::MODE_SERVER, &server_listener_);
    server_->SetPeerCheck([](const IPC::PeerCredentials&) { return false; });
    ASSERT_TRUE(server_->Connect());
  });
  ASSERT_EQ(0, StartClient());
  EXPECT_TRUE(client_events_.WaitFor("error")) << "the server closed it";
  EXPECT_TRUE(server_events_.events().empty());
}

// Connects as user `uid` from a child process, which answers 0 when the server answered with
// its hello (and, when it `holds` the connection, then ended it), 1 when the server closed the
// connection before, 2 when the socket could not be reached.
pid_t StartPeerAsUser(uid_t uid, bool holds) {
  const std::string hello = Hello();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = IPC::Channel::SocketPath(kName);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    timeval limit{10, 0};  // a failure guard
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    // The server may refuse the peer before its hello arrives: a closed socket then answers the
    // send with EPIPE or a reset, not with a signal that would end the child.
    if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) _exit(errno == EPIPE || errno == ECONNRESET ? 1 : 2);
    char bytes[256];
    if (recv(fd, bytes, sizeof bytes, 0) <= 0) _exit(1);
    if (!holds) _exit(0);
    _exit(EndsConnection(fd) ? 0 : 4);
  }
  return child;
}

int PeerOutcome(pid_t child) {
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ConnectAsUser(uid_t uid) { return PeerOutcome(StartPeerAsUser(uid, false)); }

TEST_F(ChannelTest, AcceptedUsersAddsTheNamedUsersToOurOwnAndRoot) {
  constexpr uid_t kNamed = 4321, kStranger = 4322;  // user numbers; no account is needed
  const std::string key = os::Settings(IPC::kSettingsComponent).key();
  ASSERT_TRUE(os::RegSetString(key, "AcceptedUsers", "nosuchuser, " + std::to_string(kNamed)));
  struct Row {
    uid_t uid;
    bool accepted;
  } rows[] = {{kNamed, true}, {0, true}, {geteuid(), true}, {kStranger, false}};
  for (const Row& row : rows) EXPECT_EQ(row.accepted, IPC::IsAcceptedPeerUser(row.uid)) << row.uid;

  ASSERT_TRUE(StartServer());
  struct stat folder, socket_file;
  ASSERT_EQ(0, stat((machine_.path() + "/pipe").c_str(), &folder));
  ASSERT_EQ(0, stat(IPC::Channel::SocketPath(kName).c_str(), &socket_file));
  EXPECT_EQ(0711u, folder.st_mode & 07777) << "others pass through to the socket";
  EXPECT_EQ(0666u, socket_file.st_mode & 0777) << "connecting needs write permission";

  // A real connection from another user needs root to take that user's number.
  if (geteuid() != 0) GTEST_SKIP() << "not root: no connection as another user";
  ASSERT_EQ(0, chmod(machine_.path().c_str(), 0711));
  EXPECT_EQ(1, ConnectAsUser(kStranger)) << "reaches the socket, refused by the check";
  EXPECT_EQ(0, ConnectAsUser(kNamed));
  EXPECT_TRUE(server_events_.WaitFor("connected to a stranger"));
}

// Only root may drop a preferred client that is not root: a user's process that the check
// picks (for one, by the program it runs) cannot keep a root peer out.
TEST_F(ChannelTest, ARootPeerTakesTheChannelFromAPreferredPeerThatIsNotRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no connection as another user";
  constexpr uid_t kUser = 4321;
  const std::string key = os::Settings(IPC::kSettingsComponent).key();
  ASSERT_TRUE(os::RegSetString(key, "AcceptedUsers", std::to_string(kUser)));
  ASSERT_EQ(0, chmod(machine_.path().c_str(), 0711));
  ASSERT_TRUE(StartServer(IPC::Channel::kHelloTimeout, [](const IPC::PeerCredentials&) { return true; }));
  const pid_t user = StartPeerAsUser(kUser, true);
  ASSERT_TRUE(server_events_.WaitFor("connected to a stranger"));
  server_events_.Clear();

  ASSERT_EQ(0, StartClient());
  EXPECT_TRUE(client_events_.WaitFor("connected"));
  EXPECT_EQ(0, PeerOutcome(user)) << "the user's client gives way";
  // The server hears of the new peer on its own thread, after the client may already have.
  EXPECT_TRUE(server_events_.WaitFor("connected"));
  EXPECT_EQ((std::vector<std::string>{"error", "connected"}), server_events_.events());
}

TEST(PeerCheckTest, TheMessageCapCannotBeSetBelowWhatTheLinksOwnMessagesNeed) {
  ipc_test::ScopedMachineFolder machine;
  const std::string key = os::Settings(IPC::kSettingsComponent).key();
  struct Row {
    os::DWORD setting;
    size_t cap;
  } rows[] = {{64, IPC::kDefaultMaxMessageSize},
              {IPC::kMinMaxMessageSize - 1, IPC::kDefaultMaxMessageSize},
              {IPC::kMinMaxMessageSize, IPC::kMinMaxMessageSize},
              {1 << 20, 1 << 20}};
  for (const Row& row : rows) {
    ASSERT_TRUE(os::RegSetDword(key, "MaxMessageSize", row.setting));
    EXPECT_EQ(row.cap, IPC::GetMaxMessageSize()) << row.setting;
  }
  EXPECT_GE(IPC::kMinMaxMessageSize, 2 * 4096 + 64) << "a program path of PATH_MAX characters fits";
}

TEST_F(ChannelTest, PeerRunsProgramNamesItsProgramFile) {
  IPC::PeerCredentials self{getpid(), geteuid(), getegid()};
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(IPC::PeerRunsProgram(self, std::string(exe, n)));
  EXPECT_FALSE(IPC::PeerRunsProgram(self, "/bin/sh"));
  EXPECT_FALSE(IPC::PeerRunsProgram(IPC::PeerCredentials{}, std::string(exe, n)));
}

// An update replaces a program's file while the program runs: the process runs on from the old
// file, which no name leads to any more, and is still the one running the program at that path.
// A process running another file, one moved aside but still there, or one only named as the
// system marks a removed file, is not.
TEST(PeerCheckTest, APeerWhoseProgramFileWasReplacedStillRunsThatProgram) {
  ipc_test::ScopedMachineFolder folder;
  const std::string bin = folder.path() + "/bin";
  const auto put = [](const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
  };
  // A new file renamed over the one at `path`, as an update may write it.
  const auto replace = [&](const std::string& path) {
    put("/bin/true", path + ".new");
    ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
  };
  struct Row {
    const char* what;
    std::string runs;            // the file the process is started from (a copy of sleep)
    std::function<void()> then;  // what happens to it while it runs
    std::string asked;           // the program path checked
    bool runs_it;
  } rows[] = {
      {"unchanged", bin + "/a", [] {}, bin + "/a", true},
      {"a new file renamed over it", bin + "/b", [&] { replace(bin + "/b"); }, bin + "/b", true},
      {"removed, then written anew", bin + "/c",
       [&] {
         ASSERT_EQ(0, unlink((bin + "/c").c_str()));
         put("/bin/true", bin + "/c");
       },
       bin + "/c", true},
      {"removed with its folder", bin + "/gone/d", [&] { std::filesystem::remove_all(bin + "/gone"); }, bin + "/gone/d",
       true},
      {"another program, its file replaced too", bin + "/e", [&] { replace(bin + "/e"); }, bin + "/a", false},
      {"moved aside, still there", bin + "/f",
       [&] { ASSERT_EQ(0, rename((bin + "/f").c_str(), (bin + "/f.old").c_str())); }, bin + "/f", false},
      {"a file named as a removed one", bin + "/g (deleted)", [] {}, bin + "/g", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    put("/bin/sleep", row.runs);
    ipc_test::RunningProgram program(row.runs);
    row.then();
    EXPECT_EQ(row.runs_it, IPC::PeerRunsProgram({program.pid(), 0, 0}, row.asked));
  }
}

TEST_F(ChannelTest, MalformedInputEndsTheConnection) {
  ASSERT_TRUE(StartServer());
  const std::string four(4, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"head over the cap", Hello() + Frame({0xFFFFFFF0, 0, 1, 2}, "")},
      {"head just over the cap", Hello() + Frame({64 * 1024 + 4, 0, 1, 2}, "")},
      {"unaligned payload", Hello() + Frame({3, 0, 1, 2}, "abc")},
      {"message before the hello", Frame({4, 0, 1, 2}, four)},
      {"hello without a pid", Frame({0, IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE, 2}, "")},
      {"second hello", Hello() + Hello()},
      {"oversized hello", Frame({0x7FFFFFFC, IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE, 2}, "")},
  };
  for (const Case& c : cases) {
    server_events_.Clear();
    int fd = RawConnect();
    ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(fd, c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_TRUE(server_events_.WaitFor("error")) << c.name;
    for (const std::string& e : server_events_.events())
      EXPECT_TRUE(e == "error" || e == "connected") << c.name << ": " << e;
    close(fd);
  }
  // A whole message in two pieces is taken.
  server_events_.Clear();
  int fd = RawConnect();
  std::string bytes = Hello() + Frame({4, 0, 5, 2}, std::string("\x08\0\0\0", 4));
  ASSERT_EQ(20, write(fd, bytes.data(), 20));
  ASSERT_TRUE(server_events_.WaitFor("connected"));
  ASSERT_EQ(static_cast<ssize_t>(bytes.size() - 20), write(fd, bytes.data() + 20, bytes.size() - 20));
  EXPECT_TRUE(server_events_.WaitFor("message 5 8"));
  close(fd);
}

}  // namespace
