// Test helpers for the boards of a machine folder. A process reads the folder once, so each
// case runs in a child process of its own: the child ends with exit code 0 when every
// CHILD_CHECK held, else with 1 and the failed condition on stderr.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/base/file_util.h"
#include "platform/os/drives.h"

#define CHILD_CHECK(condition)                                \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::_Exit(1);                                          \
    }                                                         \
  } while (0)

// Runs `body` (which ends with std::_Exit(0)) in a child process and expects exit code 0.
#define EXPECT_IN_CHILD(body)                                            \
  do {                                                                   \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                      \
    EXPECT_EXIT(body, ::testing::ExitedWithCode(0), "") << "in a child"; \
  } while (0)

namespace driver::machine_folder_testing {

// Makes `dir` (created here) the machine folder with `boards_json` as its "boards.json" (none
// when empty).
inline void UseMachineFolder(base::ScopedTempDir* dir, const std::string& boards_json) {
  CHILD_CHECK(dir->CreateUniqueTempDir());
  if (!boards_json.empty()) std::ofstream(base::JoinPath(dir->path(), "boards.json")) << boards_json;
  os::SetMachineFolder(dir->path());
}

}  // namespace driver::machine_folder_testing
