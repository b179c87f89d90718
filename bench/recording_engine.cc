// The recording engine's throughput: whole runs through the local store into a project on a
// temporary data disk, (a) from the simulator with every channel at its highest rate, (b) from a
// replay device that hands out prebuilt frames and waveform blocks at once (the engine's
// ceiling). Each is reported with a plain sequential write (and fdatasync) of the same bytes to
// the same folder, and `ratio` = engine rate / plain rate, and the resident-set growth beside
// the engine's own buffers. The replay run alternates engine and plain runs several times and
// reports the medians and the ratio of the medians, so one disturbed run does not decide the
// figure. A replay run lasts several seconds, so the engine's once-a-second writes of its
// channel rings run several times within it: `write_through_MB` is what they added per run (it
// writes nothing else beyond the files' own bytes). Most of either side's time is the kernel
// copying the written bytes into the page cache. The replay reports two ceilings: a plain write
// from one 4 MiB buffer that stays in the processor's cache (`plain_MB/s`, `ratio`), and one
// from a source as large as the engine's buffers, which the processor reads from memory as the
// engine reads recorded data (`plain_large_MB/s`, `ratio_large`); the three runs alternate.
// A run's rings and frame buffer take the memory the last run gave back (large_block.h), as on a
// recorder from its second run on; the first round meets fresh memory, and `rss_growth_MB` (the
// largest growth of any round) shows what it took.
//
// The folder is $RECORDING_BENCH_DIR (default $TMPDIR, then /tmp); it and its file system are
// printed in the label.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "communication/comm.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/os/drives.h"
#include "torvane/device/testing/idle_device.h"
#include "workfold/workfold.h"

namespace {

namespace fs = std::filesystem;

std::string BaseFolder() {
  for (const char* name : {"RECORDING_BENCH_DIR", "TMPDIR"}) {
    if (const char* value = getenv(name); value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

std::string FileSystemName(const std::string& path) {
  struct statfs st;
  if (statfs(path.c_str(), &st) != 0) return "unknown";
  switch (static_cast<uint32_t>(st.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default: {
      char text[32];
      snprintf(text, sizeof(text), "0x%x", static_cast<uint32_t>(st.f_type));
      return text;
    }
  }
}

uint64_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The main window as far as the engine meets it: waits for kRecordStoppedMsg.
class EndWindow : public os::WindowMessageQueue {
 public:
  bool Post(os::HWND, os::UINT message, os::WPARAM, os::LPARAM) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (message == kRecordStoppedMsg) ++stopped_;
    cv_.notify_all();
    return true;
  }
  bool Send(os::HWND, os::UINT, os::WPARAM, os::LPARAM, os::DWORD, os::LRESULT*) override { return false; }
  void WaitStopped(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return stopped_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int stopped_ = 0;
};

// A store on drive D: of a machine folder below the base folder, one workspace, the engine.
struct Bench {
  Bench() {
    std::string templ = BaseFolder() + "/bench_recording_XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) folder = templ;
    fs::create_directories(folder + "/d");
    fs::create_directories(folder + "/c");
    os::SetMachineFolder(folder);
    os::SetDrive('D', folder + "/d", os::DriveKind::kFixed);
    os::SetDrive('C', folder + "/c", os::DriveKind::kFixed);
    store = CreateComm("file\\D:\\pelmar\\", 1);
    const std::string roots[4] = {"D:\\pelmar\\", "D:\\pelmar\\", "", ""};
    if (store != nullptr) store->SetDisks(1, roots);
    workspace = store != nullptr ? CreateWorkspace(store) : nullptr;
    window = std::make_shared<EndWindow>();
    hwnd = os::RegisterWindow(window);
    engine.SetMainWindow(hwnd);
  }
  ~Bench() {
    engine.WaitAndRelease();
    if (workspace != nullptr) workspace->Release();
    if (store != nullptr) store->Release();
    os::UnregisterWindow(hwnd);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  // One run into a new project; `drive` starts the device, lets it record and stops it. The
  // bytes the project's files hold afterwards; the seconds from the start to the end message
  // (the files then complete and flushed); the resident-set growth over the run.
  template <typename Drive>
  uint64_t Record(IPelmar* device, Drive drive, double* seconds, int64_t* rss_growth) {
    const std::string name = "R" + std::to_string(++runs);
    IProject* project = workspace->OpenProject(name, 1);
    if (project == nullptr) return 0;
    if (store != nullptr) store->SetCANController(device);
    const uint64_t before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    engine.Start(device, project);
    drive();
    engine.RequestStop();
    window->WaitStopped(runs);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *rss_growth = static_cast<int64_t>(ResidentBytes()) - static_cast<int64_t>(before);
    if (std::shared_ptr<RecordingContext> run = engine.CurrentContext()) {
      for (unsigned c = 0; c < RecordingContext::kChannels; ++c)
        written_through += run->channel(c).held_bytes_written();
    }
    engine.WaitAndRelease();
    project->Close();
    project->Release();
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder + "/d/pelmar")) {
      if (entry.is_regular_file() && entry.path().filename().string().find("config.xml") == std::string::npos) {
        bytes += entry.file_size();
      }
    }
    workspace->DeleteProject(name);
    return bytes;
  }

  // A plain sequential write of `bytes` to one file of the same folder, with fdatasync, in
  // 4 MiB pieces taken in turn from `source` (4 MiB when empty); seconds.
  double PlainWrite(uint64_t bytes, const std::vector<char>& source = {}) {
    constexpr size_t kPiece = 4 << 20;
    const std::string path = folder + "/plain.bin";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const std::vector<char> small(source.empty() ? kPiece : 0, 0x5A);
    const std::vector<char>& from = source.empty() ? small : source;
    const uint64_t pieces = std::max<uint64_t>(1, from.size() / kPiece);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t done = 0, piece = 0; done < bytes; piece = (piece + 1) % pieces) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, bytes - done));
      const ssize_t w = write(fd, from.data() + piece * kPiece, n);
      if (w <= 0) break;
      done += static_cast<uint64_t>(w);
    }
    fdatasync(fd);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    unlink(path.c_str());
    return seconds;
  }

