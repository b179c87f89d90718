// Whole recording runs: the engine's threads against a device double or the simulator, into a
// real project on a temporary data disk, with a main-window double that stops the run on a
// disk-full report as the main window does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "TorvaneApp/TorvaneApp/engine/tests/recording_fixture.h"
#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "pelmar/pelmar_simulate.h"
#include "pelmar/wave_block_pool.h"
#include "platform/base/time.h"
#include "platform/os/completion_port.h"
#include "platform/os/file.h"
#include "torvane/device/testing/idle_device.h"

namespace recording_test {
namespace {

using namespace std::chrono_literals;

// The main window as far as the engine meets it: messages handled in order on a thread of its
// own. On kDiskFullMsg it runs `on_disk_full` (the main window's stop); on kRecordStoppedMsg it
// runs `on_stopped` (a look at the files at that moment).
class WindowDouble : public os::WindowMessageQueue {
 public:
  std::function<void()> on_disk_full;
  std::function<void()> on_stopped;

  WindowDouble() : thread_([this] { Run(); }) {}
  ~WindowDouble() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  bool Post(os::HWND, os::UINT message, os::WPARAM, os::LPARAM) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back({message, nullptr});
    }
    cv_.notify_all();
    return true;
  }
  // Runs `task` on the window's thread as one handler, as the main window starts a recording,
  // and waits for it: what the run posts meanwhile is handled after the task.
  void Handle(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t ticket = ++tasks_posted_;
    queue_.push_back({0, std::move(task)});
    cv_.notify_all();
    cv_.wait(lock, [this, ticket] { return tasks_done_ >= ticket; });
  }
  bool Send(os::HWND, os::UINT, os::WPARAM, os::LPARAM, os::DWORD, os::LRESULT*) override { return false; }

  // Waits (a safety bound, not a measure) until kRecordStoppedMsg was handled `n` times in all.
  bool WaitStopped(int n = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 60s, [this, n] { return stopped_ >= n; });
  }
  int count(os::UINT message) {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count(handled_.begin(), handled_.end(), message));
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const os::UINT message = entry.message;
      if (entry.task) entry.task();
      if (message == kDiskFullMsg && on_disk_full) on_disk_full();
      if (message == kRecordStoppedMsg && on_stopped) on_stopped();
      lock.lock();
      if (entry.task) {
        ++tasks_done_;
      } else {
        handled_.push_back(message);
      }
      if (message == kRecordStoppedMsg) ++stopped_;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  struct Entry {
    os::UINT message;
    std::function<void()> task;  // set: a task of Handle
  };
  std::deque<Entry> queue_;
  std::vector<os::UINT> handled_;
  int stopped_ = 0;
  uint64_t tasks_posted_ = 0;
  uint64_t tasks_done_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

// A device that hands out prebuilt frames and waveform blocks. Frame k of channel c carries
// identifier k; blocks hold records of input 0 (channel 0 in waveform mode 1). The slots it gives
// no answers for do nothing.
class FakeDevice : public fake::IdleSlots<IPelmar> {
 public:
  enum class Stop { kDrains, kNeverIdle };

  explicit FakeDevice(Stop stop = Stop::kDrains) : stop_(stop) {
    config_.selector = kConfigSelectAll;
    for (auto& can : config_.can) {
      can.enable = 1;
      can.baud_rate = 500000;
    }
    config_.wave[0].enable = 1;
    config_.wave[0].wave_mode = 1;
    config_.wave[0].sample_rate = 10000000;
  }

  // `per_channel` frames of each of `channels` channels, `step` apart in time (10 ns units),
  // the first at time `step`.
  void AddFrames(unsigned channels, uint64_t per_channel, uint64_t step) {
    std::lock_guard<std::mutex> lock(mu_);
    for (uint64_t k = 0; k < per_channel; ++k) {
      for (unsigned c = 0; c < channels; ++c) {
        _CAN_RECORD r = Frame((k + 1) * step);
        r.channel = c;
        r.body.identifier = static_cast<uint32_t>(k);
        frames_.push_back(r);
        ++made_[c];
      }
    }
  }
  // `count` blocks of `records` records each (100 sample bytes) of analogue input `input`,
  // numbered on from 1.
  void AddBlocks(unsigned count, unsigned records, uint8_t input = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    for (unsigned b = 0; b < count; ++b) {
      auto block = std::make_unique<std::vector<uint8_t>>(records * ADCRecordStride(100), 0);
      for (unsigned i = 0; i < records; ++i) {
        ++record_number_;
        ADCRecordHead head = Head(record_number_, record_number_ * 1000, 100, input);
        if (i == 0) head.block_record_count = records;
        std::memcpy(block->data() + i * ADCRecordStride(100), &head, sizeof(head));
        std::memset(block->data() + i * ADCRecordStride(100) + sizeof(head), static_cast<int>(record_number_), 100);
      }
      full_.push_back(block.get());
      blocks_.push_back(std::move(block));
    }
  }

  std::atomic<bool> status_fails{false};
  // Goes idle once everything was read, without a stop (a device that stopped by itself).
  std::atomic<bool> stops_by_itself{false};

