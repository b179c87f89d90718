// Shared scaffolding of the project store's tests: a store over a temporary machine folder
// with the simulator as its controller, a store wrapper whose answers a test scripts, and a
// file wrapper that counts reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "communication/comm.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/os/drives.h"
#include "workfold/project.h"
#include "workfold/workfold.h"

namespace workfold_test {

namespace fs = std::filesystem;

struct SimulatorRelease {
  void operator()(CPelmarSimulate* sim) const { sim->Release(); }
};

// A store over data disk D: of a temporary machine folder, the simulator as its controller.
class WorkfoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/workfold_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    machine_ = templ;
    fs::create_directories(machine_ / "d");
    os::SetMachineFolder(machine_.string());
    ASSERT_TRUE(os::SetDrive('D', (machine_ / "d").string(), os::DriveKind::kFixed));
    store_ = CreateComm("file\\D:\\pelmar\\", 1);
    ASSERT_NE(nullptr, store_);
    const std::string roots[4] = {"D:\\pelmar\\", "D:\\pelmar\\", "", ""};
    ASSERT_TRUE(store_->SetDisks(1, roots));
    CPelmarSimulate::Options options;
    options.ring_frames = 1024;
    options.block_size = 64 * 1024;
    options.block_count = 4;
    simulator_.reset(new CPelmarSimulate(options));
    store_->SetCANController(simulator_.get());
  }
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    simulator_.reset();
    std::error_code ec;
    fs::remove_all(machine_, ec);
  }

  fs::path ProjectFolder(const std::string& name) { return machine_ / "d" / "pelmar" / name; }
  void WriteHostFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
  }

  fs::path machine_;
  IComm* store_ = nullptr;
  std::unique_ptr<CPelmarSimulate, SimulatorRelease> simulator_;
};

// Entry n of a project's file table: family 2 reaches every entry from 2 on.
inline IFile* TableEntry(IProject* project, unsigned n) {
  if (n == 0) return project->GetFile(0, kConfigFile);
  if (n == 1) return project->GetFile(0, kRawWaveFile);
  return project->GetFile(n - 2, 2);
}

struct ProjectRelease {
  void operator()(IProject* project) const {
    project->Close();
    project->Release();
  }
};
using ProjectPtr = std::unique_ptr<IProject, ProjectRelease>;

// A file whose reads are counted; everything else goes to the real one.
class CountingFile : public IFile {
 public:
  explicit CountingFile(IFile* real) : real_(real) {}
  std::atomic<int> reads{0};
  std::atomic<uint64_t> bytes_read{0};
  os::BOOL GetSize(int64_t* size) override { return real_->GetSize(size); }
  os::BOOL SetSize(os::DWORD low, os::DWORD high) override { return real_->SetSize(low, high); }
  os::BOOL Write(os::DWORD low, os::DWORD high, os::DWORD length, const void* data, os::OVERLAPPED* o) override {
    return real_->Write(low, high, length, data, o);
  }
  os::BOOL Read(os::DWORD low, os::DWORD high, os::DWORD length, void* buffer, os::OVERLAPPED* o) override {
    ++reads;
    bytes_read += length;
    return real_->Read(low, high, length, buffer, o);
  }
  os::HANDLE GetHandle() override { return real_->GetHandle(); }
  IFile* real() { return real_; }

 private:
  IFile* real_;
};

// A store whose answers a test scripts: the directory document, deletions and file opens.
class ScriptedComm : public IComm {
 public:
  explicit ScriptedComm(IComm* real) : real_(real) {}
  std::string document;
  os::BOOL document_result = 1;
  std::function<bool(const std::string&)> refuse_delete = [](const std::string&) { return false; };
  int refuse_open_at = -1;  // the n-th OpenFile (from 1) fails
  int throw_at = -1;        // the n-th OpenFile or CreateIndexBuilder (from 1) runs out of memory
  int opens = 0;
  int open_files = 0;
  int builders = 0;  // index builders made and not yet released
  std::vector<std::string> deleted;

  void Release() override {}
  os::BOOL IsConnected() override { return 1; }
  os::BOOL Connect() override { return 1; }
  os::BOOL SetCANController(ICANController* c) override { return real_->SetCANController(c); }
  ICANController* GetCANController() override { return real_->GetCANController(); }
  os::BOOL GetDirectoryXML(std::string& text) override {
    text = document;
    return document_result;
  }
  os::BOOL CreateDirectory(const std::string& name) override { return real_->CreateDirectory(name); }
  os::BOOL DeleteDirectory(const std::string& name) override {
    deleted.push_back(name);
    return refuse_delete(name) ? 0 : 1;
  }
  os::BOOL PathExists(const std::string& path) override { return real_->PathExists(path); }
  // With counting on, every file handed out is wrapped in a CountingFile kept by name.
  bool counting = false;
  std::map<std::string, std::unique_ptr<CountingFile>> counted;
  IFile* OpenFile(const std::string& name, os::DWORD disposition) override {
    if (++opens == refuse_open_at) return nullptr;
    if (opens + builder_calls_ == throw_at) throw std::bad_alloc();
    IFile* file = real_->OpenFile(name, disposition);
    if (file != nullptr) ++open_files;
    if (file == nullptr || !counting) return file;
    auto wrapper = std::make_unique<CountingFile>(file);
    IFile* handed = wrapper.get();
    counted[name] = std::move(wrapper);
    return handed;
  }
  IIndexBuild* CreateIndexBuilder(const std::string& prefix, int channel) override {
    if (opens + ++builder_calls_ == throw_at) throw std::bad_alloc();
    IIndexBuild* builder = real_->CreateIndexBuilder(prefix, channel);
    builders += builder != nullptr;
    return builder;
  }
  os::BOOL ReleaseIndexBuilder(IIndexBuild* builder) override {
    --builders;
    return real_->ReleaseIndexBuilder(builder);
  }
  os::BOOL CloseFile(IFile* file) override {
    --open_files;
    for (auto& [name, wrapper] : counted) {
      if (wrapper.get() == file) return real_->CloseFile(wrapper->real());
    }
    return real_->CloseFile(file);
  }
  os::BOOL CloseAllFiles() override { return real_->CloseAllFiles(); }
  void SetRemoteClient(os::BOOL connected) override { real_->SetRemoteClient(connected); }
  os::BOOL GetChannelStatistics(ChannelStatistics* s) override { return real_->GetChannelStatistics(s); }
  os::BOOL SetDisks(os::BOOL enable, const std::string roots[4]) override { return real_->SetDisks(enable, roots); }
  os::BOOL GetDisksEnabled() override { return real_->GetDisksEnabled(); }
  os::BOOL IsDirectoryRunning(const std::string& name) override { return real_->IsDirectoryRunning(name); }

 private:
  IComm* real_;
  int builder_calls_ = 0;
};

}  // namespace workfold_test
