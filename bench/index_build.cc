// Index build throughput over a generated channel of a few million recorded frames on a
// temporary local store: the identifier index alone (time index present) for 64, 3,000 and
// 40,000 identifiers, and with the time index rebuilt first. Each iteration also reads the
// same frame file plainly, as cat does (128 KiB reads from the page cache); the counter
// `ratio` is the build's time over that read's. `build_cpu_ms` is the processor time of the
// whole process during a build (all its threads), which a loaded machine changes less than the
// build's time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "communication/channel_files.h"
#include "communication/comm.h"
#include "platform/os/drives.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFrames = 3000000;

// A store on a temporary drive D: holding project "bench" with channel 0 recorded, its frames'
// identifiers drawn from `keys` values; every 97th frame is an error frame.
class BenchStore {
 public:
  explicit BenchStore(uint32_t keys) {
    if (!machine_.ok() || machine_.AddDrive('D', "d").empty()) return;
    fs::create_directories(project());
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
  }

  fs::path project() const { return machine_.path() / "d" / "pelmar" / "bench"; }

  // Reads the frame file once, front to back, as cat does; false when it cannot.
  bool ReadPlain() const {
    int fd = ::open((project() / "can0.frame").c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<char> buffer(128 * 1024);
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
    return total == kFrames * kFrameRecordSize;
  }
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
  os::testing::TempMachineFolder machine_{"index_build_bench"};
  IComm* store_ = nullptr;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of the process so far, user and system, in seconds.
double ProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Run(benchmark::State& state, uint32_t keys, bool rebuild, const char* label) {
  BenchStore bench(keys);
  if (!bench.store() || !bench.ReadPlain()) {
    state.SkipWithError("no store");
    return;
  }
  double build_seconds = 0;
  double read_seconds = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    const double cpu_start = ProcessSeconds();
    auto start = std::chrono::steady_clock::now();
    if (!bench.Build(rebuild)) {
      state.SkipWithError("build failed");
      return;
    }
    const double build = Seconds(std::chrono::steady_clock::now() - start);
    cpu_seconds += ProcessSeconds() - cpu_start;
    start = std::chrono::steady_clock::now();
    bench.ReadPlain();
    read_seconds += Seconds(std::chrono::steady_clock::now() - start);
    build_seconds += build;
    state.SetIterationTime(build);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrames * kFrameRecordSize));
  state.counters["ratio"] = read_seconds > 0 ? build_seconds / read_seconds : 0;
  state.counters["plain_read_ms"] = 1000 * read_seconds / static_cast<double>(state.iterations());
  state.counters["build_cpu_ms"] = 1000 * cpu_seconds / static_cast<double>(state.iterations());
  state.SetLabel(label);
}

void BM_IdentifierIndex64Keys(benchmark::State& state) {
  Run(state, 64, false, "frames/s = items/s; 3 M frames, 64 identifiers, time index present");
}
void BM_IdentifierIndex3000Keys(benchmark::State& state) {
  Run(state, 3000, false, "frames/s = items/s; 3 M frames, 3000 identifiers, time index present");
}
void BM_IdentifierIndex40000Keys(benchmark::State& state) {
  Run(state, 40000, false, "frames/s = items/s; 3 M frames, 40000 identifiers, time index present");
}
void BM_TimeIndexRebuildAndIndex64Keys(benchmark::State& state) {
  Run(state, 64, true, "frames/s = items/s; 3 M frames, 64 identifiers, time index rebuilt first");
}

BENCHMARK(BM_IdentifierIndex64Keys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_IdentifierIndex3000Keys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_IdentifierIndex40000Keys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_TimeIndexRebuildAndIndex64Keys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