  uint64_t made(unsigned channel) {
    std::lock_guard<std::mutex> lock(mu_);
    return made_[channel];
  }
  uint64_t block_bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_.empty() ? 0 : blocks_.front()->size();
  }
  size_t blocks_made() {
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_.size();
  }
  size_t blocks_out() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }

  void Release() override {}
  int32_t GetDeviceStatus(unsigned& status) override {
    if (status_fails) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    const bool empty = next_frame_ == frames_.size() && full_.empty();
    if (status_ == kDeviceStatusStopping && empty && stop_ == Stop::kDrains) status_ = kDeviceStatusIdle;
    // A device stopping by itself has been seen recording for a while first.
    if (status_ == kDeviceStatusRecording && empty && stops_by_itself && ++recording_reports_ > 3) {
      status_ = kDeviceStatusIdle;
    }
    status = status_;
    return 1;
  }
  int32_t GetPlateward(_DEVICE_INFO&) override { return 0; }
  int32_t SetPlateward(_DEVICE_INFO&) override { return 0; }
  int32_t SetConfig(const _PELMAR_CONFIG& config) override {
    std::lock_guard<std::mutex> lock(mu_);
    config_ = config;
    return 1;
  }
  int32_t GetConfig(_PELMAR_CONFIG& config) override {
    std::lock_guard<std::mutex> lock(mu_);
    config = config_;
    return 1;
  }
  int32_t StartRecord() override {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = kDeviceStatusRecording;
    return 1;
  }
  int32_t StopRecord() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (status_ == kDeviceStatusRecording) status_ = kDeviceStatusStopping;
    return 1;
  }
  unsigned GetFrameCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<unsigned>(frames_.size() - next_frame_);
  }
  unsigned ReadFrame(uint32_t count, _CAN_RECORD* buffer) override {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t n = std::min<size_t>(count, frames_.size() - next_frame_);
    if (n == 0) return 0;
    std::memcpy(static_cast<void*>(buffer), &frames_[next_frame_], n * sizeof(_CAN_RECORD));
    next_frame_ += n;
    return static_cast<unsigned>(n);
  }
  unsigned GetWaveBlockCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<unsigned>(full_.size());
  }
  int32_t BeginReadWave(uint8_t*& block, uint32_t& length) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (full_.empty()) return 0;
    block = full_.front()->data();
    length = static_cast<uint32_t>(full_.front()->size());
    full_.pop_front();
    ++out_;
    return 1;
  }
  int32_t FinishReadWave(uint8_t* block) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (block == nullptr || out_ == 0) return 0;
    --out_;
    return 1;
  }
  int32_t GetWaveLoseCount(uint64_t& count) override {
    count = 0;
    return 1;
  }
  int32_t IsDeviceReady() override { return 1; }

 private:
  const Stop stop_;
  std::mutex mu_;
  _PELMAR_CONFIG config_{};
  unsigned status_ = kDeviceStatusIdle;
  std::vector<_CAN_RECORD> frames_;
  size_t next_frame_ = 0;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> blocks_;
  std::deque<std::vector<uint8_t>*> full_;
  size_t out_ = 0;
  uint64_t record_number_ = 0;
  uint64_t made_[8] = {};
  int recording_reports_ = 0;
};

// A device recording `rate` frames a second on each of channels 0 and 1, as time passes from
// its start; frame k of a channel carries identifier k and time k / rate. With
// `blocks_per_second`, it also fills waveform blocks as large as the device's (records of input
// 0, numbered on from 1) at that pace, from a pool of four.
class PacedDevice : public FakeDevice {
 public:
  static constexpr uint32_t kSampleBytes = 8000;
  static constexpr uint32_t kBlockRecords =
      static_cast<uint32_t>(WaveBlockPool::kBlockSize / ADCRecordStride(kSampleBytes));

  explicit PacedDevice(uint64_t rate, double blocks_per_second = 0)
      : rate_(rate), blocks_per_second_(blocks_per_second) {
    if (blocks_per_second_ == 0) return;
    for (auto& buffer : pool_) {
      buffer.resize(WaveBlockPool::kBlockSize);
      free_.push_back(buffer.data());
    }
  }

  int32_t StartRecord() override {
    start_ = std::chrono::steady_clock::now().time_since_epoch().count();
    return FakeDevice::StartRecord();
  }
  unsigned GetFrameCount() override { return 0; }
  unsigned ReadFrame(uint32_t count, _CAN_RECORD* buffer) override {
    const uint64_t due = static_cast<uint64_t>(Elapsed() * static_cast<double>(rate_));
    unsigned n = 0;
    for (; n + 2 <= count && next_ < due; ++next_) {
      for (uint8_t c = 0; c < 2; ++c) {
        _CAN_RECORD r = Frame(next_ * (100000000 / rate_));
        r.channel = c;
        r.body.identifier = static_cast<uint32_t>(next_);
        buffer[n++] = r;
      }
    }
    return n;
  }

  unsigned GetWaveBlockCount() override {
    if (blocks_per_second_ == 0) return FakeDevice::GetWaveBlockCount();
    std::lock_guard<std::mutex> lock(wave_mu_);
    return static_cast<unsigned>(BlocksDue() - blocks_handed_);
  }
  int32_t BeginReadWave(uint8_t*& block, uint32_t& length) override {
    if (blocks_per_second_ == 0) return FakeDevice::BeginReadWave(block, length);
    std::lock_guard<std::mutex> lock(wave_mu_);
    if (blocks_handed_ >= BlocksDue() || free_.empty()) return 0;
    block = free_.back();
    free_.pop_back();
    for (uint32_t i = 0; i < kBlockRecords; ++i) {
      ++record_number_;
      ADCRecordHead head = Head(record_number_, record_number_ * 1000, kSampleBytes, 0);
      if (i == 0) head.block_record_count = kBlockRecords;
      std::memcpy(block + i * ADCRecordStride(kSampleBytes), &head, sizeof(head));
    }
    length = static_cast<uint32_t>(kBlockRecords * ADCRecordStride(kSampleBytes));
    ++blocks_handed_;
    return 1;
  }
  int32_t FinishReadWave(uint8_t* block) override {
    if (blocks_per_second_ == 0) return FakeDevice::FinishReadWave(block);
    std::lock_guard<std::mutex> lock(wave_mu_);
    free_.push_back(block);
    return 1;
  }

