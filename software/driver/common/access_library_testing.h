// Test fixture: one board's access library over the real driver on a simulated board of the
// test's own machine, with the kernel stand-in's rule checks around each test.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/common/access_library.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"
#include "torvane/device/driver_tables.h"

namespace driver::lib_testing {

template <typename Interface, typename Board>
class AccessLibraryTest : public ::testing::Test {
 protected:
  explicit AccessLibraryTest(uint32_t version) : version_(version) {}

  void SetUp() override {
    kernel::TakeViolations();
    ASSERT_EQ(lib::QueryInterface(version_, &lib_), 1u);
  }
  void TearDown() override {
    if (handle_ != nullptr) lib_.TvClose(handle_);
    if (node_ != nullptr && node_->added && !node_->removed) machine_.bus().Remove(node_);
    EXPECT_THAT(kernel::TakeViolations(), ::testing::IsEmpty());
  }

  // Plugs `board` as `instance` (its device keys already set), starts it under `driver` and opens
  // it through the library.
  void StartBoard(std::shared_ptr<Board> board, const char* instance, const char* driver) {
    board_ = std::move(board);
    node_ = machine_.bus().Plug(board_, instance);
    ASSERT_EQ(machine_.bus().LoadDriver(node_, driver), STATUS_SUCCESS);
    ASSERT_EQ(machine_.bus().Start(node_), STATUS_SUCCESS);
    handle_ = lib_.TvOpen();
    ASSERT_TRUE(TvHandleValid(handle_));
  }

  // The library leaves a table of the other board's version untouched, and fills all of its own.
  template <typename Other>
  void ExpectOnlyItsOwnVersionAnswered(uint32_t other_version) {
    Other other;
    memset(&other, 0xAB, sizeof(other));
    Other copy = other;
    EXPECT_EQ(lib::QueryInterface(other_version, &other), 0u);
    EXPECT_EQ(memcmp(&other, &copy, sizeof(other)), 0);
    EXPECT_TRUE(TvTableComplete(&lib_, sizeof(lib_)));
  }

  kernel::Machine machine_;
  Interface lib_{};
  std::shared_ptr<Board> board_;
  kernel::DeviceNode* node_ = nullptr;
  TvHandle handle_ = nullptr;

 private:
  uint32_t version_;
};

}  // namespace driver::lib_testing
