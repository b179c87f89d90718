// Test helpers for cases that run in a fresh process, such as those that list boards in a
// machine folder (read once per process): the case's body checks with CHILD_CHECK and ends
// with std::_Exit(0); the test expects that exit.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "gtest/gtest.h"

// Ends the child with exit code 1 and the condition on stderr when it does not hold.
#define CHILD_CHECK(condition)                                \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::_Exit(1);                                          \
    }                                                         \
  } while (0)

// Runs `body` in a re-executed child (no thread or state of this process) and expects it to
// end with exit code 0.
#define EXPECT_CHILD_PASSES(body)                        \
  do {                                                   \
    GTEST_FLAG_SET(death_test_style, "threadsafe");      \
    EXPECT_EXIT(body, ::testing::ExitedWithCode(0), ""); \
  } while (0)