 private:
  double Elapsed() const {
    const std::chrono::steady_clock::time_point start{std::chrono::steady_clock::duration(start_.load())};
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  uint64_t BlocksDue() const { return static_cast<uint64_t>(Elapsed() * blocks_per_second_); }

  const uint64_t rate_;
  const double blocks_per_second_;
  // Set again by StartRecord while the run's threads already ask.
  std::atomic<std::chrono::steady_clock::rep> start_{std::chrono::steady_clock::now().time_since_epoch().count()};
  uint64_t next_ = 0;
  std::mutex wave_mu_;
  std::array<std::vector<uint8_t>, 4> pool_;
  std::vector<uint8_t*> free_;
  uint64_t blocks_handed_ = 0;
  uint64_t record_number_ = 0;
};

// A row of the crash test: when the child recorder is killed, and how large its files may grow.
struct KillRow {
  double kill_after_s;
  uint64_t file_limit;  // bytes a file of the child may reach (0: no limit): a disk that fills
};

class RecordingRunTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    window_ = std::make_shared<WindowDouble>();
    hwnd_ = os::RegisterWindow(window_);
    loop_.SetMainWindow(hwnd_);
  }
  void TearDown() override {
    loop_.WaitAndRelease();
    os::UnregisterWindow(hwnd_);
    window_.reset();
    RecordingTest::TearDown();
  }

  // The main window's stop: the device first, then the engine.
  void StopOnDiskFull(IPelmar* device) {
    window_->on_disk_full = [this, device] {
      device->StopRecord();
      loop_.RequestStop();
    };
  }

  // Every record of the channel's frame file is the channel's frame of that number.
  void ExpectFramePrefix(unsigned channel, uint64_t* count) {
    const auto frames = Records<_CAN_RECORD>("can" + std::to_string(channel) + ".frame");
    for (size_t k = 0; k < frames.size(); ++k) {
      ASSERT_EQ(k, frames[k].body.identifier) << "channel " << channel << " frame " << k;
      ASSERT_EQ(channel, frames[k].channel);
    }
    *count = frames.size();
  }

  uint64_t Frames(unsigned channel) {
    uint64_t frames = 0, errors = 0;
    EXPECT_TRUE(loop_.GetFrameCounts(static_cast<uint8_t>(channel), &frames, &errors));
    return frames;
  }

  // Each waveform index entry of the channel with samples points at a head of that record.
  void ExpectIndexPointsAtHeads(unsigned channel) {
    const std::string raw[2] = {HostBytes(RawFile(0)), HostBytes(RawFile(1))};
    const auto entries = Records<_ADC_RECORD_INDEX_K>("can" + std::to_string(channel) + ".widx");
    size_t checked = 0;
    for (size_t n = 0; n < entries.size(); ++n) {
      const _ADC_RECORD_INDEX_K& e = entries[n];
      const uint32_t counts[2] = {e.count_a, e.count_b};
      const uint64_t offsets[2] = {e.offset_a_lo | (uint64_t{e.offset_a_hi} << 32),
                                   e.offset_b_lo | (uint64_t{e.offset_b_hi} << 32)};
      const unsigned disks[2] = {e.disk_a, e.disk_b};
      for (int line = 0; line < 2; ++line) {
        if (counts[line] == 0) continue;
        ASSERT_LT(disks[line], 2u);
        const std::string& file = raw[disks[line]];
        ASSERT_LE(offsets[line] + sizeof(ADCRecordHead) + counts[line], file.size()) << "record " << n;
        ADCRecordHead head;
        std::memcpy(&head, file.data() + offsets[line], sizeof(head));
        ASSERT_EQ(n, head.record_number);
        ASSERT_EQ(e.time_stamp, head.time_stamp);
        ++checked;
      }
    }
    EXPECT_GT(checked, 0u);
  }
  template <typename R>
  static std::vector<R> RecordsIn(const fs::path& path) {
    const std::string bytes = HostBytes(path);
    std::vector<R> records(bytes.size() / sizeof(R));
    if (!records.empty()) std::memcpy(static_cast<void*>(records.data()), bytes.data(), records.size() * sizeof(R));
    return records;
  }
  static std::string HostBytes(const fs::path& path) { return WholeFile(path); }

  fs::path RawFile(unsigned disk) {
    return machine_ / "d" / "pelmar" / ("p_wave" + std::to_string(disk) + ".bin@disk" + std::to_string(disk));
  }
  uint64_t RawSize(unsigned disk) {
    std::error_code ec;
    const auto size = fs::file_size(RawFile(disk), ec);
    return ec ? 0 : size;
  }
  // For a row of a table that records a run each: project P opened anew, without the files and
  // raw files of the row before. False when it could not be opened.
  bool ProjectOfItsOwn() {
    project_.reset();
    fs::remove_all(ProjectFolder("P"));
    std::error_code ec;
    fs::remove(RawFile(0), ec);
    fs::remove(RawFile(1), ec);
    project_.reset(workspace_->OpenProject("P", 1));
    return project_ != nullptr;
  }

  // One row of the kill test: a child process records, is killed, and its files are checked.
  void KillChildRecorder(const KillRow& row);

  std::shared_ptr<WindowDouble> window_;
  os::HWND hwnd_ = nullptr;
  TorvaneDataLoop loop_;
};

