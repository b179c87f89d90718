// Recording simulator throughput: frames handed out through ReadFrame, and waveform blocks
// through BeginReadWave/FinishReadWave, as the recording engine drains them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "pelmar/pelmar_simulate.h"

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
  }
  return config;
}

// Eight CAN channels without waveforms: the simulator thread is bound by the processor.
void BM_ReadFrame(benchmark::State& state) {
  auto* sim = new CPelmarSimulate();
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
  CPelmarSimulate::Options options;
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

}  // namespace

BENCHMARK_MAIN();
