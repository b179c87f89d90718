// Channel data access over a recorded channel of a few million frames on a local store in a
// temporary folder (under $TMPDIR, default /tmp; the label shows it): random records by
// position and nearest-record time searches, beside direct reads of the same records.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "communication/channel_files.h"
#include "communication/comm.h"
#include "platform/os/drives.h"
#include "workfold/workfold.h"

namespace {

// Frames are written in chunks of 4000, and 3,000,000 divides into exactly 750 of them, so every
// chunk is full and no frame past kFrames is written.
constexpr uint64_t kFrames = 3'000'000;
constexpr uint64_t kFrameSpacing = 20'000;  // 200 us between frames
constexpr uint64_t kHoles = 2'000'000;
constexpr uint64_t kFirstWaveTime = 1'000'000;

struct Recording {
  std::string folder;
  IComm* store = nullptr;
  IWorkspace* workspace = nullptr;
  IProject* project = nullptr;
  IChannelDataInfo* channel = nullptr;
  IChannelDataInfo* holes = nullptr;
  IFile* frame_file = nullptr;

  Recording() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp ? tmp : "/tmp") + "/bench_workfold_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return;
    folder = templ;
    std::filesystem::create_directories(folder + "/d");
    // Drive D is mapped onto the folder's d subfolder, so the store path given to CreateComm below
    // lands inside the temporary folder and is removed with it.
    os::SetMachineFolder(folder);
    os::SetDrive('D', folder + "/d", os::DriveKind::kFixed);
    store = CreateComm("file\\D:\\pelmar\\", 1);
    workspace = CreateWorkspace(store);
    IProject* writer = workspace->OpenProject("B", 1);
    std::vector<_CAN_RECORD> chunk(4000);
    for (uint64_t first = 0; first < kFrames; first += chunk.size()) {
      for (uint64_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = _CAN_RECORD{};
        // Frame n gets time (n + 1) × kFrameSpacing, so frame 0 is at 20,000 and the last frame at
        // 60,000,000,000.
        chunk[i].time_stamp = (first + i + 1) * kFrameSpacing;
      }
      writer->AppendFrame(0, chunk.data(), static_cast<uint32_t>(chunk.size() * sizeof(_CAN_RECORD)));
    }
    const uint64_t items = kFrames * kFrameSpacing / kTimeIndexUnit + 2;
    std::vector<TimeIndexItem> time(items);
    for (uint64_t k = 0; k < items; ++k) {
      time[k] = TimeIndexItem{};
      // The rounded-up quotient is one more than the 0-based frame number. A slot time of 20,001
      // gives 2, naming frame 1 at 40,000, and exactly 20,000 gives 1, naming frame 0. Time 0
      // gives 0, which is kept at 0 instead of wrapping.
      uint64_t number = (k * kTimeIndexUnit + kFrameSpacing - 1) / kFrameSpacing;  // first at or after
      time[k].set_frame_number(number == 0 ? 0 : number - 1);
    }
    writer->AppendTime(0, time.data(), static_cast<uint32_t>(items * sizeof(TimeIndexItem)));
    // Channel 1: waveform records with a run of kHoles unwritten numbers between them (the
    // numbers of other channels), and no time index, so a search brackets the whole file.
    std::vector<_ADC_RECORD_INDEX_K> widx(kHoles + 3);
    // Only slots 0, kHoles + 1 and kHoles + 2 are filled, at times 1,000,000, 2,001,001,000 and
    // 2,001,002,000; every other slot stays value-initialized.
    for (uint64_t n : {uint64_t{0}, kHoles + 1, kHoles + 2}) {
      widx[n].time_stamp = kFirstWaveTime + n * 1000;
      widx[n].wave_mode = 1;
    }
    writer->AppendWidx(1, widx.data(), static_cast<uint32_t>(widx.size() * sizeof(_ADC_RECORD_INDEX_K)));
    writer->Close();
    writer->Release();
    project = workspace->OpenProject("B", 3);
    channel = project->GetChannelDataInfo(0);
    holes = project->GetChannelDataInfo(1);
    frame_file = project->GetFile(0, 7);
  }
  ~Recording() {
    if (project != nullptr) {
      project->Close();
      project->Release();
    }
    if (workspace != nullptr) workspace->Release();
    if (store != nullptr) store->Release();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor that runs
    // at static teardown.
    std::filesystem::remove_all(folder, ec);
  }
};

// Function-local static: the recording is built once, by the first benchmark that calls this
// before its timed loop, and destroyed at program exit.
Recording& TheRecording() {
  static Recording recording;
  return recording;
}

void BM_GetRecord(benchmark::State& state) {
  Recording& r = TheRecording();
  // Seed 1 is shared with BM_DirectRead, so both draw the same sequence of positions and read the
  // same records.
  std::mt19937_64 random(1);
  _CAN_RECORD record;
  for (auto _ : state) benchmark::DoNotOptimize(r.channel->GetRecord(random() % kFrames, &record));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("random records/s through the page cache, dir=" + r.folder);
}
BENCHMARK(BM_GetRecord);

void BM_FindRecordByTime(benchmark::State& state) {
  Recording& r = TheRecording();
  std::mt19937_64 random(2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.channel->FindRecordByTime(static_cast<int64_t>(random() % (kFrames * kFrameSpacing))));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("nearest-record searches/s");
}
BENCHMARK(BM_FindRecordByTime);

void BM_FindAdcIndexAcrossHoles(benchmark::State& state) {
  Recording& r = TheRecording();
  std::mt19937_64 random(3);
  // span is 2,000,003,000, so targets run from 1,000,000 to 2,001,002,999. Almost all of them land
  // in the gap between slot 0 and slot kHoles + 1, and the few above 2,001,002,000 lie past the
  // last record.
  const uint64_t span = (kHoles + 3) * 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.holes->FindAdcIndexByTime(static_cast<int64_t>(kFirstWaveTime + random() % span)));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("nearest-waveform searches/s across a run of " + std::to_string(kHoles) + " holes");
}
BENCHMARK(BM_FindAdcIndexAcrossHoles)->Unit(benchmark::kMillisecond);

void BM_DirectRead(benchmark::State& state) {
  Recording& r = TheRecording();
  std::mt19937_64 random(1);
  _CAN_RECORD record;
  for (auto _ : state) {
    // The offset is split into low and high 32-bit words for Read, so an offset past 4 GiB still
    // reaches its record.
    const uint64_t offset = (random() % kFrames) * sizeof(record);
    benchmark::DoNotOptimize(r.frame_file->Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                                                sizeof(record), &record, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("IFile::Read of one record");
}
BENCHMARK(BM_DirectRead);

}  // namespace

BENCHMARK_MAIN();