  std::string folder = "/tmp";
  IComm* store = nullptr;
  IWorkspace* workspace = nullptr;
  std::shared_ptr<EndWindow> window;
  os::HWND hwnd = nullptr;
  TorvaneDataLoop engine;
  int runs = 0;
  uint64_t written_through = 0;  // bytes of the engine's once-a-second writes, all runs
};

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

_PELMAR_CONFIG AllChannels() {
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  for (auto& can : config.can) {
    can.enable = 1;
    can.baud_rate = 1000000;
    can.btr = 0x1400;
  }
  for (unsigned w = 0; w < 4; ++w) {
    config.wave[w].enable = 1;
    config.wave[w].sample_rate = 100000000;
    config.wave[w].canh_sense = 32;
    config.wave[w].canh_offset = 128;
    config.wave[w].canl_sense = 32;
    config.wave[w].canl_offset = 100;
    config.wave[w].wave_mode = 1;
  }
  return config;
}

// The engine's own buffers of a run with every channel, four of them with waveforms.
constexpr uint64_t kEngineBuffers = uint64_t{0x100000} * 40 + 8 * (uint64_t{4} * 0x10000 * 40 + 4000 * 24) +
                                    4 * (uint64_t{80000} * 40 + 20 * 2 * 2 * 0x8000);

