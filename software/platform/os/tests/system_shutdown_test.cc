// The shut-down request and the privilege it needs, on a temporary machine folder.
#include "platform/os/system_shutdown.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/os/registry.h"
#include "platform/os/settings.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace {

// One request as captured by the shutdown hook.
struct Request {
  os::UINT flags;
  os::DWORD reason;
};

class SystemShutdownTest : public ::testing::Test {
 protected:
  // For the fixture's lifetime the hook stands in for the real shutdown, so ExitWindowsEx only
  // appends to requests_; the destructor removes the hook.
  SystemShutdownTest() {
    os::SetShutdownHookForTesting([this](os::UINT flags, os::DWORD reason) { requests_.push_back({flags, reason}); });
  }
  ~SystemShutdownTest() override { os::SetShutdownHookForTesting(nullptr); }

  // Enables the shutdown privilege as the front panel does; whether it was granted.
  static bool EnablePrivilege() {
    os::HANDLE token = nullptr;
    // EXPECT rather than ASSERT because the function returns a value; a failure is recorded and
    // execution continues.
    EXPECT_TRUE(os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY, &token));
    os::TOKEN_PRIVILEGES privileges;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = os::SE_PRIVILEGE_ENABLED;
    EXPECT_TRUE(os::LookupPrivilegeValue(nullptr, os::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid));
    const bool adjusted = os::AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr) != 0;
    // AdjustTokenPrivileges can return success without granting the privilege, with the last error
    // telling whether it was assigned, so both conditions must hold.
    const bool granted = adjusted && os::GetLastError() == os::ERROR_SUCCESS;
    os::CloseHandle(token);
    return granted;
  }

  os::testing::TempMachineFolder machine_{"shutdown"};
  std::vector<Request> requests_;
};

// Without the enabled privilege, the call fails with ERROR_PRIVILEGE_NOT_HELD and the hook is
// never reached. Once the privilege is enabled, the hook receives the combined flags (EWX_SHUTDOWN
// 1 plus EWX_FORCE 4, so 5) and the reason as passed.
TEST_F(SystemShutdownTest, TheRequestNeedsTheEnabledPrivilege) {
  EXPECT_FALSE(os::ExitWindowsEx(os::EWX_SHUTDOWN | os::EWX_FORCE, 0x80020003));
  EXPECT_EQ(os::GetLastError(), os::ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_TRUE(requests_.empty());

  ASSERT_TRUE(EnablePrivilege());
  EXPECT_TRUE(os::ExitWindowsEx(os::EWX_SHUTDOWN | os::EWX_FORCE, 0x80020003));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].flags, 5u);
  EXPECT_EQ(requests_[0].reason, 0x80020003u);
}

TEST_F(SystemShutdownTest, TheMachineMayRefuseThePrivilege) {
  // With RefuseShutdownPrivilege set to 1 in the System settings, enabling reports
  // ERROR_NOT_ALL_ASSIGNED, and the shutdown is then refused without reaching the hook.
  ASSERT_TRUE(os::RegSetDword(os::Settings("System").key(), "RefuseShutdownPrivilege", 1));
  EXPECT_FALSE(EnablePrivilege());
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(os::ExitWindowsEx(os::EWX_SHUTDOWN | os::EWX_FORCE, 0));
  EXPECT_TRUE(requests_.empty());
}

// Any privilege name other than the shutdown one is unknown, and OpenProcessToken refuses a null
// process handle.
TEST_F(SystemShutdownTest, OnlyTheShutdownPrivilegeIsKnown) {
  os::LUID luid;
  EXPECT_FALSE(os::LookupPrivilegeValue(nullptr, "SeDebugPrivilege", &luid));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NO_SUCH_PRIVILEGE);
  os::HANDLE token = nullptr;
  EXPECT_FALSE(os::OpenProcessToken(nullptr, os::TOKEN_QUERY, &token));
}

}  // namespace
