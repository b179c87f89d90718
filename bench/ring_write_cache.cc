// Recording writes: the ring write caches that write canN.widx and canN.time, and overlapped
// appends of waveform blocks against a plain write loop over the same amount of data.
// Files go to a temporary folder under $TMPDIR (default /tmp); the label shows the setup.
#include "communication/ring_write_cache.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "communication/comm.h"
#include "platform/os/drives.h"
#include "platform/os/overlapped.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace {

using comm::TimeIndexCache;
using comm::WaveIndexCache;

os::testing::TempMachineFolder* g_machine = nullptr;
IComm* g_store = nullptr;

// The benchmark's machine folder (made on first use), for the store and the plain files.
std::string TempFolder() {
  if (g_machine == nullptr) g_machine = new os::testing::TempMachineFolder("bench_ring_cache");
  return g_machine->ok() ? g_machine->path().string() : std::string("/tmp");
}

// A local store on drive D: of the machine folder; its project "bench" lies in
// TempFolder()/d/pelmar/bench.
IComm* Store() {
  static IComm* store = g_store = [] {
    std::filesystem::create_directories(TempFolder() + "/d/pelmar/bench");
    if (!g_machine->ok() || g_machine->AddDrive('D', "d").empty()) return static_cast<IComm*>(nullptr);
    return CreateComm("file\\D:\\pelmar\\", 1);
  }();
  return store;
}

// A file of the store, opened as the recording engine opens its files (overlapped).
IFile* OpenStoreFile(const std::string& name) {
  return Store() ? Store()->OpenFile("bench\\" + name, os::OPEN_ALWAYS) : nullptr;
}

// Fills `records` consecutive numbers once each (the index builder's pattern), then flushes.
template <typename Cache>
void BM_RingCacheAppend(benchmark::State& state) {
  const uint64_t records = static_cast<uint64_t>(state.range(0));
  IFile* file = OpenStoreFile("cache.bin");
  auto cache = std::make_unique<Cache>();
  for (auto _ : state) {
    if (!cache->SetUp(file)) state.SkipWithError("set-up failed");
    for (uint64_t n = 0; n < records; ++n) {
      auto* record = cache->Record(n * Cache::kUnit);
      std::memset(static_cast<void*>(record), 0x5A, 16);
    }
    if (!cache->Flush()) state.SkipWithError("flush failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(records * Cache::kRecordSize));
  state.SetLabel("N=" + std::to_string(Cache::kN) + " record=" + std::to_string(Cache::kRecordSize) +
                 "B dir=" + TempFolder());
  if (file) Store()->CloseFile(file);
}
BENCHMARK_TEMPLATE(BM_RingCacheAppend, TimeIndexCache)->Arg(200000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RingCacheAppend, WaveIndexCache)->Arg(200000)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int64_t kTotalBytes = 64ll << 20;
constexpr os::DWORD kBlockBytes = 0xA00000 / 4;  // 2.5 MiB
constexpr int kInFlight = 2;                     // as the recording engine keeps them

// Appends kTotalBytes through the local file with kInFlight overlapped appends outstanding.
double OverlappedAppendSeconds(IFile* file, const std::vector<char>& block) {
  auto start = std::chrono::steady_clock::now();
  file->SetSize(0, 0);
  os::OVERLAPPED ov[kInFlight];
  bool pending[kInFlight] = {};
  int next = 0;
  for (int64_t done = 0; done < kTotalBytes; done += kBlockBytes) {
    if (pending[next]) {
      os::DWORD bytes;
      os::GetOverlappedResult(file->GetHandle(), &ov[next], &bytes, 1);
    }
    ov[next] = os::OVERLAPPED();
    file->Write(kAppendOffsetWord, kAppendOffsetWord, kBlockBytes, block.data(), &ov[next]);
    pending[next] = true;
    next = (next + 1) % kInFlight;
  }
  for (int i = 0; i < kInFlight; ++i) {
    os::DWORD bytes;
    if (pending[i]) os::GetOverlappedResult(file->GetHandle(), &ov[i], &bytes, 1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PlainWriteSeconds(const std::string& path, const std::vector<char>& block) {
  auto start = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (int64_t done = 0; done < kTotalBytes; done += kBlockBytes) {
    if (write(fd, block.data(), kBlockBytes) != static_cast<ssize_t>(kBlockBytes)) break;
  }
  close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OverlappedAppend(benchmark::State& state) {
  IFile* file = OpenStoreFile("wave0.bin");
  if (!file) {
    state.SkipWithError("no store file");
    return;
  }
  std::vector<char> block(kBlockBytes, 0x33);
  for (auto _ : state) {
    state.SetIterationTime(OverlappedAppendSeconds(file, block));
  }
  Store()->CloseFile(file);
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
  state.SetLabel("64 MiB in 2.5 MiB blocks, 2 in flight");
}
BENCHMARK(BM_OverlappedAppend)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainWriteLoop(benchmark::State& state) {
  std::vector<char> block(kBlockBytes, 0x33);
  for (auto _ : state) {
    state.SetIterationTime(PlainWriteSeconds(TempFolder() + "/plain.bin", block));
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
  state.SetLabel("64 MiB in 2.5 MiB blocks, write(2)");
}
BENCHMARK(BM_PlainWriteLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both over the same size in each iteration; the counter is plain time / overlapped time
// (above 1: overlapped appends are faster).
void BM_OverlappedVsPlainRatio(benchmark::State& state) {
  IFile* file = OpenStoreFile("wave1.bin");
  if (!file) {
    state.SkipWithError("no store file");
    return;
  }
  std::vector<char> block(kBlockBytes, 0x33);
  double overlapped = 0, plain = 0;
  for (auto _ : state) {
    overlapped += OverlappedAppendSeconds(file, block);
    plain += PlainWriteSeconds(TempFolder() + "/plain.bin", block);
  }
  state.counters["plain_over_overlapped"] = overlapped > 0 ? plain / overlapped : 0;
  Store()->CloseFile(file);
}
BENCHMARK(BM_OverlappedVsPlainRatio)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Cleanup {
  ~Cleanup() {
    if (g_store) g_store->Release();
    delete g_machine;
  }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