// A device that hands out prebuilt frames and blocks at once and is idle when they are gone; the
// slots it gives no answers for do nothing.
class ReplayDevice : public fake::IdleSlots<IPelmar> {
 public:
  ReplayDevice(uint64_t frames, unsigned blocks, uint32_t block_size) : frames_(frames), blocks_(blocks) {
    frame_pool_.resize(0x10000);
    for (size_t k = 0; k < frame_pool_.size(); ++k) {
      _CAN_RECORD& r = frame_pool_[k];
      std::memset(&r, 0, sizeof(r));
      r.channel = k % 8;
      r.time_stamp = k * 100;
      r.body.identifier = static_cast<uint32_t>(k);
    }
    constexpr uint32_t kSamples = 2000;
    const uint32_t stride = static_cast<uint32_t>(ADCRecordStride(kSamples));
    for (unsigned b = 0; b < 8; ++b) {
      block_pool_.emplace_back(block_size / stride * stride, 0x80);
    }
    uint64_t number = 0;
    for (auto& block : block_pool_) {
      const uint32_t records = static_cast<uint32_t>(block.size() / stride);
      for (uint32_t i = 0; i < records; ++i) {
        ADCRecordHead head{};
        head.record_number = ++number;
        head.time_stamp = number * 1000;
        head.input = static_cast<uint8_t>(number % 4);
        head.byte_count = kSamples;
        if (i == 0) head.block_record_count = records;
        std::memcpy(block.data() + uint64_t{i} * stride, &head, sizeof(head));
      }
    }
  }
  uint64_t frame_bytes() const { return frames_ * sizeof(_CAN_RECORD); }
  uint64_t block_bytes() const { return uint64_t{blocks_} * block_pool_[0].size(); }

  void Release() override {}
  int32_t GetDeviceStatus(unsigned& status) override {
    std::lock_guard<std::mutex> lock(mu_);
    status = read_ == frames_ && taken_ == blocks_ ? kDeviceStatusIdle : kDeviceStatusStopping;
    return 1;
  }
  int32_t GetPlateward(_DEVICE_INFO&) override { return 0; }
  int32_t SetPlateward(_DEVICE_INFO&) override { return 0; }
  int32_t SetConfig(const _PELMAR_CONFIG&) override { return 1; }
  int32_t GetConfig(_PELMAR_CONFIG& config) override {
    config = AllChannels();
    return 1;
  }
  int32_t StartRecord() override { return 1; }
  int32_t StopRecord() override { return 1; }
  unsigned GetFrameCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<unsigned>(std::min<uint64_t>(frames_ - read_, 0xFFFFFFFF));
  }
  unsigned ReadFrame(uint32_t count, _CAN_RECORD* buffer) override {
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t n = std::min<uint64_t>(count, frames_ - read_);
    for (uint64_t i = 0; i < n; ++i) {
      buffer[i] = frame_pool_[(read_ + i) % frame_pool_.size()];
      buffer[i].time_stamp = (read_ + i) * 100;
    }
    read_ += n;
    return static_cast<unsigned>(n);
  }
  unsigned GetWaveBlockCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return std::min(blocks_ - taken_, static_cast<unsigned>(block_pool_.size()) - out_);
  }
  int32_t BeginReadWave(uint8_t*& block, uint32_t& length) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (taken_ == blocks_ || out_ == block_pool_.size()) return 0;
    std::vector<uint8_t>& b = block_pool_[taken_ % block_pool_.size()];
    ++taken_;
    ++out_;
    block = b.data();
    length = static_cast<uint32_t>(b.size());
    return 1;
  }
  int32_t FinishReadWave(uint8_t*) override {
    std::lock_guard<std::mutex> lock(mu_);
    --out_;
    return 1;
  }
  int32_t GetWaveLoseCount(uint64_t& count) override {
    count = 0;
    return 1;
  }
  int32_t IsDeviceReady() override { return 1; }

 private:
  const uint64_t frames_;
  const unsigned blocks_;
  std::vector<_CAN_RECORD> frame_pool_;
  std::vector<std::vector<uint8_t>> block_pool_;
  std::mutex mu_;
  uint64_t read_ = 0;
  unsigned taken_ = 0;
  unsigned out_ = 0;
};

// `seconds` and `plain` are the medians of the engine's and the plain write's runs.
void Report(benchmark::State& state, Bench& bench, uint64_t bytes, uint64_t frames, uint64_t blocks, double seconds,
            double plain, int64_t rss_growth) {
  state.counters["loadavg_1min"] = LoadAverage();
  state.counters["MB/s"] = bytes / 1e6 / seconds;
  state.counters["frames/s"] = frames / seconds;
  state.counters["blocks/s"] = blocks / seconds;
  state.counters["plain_MB/s"] = plain > 0 ? bytes / 1e6 / plain : 0;
  state.counters["ratio"] = plain > 0 ? plain / seconds : 0;
  state.counters["rss_growth_MB"] = rss_growth / 1e6;
  state.counters["beyond_buffers_MB"] = (rss_growth - static_cast<int64_t>(kEngineBuffers)) / 1e6;
  state.counters["write_through_MB"] = bench.written_through / 1e6;
  state.SetLabel(bench.folder + " (" + FileSystemName(bench.folder) + ")");
}

