/*
 * Tests the calibrator link reached through CalibratorLink(), whose state persists between calls:
 * it connects a TCP socket to a FakeCalibrator on loopback and carries text instrument lines. The
 * tests check the exact bytes that CGPIBDevice, CGpibAdapter and SendLine put on the wire, and
 * that voltage text ignores the locale. They also cover name resolution through a replaceable
 * hook, connect timeouts, noticing a peer's close, and the CalibratorControls button and edit
 * rules. Because every test shares that one link, TearDown closes it and installs a resolver that
 * refuses every name, so no test sees another's connection or hook.
 */
#include "sondrel/calibrator_link.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/os/testing/temp_machine_folder.h"
#include "sondrel/calibrator_controls.h"
#include "sondrel/tests/fake_calibrator.h"

namespace sondrel {
namespace {

class CalibratorLinkTest : public ::testing::Test {
 protected:
  // Closing comes first so that any connection a test left open ends. The refusing resolver then
  // replaces any hook that captured a test's locals, such as `asked` below, which would dangle
  // once that test returns.
  void TearDown() override {
    CalibratorLink().Close();
    CalibratorLink().SetResolver([](const std::string&, in_addr*) { return false; });
  }
};

TEST_F(CalibratorLinkTest, SendsTheInstrumentLinesByteExact) {
  FakeCalibrator calibrator;
  ASSERT_TRUE(CalibratorLink().Connect("127.0.0.1", calibrator.port()));
  EXPECT_TRUE(LinkIsUp());
  CGPIBDevice device;
  EXPECT_TRUE(device.IsOpen());
  EXPECT_TRUE(device.Clear());
  EXPECT_TRUE(device.Write("*IDN?\n"));
  EXPECT_TRUE(device.Write(SquareWaveLine("EDGE", 1.0, 3)));
  EXPECT_TRUE(device.Write(SquareWaveLine("EDGE", 2.5, 3)));
  EXPECT_FALSE(device.CheckError());
  FakeSleeper sleeper;
  // Constructing the adapter sends a 0 V line on its own and waits 1000 ms on the fake sleeper.
  CGpibAdapter adapter(&sleeper);
  EXPECT_EQ(sleeper.total_ms, 1000);
  EXPECT_TRUE(adapter.SetVoltage(-12.5));
  EXPECT_TRUE(adapter.SetVoltage(0.1234567));
  // Each SetVoltage waits 1000 ms more: 1000 + 2 * 1000 = 3000.
  EXPECT_EQ(sleeper.total_ms, 3000);
  // Clear puts "*CLS" ahead of everything, and Write passes its text on unchanged. Voltage lines
  // print six decimals, so 0.1234567 goes out as 0.123457.
  std::string expected =
      "*CLS\n*IDN?\nSCOPE EDGE; OUT 1 V, 3 kHz; OPER\nSCOPE EDGE; OUT 2.5 V, 3 kHz; OPER\n"
      "SCOPE VOLT;OUT 0.000000V,0Hz;OPER\nSCOPE VOLT;OUT -12.500000V,0Hz;OPER\n"
      "SCOPE VOLT;OUT 0.123457V,0Hz;OPER\n";
  // Compares every byte the fake received, in order, so a missing or reordered line fails.
  EXPECT_EQ(calibrator.WaitFor(expected.size()), expected);
}

TEST_F(CalibratorLinkTest, VoltageLineIgnoresTheProcessLocale) {
  const char* old = setlocale(LC_NUMERIC, nullptr);
  // setlocale's returned text can be overwritten by the next call, so it is copied before
  // switching.
  std::string saved = old ? old : "C";
  // A locale whose decimal separator is a comma; VoltageLine must still print a point.
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  EXPECT_EQ(VoltageLine(1.5), "SCOPE VOLT;OUT 1.500000V,0Hz;OPER\n");
  // Reached even when the check above fails, because EXPECT_EQ does not return early.
  setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(CalibratorLinkTest, SendFailsAndAdapterStillWaitsWithoutALink) {
  FakeSleeper sleeper;
  CGpibAdapter adapter(&sleeper);
  EXPECT_FALSE(adapter.SetVoltage(1.0));
  // Without a link SetVoltage fails but still waits: 1000 ms for construction plus 1000 ms for the
  // call.
  EXPECT_EQ(sleeper.total_ms, 2000);
  EXPECT_FALSE(SendLine("*CLS\n"));
}

TEST_F(CalibratorLinkTest, ClosedPortLeavesTheLinkDownAndShowsTheMessage) {
  int port;
  {
    // The fake is destroyed at the end of this block, so nothing listens on the port it had.
    FakeCalibrator gone;
    port = gone.port();
  }
  std::vector<std::pair<std::string, std::string>> messages;
  // Records each message box the controls would show, with its text and caption.
  CalibratorControls controls("127.0.0.1", port, [&](const std::string& text, const std::string& caption) {
    messages.emplace_back(text, caption);
  });
  EXPECT_FALSE(controls.ConnectRoutine());
  EXPECT_FALSE(LinkIsUp());
  // After the failed connect the button keeps the caption it shows while the link is down.
  EXPECT_EQ(controls.ButtonCaption(), "连接");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, "连接校准仪失败！");
  EXPECT_EQ(messages[0].second, "提示");
}

TEST_F(CalibratorLinkTest, NameResolutionGoesThroughTheHook) {
  FakeCalibrator calibrator;
  std::vector<std::string> asked;
  CalibratorLink().SetResolver([&](const std::string& host, in_addr* address) {
    asked.push_back(host);
    if (host != "bench-calibrator") return false;
    address->s_addr = htonl(INADDR_LOOPBACK);
    return true;
  });
  EXPECT_FALSE(CalibratorLink().Connect("no-such-calibrator", calibrator.port()));
  // A name the resolver refuses makes Connect fail with errno set to EINVAL.
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(LinkIsUp());
  EXPECT_TRUE(CalibratorLink().Connect("bench-calibrator", calibrator.port()));
  EXPECT_TRUE(LinkIsUp());
  // The hook was asked exactly once per Connect, in call order.
  EXPECT_EQ(asked, (std::vector<std::string>{"no-such-calibrator", "bench-calibrator"}));
}

TEST_F(CalibratorLinkTest, PeerCloseIsNoticedByTheNextCheck) {
  FakeCalibrator calibrator;
  CalibratorControls controls("127.0.0.1", calibrator.port(), nullptr);
  controls.PressButton();
  EXPECT_EQ(controls.ButtonCaption(), "断开");
  // The fake closes its end on its own thread; the loop below waits until that has happened.
  calibrator.ClosePeer();
  while (!calibrator.peer_closed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool up = true;
  // LinkIsUp notices the close only after the peer's shutdown reaches this side, so it is polled
  // up to 1000 times, 1 ms apart.
  for (int i = 0; i < 1000 && up; ++i) {
    up = LinkIsUp();
    if (up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(up);
  // The caption follows the link state back to the one shown before the button was pressed.
  EXPECT_EQ(controls.ButtonCaption(), "连接");
  // Once the link is found down, SendAll refuses with -1.
  EXPECT_EQ(CalibratorLink().SendAll("x", 1), -1);
}

TEST_F(CalibratorLinkTest, ButtonClosesAnOpenLink) {
  FakeCalibrator calibrator;
  CalibratorControls controls("127.0.0.1", calibrator.port(), nullptr);
  EXPECT_TRUE(controls.ConnectRoutine());
  EXPECT_TRUE(controls.ConnectRoutine());  // already up: no new connection
  // Pressing the button while the link is up closes it.
  controls.PressButton();
  EXPECT_FALSE(LinkIsUp());
  EXPECT_EQ(controls.ButtonCaption(), "连接");
}

TEST_F(CalibratorLinkTest, HandshakeThatNeverCompletesTimesOut) {
  // A listener whose accept queue is full drops further handshakes.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // A backlog of 0 keeps the accept queue as short as the kernel allows. The four non-blocking
  // connects below are never accepted, so they fill it.
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t size = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    fillers.push_back(fd);
  }
  // Gives the fillers' handshakes time to settle before the measured connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CalibratorLink().Connect("127.0.0.1", ntohs(a.sin_port)));
  // Connect gave up only after at least 1900 ms, so it failed by timing out, not by a refusal.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_FALSE(LinkIsUp());
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(CalibratorLinkTest, EditsFollowTheFocusRules) {
  FakeCalibrator calibrator;
  CalibratorControls controls("10.0.0.9", kDefaultCalibratorPort, nullptr);
  // Without focus, a refresh returns the stored value and drops the given text; with focus, as
  // below, it takes the text.
  EXPECT_EQ(controls.RefreshAddress(false, "ignored"), "10.0.0.9");
  EXPECT_EQ(controls.RefreshPort(false, "ignored"), "3490");
  controls.RefreshAddress(true, "127.0.0.1");
  controls.RefreshPort(true, std::to_string(calibrator.port()));
  EXPECT_TRUE(controls.ConnectRoutine());
  // The link uses the port taken from the focused edit.
  EXPECT_EQ(CalibratorLink().port(), calibrator.port());
  // Only the leading digits count, so "12ab" gives port 12.
  controls.ExecutePort("12ab");
  EXPECT_EQ(controls.port(), 12);
  controls.ExecuteAddress("host");
  EXPECT_EQ(controls.address(), "host");
}

TEST(CalibratorSettingTest, AddressDefaultsToLoopbackUntilSet) {
  // A machine folder with no settings, never one a run of the program left beside the tests.
  os::testing::TempMachineFolder machine("calibrator_setting_test");
  ASSERT_TRUE(machine.ok());
  // With no stored setting, the default address is used.
  EXPECT_EQ(ConfiguredCalibratorAddress(), kDefaultCalibratorAddress);
}

TEST(LeadingIntTest, ParsesLikeTheWideAtoi) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"3490", 3490}, {"  77x", 77}, {"-5", -5}, {"", 0}, {"abc", 0}, {"99999999999", INT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(LeadingInt(c.text), c.value) << c.text;
}

TEST_F(CalibratorLinkTest, SendRacingACloseNeverWritesElsewhere) {
  FakeCalibrator calibrator;
  ASSERT_TRUE(CalibratorLink().Connect("127.0.0.1", calibrator.port()));
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done) SendLine("*CLS\n");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Closes the link while the sender thread is still calling SendLine.
  CalibratorLink().Close();
  // A new descriptor that may reuse the number: nothing of the sender's may reach it.
  int fds[2];
  // Descriptor numbers are reused lowest first, so this pair may take the number the link just
  // released.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  done = true;
  sender.join();
  char byte;
  // On this non-blocking socket, -1 means nothing was queued: none of the sender's bytes reached a
  // reused descriptor.
  EXPECT_EQ(::recv(fds[1], &byte, 1, 0), -1);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace sondrel