// Failing writes: a predicate over (host path, offset) picks the writes that fail.
void FailWrites(std::function<bool(const std::string& path, int64_t offset)> fails) {
  os::SetFileFaultHookForTesting([fails](const std::string& path, bool write, int64_t offset, os::DWORD) -> os::DWORD {
    return write && fails(path, offset) ? os::ERROR_DISK_FULL : os::ERROR_SUCCESS;
  });
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(RecordingRunTest, FaultsEndTheRunWithoutLosingWhatWasRecorded) {
  base::SimpleTestTickClock clock;
  loop_.SetStopBoundForTesting(&clock, base::TimeDelta::FromSeconds(1));
  struct Row {
    const char* name;
    FakeDevice::Stop stop;
    std::function<void(FakeDevice&)> prepare;  // frames, blocks, faults
    bool start_device;                         // false: the device start failed
    bool ask_stop;                             // the main window asks for the stop at once
    bool expect_disk_full;
    bool all_frames_kept;      // every frame of every channel is in its file
    int64_t blocks_unwritten;  // -1: not checked
    uint64_t min_kept0;        // frames of channel 0 that must be in its file
  };
  std::atomic<int> raw1_writes{0};
  std::atomic<int> frame_faults{0};
  const Row rows[] = {
      {"disk 1's raw file full mid-recording", FakeDevice::Stop::kDrains,
       [&](FakeDevice& d) {
         d.AddFrames(8, 1000, 1000);
         // Only disk 1's third write ends this run, and which disk takes a block depends on
         // which write finished first: enough blocks that disk 1 surely gets three.
         d.AddBlocks(200, 64);
         FailWrites([&](const std::string& p, int64_t) {
           return EndsWith(p, "wave1.bin@disk1") && raw1_writes.fetch_add(1) >= 2;
         });
       },
       true, false, true, true, 1, 0},
      {"every file full after the first window of channel 0", FakeDevice::Stop::kDrains,
       [&](FakeDevice& d) {
         d.AddFrames(1, 6 * 0x10000, 1000);
         d.AddBlocks(10, 64);
         FailWrites([](const std::string& p, int64_t offset) {
           return EndsWith(p, "can0.frame") ? offset > 0 : offset > 0x100000;
         });
       },
       true, false, true, false, -1, 2 * 0x10000},
      {"one write error on a channel's frame file", FakeDevice::Stop::kDrains,
       [&](FakeDevice& d) {
         d.AddFrames(1, 3 * 0x10000 + 10, 1000);
         FailWrites([&](const std::string& p, int64_t) {
           return EndsWith(p, "can0.frame") && frame_faults.fetch_add(1) == 0;
         });
       },
       true, false, true, true, 0, 0},
      {"both raw files failed", FakeDevice::Stop::kDrains,
       [&](FakeDevice& d) {
         d.AddFrames(8, 1000, 1000);
         d.AddBlocks(12, 64);
         FailWrites([](const std::string& p, int64_t) { return p.find(".bin@disk") != std::string::npos; });
       },
       true, false, true, true, 12, 0},
      {"stop under heavy load", FakeDevice::Stop::kDrains,
       [&](FakeDevice& d) {
         d.AddFrames(8, 1000000 / 8, 100);
         d.AddBlocks(40, 256);
       },
       true, true, false, true, 0, 0},
      {"the device stops by itself", FakeDevice::Stop::kDrains,
       [&](FakeDevice& d) {
         d.stops_by_itself = true;
         d.AddFrames(8, 5000, 1000);
         d.AddBlocks(4, 64);
       },
       true, false, false, true, 0, 0},
      {"stop after a failed device start", FakeDevice::Stop::kDrains, [](FakeDevice&) {}, false, true, false, true, 0,
       0},
      {"a device that never records, and no stop", FakeDevice::Stop::kDrains, [](FakeDevice&) {}, false, false, false,
       true, 0, 0},
      {"a device whose status cannot be read, and no stop", FakeDevice::Stop::kDrains,
       [&](FakeDevice& d) {
         d.status_fails = true;
         d.AddFrames(8, 1000, 1000);
       },
       true, false, false, true, 0, 0},
      {"a device never idle is given up", FakeDevice::Stop::kNeverIdle,
       [&](FakeDevice& d) {
         d.AddFrames(8, 1000, 1000);
         d.AddBlocks(4, 64);
       },
       true, true, false, false, -1, 0},
  };
  int disk_full_seen = 0, stopped_seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(ProjectOfItsOwn());
    raw1_writes = 0;
    frame_faults = 0;

    FakeDevice device(row.stop);
    row.prepare(device);
    StopOnDiskFull(&device);
    std::vector<uint64_t> at_end(8);
    window_->on_stopped = [&] {
      for (unsigned c = 0; c < 8; ++c) {
        at_end[c] = fs::file_size(ProjectFolder("P") / ("can" + std::to_string(c) + ".frame"));
      }
    };
    // Started as the main window starts a run: a disk-full report the run makes at once is
    // handled after the device was started, so the window's stop reaches a recording device.
    int started = 0;
    window_->Handle([&] {
      started = loop_.Start(&device, project_.get());
      if (row.start_device) device.StartRecord();
    });
    ASSERT_EQ(1, started);
    if (row.ask_stop) {
      device.StopRecord();
      loop_.RequestStop();
      if (row.stop == FakeDevice::Stop::kNeverIdle) clock.Advance(base::TimeDelta::FromSeconds(2));
    } else if (!row.start_device || device.status_fails) {
      // Nothing ends such a run but the stop bound.
      clock.Advance(base::TimeDelta::FromSeconds(2));
    }
    if (!window_->WaitStopped(stopped_seen + 1)) {
      // End the run before the device goes.
      device.StopRecord();
      loop_.RequestStop();
      clock.Advance(base::TimeDelta::FromSeconds(2));
      loop_.WaitAndRelease();
      FAIL() << "the run did not end";
    }
    std::vector<uint64_t> counted(8);
    for (unsigned c = 0; c < 8; ++c) counted[c] = Frames(c);
    loop_.WaitAndRelease();
    os::SetFileFaultHookForTesting(nullptr);

    const int disk_full = window_->count(kDiskFullMsg) - disk_full_seen;
    const int stopped = window_->count(kRecordStoppedMsg) - stopped_seen;
    disk_full_seen += disk_full;
    stopped_seen += stopped;
    EXPECT_EQ(1, stopped);
    EXPECT_EQ(row.expect_disk_full ? 1 : 0, disk_full);
    EXPECT_EQ(0u, device.blocks_out()) << "every block taken goes back to the device";

    for (unsigned c = 0; c < 8; ++c) {
      uint64_t kept = 0;
      ExpectFramePrefix(c, &kept);
      // The files were complete when the end was reported.
      EXPECT_EQ(kept * sizeof(_CAN_RECORD), at_end[c]) << "channel " << c;
      if (row.all_frames_kept) {
        EXPECT_EQ(device.made(c), kept) << "channel " << c;
        EXPECT_EQ(device.made(c), counted[c]) << "channel " << c;
      }
      if (c == 0) {
        EXPECT_GE(kept, row.min_kept0);
      }
    }
    if (row.blocks_unwritten >= 0) {
      EXPECT_EQ((device.blocks_made() - row.blocks_unwritten) * device.block_bytes(), RawSize(0) + RawSize(1));
      if (row.blocks_unwritten == 0 && device.blocks_made() > 0) ExpectIndexPointsAtHeads(0);
    }
  }
}

