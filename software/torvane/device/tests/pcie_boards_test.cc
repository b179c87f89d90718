// The device layer's PCIe ports over the real access libraries and drivers, the boards listed
// in a machine folder: register reads and writes, DMA, the DSP memory window and the DSP's
// synchronous and overlapped block reads. Each case runs in a fresh process: the folder is read
// once per process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/common/device_testing.h"
#include "driver/common/machine_folder_testing.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/boards/dsp_board.h"
#include "platform/kernel/machine_folder.h"
#include "platform/os/handle.h"
#include "platform/os/overlapped.h"
#include "torvane/device/dsp_device/dsp_device.h"
#include "torvane/device/dsp_device/dsp_device_constants.h"
#include "torvane/device/pcie_port/pcie_device_delegate.h"
#include "torvane/device/pcie_port/pcie_dsp_port.h"
#include "torvane/device/pcie_port/pcie_fpga_port.h"

namespace torvane {
namespace {

using driver::device_testing::Pattern;
using driver::machine_folder_testing::UseMachineFolder;

constexpr uint32_t kFpgaVersion = 0x02030405;

// Lists both boards in a fresh machine folder; the first access plugs them.
template <typename Board>
Board* ListedBoard(base::ScopedTempDir* dir, size_t index) {
  UseMachineFolder(dir, R"({"boards": [{"kind": "acquisition", "fpga_version": )" + std::to_string(kFpgaVersion) +
                            R"(}, {"kind": "dsp"}]})");
  auto boards = kernel::MachineFolderBoards();
  CHILD_CHECK(boards.size() == 2);
  auto* board = dynamic_cast<Board*>(boards[index].get());
  CHILD_CHECK(board != nullptr);
  return board;
}

void AcquisitionBoardThroughTheLibrary() {
  base::ScopedTempDir dir;
  auto* board = ListedBoard<boards::AcquisitionBoardModel>(&dir, 0);
  PCIEDeviceDelegate delegate;  // the port loads the access library by name
  CHILD_CHECK(delegate.Open() == device::OK);

  // Consecutive registers land in register order.
  const uint32_t words[3] = {0x11223344, 0x55667788, 0x99AABBCC};
  CHILD_CHECK(delegate.WriteRegisters(0x300, reinterpret_cast<const uint8_t*>(words), sizeof(words)) == device::OK);
  CHILD_CHECK(board->ReadRegister(2, 0x304, 4) == words[1]);
  uint32_t back[3] = {};
  CHILD_CHECK(delegate.ReadRegisters(0x300, reinterpret_cast<uint8_t*>(back), sizeof(back)) == device::OK);
  CHILD_CHECK(std::memcmp(back, words, sizeof(words)) == 0);
  uint32_t version = 0;
  CHILD_CHECK(delegate.ReadRegisters(0x80, reinterpret_cast<uint8_t*>(&version), 4) == device::OK);
  CHILD_CHECK(version == kFpgaVersion);

  // The largest frame read, into a buffer that starts inside a page.
  const std::vector<uint8_t> frames = Pattern(0xFFFF0, 3);
  board->WriteMemory(0x200000, frames.data(), frames.size());
  std::vector<uint8_t> buffer(frames.size() + 8);
  CHILD_CHECK(delegate.DmaRead(0x200000, buffer.data() + 4, static_cast<uint32_t>(frames.size())) == device::OK);
  CHILD_CHECK(std::memcmp(buffer.data() + 4, frames.data(), frames.size()) == 0);
  CHILD_CHECK(delegate.Close() == device::OK);

  // Byte-wide access: the ready register.
  PCIEFpgaPort port;
  CHILD_CHECK(port.Open() == device::OK);
  uint8_t ready = 0;
  CHILD_CHECK(port.RegRead({2, 0x73C}, PCIE_MODE_8, &ready, 1) == device::OK);
  CHILD_CHECK(ready == 1);
  std::_Exit(0);
}

void DspMemoryThroughTheWindow() {
  base::ScopedTempDir dir;
  auto* board = ListedBoard<boards::DspBoard>(&dir, 1);
  DSPDevice device;
  CHILD_CHECK(device.Open() == device::OK);

  // Shared memory, and external memory near the window's end (the window moves between them),
  // each in several register calls.
  const DSPAddr places[] = {{kDspSegShared, 0x1000}, {kDspSegExternal, 0x1FFF000}};
  const uint64_t addresses[] = {0x0C001000, 0x81FFF000};
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t> data = Pattern(1000, static_cast<uint32_t>(i));
    CHILD_CHECK(device.WriteMemory(places[i], data.data(), static_cast<uint32_t>(data.size())) == device::OK);
    uint32_t word = 0;
    std::memcpy(&word, data.data() + 996, 4);
    CHILD_CHECK(board->model().MemoryWord(addresses[i] + 996) == word);
    std::vector<uint8_t> back(data.size());
    CHILD_CHECK(device.ReadMemory(places[i], back.data(), static_cast<uint32_t>(back.size())) == device::OK);
    CHILD_CHECK(back == data);
  }
  // Segment 0 is BAR 0 itself.
  const uint32_t control = 0x00010000;
  CHILD_CHECK(device.WriteMemory({kDspSegPcieRegisters, kDspRegControl}, &control, 4) == device::OK);
  CHILD_CHECK(board->model().Register(kDspRegControl) == control);
  std::_Exit(0);
}

void DspBlocksThroughTheLibrary() {
  base::ScopedTempDir dir;
  auto* board = ListedBoard<boards::DspBoard>(&dir, 1);
  DSPDevice device;
  CHILD_CHECK(device.Open() == device::OK);
  constexpr uint32_t kBlock = 0x10000;

  // Port 0 has nothing: its read times out and the block of port 1 comes.
  const std::vector<uint8_t> first = Pattern(kBlock, 1);
  board->Feed(1, first);
  std::vector<uint8_t> buffer(kBlock);
  uint32_t read = 0;
  CHILD_CHECK(device.ReadData(buffer.data(), kBlock, &read) == device::OK);
  CHILD_CHECK(read == kBlock && buffer == first);

  // An overlapped read that waits for its block.
  os::OVERLAPPED overlapped{};
  overlapped.hEvent = os::CreateEvent(1, 0);
  CHILD_CHECK(overlapped.hEvent != nullptr);
  CHILD_CHECK(device.ReadDataAsync(DSP_DATA_PORT0, buffer.data(), kBlock, &overlapped) == device::OK);
  const std::vector<uint8_t> second = Pattern(kBlock, 2);
  board->Feed(0, second);
  CHILD_CHECK(os::WaitForSingleObject(overlapped.hEvent, 10000) == os::WAIT_OBJECT_0);
  read = 0;
  CHILD_CHECK(device.GetReadDataResult(&read, &overlapped) == device::OK);
  CHILD_CHECK(read == kBlock && buffer == second);
  os::CloseHandle(overlapped.hEvent);

  // A block written to the DSP.
  PCIEDspPort port;
  CHILD_CHECK(port.Open() == device::OK);
  const std::vector<uint8_t> out = Pattern(0x1000, 5);
  uint32_t sent = 0;
  CHILD_CHECK(port.DmaWrite(1, 5000, out.data(), static_cast<uint32_t>(out.size()), &sent) == device::OK);
  CHILD_CHECK(sent == out.size());
  const auto written = board->TakeWritten(1);
  CHILD_CHECK(written.size() == 1 && written[0] == out);
  std::_Exit(0);
}

TEST(PCIEBoardsTest, AcquisitionBoardThroughTheLibrary) { EXPECT_IN_CHILD(AcquisitionBoardThroughTheLibrary()); }

TEST(PCIEBoardsTest, DspMemoryThroughTheWindow) { EXPECT_IN_CHILD(DspMemoryThroughTheWindow()); }

TEST(PCIEBoardsTest, DspBlocksThroughTheLibrary) { EXPECT_IN_CHILD(DspBlocksThroughTheLibrary()); }

}  // namespace
}  // namespace torvane
