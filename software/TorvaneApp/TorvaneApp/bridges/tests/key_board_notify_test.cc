/*
 * Checks how KeyBoardNotify turns notifications into messages and how the window stack picks their
 * receivers. Three windows share one queue on a manual task runner, so nothing is handled until
 * Delivered runs the runner. The log then holds every window's messages in delivery order. Cases
 * cover routing with and without a dialog on top, the packing of voltages and temperatures, and
 * messages for absent or closed windows. They also cover keys posted from another thread while
 * dialogs open and close, and the fixed numbers of the window messages.
 */
#include "TorvaneApp/TorvaneApp/bridges/key_board_notify.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "TorvaneApp/TorvaneApp/window/window_stack.h"
#include "platform/base/at_exit.h"
#include "platform/base/manual_task_runner.h"

namespace {

// Equality compares every field, so an expected list must match the window, the number and both
// parameters exactly.
struct Posted {
  os::HWND window;
  os::UINT message;
  os::WPARAM wparam;
  os::LPARAM lparam;
  bool operator==(const Posted&) const = default;
};

// gtest prints mismatched Posted values through this, with the parameters in hex so packed words
// are readable.
void PrintTo(const Posted& p, std::ostream* os) {
  *os << "{" << p.window << ", " << p.message << ", 0x" << std::hex << p.wparam << ", 0x" << p.lparam << "}";
}

// A main window and two dialogs on one manual task runner; what they receive is recorded in
// delivery order. The window stack is fresh for each test (its at-exit manager).
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = new base::ManualTaskRunner();
    queue_ = std::make_shared<os::TaskRunnerWindowQueue>(
        runner_, [this](os::HWND window, os::UINT message, os::WPARAM wparam, os::LPARAM lparam) -> os::LRESULT {
          received_.push_back({window, message, wparam, lparam});
          return 0;
        });
    main_ = os::RegisterWindow(queue_);
    dialog_ = os::RegisterWindow(queue_);
    inner_ = os::RegisterWindow(queue_);
  }
  void TearDown() override {
    for (os::HWND window : {main_, dialog_, inner_}) os::UnregisterWindow(window);
    // Drains whatever is still queued before the runner and the log go away.
    runner_->RunUntilIdle();
  }
  void OpenMain() {
    stack()->Push(main_);
    stack()->SetMainWindow(main_);
  }
  WindowStack* stack() { return WindowStack::GetInstance(); }
  // Runs every pending task, then hands back the log and empties it, so each case sees only its
  // own messages.
  std::vector<Posted> Delivered() {
    runner_->RunUntilIdle();
    return std::exchange(received_, {});
  }

  base::AtExitManager at_exit_;
  scoped_refptr<base::ManualTaskRunner> runner_;
  std::shared_ptr<os::TaskRunnerWindowQueue> queue_;
  std::vector<Posted> received_;
  os::HWND main_ = nullptr, dialog_ = nullptr, inner_ = nullptr;
  KeyBoardNotify notify_;
};

constexpr os::LPARAM kMinus640 = -640;  // low 32 bits 0xFFFFFD80

