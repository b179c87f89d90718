// A project read while it records, as a PC reads it: the engine recording from the simulator
// and writing its files through, the store's network service on loopback, and a remote store
// asking for the live files' sizes and reading every record up to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneApp/TorvaneApp/bridges/can_notify_controller.h"
#include "TorvaneApp/TorvaneApp/engine/channel_context.h"
#include "TorvaneApp/TorvaneApp/engine/tests/recording_fixture.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "communication/net_service.h"
#include "pelmar/pelmar_simulate.h"
#include "workfold/project.h"

namespace recording_test {
namespace {

// The engine's controller for the store, as the program's; on request, the next count of one
// file waits until the engine has written the files through once more, so the size the service
// read before asking is older than the count, as when a count waits for a write through.
class HoldingController : public CANNotifyController {
 public:
  enum Which { kNone = -1, kFrame = 0, kWidx = 1 };
  void set_files(IFile* frame, IFile* widx) {
    frame_ = frame;
    widx_ = widx;
  }
  void HoldNext(Which which) { hold_.store(which); }
  // From the sync hook (writer thread): the file was written through and is being synced.
  void Synced(IFile* file) {
    std::lock_guard<std::mutex> lock(mu_);
    if (file == frame_) ++writes_[kFrame];
    if (file == widx_) ++writes_[kWidx];
    written_.notify_all();
  }
  int holds() const { return holds_.load(); }
  int late_holds() const { return late_holds_.load(); }

  int GetPendingFrameCount(uint8_t channel) override {
    Hold(kFrame);
    return CANNotifyController::GetPendingFrameCount(channel);
  }
  int GetPendingWaveCount(uint8_t channel) override {
    Hold(kWidx);
    return CANNotifyController::GetPendingWaveCount(channel);
  }

 private:
  void Hold(Which which) {
    int expected = which;
    if (!hold_.compare_exchange_strong(expected, kNone)) return;
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t seen = writes_[which];
    // A safety net only: the engine writes through once a second.
    if (!written_.wait_for(lock, std::chrono::seconds(60), [&] { return writes_[which] > seen; })) ++late_holds_;
    ++holds_;
  }

  std::atomic<int> hold_{kNone};
  std::atomic<int> holds_{0};
  std::atomic<int> late_holds_{0};
  std::mutex mu_;
  std::condition_variable written_;
  IFile* frame_ = nullptr;
  IFile* widx_ = nullptr;
  uint64_t writes_[2] = {0, 0};
};

// The engine recording CAN 1 with both bus lines from the simulator into the project, the store
// served on loopback with the engine's controller, and a PC's remote store on it.
class LiveReadTest : public RecordingTest {
 protected:
  void TearDown() override {
    remote_.reset();
    service_.reset();
    StopRecording();
    store_->SetCANController(nullptr);
    sim_.reset();
    // Only once the writer has ended: it calls the hook.
    SetSyncHookForTesting(nullptr);
    RecordingTest::TearDown();
  }

  void StartRecording() {
    CPelmarSimulate::Options options;
    options.ring_frames = 200000;
    options.block_size = 64 * 1024;  // small blocks: index entries come within the run
    options.block_count = 8;
    sim_.reset(new CPelmarSimulate(options));
    ASSERT_TRUE(sim_->ok());
    _PELMAR_CONFIG config{};
    config.selector = kConfigSelectAll;
    config.can[0].enable = 1;
    config.can[0].baud_rate = 500000;
    config.can[0].btr = 0x1C00;
    // Both bus lines: an entry names two records, which may come in different blocks.
    config.wave[0].enable = 1;
    config.wave[0].sample_rate = 10000000;
    config.wave[0].canh_sense = 32;
    config.wave[0].canh_offset = 128;
    config.wave[0].canl_sense = 32;
    config.wave[0].canl_offset = 100;
    config.wave[0].wave_mode = 0;
    ASSERT_TRUE(sim_->SetConfig(config));

    // The store sees the engine as the program's store does.
    store_->SetCANController(&controller_);
    ASSERT_TRUE(store_->IsDirectoryRunning("P"));
    service_.reset(comm::CreateLoopbackNetService());
    ASSERT_TRUE(service_);
    ASSERT_TRUE(service_->Start(store_, 0, 0, ""));
    const std::string spec = "net\\127.0.0.1@" + std::to_string(comm::GetNetServicePort(service_.get()));
    remote_.reset(CreateComm(spec, 0));
    ASSERT_TRUE(remote_);

    recording_ = true;
    ASSERT_EQ(1, engine_->Start(sim_.get(), project_.get()));
    ASSERT_TRUE(sim_->StartRecord());
  }

