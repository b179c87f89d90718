// The board tests' fixture over the device layer's fake access tables (DaqBoard, DspBoard),
// and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pelmar/board_ports.h"
#include "pelmar/process_object.h"
#include "platform/os/program_folder.h"
#include "torvane/device/testing/fake_boards.h"

namespace fake {

// Process objects made from the fake tables for the test's lifetime, in a program folder of
// its own.
class BoardTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelmar_test.XXXXXX";
    folder_ = ::mkdtemp(tmpl);
    os::SetProgramFolderForTesting(folder_);
    ResetProcessObjectsForTesting();
    SetQueryInterfacesForTesting(&DaqBoard::Query, &DspBoard::Query);
  }
  void TearDown() override {
    ResetProcessObjectsForTesting();
    SetQueryInterfacesForTesting(nullptr, nullptr);
    os::SetProgramFolderForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  DaqBoard daq_;
  DspBoard dsp_;
  std::string folder_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes beyond `bytes` fail with EFBIG while it lives (binds root too).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  void (*old_handler_)(int);
};

}  // namespace fake