// What a child process recording into the project reports while it runs, in a file both map:
// each channel's frames, the bytes its once-a-second writes wrote so far and whether a write to
// its files failed (its disk is full), and the waveform index entries it would tell a PC of.
struct LiveCounts {
  std::atomic<uint64_t> frames[2];
  std::atomic<uint64_t> held_bytes[2];
  std::atomic<int> write_failed[2];
  std::atomic<uint64_t> wave_entries;
  std::atomic<int> recording;
};
constexpr uint64_t kPacedRate = 20000;  // frames a second per channel
// Frames of a channel in one time item of the paced device.
constexpr uint64_t kItemFrames = kPacedRate / 10;
// Waveform blocks of the device's size the child fills a second.
constexpr double kChildBlockRate = 2;
constexpr char kChildMachineEnv[] = "TORVANE_RECORDING_CHILD_MACHINE";
constexpr char kChildLimitEnv[] = "TORVANE_RECORDING_CHILD_FILE_LIMIT";

LiveCounts* MapLiveCounts(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  void* shared = ftruncate(fd, sizeof(LiveCounts)) == 0
                     ? mmap(nullptr, sizeof(LiveCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
  close(fd);
  return shared == MAP_FAILED ? nullptr : static_cast<LiveCounts*>(shared);
}

// The child of AKilledRecorderLeavesAllButTheLastSecond, a process of its own (started from
// this binary): records project P of the parent's machine folder until it is killed.
TEST(RecordingChild, RecordsUntilKilled) {
  const char* machine = getenv(kChildMachineEnv);
  if (machine == nullptr) GTEST_SKIP() << "only run as the child of a crash test";
  const fs::path folder(machine);
  os::SetMachineFolder(folder.string());
  ASSERT_TRUE(os::SetDrive('D', (folder / "d").string(), os::DriveKind::kFixed));
  IComm* store = CreateComm("file\\D:\\pelmar\\", 1);
  ASSERT_NE(nullptr, store);
  const std::string roots[4] = {"D:\\pelmar\\", "D:\\pelmar\\", "", ""};
  ASSERT_TRUE(store->SetDisks(1, roots));
  IWorkspace* workspace = CreateWorkspace(store);
  ASSERT_NE(nullptr, workspace);
  IProject* project = workspace->OpenProject("P", 1);
  ASSERT_NE(nullptr, project);
  LiveCounts* live = MapLiveCounts(folder / "live");
  ASSERT_NE(nullptr, live);
  if (const char* limit_text = getenv(kChildLimitEnv)) {
    // A write past the limit is cut short, as on a full disk.
    const rlim_t limit = strtoull(limit_text, nullptr, 10);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit fsize{limit, limit};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &fsize));
  }
  PacedDevice device(kPacedRate, kChildBlockRate);
  TorvaneDataLoop loop;
  loop.Start(&device, project);
  device.StartRecord();
  live->recording.store(1);
  std::shared_ptr<RecordingContext> run = loop.CurrentContext();
  // Killed by the parent; a parent gone leaves no child behind.
  const pid_t parent = getppid();
  const auto give_up = std::chrono::steady_clock::now() + 10min;
  while (getppid() == parent && std::chrono::steady_clock::now() < give_up) {
    for (uint8_t c = 0; c < 2; ++c) {
      // The count before the bytes written: bytes that grew after the count was read come from
      // writes that ended after it.
      uint64_t frames = 0, errors = 0;
      loop.GetFrameCounts(c, &frames, &errors);
      live->frames[c].store(frames);
      live->held_bytes[c].store(run->channel(c).held_bytes_written());
      live->write_failed[c].store(run->channel(c).write_failed() ? 1 : 0);
    }
    live->wave_entries.store(run->channel(0).told_wave_entries());
    std::this_thread::sleep_for(1ms);
  }
  _exit(1);
}

// Waits until `done` holds, with a minute as a safety bound (not a measure); whether it held.
bool WaitUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// How long before a kill the child's counts are taken; what it had counted then must be in its
// files at the kill. The files are written through once a second; on a slow machine the kill
// waits for the writes instead of the clock.
constexpr auto kCountBeforeKill = 2s;

