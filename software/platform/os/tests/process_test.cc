// Child processes as handles: starting by a Windows path, waits that reap, exit codes.
#include "platform/os/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/base/file_util.h"
#include "platform/os/program_folder.h"

namespace {

constexpr os::DWORD kGenerous = 60000;  // a bound on a child's run, never reached when it works

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  // An executable shell script `name` in the temporary folder.
  std::string Script(const std::string& name, const std::string& body, bool executable = true) {
    // Writes a /bin/sh script and sets mode 0755 or 0644; the 0644 form gives a file that exists
    // but is no program.
    const std::string path = dir_.path() + "/" + name;
    const std::string text = "#!/bin/sh\n" + body + "\n";
    EXPECT_EQ(base::WriteFile(path, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  static std::string WindowsForm(std::string path) {
    // Only slashes become backslashes; no drive letter or suffix is added.
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  // Starts `file` as the update dialog does; the handle, or null with the last error.
  static os::HANDLE Open(const std::string& file, const char* verb = "open", const char* parameters = "") {
    os::SHELLEXECUTEINFO info;
    // This flag makes ShellExecuteEx return the child's handle in hProcess, and each caller closes
    // it with CloseHandle.
    info.fMask = os::SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters;
    info.nShow = 0;
    if (!os::ShellExecuteEx(&info)) return nullptr;
    return info.hProcess;
  }
  static os::DWORD ExitCode(os::HANDLE process) {
    // Waits for the end before reading the code, since a child still running reports STILL_ACTIVE.
    EXPECT_EQ(os::WaitForSingleObject(process, kGenerous), os::WAIT_OBJECT_0);
    os::DWORD code = 0;
    EXPECT_TRUE(os::GetExitCodeProcess(process, &code));
    return code;
  }

  base::ScopedTempDir dir_;
};

TEST_F(ProcessTest, OpensProgramsByTheirWindowsNameAndRefusesTheRest) {
  const std::string tool = Script("tool", "exit 3");
  Script("plain", "exit 0", /*executable=*/false);
  struct Case {
    const char* name;
    std::string file;
    const char* verb;
    os::DWORD error;  // 0: starts and exits with 3
  } cases[] = {
      {"a \".exe\" name is the file without the suffix", WindowsForm(tool) + ".exe", "open", 0},
      {"the host path", tool, "open", 0},
      {"no verb opens", WindowsForm(tool), nullptr, 0},
      {"a missing program", WindowsForm(dir_.path() + "/Gatewright.exe"), "open", os::ERROR_FILE_NOT_FOUND},
      {"a file that is no program", dir_.path() + "/plain", "open", os::ERROR_FILE_NOT_FOUND},
      {"a folder", dir_.path(), "open", os::ERROR_FILE_NOT_FOUND},
      {"another verb", tool, "print", os::ERROR_NO_ASSOCIATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the last error shows that a failing Open set it.
    os::SetLastError(0);
    os::HANDLE process = Open(c.file, c.verb);
    if (c.error != 0) {
      EXPECT_EQ(process, nullptr);
      EXPECT_EQ(os::GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(ExitCode(process), 3u);
    EXPECT_TRUE(os::CloseHandle(process));
  }
}

TEST_F(ProcessTest, ArgumentsAreNeverInterpreted) {
  const std::string marker = dir_.path() + "/marker";
  // The script exits 0 only with exactly two arguments whose first is "$(touch", so the parameters
  // are split at spaces and never run by a shell, which would have created the marker.
  const std::string tool = Script("args", "[ \"$#\" = 2 ] && [ \"$1\" = '$(touch' ] || exit 1; exit 0");
  os::HANDLE process = Open(tool, "open", ("$(touch " + marker + ")").c_str());
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(ExitCode(process), 0u);
  EXPECT_FALSE(base::PathExists(marker));
  os::CloseHandle(process);
}

TEST_F(ProcessTest, WaitsSeeTheEndAndTheChildIsReapedOnce) {
  const std::string go = dir_.path() + "/go";
  // The child checks every 50 ms for the file named in its argument, so it runs until the test
  // creates that file.
  const std::string tool = Script("waiter", "while [ ! -e \"$1\" ]; do sleep 0.05; done; exit 7");
  os::HANDLE process = Open(tool, "open", go.c_str());
  ASSERT_NE(process, nullptr);
  os::DWORD code = 0;
  // A zero timeout only polls: the child is still waiting, so the wait times out and its exit code
  // reads STILL_ACTIVE.
  EXPECT_EQ(os::WaitForSingleObject(process, 0), os::WAIT_TIMEOUT);
  ASSERT_TRUE(os::GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, os::STILL_ACTIVE);

  ASSERT_EQ(base::WriteFile(go, "", 0), 0);
  EXPECT_EQ(ExitCode(process), 7u);
  // Ended stays ended: later waits and queries answer the same.
  EXPECT_EQ(os::WaitForSingleObject(process, 0), os::WAIT_OBJECT_0);
  ASSERT_TRUE(os::GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(os::CloseHandle(process));
  // After CloseHandle the handle is invalid: waits fail and queries set ERROR_INVALID_HANDLE.
  EXPECT_EQ(os::WaitForSingleObject(process, 0), os::WAIT_FAILED);
  EXPECT_FALSE(os::GetExitCodeProcess(process, &code));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

TEST(ModuleFileNameTest, WindowsFormOfTheProgramAndACutPath) {
  char path[260];
  // A null module gives the running program's name in Windows form with .exe added, built below
  // for comparison; the returned length leaves out the closing NUL.
  const os::DWORD length = os::GetModuleFileName(nullptr, path, sizeof(path));
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof(path));
  std::string expected = os::GetModuleFileName() + ".exe";
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(std::string(path, length), expected);

  char small[5];
  os::SetLastError(0);
  // A five-byte buffer gets the first four characters and a NUL; the call returns the buffer size
  // and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(os::GetModuleFileName(nullptr, small, sizeof(small)), sizeof(small));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), expected.substr(0, 4));
}

}  // namespace
