// Recording from the simulated boards end to end: the board access library's frame FIFO, and
// the device object GetPelmar makes, over the real access libraries and drivers, the boards
// listed in a machine folder. Each case runs in a fresh process: the folder is read once per
// process.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/common/device_testing.h"
#include "driver/common/machine_folder_testing.h"
#include "gtest/gtest.h"
#include "pelmar/board_ports.h"
#include "pelmar/frame_fifo.h"
#include "pelmar/get_pelmar.h"
#include "pelmar/pelmar_device.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/boards/dsp_board.h"
#include "platform/kernel/machine_folder.h"

namespace {

using driver::machine_folder_testing::UseMachineFolder;

void FramesComeOutInOrderAcrossTheRingEnd() {
  base::ScopedTempDir dir;
  UseMachineFolder(&dir, R"({"boards": [{"kind": "acquisition"}]})");
  os::HMODULE module = os::LoadLibrary(kDaqLibraryName);
  CHILD_CHECK(module != nullptr);
  CFpgaPort port(module, reinterpret_cast<TvQueryInterfaceFn>(os::GetProcAddress(module, kTvQueryInterfaceName)));
  CHILD_CHECK(TvHandleValid(port.handle()));
  auto boards = kernel::MachineFolderBoards();
  CHILD_CHECK(boards.size() == 1);
  auto* board = dynamic_cast<boards::AcquisitionBoardModel*>(boards[0].get());
  CHILD_CHECK(board != nullptr);

  FrameFifo fifo(&port);
  fifo.Reset();
  const uint32_t start = FrameFifo::kRingBytes - 5 * FrameFifo::kFrameBytes;
  board->SetRingPositionForTesting(start);
  fifo.SetReadPositionForTesting(start);
  std::vector<uint8_t> frames(12 * FrameFifo::kFrameBytes);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<uint8_t>(i * 7 + i / 40);
  board->PushFrames(frames.data(), frames.size());
  CHILD_CHECK(fifo.FramesWaiting() == 12);
  std::vector<uint8_t> got(frames.size());
  CHILD_CHECK(fifo.ReadFrames(12, got.data()) == 12);
  CHILD_CHECK(got == frames);
  CHILD_CHECK(fifo.FramesWaiting() == 0);
  CHILD_CHECK(fifo.read_position() == 7 * FrameFifo::kFrameBytes);
  std::_Exit(0);
}

// Both boards in a fresh machine folder, and the device object GetPelmar makes over them: the
// hardware device (not the simulator), with small waveform blocks and no pauses.
class PelmarOnBoards {
 public:
  static constexpr uint32_t kBlockSize = 64 * 1024;

  PelmarOnBoards() {
    UseMachineFolder(&dir_, R"({"boards": [{"kind": "acquisition"}, {"kind": "dsp"}]})");
    hooks_.sleep = [](uint32_t) {};
    hooks_.block_size = kBlockSize;
    hooks_.block_count = 4;
    SetPelmarFactoryHooksForTesting(&hooks_);
    device_ = GetPelmar();
    CHILD_CHECK(dynamic_cast<CPelmarDevice*>(device_) != nullptr);
    auto boards = kernel::MachineFolderBoards();
    CHILD_CHECK(boards.size() == 2);
    acquisition_ = dynamic_cast<boards::AcquisitionBoardModel*>(boards[0].get());
    dsp_ = dynamic_cast<boards::DspBoard*>(boards[1].get());
    CHILD_CHECK(acquisition_ != nullptr && dsp_ != nullptr);
  }

  IPelmar* device() { return device_; }
  boards::AcquisitionBoardModel* acquisition() { return acquisition_; }
  boards::DspBoard* dsp() { return dsp_; }