void RecordingRunTest::KillChildRecorder(const KillRow& row) {
  project_.reset();
  fs::remove_all(ProjectFolder("P"));
  std::error_code ec;
  fs::remove(RawFile(0), ec);
  fs::remove(RawFile(1), ec);
  fs::remove(machine_ / "live");
  LiveCounts* live = MapLiveCounts(machine_ / "live");
  ASSERT_NE(nullptr, live);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.push_back(*e);
  env_text.push_back(std::string(kChildMachineEnv) + "=" + machine_.string());
  if (row.file_limit != 0) env_text.push_back(std::string(kChildLimitEnv) + "=" + std::to_string(row.file_limit));
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=RecordingChild.RecordsUntilKilled";
  char* argv[] = {self.data(), filter.data(), nullptr};
  // The child's output goes to a file of the machine folder.
  const std::string log = (machine_ / "child.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(0, spawned);
  // The first report the child did not make within the safety bound; none is awaited after it.
  std::string missed;
  const auto await = [&](const std::string& what, const std::function<bool()>& done) {
    if (missed.empty() && !WaitUntil(done)) missed = what;
  };
  await("the start of its recording", [&] { return live->recording.load() != 0; });
  const bool recording = missed.empty();
  // What the child has counted some time before the kill, once it has counted frames of both
  // channels and (with room for blocks) told waveform index entries. No window of its rings
  // moves in between (the frame ring's first move comes at 196,608 frames, about 10 s in, and
  // the counts of the 12 s row lie beyond what that move writes), so only the once-a-second
  // writes can have put them into the files.
  const auto kill_at = std::chrono::steady_clock::now() + std::chrono::duration<double>(row.kill_after_s);
  std::this_thread::sleep_until(kill_at - kCountBeforeKill);
  await("frames of both channels and waveform index entries", [&] {
    return live->frames[0].load() > 0 && live->frames[1].load() > 0 &&
           (row.file_limit != 0 || live->wave_entries.load() > 0);
  });
  const uint64_t counted[2] = {live->frames[0].load(), live->frames[1].load()};
  const uint64_t counted_entries = live->wave_entries.load();
  // However slow the child runs, it is killed only after each channel closed a time item past
  // its count, and two of the channel's once-a-second writes ended after that: the second
  // began after the count was taken, so what was counted then had its chance to reach the
  // files. On a full disk, also only once each channel's frame file was found full.
  for (unsigned c = 0; c < 2; ++c) {
    const std::string channel = ", channel " + std::to_string(c);
    await("a time item closed after the count" + channel,
          [&] { return live->frames[c].load() >= counted[c] + 2 * kItemFrames; });
    for (int write = 0; write < 2; ++write) {
      const uint64_t bytes = live->held_bytes[c].load();
      await("a write after the count" + channel, [&] { return live->held_bytes[c].load() != bytes; });
    }
    if (row.file_limit != 0) {
      await("a full frame file" + channel, [&] { return live->write_failed[c].load() != 0; });
    }
  }
  std::this_thread::sleep_until(kill_at);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  munmap(live, sizeof(LiveCounts));
  ASSERT_TRUE(recording) << "the child did not start recording";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended early";
  EXPECT_EQ("", missed) << "the child did not report this within a minute";

  // A raw file may end inside the block being written, but every index entry a reader finds
  // names a whole record. Blocks cannot be written past the file limit at all. The frame and
  // time files may end inside a record too: the kernel stops a write at a page boundary for a
  // kill (a file of 2,097,152 bytes was seen); readers count whole records only, and those
  // are checked here.
  if (row.file_limit == 0) {
    ExpectIndexPointsAtHeads(0);
    EXPECT_GT(counted_entries, 0u);
    EXPECT_LE(counted_entries, Records<_ADC_RECORD_INDEX_K>("can0.widx").size()) << "waveform index entries";
  }
  for (unsigned c = 0; c < 2; ++c) {
    SCOPED_TRACE(::testing::Message() << "channel " << c);
    const std::string name = "can" + std::to_string(c);
    uint64_t kept = 0;
    ExpectFramePrefix(c, &kept);
    // The child recorded, and the kill lost nothing of what it had counted by then (on a full
    // disk, of what its frame file could take). The raw files cannot take a block at the
    // limit, so that row records no waveform index.
    EXPECT_GT(counted[c], 0u);
    if (row.file_limit != 0) {
      EXPECT_EQ(row.file_limit / sizeof(_CAN_RECORD), kept);
    } else {
      EXPECT_LE(counted[c], kept) << "counted " << counted[c];
    }
    const auto items = Records<TimeIndexItem>(name + ".time");
    EXPECT_LE(std::min(counted[c], kept), items.empty() ? 0 : items.back().frame_number()) << "time index";
  }
}

TEST_F(RecordingRunTest, AKilledRecorderLeavesAllButTheLastSecond) {
  // A recorder that kept its records in memory until the end never gets what it counted into
  // its files while it runs, so it fails every row: killed before the first window move (3 s,
  // 6 s), after it (12 s), and on a disk that fills. A failed row does not keep the next from
  // running.
  const KillRow rows[] = {{3, 0}, {6, 0}, {12, 0}, {3, 1000020}};
  for (const KillRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "killed after " << row.kill_after_s << " s, file limit " << row.file_limit);
    KillChildRecorder(row);
  }
  project_.reset(workspace_->OpenProject("P", 1));
}

