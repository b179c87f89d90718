// ReadFrame on the simulated boards against the recording simulator's ReadFrame, in one run
// (frames/s, wall time). The boards are those of a machine folder, reached through the real
// access library and driver: the frames of each call are pushed into the board's ring first
// (outside the timing), then read back through GetPelmar's device object as the recording
// engine reads them. The simulator runs unpaced, so its figure is what its generator thread
// gives at most.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pelmar/frame_fifo.h"
#include "pelmar/get_pelmar.h"
#include "pelmar/pelmar_device.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/base/file_util.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/kernel/machine_folder.h"
#include "platform/os/drives.h"

namespace {

_PELMAR_CONFIG EightChannels() {
  _PELMAR_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  config.selector = kConfigSelectAll;
  for (unsigned n = 0; n < 8; ++n) {
    config.can[n].enable = 1;
    config.can[n].btr = 0x1449;
    config.can[n].baud_rate = 100000;
  }
  return config;
}

// Both boards in a temporary machine folder and the hardware device object over them,
// recording; shared by every run.
struct Rig {
  Rig() {
    if (!dir.CreateUniqueTempDir()) return;
    std::ofstream(base::JoinPath(dir.path(), "boards.json"))
        << R"({"boards": [{"kind": "acquisition"}, {"kind": "dsp"}]})";
    os::SetMachineFolder(dir.path());
    hooks.sleep = [](uint32_t) {};  // no pause after the firmware load
    hooks.block_size = 1 << 20;     // waveform blocks are not measured here
    hooks.block_count = 4;
    SetPelmarFactoryHooksForTesting(&hooks);
    device = dynamic_cast<CPelmarDevice*>(GetPelmar());
    auto boards = kernel::MachineFolderBoards();
    if (device == nullptr || boards.empty()) return;
    board = dynamic_cast<boards::AcquisitionBoardModel*>(boards[0].get());
    ok = board != nullptr && device->SetConfig(EightChannels()) == 1 && device->StartRecord() == 1;
  }

  base::ScopedTempDir dir;
  PelmarFactoryHooks hooks;
  CPelmarDevice* device = nullptr;
  boards::AcquisitionBoardModel* board = nullptr;
  bool ok = false;
};

Rig* g_rig = nullptr;  // made by the first run that needs it

Rig& TheRig() {
  if (g_rig == nullptr) g_rig = new Rig;  // lives to the end of the process: the machine's threads use it
  return *g_rig;
}

std::vector<_CAN_RECORD> Frames(size_t count) {
  std::vector<_CAN_RECORD> frames(count);
  auto* bytes = reinterpret_cast<uint8_t*>(frames.data());
  for (size_t i = 0; i < count * sizeof(_CAN_RECORD); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 40);
  return frames;
}

void BM_ReadFrameBoards(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("no hardware device over the machine folder's boards");
    return;
  }
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const std::vector<_CAN_RECORD> frames = Frames(count);
  std::vector<_CAN_RECORD> buffer(count);
  uint64_t delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The ring starts over each time, so the board's memory stays as large as one call's frames.
    rig.board->SetRingPositionForTesting(0);
    GetFrameFifo()->SetReadPositionForTesting(0);
    rig.board->PushFrames(frames.data(), count * sizeof(_CAN_RECORD));
    state.ResumeTiming();
    uint32_t got = 0;
    while (got < count) {
      const uint32_t n = rig.device->ReadFrame(count - got, buffer.data() + got);
      if (n == 0) {
        state.SkipWithError("ReadFrame delivered fewer frames than were pushed");
        return;
      }
      got += n;
    }
    delivered += got;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(delivered * sizeof(_CAN_RECORD)));
  state.SetLabel("simulated boards, " + std::to_string(count) + " frames a call");
}
BENCHMARK(BM_ReadFrameBoards)->Arg(4096)->Arg(FrameFifo::kChunkFrames)->Arg(0x10000)->UseRealTime();

void BM_ReadFrameSimulator(benchmark::State& state) {
  CPelmarSimulate::Options options;
  options.paced = false;
  auto* sim = new CPelmarSimulate(options);
  sim->SetConfig(EightChannels());
  sim->StartRecord();
  std::vector<_CAN_RECORD> buffer(static_cast<size_t>(state.range(0)));
  uint64_t delivered = 0;
  for (auto _ : state) {
    delivered += sim->ReadFrame(static_cast<uint32_t>(buffer.size()), buffer.data());
  }
  sim->StopRecord();
  sim->Release();
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(delivered * sizeof(_CAN_RECORD)));
  state.SetLabel("recording simulator, unpaced, up to " + std::to_string(state.range(0)) + " frames a call");
}
BENCHMARK(BM_ReadFrameSimulator)->Arg(4096)->Arg(FrameFifo::kChunkFrames)->Arg(0x10000)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The device stops and its DSP reader ends before the process-wide board ports go.
  if (g_rig != nullptr && g_rig->device != nullptr) g_rig->device->Release();
  return 0;
}
