// What the oscilloscope program's acquisition costs the processor on the simulated acquisition
// board: the acquisition thread's passes (four inputs of 8000 samples each through ISondrel, then
// 20 ms of sleep) over a fixed period, with the process's CPU time (every thread: the caller,
// the kernel stand-in's DPC, worker and timer threads, the board model) per second of wall time.
// The boards are those of a machine folder, reached through the real access library and driver,
// as the program reaches them.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include "pelmar/sondrel.h"
#include "platform/base/file_util.h"
#include "platform/os/drives.h"

namespace {

constexpr int kSamples = 8000;
constexpr auto kPause = std::chrono::milliseconds(20);

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The acquisition board in a temporary machine folder, its four channels armed as the program
// arms them at start-up (1 us time base: 4000 samples either side of the trigger).
struct Rig {
  Rig() {
    if (!dir.CreateUniqueTempDir()) return;
    std::ofstream(base::JoinPath(dir.path(), "boards.json")) << R"({"boards": [{"kind": "acquisition"}]})";
    os::SetMachineFolder(dir.path());
    sondrel = GetSondrel();
    ok = sondrel != nullptr;
    for (int i = 0; i < 4 && ok; ++i) {
      OscAcquireParam param{};
      param.pre_trigger = 4000;
      param.post_trigger = 4000;
      param.auto_trigger = 10000000;
      ok = sondrel->SetInput(i, 2, 0.0, 1) == 1 && sondrel->SetAcquireParam(i, &param) == 1;
    }
    const uint8_t modes[8] = {1, 1, 1, 1, 1, 0, 3, 2};
    ok = ok && sondrel->SetInputMode(modes) == 1 && sondrel->Start(0) == 1 && sondrel->Start(1) == 1;
  }

  base::ScopedTempDir dir;
  ISondrel* sondrel = nullptr;
  bool ok = false;
};

Rig* g_rig = nullptr;  // lives to the end of the process: the machine's threads use it

// One iteration is one second of acquisition: passes until the second is over.
void BM_AcquireCpuPerSecond(benchmark::State& state) {
  if (g_rig == nullptr) g_rig = new Rig;
  if (!g_rig->ok) {
    state.SkipWithError("no front end on the machine folder's acquisition board");
    return;
  }
  std::vector<uint8_t> raw(kSamples);
  uint64_t passes = 0, reads = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu_start = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 4; ++i) reads += g_rig->sondrel->ReadData(i, raw.data(), kSamples) == 1 ? 1 : 0;
      ++passes;
      std::this_thread::sleep_for(kPause);
    }
    cpu += ProcessCpuSeconds() - cpu_start;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cpu_s_per_s"] = cpu / wall;
  state.counters["passes_per_s"] = static_cast<double>(passes) / wall;
  state.counters["cpu_ms_per_pass"] = passes > 0 ? cpu * 1000 / static_cast<double>(passes) : 0;
  state.counters["reads_per_s"] = static_cast<double>(reads) / wall;
  state.SetLabel("4 inputs x 8000 samples a pass, 20 ms between passes");
}
BENCHMARK(BM_AcquireCpuPerSecond)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