TEST_F(WindowsTest, NotificationsBecomeMessages) {
  // 12000 is 0x2EE0 and 11500 is 0x2CEC, so their packed word is 0x2EE02CEC. 40000 (0x9C40) with 1
  // gives 0x9C400001, which as an int32 is negative and so is expected sign-extended.
  struct Case {
    const char* name;
    std::function<void(IKeyboardNotify&)> call;
    bool dialog_open;
    // Window 0 = main, 1 = the dialog.
    std::vector<std::tuple<int, os::UINT, os::WPARAM, os::LPARAM>> expected;
  } cases[] = {
      {"key down", [](IKeyboardNotify& n) { n.OnKeyDown(2); }, false, {{0, kKeyDownMsg, 2, 0}}},
      {"key up", [](IKeyboardNotify& n) { n.OnKeyUp(14); }, false, {{0, kKeyUpMsg, 14, 0}}},
      {"power status",
       [](IKeyboardNotify& n) { n.OnPowerStatus(3, 12000, 11500); },
       false,
       {{0, kPowerStatusMsg, 3, 0x2EE02CEC}, {0, kPowerInfoMsg, 3, 0x2EE02CEC}}},
      {"power status with a high word above 0x7FFF",
       [](IKeyboardNotify& n) { n.OnPowerStatus(1, 40000, 1); },
       false,
       {{0, kPowerStatusMsg, 1, static_cast<int32_t>(0x9C400001u)},
        {0, kPowerInfoMsg, 1, static_cast<int32_t>(0x9C400001u)}}},
      {"temperature, main twice",
       [](IKeyboardNotify& n) { n.OnTemperature(-2048, -640); },
       false,
       {{0, kTemperatureMsg, static_cast<os::WPARAM>(-2048), kMinus640},
        {0, kTemperatureMsg, static_cast<os::WPARAM>(-2048), kMinus640}}},
      {"power key", [](IKeyboardNotify& n) { n.OnPowerKey(); }, false, {{0, kPowerKeyMsg, 0, 0}}},
      {"key down to the dialog", [](IKeyboardNotify& n) { n.OnKeyDown(10); }, true, {{1, kKeyDownMsg, 10, 0}}},
      {"key up to the dialog", [](IKeyboardNotify& n) { n.OnKeyUp(10); }, true, {{1, kKeyUpMsg, 10, 0}}},
      {"power status to main, information to the dialog",
       [](IKeyboardNotify& n) { n.OnPowerStatus(2, 12000, 11500); },
       true,
       {{0, kPowerStatusMsg, 2, 0x2EE02CEC}, {1, kPowerInfoMsg, 2, 0x2EE02CEC}}},
      {"temperature to main and to the dialog",
       [](IKeyboardNotify& n) { n.OnTemperature(6784, 256); },
       true,
       {{0, kTemperatureMsg, 6784, 256}, {1, kTemperatureMsg, 6784, 256}}},
      {"power key to main under a dialog", [](IKeyboardNotify& n) { n.OnPowerKey(); }, true, {{0, kPowerKeyMsg, 0, 0}}},
  };
  // With only main open, main is also the top window, so power status and temperature reach it
  // twice.
  OpenMain();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog is pushed before the call and removed after it, but before delivery. The expected
    // receiver is still the dialog, because the receiver is fixed when the message is posted.
    if (c.dialog_open) stack()->Push(dialog_);
    c.call(notify_);
    if (c.dialog_open) stack()->Remove(dialog_);
    std::vector<Posted> expected;
    for (const auto& [window, message, wparam, lparam] : c.expected) {
      expected.push_back({window == 0 ? main_ : dialog_, message, wparam, lparam});
    }
    EXPECT_EQ(Delivered(), expected);
  }
  // What receivers read of the 32-bit words.
  EXPECT_EQ(static_cast<uint32_t>(kMinus640), 0xFFFFFD80u);
}

TEST_F(WindowsTest, StackOrder) {
  OpenMain();
  EXPECT_EQ(stack()->Top(), main_);
  stack()->Push(dialog_);
  stack()->Push(inner_);  // a dialog opened from a dialog
  EXPECT_EQ(stack()->Top(), inner_);
  stack()->Remove(inner_);
  EXPECT_EQ(stack()->Top(), dialog_);
  stack()->Remove(inner_);  // absent: nothing changes
  EXPECT_EQ(stack()->Top(), dialog_);
  stack()->Remove(dialog_);
  EXPECT_EQ(stack()->Top(), main_);

  // Only the first equal entry goes.
  stack()->Push(dialog_);
  stack()->Push(inner_);
  stack()->Push(dialog_);
  // Remove drops the lowest equal entry. With main, dialog, inner, dialog on the stack, the first
  // Remove leaves main, inner, dialog, so the top is still dialog; the second leaves main, inner.
  stack()->Remove(dialog_);
  EXPECT_EQ(stack()->Top(), dialog_);
  stack()->Remove(dialog_);
  EXPECT_EQ(stack()->Top(), inner_);
  // Pushing and removing dialogs never changes the main window.
  EXPECT_EQ(stack()->GetMainWindow(), main_);
}