 private:
  base::ScopedTempDir dir_;
  PelmarFactoryHooks hooks_;
  IPelmar* device_ = nullptr;
  boards::AcquisitionBoardModel* acquisition_ = nullptr;
  boards::DspBoard* dsp_ = nullptr;
};

// Every CAN channel on, each with a bus timing of its own.
_PELMAR_CONFIG EightChannels() {
  _PELMAR_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  config.selector = kConfigSelectAll;
  for (uint16_t n = 0; n < 8; ++n) {
    config.can[n].enable = 1;
    config.can[n].btr = static_cast<uint16_t>(0x1C00 | n);
  }
  return config;
}

void ReadFrameDeliversPushedFramesAcrossTheRingEnd() {
  PelmarOnBoards rig;
  IPelmar* device = rig.device();
  const _PELMAR_CONFIG config = EightChannels();
  CHILD_CHECK(device->SetConfig(config) == 1);
  CHILD_CHECK(device->StartRecord() == 1);
  // Five frames before the ring's end: the second read wraps.
  const uint32_t start = FrameFifo::kRingBytes - 5 * FrameFifo::kFrameBytes;
  rig.acquisition()->SetRingPositionForTesting(start);
  GetFrameFifo()->SetReadPositionForTesting(start);

  // More than one largest DMA request of frames.
  constexpr unsigned kFrames = FrameFifo::kChunkFrames + 3000;
  std::vector<_CAN_RECORD> pushed(kFrames);
  auto* bytes = reinterpret_cast<uint8_t*>(pushed.data());
  for (size_t i = 0; i < kFrames * sizeof(_CAN_RECORD); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 40 + i / 4093);
  rig.acquisition()->PushFrames(pushed.data(), kFrames * sizeof(_CAN_RECORD));
  CHILD_CHECK(device->GetFrameCount() == kFrames);

  // What the board wrote, with the bus timing of each frame's channel filled in.
  std::vector<_CAN_RECORD> expected = pushed;
  for (auto& frame : expected) frame.btr = config.can[frame.channel].btr;
  std::vector<_CAN_RECORD> got(kFrames + 8);  // the frames land at any place in a page
  CHILD_CHECK(device->ReadFrame(3, got.data()) == 3);
  CHILD_CHECK(device->ReadFrame(static_cast<uint32_t>(got.size()), got.data() + 3) == kFrames - 3);
  CHILD_CHECK(std::memcmp(got.data(), expected.data(), kFrames * sizeof(_CAN_RECORD)) == 0);
  CHILD_CHECK(device->GetFrameCount() == 0);
  CHILD_CHECK(device->ReadFrame(static_cast<uint32_t>(got.size()), got.data()) == 0);
  std::_Exit(0);
}

// Block `index` of DSP channel `channel`: its first two bytes name it.
std::vector<uint8_t> WaveBlock(uint8_t channel, uint8_t index, size_t size) {
  std::vector<uint8_t> block = driver::device_testing::Pattern(size, channel * 16u + index);
  block[0] = channel;
  block[1] = index;
  return block;
}

void FedWaveBlocksArriveWholeAndInOrder() {
  PelmarOnBoards rig;
  IPelmar* device = rig.device();
  CHILD_CHECK(device->SetConfig(EightChannels()) == 1);
  // More blocks than the pool holds: they arrive only as blocks are given back. The firmware
  // fills every read the reader starts; the last blocks come while the reads wait for data.
  std::vector<std::vector<uint8_t>> fed[2];
  for (uint8_t c = 0; c < 2; ++c) {
    for (uint8_t i = 0; i < 3; ++i) fed[c].push_back(WaveBlock(c, i, PelmarOnBoards::kBlockSize));
    for (uint8_t i = 0; i < 2; ++i) rig.dsp()->Feed(c, fed[c][i]);
  }
  CHILD_CHECK(device->StartRecord() == 1);

  size_t next[2] = {0, 0};
  bool late_fed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (next[0] + next[1] < 6) {
    CHILD_CHECK(std::chrono::steady_clock::now() < deadline);
    uint8_t* block = nullptr;
    uint32_t length = 0;
    if (!device->BeginReadWave(block, length)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    CHILD_CHECK(block != nullptr && length >= 2 && block[0] < 2);
    const uint8_t channel = block[0];
    CHILD_CHECK(next[channel] < fed[channel].size());
    const std::vector<uint8_t>& want = fed[channel][next[channel]];
    CHILD_CHECK(length == want.size() && std::memcmp(block, want.data(), length) == 0);
    ++next[channel];
    CHILD_CHECK(device->FinishReadWave(block) == 1);
    if (!late_fed && next[0] + next[1] == 4) {
      late_fed = true;
      for (uint8_t c = 0; c < 2; ++c) rig.dsp()->Feed(c, fed[c][2]);
    }
  }
  std::_Exit(0);
}

TEST(RecordingTest, FramesComeOutInOrderAcrossTheRingEnd) { EXPECT_IN_CHILD(FramesComeOutInOrderAcrossTheRingEnd()); }

TEST(RecordingTest, ReadFrameDeliversPushedFramesAcrossTheRingEnd) {
  EXPECT_IN_CHILD(ReadFrameDeliversPushedFramesAcrossTheRingEnd());
}

TEST(RecordingTest, FedWaveBlocksArriveWholeAndInOrder) { EXPECT_IN_CHILD(FedWaveBlocksArriveWholeAndInOrder()); }

}  // namespace
