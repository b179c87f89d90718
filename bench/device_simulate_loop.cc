// The simulation mode's 1 kHz data loop: steps per second and waveform bytes per second with a
// reader that releases every block, against a plain copy of the same bytes in the same run.
// "thread_share" is the part of the device thread that 1000 steps a second take (1.0: all of
// it); "ratio" is the loop's time over the plain copy's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/base/ref_counted.h"
#include "torvane/device/simulate_data_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
using WaveReader = torvane::AdapterBulkReader<scoped_refptr<torvane::DSPRawData>>;

constexpr int kStepsPerRound = 100;

void BM_SimulateSteps(benchmark::State& state) {
  scoped_refptr<torvane::SimulateDataLoop> loop(new torvane::SimulateDataLoop());
  WaveReader reader(loop->wave_queue());
  const size_t kCopyBlock = torvane::kBulkFrameSize;
  std::unique_ptr<uint8_t[]> source(new uint8_t[kCopyBlock]());
  std::unique_ptr<uint8_t[]> target(new uint8_t[kCopyBlock]());
  double loop_seconds = 0;
  double copy_seconds = 0;
  int64_t steps = 0;
  int64_t wave_bytes = 0;
  for (auto _ : state) {
    int64_t before = 0;
    int64_t records_before = 0;
    loop->GetWaveStatistics(&before, &records_before);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kStepsPerRound; ++i) {
      loop->Run();
      while (reader.Prepare()) {
      }
    }
    loop_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    int64_t after = 0;
    int64_t records_after = 0;
    loop->GetWaveStatistics(&after, &records_after);
    const int64_t bytes = after - before;
    const int64_t record_bytes = bytes / std::max<int64_t>(1, records_after - records_before);

    // The same bytes copied plainly, a record's worth at a time, packed one after the other
    // into a block as the loop packs them.
    start = Clock::now();
    size_t at = 0;
    for (int64_t left = bytes; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<int64_t>(left, record_bytes));
      if (at + piece > kCopyBlock) at = 0;
      std::memcpy(target.get() + at, source.get(), piece);
      at += piece;
      benchmark::ClobberMemory();
      left -= static_cast<int64_t>(piece);
    }
    copy_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    steps += kStepsPerRound;
    wave_bytes += bytes;
  }
  state.counters["steps_per_s"] = steps / loop_seconds;
  state.counters["wave_bytes_per_s"] = wave_bytes / loop_seconds;
  state.counters["copy_bytes_per_s"] = wave_bytes / copy_seconds;
  state.counters["ratio"] = loop_seconds / copy_seconds;
  state.counters["thread_share"] = 1000.0 / (steps / loop_seconds);
  state.SetLabel("8 channels at 1000 bit/s field, 4 waveform channels at 0xA00000 samples/s, 40 x 10 MiB blocks");
}
BENCHMARK(BM_SimulateSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