TEST_F(WindowsTest, MessagesForNoWindowAreLost) {
  // Nothing open at all.
  EXPECT_EQ(stack()->Top(), nullptr);
  EXPECT_EQ(stack()->GetMainWindow(), nullptr);
  notify_.OnKeyDown(2);
  notify_.OnPowerStatus(3, 12000, 11500);
  notify_.OnTemperature(1, 2);
  notify_.OnPowerKey();
  // With no top and no main window every post has no receiver, so nothing is delivered.
  EXPECT_TRUE(Delivered().empty());

  // A dialog already closed but still on the stack, and a message queued as it closes.
  OpenMain();
  stack()->Push(dialog_);
  notify_.OnKeyDown(3);
  // The dialog is unregistered after OnKeyDown(3) was posted but before delivery, so that message
  // is dropped. OnKeyUp still targets the dialog, which is on top of the stack but gone, so only
  // the power key reaches main.
  os::UnregisterWindow(dialog_);
  notify_.OnKeyUp(3);
  notify_.OnPowerKey();
  EXPECT_EQ(Delivered(), (std::vector<Posted>{{main_, kPowerKeyMsg, 0, 0}}));
}

// The key-board thread posts while the user-interface thread opens and closes dialogs: each
// key reaches whichever window was on top, and none is lost.
TEST_F(WindowsTest, KeysWhileDialogsOpenAndClose) {
  constexpr int kKeys = 2000;
  OpenMain();
  // Each key picks its receiver while the main thread pushes and removes the dialog, so it lands
  // on either window, and every one of the 2000 posts must be delivered.
  std::thread keys([this] {
    for (int i = 0; i < kKeys; ++i) notify_.OnKeyDown(2);
  });
  for (int i = 0; i < kKeys; ++i) {
    stack()->Push(dialog_);
    stack()->Remove(dialog_);
  }
  keys.join();
  std::vector<Posted> delivered = Delivered();
  EXPECT_EQ(delivered.size(), static_cast<size_t>(kKeys));
  for (const Posted& p : delivered) EXPECT_TRUE(p.window == main_ || p.window == dialog_);
  // Every push was matched by a removal, so main is on top again.
  EXPECT_EQ(stack()->Top(), main_);
}

TEST(WindowMessagesTest, NumbersAreFixed) {
  const std::pair<os::UINT, os::UINT> numbers[] = {
      {kKeyDownMsg, 2024},     {kKeyUpMsg, 2025},        {kRefreshMsg, 2026},        {kRecordStoppedMsg, 2027},
      {kTimerMsg, 2028},       {kDeviceNotifyMsg, 2029}, {kUpdateReadyMsg, 2030},    {kDaemonNoticeMsg, 2031},
      {kDiskFullMsg, 2032},    {kStoppingMsg, 2033},     {kCloseDialogMsg, 2034},    {kIpConflictMsg, 2035},
      {kPowerStatusMsg, 2036}, {kBatteryLowMsg, 2037},   {kBatteryEmptyMsg, 2038},   {kPowerKeyMsg, 2039},
      {kPowerInfoMsg, 2040},   {kTemperatureMsg, 2041},  {kUpdateAcceptedMsg, 2042}, {kUpdaterExitedMsg, 2043},
      {kFpgaUpdatedMsg, 2044}, {kUpdateResultMsg, 2045}, {kDeviceErrorMsg, 2046},    {kNetworkApplyFailedMsg, 2047},
  };
  // Each message constant is pinned to its number, so changing one fails here.
  for (const auto& [message, number] : numbers) EXPECT_EQ(message, number);
}

}  // namespace