  void StopRecording() {
    if (!recording_) return;
    sim_->StopRecord();
    engine_->RequestStop();
    engine_->WaitAndRelease();
    recording_ = false;
  }

  // Bytes the engine has written through into the channel's files so far.
  uint64_t HeldBytesWritten() { return engine_->CurrentContext()->channel(0).held_bytes_written(); }

  struct ServiceRelease {
    void operator()(INetServcie* service) const { service->Release(); }
  };
  struct StoreRelease {
    void operator()(IComm* store) const { store->Release(); }
  };
  HoldingController controller_;
  TorvaneDataLoop* engine_ = TorvaneDataLoop::GetInstance();
  std::unique_ptr<CPelmarSimulate, workfold_test::SimulatorRelease> sim_;
  std::unique_ptr<INetServcie, ServiceRelease> service_;
  std::unique_ptr<IComm, StoreRelease> remote_;
  bool recording_ = false;
};

// Reads `name` of the remote store from its start to the size it is told, in pieces that do not
// end on a record, as a PC's store may ask; false (with the reason in `why`) when a read fails
// or comes back short.
bool ReadToToldSize(IComm* remote, const std::string& name, int64_t* told, std::string* bytes, std::string* why) {
  constexpr int64_t kPiece = 4099;
  IFile* file = remote->OpenFile(name, os::OPEN_EXISTING);
  if (file == nullptr) {
    *why = "not opened";
    return false;
  }
  bool ok = file->GetSize(told) != 0;
  bytes->assign(static_cast<size_t>(ok ? *told : 0), '\0');
  for (int64_t at = 0; ok && at < *told; at += kPiece) {
    const int64_t n = std::min(kPiece, *told - at);
    ok = file->Read(static_cast<os::DWORD>(at), static_cast<os::DWORD>(at >> 32), static_cast<os::DWORD>(n),
                    bytes->data() + at, nullptr) != 0;
    if (!ok) *why = "told " + std::to_string(*told) + " bytes, the read at " + std::to_string(at) + " failed";
  }
  if (!ok && why->empty()) *why = "no size";
  remote->CloseFile(file);
  return ok;
}

TEST_F(LiveReadTest, APcReadsEveryRecordOfTheSizeItIsTold) {
  StartRecording();
  if (HasFatalFailure()) return;
  // Reads until the engine has written the channel's files through several times over (a
  // bound for a device that never delivers, not a measure).
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int polls_after_writes = 0;
  uint64_t last_written = 0;
  int writes_seen = 0;
  std::vector<std::string> index_reads;  // what the PC read of can0.widx, poll by poll
  while (writes_seen < 3 && std::chrono::steady_clock::now() < bound) {
    const uint64_t written = HeldBytesWritten();
    if (written != last_written) {
      ++writes_seen;
      last_written = written;
    }
    for (const char* name : {"P\\can0.frame", "P\\can0.widx"}) {
      SCOPED_TRACE(name);
      int64_t told = 0;
      std::string bytes, why;
      ASSERT_TRUE(ReadToToldSize(remote_.get(), name, &told, &bytes, &why)) << why;
      ASSERT_EQ(0, told % 40);
      if (std::string(name).ends_with(".widx")) index_reads.push_back(bytes);
      if (std::string(name).ends_with(".frame")) {
        // Every record a frame of the channel, in time order: none missing, none twice.
        uint64_t previous = 0;
        for (int64_t k = 0; k < told / 40; ++k) {
          _CAN_RECORD r;
          std::memcpy(&r, bytes.data() + k * 40, sizeof(r));
          ASSERT_EQ(0, r.channel) << "frame " << k << " of " << told / 40;
          ASSERT_GE(r.time_stamp, previous) << "frame " << k << " of " << told / 40;
          ASSERT_NE(0u, r.time_stamp) << "frame " << k << " of " << told / 40;
          previous = r.time_stamp;
        }
        uint64_t frames = 0, errors = 0;
        engine_->GetFrameCounts(0, &frames, &errors);
        EXPECT_LE(static_cast<uint64_t>(told / 40), frames) << "told more frames than recorded";
      }
    }
    if (writes_seen > 0) ++polls_after_writes;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(writes_seen, 3) << "the engine did not write its files through";
  EXPECT_GT(polls_after_writes, 0);

  // Every entry the PC was told of is the entry the file holds after the stop: none told before
  // its records (both lines) and its frame's link were in.
  StopRecording();
  const std::string final_index = FileBytes("can0.widx");
  size_t entries_read = 0;
  for (size_t poll = 0; poll < index_reads.size(); ++poll) {
    const std::string& read = index_reads[poll];
    ASSERT_LE(read.size(), final_index.size()) << "poll " << poll << ": told more than the file came to hold";
    for (size_t at = 0; at < read.size(); at += 40) {
      ASSERT_EQ(0, std::memcmp(read.data() + at, final_index.data() + at, 40))
          << "entry " << at / 40 << " of poll " << poll << " (told " << read.size() / 40 << " entries)";
    }
    entries_read = std::max(entries_read, read.size() / 40);
  }
  EXPECT_GT(entries_read, 100u) << "the PC was told of too few waveform index entries";
}

// The size a PC is told of a live file never goes down, even when the engine writes the file
// through between the service's reading of its size and of the engine's count: each file is
// polled around counts held back until the next write through.
TEST_F(LiveReadTest, TheToldSizeOfALiveFileNeverFalls) {
  controller_.set_files(project_->GetFile(0, kFrameFile), project_->GetFile(0, kWidxFile));
  SetSyncHookForTesting([this](IFile* file) { controller_.Synced(file); });
  StartRecording();
  if (HasFatalFailure()) return;
  const char* const names[] = {"P\\can0.frame", "P\\can0.widx"};
  std::vector<IFile*> files;
  for (const char* name : names) {
    files.push_back(remote_->OpenFile(name, os::OPEN_EXISTING));
    ASSERT_NE(nullptr, files.back()) << name;
  }
  int64_t told[2] = {0, 0};
  std::vector<std::string> falls;
  auto poll = [&](int k, const char* when) {
    int64_t size = 0;
    ASSERT_TRUE(files[k]->GetSize(&size)) << names[k];
    if (size < told[k]) {
      falls.push_back(std::string(names[k]) + " " + when + ": " + std::to_string(told[k]) + " -> " +
                      std::to_string(size));
    }
    told[k] = std::max(told[k], size);
  };
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      // A size told first, so that the held count has records to take back.
      poll(k, "before a held count");
      controller_.HoldNext(k == 0 ? HoldingController::kFrame : HoldingController::kWidx);
      poll(k, "around a write through");
      poll(k, "after a write through");
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_EQ(2 * kRounds, controller_.holds());
  EXPECT_EQ(0, controller_.late_holds()) << "the engine did not write its files through";
  EXPECT_GT(told[1], 0) << "no waveform index entry was told";
  for (IFile* file : files) remote_->CloseFile(file);
  std::string all;
  for (const std::string& fall : falls) all += "\n  " + fall;
  EXPECT_TRUE(falls.empty()) << falls.size() << " falls:" << all;
}

}  // namespace
}  // namespace recording_test
