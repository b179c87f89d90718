// Shared scaffolding of the recording engine's tests: a project opened for recording on a
// local store in a temporary machine folder (data disk D:, system drive C: for the debug
// dumps), record builders and readers of the channel files as they stand on disk.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/engine/recording_context.h"
#include "platform/os/drives.h"
#include "workfold/project.h"
#include "workfold/tests/workfold_fixture.h"

namespace recording_test {

namespace fs = std::filesystem;

constexpr uint64_t kItem = 10000000;  // one time item: 0.1 s in 10 ns units

inline _CAN_RECORD Frame(uint64_t time, uint8_t error_code = 0, uint64_t wave_record = 0) {
  _CAN_RECORD r;
  std::memset(&r, 0, sizeof(r));
  r.time_stamp = time;
  r.body.error_code = error_code;
  r.body.identifier = 0x123;
  if (wave_record != 0) {
    r.has_wave = 1;
    r.wave_record = wave_record;
  }
  return r;
}

inline ADCRecordHead Head(uint64_t number, uint64_t time, uint32_t byte_count, uint8_t input = 0) {
  ADCRecordHead h;
  std::memset(&h, 0, sizeof(h));
  h.record_number = number;
  h.time_stamp = time;
  h.input = input;
  h.byte_count = byte_count;
  return h;
}

class RecordingTest : public workfold_test::WorkfoldTest {
 protected:
  void SetUp() override {
    WorkfoldTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(machine_ / "c");
    ASSERT_TRUE(os::SetDrive('C', (machine_ / "c").string(), os::DriveKind::kFixed));
    workspace_ = CreateWorkspace(store_);
    ASSERT_NE(nullptr, workspace_);
    project_.reset(workspace_->OpenProject("P", 1));
    ASSERT_NE(nullptr, project_);
    context_ = std::make_shared<RecordingContext>();
  }
  void TearDown() override {
    os::SetFileFaultHookForTesting(nullptr);
    context_.reset();
    project_.reset();
    if (workspace_ != nullptr) workspace_->Release();
    WorkfoldTest::TearDown();
  }

  ChannelContext& Channel(unsigned c) { return context_->channel(c); }

  // A file whole (empty when it cannot be read), in one read: the recorded files run to megabytes.
  static std::string WholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string FileBytes(const std::string& name) { return WholeFile(ProjectFolder("P") / name); }
  template <typename R>
  std::vector<R> Records(const std::string& name) {
    const std::string bytes = FileBytes(name);
    EXPECT_EQ(0u, bytes.size() % sizeof(R)) << name;
    std::vector<R> records(bytes.size() / sizeof(R));
    if (!records.empty()) std::memcpy(static_cast<void*>(records.data()), bytes.data(), records.size() * sizeof(R));
    return records;
  }
  std::string HostText(const std::string& c_file) { return WholeFile(machine_ / "c" / c_file); }

  IWorkspace* workspace_ = nullptr;
  workfold_test::ProjectPtr project_;
  std::shared_ptr<RecordingContext> context_;
};

}  // namespace recording_test
