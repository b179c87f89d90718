// A project read while it records, as a PC reads it: the engine recording from the simulator
// and writing its files through, the store's network service on loopback, and a remote store
// asking for the live files' sizes and reading every record up to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneApp/TorvaneApp/bridges/can_notify_controller.h"
#include "TorvaneApp/TorvaneApp/engine/tests/recording_fixture.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "communication/net_service.h"
#include "pelmar/pelmar_simulate.h"

namespace recording_test {
namespace {

using LiveReadTest = RecordingTest;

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
  CPelmarSimulate::Options options;
  options.ring_frames = 200000;
  options.block_size = 64 * 1024;  // small blocks: index entries come within the run
  options.block_count = 8;
  std::unique_ptr<CPelmarSimulate, workfold_test::SimulatorRelease> sim(new CPelmarSimulate(options));
  ASSERT_TRUE(sim->ok());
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
  ASSERT_TRUE(sim->SetConfig(config));

  // The store sees the engine as the program's store does.
  CANNotifyController controller;
  store_->SetCANController(&controller);
  TorvaneDataLoop* engine = TorvaneDataLoop::GetInstance();
  // Whatever fails below, the run ends and the store forgets the controller before they go.
  struct End {
    CPelmarSimulate* sim;
    TorvaneDataLoop* engine;
    IComm* store;
    ~End() {
      sim->StopRecord();
      engine->RequestStop();
      engine->WaitAndRelease();
      store->SetCANController(nullptr);
    }
  } end{sim.get(), engine, store_};
  ASSERT_TRUE(store_->IsDirectoryRunning("P"));
  struct ServiceRelease {
    void operator()(INetServcie* service) const { service->Release(); }
  };
  std::unique_ptr<INetServcie, ServiceRelease> service(comm::CreateLoopbackNetService());
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->Start(store_, 0, 0, ""));
  struct StoreRelease {
    void operator()(IComm* store) const { store->Release(); }
  };
  const std::string spec = "net\\127.0.0.1@" + std::to_string(comm::GetNetServicePort(service.get()));
  std::unique_ptr<IComm, StoreRelease> remote(CreateComm(spec, 0));
  ASSERT_TRUE(remote);

  ASSERT_EQ(1, engine->Start(sim.get(), project_.get()));
  ASSERT_TRUE(sim->StartRecord());
  // Reads until the engine has written the channel's files through several times over (a
  // bound for a device that never delivers, not a measure).
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int polls_after_writes = 0;
  uint64_t last_written = 0;
  int writes_seen = 0;
  std::vector<std::string> index_reads;  // what the PC read of can0.widx, poll by poll
  while (writes_seen < 3 && std::chrono::steady_clock::now() < bound) {
    const uint64_t written = engine->CurrentContext()->channel(0).held_bytes_written();
    if (written != last_written) {
      ++writes_seen;
      last_written = written;
    }
    for (const char* name : {"P\\can0.frame", "P\\can0.widx"}) {
      SCOPED_TRACE(name);
      int64_t told = 0;
      std::string bytes, why;
      ASSERT_TRUE(ReadToToldSize(remote.get(), name, &told, &bytes, &why)) << why;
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
        engine->GetFrameCounts(0, &frames, &errors);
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
  sim->StopRecord();
  engine->RequestStop();
  engine->WaitAndRelease();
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

}  // namespace
}  // namespace recording_test
