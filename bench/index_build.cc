// Index build throughput over a generated channel of a few million recorded frames on a
// temporary local store: the identifier index alone (time index present), for a bus with few
// identifiers and for one with more keys than a pass keeps, and the time index rebuild.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "communication/channel_files.h"
#include "communication/comm.h"
#include "platform/os/drives.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFrames = 3000000;

// A store on a temporary drive D: holding project "bench" with channel 0 recorded, its frames'
// identifiers drawn from `keys` values; every 97th frame is an error frame.
class BenchStore {
 public:
  explicit BenchStore(uint32_t keys) {
    char templ[] = "/tmp/index_build_bench_XXXXXX";
    if (!mkdtemp(templ)) return;
    machine_ = templ;
    fs::create_directories(machine_ / "d" / "pelmar" / "bench");
    os::SetMachineFolder(machine_.string());
    os::SetDrive('D', (machine_ / "d").string(), os::DriveKind::kFixed);
    std::ofstream out(project() / "can0.frame", std::ios::binary);
    std::vector<_CAN_RECORD> block(10000);
    uint64_t state = 12345;
    for (uint64_t n = 0; n < kFrames; n += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        _CAN_RECORD& record = block[i];
        record = _CAN_RECORD{};
        record.time_stamp = (n + i) * 20000;  // 5000 frames/s
        record.body.dlc = 8;
        record.body.identifier = static_cast<uint32_t>((state >> 33) % keys);
        record.body.error_code = (n + i) % 97 == 96 ? 0x82 : 0;
      }
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 40));
    }
    out.close();
    store_ = CreateComm("file\\D:\\pelmar\\", 1);
  }
  ~BenchStore() {
    if (store_) store_->Release();
    os::SetMachineFolder("");
    if (!machine_.empty()) fs::remove_all(machine_);
  }

  fs::path project() const { return machine_ / "d" / "pelmar" / "bench"; }
  IComm* store() const { return store_; }

  // One build from scratch; with `rebuild` the time index is missing and made first.
  bool Build(bool rebuild) {
    if (rebuild) {
      std::ofstream(project() / "can0.time", std::ios::trunc);
    } else {
      std::ofstream(project() / "can0.time", std::ios::trunc) << std::string(24, '\0');
    }
    IIndexBuild* builder = store_->CreateIndexBuilder("bench\\can0.", 0);
    if (!builder) return false;
    IndexFilter filter{0, kNoFilterSize, nullptr};
    bool ok = builder->SetFilter(&filter) && builder->Start();
    // A finished build reports 100; a failed one stops short of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (ok && builder->GetProgress() < 100.0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ok = ok && builder->GetProgress() == 100.0;
    store_->ReleaseIndexBuilder(builder);
    return ok;
  }

 private:
  fs::path machine_;
  IComm* store_ = nullptr;
};

void Run(benchmark::State& state, uint32_t keys, bool rebuild, const char* label) {
  BenchStore bench(keys);
  if (!bench.store()) {
    state.SkipWithError("no store");
    return;
  }
  for (auto _ : state) {
    if (!bench.Build(rebuild)) {
      state.SkipWithError("build failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrames * kFrameRecordSize));
  state.SetLabel(label);
}

void BM_IdentifierIndex64Keys(benchmark::State& state) {
  Run(state, 64, false, "frames/s = items/s; 3 M frames, 64 identifiers, time index present");
}
void BM_IdentifierIndex40000Keys(benchmark::State& state) {
  Run(state, 40000, false, "frames/s = items/s; 3 M frames, 40000 keys (several passes), time index present");
}
void BM_TimeIndexRebuildAndIndex64Keys(benchmark::State& state) {
  Run(state, 64, true, "frames/s = items/s; 3 M frames, 64 identifiers, time index rebuilt first");
}

BENCHMARK(BM_IdentifierIndex64Keys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_IdentifierIndex40000Keys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TimeIndexRebuildAndIndex64Keys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
