// Recording simulator throughput: frames handed out through ReadFrame, and waveform blocks
// through BeginReadWave/FinishReadWave, as the recording engine drains them (unpaced, so the
// simulator runs as fast as it can); and the latency of a status call from another thread
// while it runs.
#include "pelmar/pelmar_simulate.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

_PELMAR_CONFIG Config(unsigned can_channels, unsigned wave_channels, uint32_t sample_rate) {
  _PELMAR_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  config.selector = kConfigSelectAll;
  for (unsigned n = 0; n < can_channels; ++n) {
    config.can[n].enable = 1;
    config.can[n].btr = 0x1449;
    config.can[n].baud_rate = 100000;
  }
  for (unsigned w = 0; w < wave_channels; ++w) {
    config.wave[w].enable = 1;
    config.wave[w].sample_rate = sample_rate;
    config.wave[w].canh_sense = 200;
    config.wave[w].canh_offset = 128;
    config.wave[w].canl_sense = 200;
    config.wave[w].canl_offset = 128;
    config.wave[w].wave_mode = 1;  // one input each, so every channel makes records
  }
  return config;
}

CPelmarSimulate::Options Unpaced() {
  CPelmarSimulate::Options options;
  options.paced = false;
  return options;
}

// Eight CAN channels without waveforms: the simulator thread is bound by the processor.
void BM_ReadFrame(benchmark::State& state) {
  auto* sim = new CPelmarSimulate(Unpaced());
  sim->SetConfig(Config(8, 0, 0));
  sim->StartRecord();
  std::vector<_CAN_RECORD> buffer(static_cast<size_t>(state.range(0)));
  uint64_t frames = 0;
  for (auto _ : state) {
    frames += sim->ReadFrame(static_cast<uint32_t>(buffer.size()), buffer.data());
  }
  sim->StopRecord();
  sim->Release();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(frames * sizeof(_CAN_RECORD)));
  state.SetLabel("8 CAN channels, no waveform, read " + std::to_string(state.range(0)) + " at a time");
}
BENCHMARK(BM_ReadFrame)->Arg(4096)->Arg(0x100000)->UseRealTime()->MinTime(2.0);

// Four waveform channels at 1 MS/s (10 samples per bit at 100 kbit/s): blocks of 10 MiB.
void BM_WaveBlocks(benchmark::State& state) {
  CPelmarSimulate::Options options = Unpaced();
  options.block_count = 8;
  auto* sim = new CPelmarSimulate(options);
  sim->SetConfig(Config(4, 4, static_cast<uint32_t>(state.range(0))));
  sim->StartRecord();
  uint64_t blocks = 0;
  uint64_t bytes = 0;
  uint64_t frames = 0;
  std::vector<_CAN_RECORD> buffer(0x10000);
  for (auto _ : state) {
    uint8_t* block = nullptr;
    uint32_t length = 0;
    if (sim->BeginReadWave(block, length)) {
      ++blocks;
      bytes += length;
      sim->FinishReadWave(block);
    }
    frames += sim->ReadFrame(static_cast<uint32_t>(buffer.size()), buffer.data());
  }
  sim->StopRecord();
  sim->Release();
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel("4 CAN + 4 waveform channels at " + std::to_string(state.range(0)) + " S/s, 8 blocks of 10 MiB");
}
BENCHMARK(BM_WaveBlocks)->Arg(1000000)->Arg(10000000)->UseRealTime()->MinTime(3.0);

// GetDeviceStatus from one thread while the simulator runs 8 CAN and 4 waveform channels at
// 1 MS/s and a consumer drains frames and blocks as the recording engine does: the wait for the
// device lock, as the front panel's status poll sees it. Argument 1: paced by the bit rates;
// 0: unpaced (the simulator as busy as it gets).
void BM_StatusLatency(benchmark::State& state) {
  CPelmarSimulate::Options options;
  options.paced = state.range(0) != 0;
  options.block_count = 8;
  auto* sim = new CPelmarSimulate(options);
  sim->SetConfig(Config(8, 4, 1000000));
  sim->StartRecord();
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    std::vector<_CAN_RECORD> buffer(0x10000);
    while (!done) {
      uint8_t* block = nullptr;
      uint32_t length = 0;
      if (sim->BeginReadWave(block, length)) sim->FinishReadWave(block);
      if (sim->ReadFrame(static_cast<uint32_t>(buffer.size()), buffer.data()) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  std::vector<double> latencies_us;
  for (auto _ : state) {
    unsigned status = 0;
    const auto start = std::chrono::steady_clock::now();
    sim->GetDeviceStatus(status);
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    benchmark::DoNotOptimize(status);
    // A poll now and then, as the front panel does, not a spin on the lock.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done = true;
  consumer.join();
  sim->StopRecord();
  sim->Release();
  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double q) { return latencies_us[static_cast<size_t>(q * (latencies_us.size() - 1))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies_us.back();
  state.SetLabel(std::string(options.paced ? "paced" : "unpaced") +
                 ", 8 CAN + 4 waveform channels at 1 MS/s, consumer draining");
}
BENCHMARK(BM_StatusLatency)->Arg(1)->Arg(0)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