void BM_SimulatorRun(benchmark::State& state) {
  Bench bench;
  CPelmarSimulate::Options options;
  options.paced = false;
  CPelmarSimulate* sim = new CPelmarSimulate(options);
  sim->SetConfig(AllChannels());
  // The simulator's block pool is allocated by its first start: not the engine's memory.
  sim->StartRecord();
  sim->StopRecord();
  for (auto _ : state) {
    uint64_t frames = 0;
    int64_t rss = 0;
    double seconds = 0;
    const uint64_t bytes = bench.Record(
        sim,
        [&] {
          sim->StartRecord();
          std::this_thread::sleep_for(std::chrono::seconds(2));
          sim->StopRecord();
        },
        &seconds, &rss);
    frames = sim->frames_generated();
    state.SetIterationTime(seconds);
    Report(state, bench, bytes, frames, bytes / WaveBlockPool::kBlockSize, seconds, bench.PlainWrite(bytes), rss);
  }
  sim->Release();
}
BENCHMARK(BM_SimulatorRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReplayRun(benchmark::State& state) {
  Bench bench;
  const uint64_t frames = static_cast<uint64_t>(state.range(0));
  const unsigned blocks = static_cast<unsigned>(state.range(1));
  const int rounds = static_cast<int>(state.range(2));
  // The large source: as many bytes as the engine's buffers and the replay device's blocks, made
  // once; being far larger than the processor's caches, each pass reads it from memory.
  std::vector<char> large(static_cast<size_t>(kEngineBuffers + uint64_t{8} * WaveBlockPool::kBlockSize), 0x5A);
  for (size_t k = 0; k < large.size(); k += 4096) large[k] = static_cast<char>(k >> 12);
  for (auto _ : state) {
    // Engine and plain runs alternate, so a change of the disk's pace meets them alike.
    std::vector<double> engine_seconds, plain_seconds, large_seconds;
    uint64_t bytes = 0;
    int64_t rss = 0;
    for (int round = 0; round < rounds; ++round) {
      ReplayDevice device(frames, blocks, WaveBlockPool::kBlockSize);
      double seconds = 0;
      int64_t growth = 0;
      bytes = bench.Record(
          &device, [] {}, &seconds, &growth);
      rss = std::max(rss, growth);
      engine_seconds.push_back(seconds);
      // The write after the engine's meets the page cache the engine's run left: the two plain
      // writes take that place in turn.
      if (round % 2 == 0) {
        plain_seconds.push_back(bench.PlainWrite(bytes));
        large_seconds.push_back(bench.PlainWrite(bytes, large));
      } else {
        large_seconds.push_back(bench.PlainWrite(bytes, large));
        plain_seconds.push_back(bench.PlainWrite(bytes));
      }
    }
    const double engine = Median(engine_seconds);
    const double plain_large = Median(large_seconds);
    state.SetIterationTime(engine);
    Report(state, bench, bytes, frames, blocks, engine, Median(plain_seconds), rss);
    state.counters["plain_large_MB/s"] = plain_large > 0 ? bytes / 1e6 / plain_large : 0;
    state.counters["ratio_large"] = plain_large > 0 ? plain_large / engine : 0;
    state.counters["large_source_MB"] = large.size() / 1e6;
    bench.written_through /= static_cast<uint64_t>(rounds);  // per run
    state.counters["write_through_MB"] = bench.written_through / 1e6;
    state.counters["engine_s_min"] = *std::min_element(engine_seconds.begin(), engine_seconds.end());
    state.counters["engine_s_max"] = *std::max_element(engine_seconds.begin(), engine_seconds.end());
  }
}
BENCHMARK(BM_ReplayRun)->Args({16000000, 160, 7})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
