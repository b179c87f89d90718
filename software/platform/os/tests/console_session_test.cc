#include "platform/os/console_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/testing/temp_machine_folder.h"

namespace os {
namespace {

namespace fs = std::filesystem;

// A program of our own name, so only our own children are found and ended.
TEST(ConsoleSessionTest, ProcessesAreFoundByTheirProgramFileAndEnded) {
  testing::TempMachineFolder machine;
  const fs::path program = machine.path() / "sleeper";
  fs::copy_file("/bin/sleep", program);
  EXPECT_TRUE(FindProcessesRunning(program.string()).empty());
  base::ProcessHandle child = 0;
  ASSERT_TRUE(base::LaunchProcess({program.string(), "600"}, {}, &child));
  for (int i = 0; i < 30000 && FindProcessesRunning(program.string()).empty(); ++i) usleep(1000);
  EXPECT_EQ(std::vector<pid_t>{child}, FindProcessesRunning(program.string()));
  int code = -1;
  std::thread reaper([&] { base::WaitForExitCode(child, &code); });
  EXPECT_TRUE(EndProcessesRunning(program.string(), base::TimeDelta::FromSeconds(30)));
  reaper.join();
  EXPECT_EQ(128 + 15, code);
}

// The user drop with this process's own user (the only one a test may take): a clean
// environment holding only what was given.
TEST(ConsoleSessionTest, ALaunchAsAUserGetsACleanEnvironment) {
  testing::TempMachineFolder machine;
  const fs::path out = machine.path() / "env.txt";
  base::LaunchOptions options;
  options.wait = true;
  options.user = base::LaunchOptions::User{geteuid(), getegid(), {getegid()}};
  options.clear_environment = true;
  options.environment = {"ONLY=this"};
  base::ProcessHandle child = 0;
  ASSERT_TRUE(base::LaunchProcess({"/bin/sh", "-c", "env > " + out.string()}, options, &child));
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(std::string::npos, text.find("ONLY=this"));
  EXPECT_EQ(std::string::npos, text.find("TORVANE"));
  EXPECT_EQ(std::string::npos, text.find("HOME="));
}

}  // namespace
}  // namespace os