TEST_F(RecordingRunTest, SimulatorRunLeavesCompleteFiles) {
  CPelmarSimulate::Options options;
  options.ring_frames = 200000;
  options.block_size = 256 * 1024;
  options.block_count = 8;
  std::unique_ptr<CPelmarSimulate, workfold_test::SimulatorRelease> sim(new CPelmarSimulate(options));
  ASSERT_TRUE(sim->ok());
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  for (auto& can : config.can) {
    can.enable = 1;
    can.baud_rate = 1000000;
    can.btr = 0x1400;
  }
  // Channel 0 records both bus lines on inputs 0 and 1; channels 2 and 3 one input each.
  for (unsigned w : {0u, 2u, 3u}) {
    config.wave[w].enable = 1;
    config.wave[w].sample_rate = 10000000;
    config.wave[w].canh_sense = 32;
    config.wave[w].canh_offset = 128;
    config.wave[w].canl_sense = 32;
    config.wave[w].canl_offset = 100;
    config.wave[w].wave_mode = w == 0 ? 0 : 1;
  }
  ASSERT_TRUE(sim->SetConfig(config));
  std::vector<uint64_t> at_end(8);
  window_->on_stopped = [&] {
    for (unsigned c = 0; c < 8; ++c) {
      at_end[c] = fs::file_size(ProjectFolder("P") / ("can" + std::to_string(c) + ".frame"));
    }
  };
  ASSERT_EQ(1, loop_.Start(sim.get(), project_.get()));
  ASSERT_TRUE(sim->StartRecord());
  std::this_thread::sleep_for(1s);  // a recording of about a second; nothing is timed
  sim->StopRecord();
  loop_.RequestStop();
  ASSERT_TRUE(window_->WaitStopped());
  EXPECT_EQ(1, window_->count(kRecordStoppedMsg));
  EXPECT_EQ(0, window_->count(kDiskFullMsg));
  for (unsigned c = 0; c < 8; ++c) {
    const uint64_t frames = Frames(c);
    EXPECT_GT(frames, 0u) << "channel " << c;
    EXPECT_EQ(frames * sizeof(_CAN_RECORD), at_end[c]) << "channel " << c;
  }
  loop_.WaitAndRelease();

  // Each raw file is whole blocks back to back: each block's records, its first head's count.
  for (unsigned disk = 0; disk < 2; ++disk) {
    const std::string raw = HostBytes(RawFile(disk));
    uint64_t block = 0;
    while (block < raw.size()) {
      ADCRecordHead head;
      ASSERT_LE(block + sizeof(head), raw.size());
      std::memcpy(&head, raw.data() + block, sizeof(head));
      const uint32_t records = head.block_record_count;
      ASSERT_GT(records, 0u);
      uint64_t record = block;
      for (uint32_t r = 0; r < records; ++r) {
        ASSERT_LE(record + sizeof(head), raw.size());
        std::memcpy(&head, raw.data() + record, sizeof(head));
        ASSERT_LT(head.input, 4u);
        const uint64_t end = record + sizeof(head) + head.byte_count;
        ASSERT_LE(end, raw.size());
        if (r + 1 == records) {
          block = end;
        } else {
          record = block + (record - block) + ADCRecordStride(head.byte_count);
        }
      }
    }
    EXPECT_EQ(raw.size(), block) << "raw file " << disk;
  }
  for (unsigned c : {0u, 2u, 3u}) ExpectIndexPointsAtHeads(c);
}

TEST_F(RecordingRunTest, TheIndexBuilderAgreesWithTheEngine) {
  FakeDevice device;
  // 0.05 s apart: every other frame lies exactly on a 0.1 s boundary.
  device.AddFrames(8, 300, 5000000);
  ASSERT_EQ(1, loop_.Start(&device, project_.get()));
  device.StartRecord();
  device.StopRecord();
  loop_.RequestStop();
  ASSERT_TRUE(window_->WaitStopped());
  loop_.WaitAndRelease();
  project_.reset();

  // A copy of the recording without its time indexes, which the builder then rebuilds.
  fs::copy(ProjectFolder("P"), ProjectFolder("Q"), fs::copy_options::recursive);
  for (unsigned c = 0; c < 8; ++c) fs::resize_file(ProjectFolder("Q") / ("can" + std::to_string(c) + ".time"), 0);

  for (const char* name : {"P", "Q"}) {
    for (unsigned c = 0; c < 8; ++c) {
      SCOPED_TRACE(::testing::Message() << name << " channel " << c);
      IIndexBuild* builder =
          store_->CreateIndexBuilder(std::string(name) + "\\can" + std::to_string(c) + ".", static_cast<int>(c));
      ASSERT_NE(nullptr, builder);
      ASSERT_TRUE(builder->Start());
      for (int wait = 0; wait < 4000 && builder->GetProgress() < 100.0; ++wait) std::this_thread::sleep_for(5ms);
      EXPECT_EQ(100.0, builder->GetProgress());
      builder->Stop();
      store_->ReleaseIndexBuilder(builder);
      // Every frame of the frame file is counted under its key.
      uint64_t indexed = 0;
      for (const auto& head : RecordsIn<IFrameIndexHead>(ProjectFolder(name) / ("can" + std::to_string(c) + ".head"))) {
        indexed += head.count();
      }
      EXPECT_EQ(device.made(c), indexed);
      EXPECT_EQ(device.made(c) * sizeof(_CAN_RECORD),
                fs::file_size(ProjectFolder(name) / ("can" + std::to_string(c) + ".frame")));
    }
  }
  // The rebuilt time indexes hold the engine's frame halves.
  for (unsigned c = 0; c < 8; ++c) {
    SCOPED_TRACE(::testing::Message() << "channel " << c);
    const std::string file = "can" + std::to_string(c) + ".time";
    const auto engine = RecordsIn<TimeIndexItem>(ProjectFolder("P") / file);
    const auto rebuilt = RecordsIn<TimeIndexItem>(ProjectFolder("Q") / file);
    ASSERT_EQ(engine.size(), rebuilt.size());
    ASSERT_GT(engine.size(), 100u);
    for (size_t k = 0; k < engine.size(); ++k) {
      EXPECT_EQ(engine[k].frame_number(), rebuilt[k].frame_number()) << "item " << k;
      EXPECT_EQ(engine[k].error_count(), rebuilt[k].error_count()) << "item " << k;
    }
  }
}

TEST_F(RecordingRunTest, RecordsOfAnInputNoChannelTookAreNotFiledElsewhere) {
  FakeDevice device;  // waveform input 0 only, for channel 0
  device.AddFrames(1, 10, kItem);
  device.AddBlocks(2, 8);     // records 1-16, input 0
  device.AddBlocks(2, 8, 2);  // records 17-32, input 2: no channel took it at the start
  ASSERT_EQ(1, loop_.Start(&device, project_.get()));
  device.StartRecord();
  device.StopRecord();
  loop_.RequestStop();
  ASSERT_TRUE(window_->WaitStopped());
  EXPECT_EQ(0u, device.blocks_out());
  for (unsigned c = 0; c < 4; ++c) {
    const auto entries = Records<_ADC_RECORD_INDEX_K>("can" + std::to_string(c) + ".widx");
    for (size_t n = 0; n < entries.size(); ++n) {
      if (entries[n].count_a == 0 && entries[n].count_b == 0) continue;
      EXPECT_TRUE(c == 0 && n >= 1 && n <= 16) << "record " << n << " filed under channel " << c;
    }
  }
  EXPECT_EQ(17u, Records<_ADC_RECORD_INDEX_K>("can0.widx").size());
}

