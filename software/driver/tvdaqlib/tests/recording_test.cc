// Recording from the simulated acquisition board end to end: the board access library's frame
// FIFO over the real access library and driver, the board listed in a machine folder. Runs in a
// fresh process: the folder is read once per process.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "gtest/gtest.h"
#include "pelmar/board_ports.h"
#include "pelmar/frame_fifo.h"
#include "platform/base/file_util.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/kernel/machine_folder.h"
#include "platform/os/drives.h"

namespace {

#define CHILD_CHECK(condition)                                \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::_Exit(1);                                          \
    }                                                         \
  } while (0)

void FramesComeOutInOrderAcrossTheRingEnd() {
  base::ScopedTempDir dir;
  CHILD_CHECK(dir.CreateUniqueTempDir());
  std::ofstream(base::JoinPath(dir.path(), "boards.json")) << R"({"boards": [{"kind": "acquisition"}]})";
  os::SetMachineFolder(dir.path());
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

TEST(RecordingTest, FramesComeOutInOrderAcrossTheRingEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FramesComeOutInOrderAcrossTheRingEnd(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