TEST_F(RecordingRunTest, ARawWriteThatNeverCompletesDoesNotHoldTheEnd) {
  loop_.SetStopBoundForTesting(nullptr, base::TimeDelta::FromSeconds(1));
  // The first write to raw file 0 hangs until the end was reported (or a minute passed); the
  // engine gives it up. Released, it fails, or completes late and reads the device's block.
  struct Row {
    const char* name;
    os::DWORD released;  // the result of the released write
    uint64_t raw0_blocks;
  };
  const Row rows[] = {{"the released write fails", os::ERROR_WRITE_FAULT, 0},
                      {"the released write completes late", os::ERROR_SUCCESS, 1}};
  int stopped_seen = 0, disk_full_seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(ProjectOfItsOwn());
    FakeDevice device;
    device.AddFrames(2, 100, 1000);
    device.AddBlocks(6, 16);
    // Raw file 0's writes complete onto a port of the test's own: once the hanging write's packet
    // is taken, the write is done with the device's block, and the device may go.
    os::ScopedHandle port(os::CreateIoCompletionPort(project_->GetWaveFile(0)->GetHandle(), nullptr, 0, 0));
    ASSERT_TRUE(port.IsValid());
    // Shared with the hook, so that a call still running never outlives what it uses.
    struct Hang {
      std::atomic<bool> hold{true};
      std::atomic<bool> hanging{false};
      std::atomic<int> raw0_writes{0};
    };
    auto hang = std::make_shared<Hang>();
    os::SetFileFaultHookForTesting(
        [hang, released = row.released](const std::string& path, bool write, int64_t, os::DWORD) -> os::DWORD {
          if (!write || !EndsWith(path, "wave0.bin@disk0") || hang->raw0_writes.fetch_add(1) != 0) {
            return os::ERROR_SUCCESS;
          }
          hang->hanging = true;
          for (int i = 0; i < 6000 && hang->hold; ++i) std::this_thread::sleep_for(10ms);
          hang->hanging = false;
          return released;
        });
    std::atomic<bool> held_at_end{false};
    window_->on_stopped = [&] { held_at_end = hang->hanging.load(); };
    ASSERT_EQ(1, loop_.Start(&device, project_.get()));
    device.StartRecord();
    while (hang->raw0_writes.load() == 0) std::this_thread::sleep_for(1ms);
    device.StopRecord();
    loop_.RequestStop();
    const bool stopped = window_->WaitStopped(++stopped_seen);
    hang->hold = false;
    // The released write's completion (a safety bound).
    os::DWORD bytes = 0;
    os::ULONG_PTR key = 0;
    os::OVERLAPPED* done = nullptr;
    const bool wrote = os::GetQueuedCompletionStatus(port.get(), &bytes, &key, &done, 60000);
    ASSERT_NE(nullptr, done) << "the hanging write was not released";
    EXPECT_EQ(row.released == os::ERROR_SUCCESS, wrote);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(held_at_end) << "the end waited for the hanging write";
    EXPECT_EQ(1, window_->count(kDiskFullMsg) - disk_full_seen);
    disk_full_seen = window_->count(kDiskFullMsg);
    loop_.WaitAndRelease();
    os::SetFileFaultHookForTesting(nullptr);
    // Every block but the hanging one was written to raw file 1 and entered; the frames are all
    // kept. The block written late stays in raw file 0, named by no entry.
    EXPECT_EQ(row.raw0_blocks * device.block_bytes(), RawSize(0));
    EXPECT_EQ(5 * device.block_bytes(), RawSize(1));
    size_t entered = 0;
    for (const _ADC_RECORD_INDEX_K& entry : Records<_ADC_RECORD_INDEX_K>("can0.widx")) {
      if (entry.count_a == 0) continue;
      ++entered;
      EXPECT_EQ(1u, entry.disk_a);
    }
    EXPECT_EQ(5u * 16, entered);
    for (unsigned c = 0; c < 2; ++c) {
      uint64_t kept = 0;
      ExpectFramePrefix(c, &kept);
      EXPECT_EQ(100u, kept);
    }
  }
}

TEST_F(RecordingRunTest, StartDuringThePreviousFlushWaitsForIt) {
  FakeDevice device;
  device.AddFrames(8, 5000, 1000);
  std::atomic<bool> slow{false};
  // The old project's channel files write slowly once the stop was asked for.
  os::SetFileFaultHookForTesting([&](const std::string& path, bool write, int64_t, os::DWORD) -> os::DWORD {
    if (write && slow && path.find("/P/can") != std::string::npos) std::this_thread::sleep_for(20ms);
    return os::ERROR_SUCCESS;
  });
  ASSERT_EQ(1, loop_.Start(&device, project_.get()));
  device.StartRecord();
  while (device.GetFrameCount() > 0) std::this_thread::sleep_for(1ms);
  slow = true;
  device.StopRecord();
  loop_.RequestStop();
  workfold_test::ProjectPtr next(workspace_->OpenProject("Q", 1));
  ASSERT_NE(nullptr, next);
  FakeDevice idle;
  ASSERT_EQ(1, loop_.Start(&idle, next.get()));
  // The old run had ended: its files are complete.
  EXPECT_EQ(1, window_->WaitStopped(1) ? 1 : 0);
  for (unsigned c = 0; c < 8; ++c) {
    uint64_t kept = 0;
    ExpectFramePrefix(c, &kept);
    EXPECT_EQ(device.made(c), kept) << "channel " << c;
  }
  idle.StartRecord();
  idle.StopRecord();
  loop_.RequestStop();
  ASSERT_TRUE(window_->WaitStopped(2));
  loop_.WaitAndRelease();
}

}  // namespace
}  // namespace recording_test
