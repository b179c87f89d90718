// Boards listed in the machine folder, reached through both access libraries loaded by name as
// the programs load them. Each case runs in a fresh process: the folder is read once per process.
#include "platform/kernel/machine_folder.h"

#include <memory>
#include <vector>

#include "driver/common/machine_folder_testing.h"
#include "gtest/gtest.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/boards/dsp_board.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/registry.h"
#include "platform/os/settings.h"
#include "platform/usb/link_model.h"
#include "platform/usb/usb_host.h"
#include "torvane/device/driver_tables.h"
#include "torvane/device/dsp_device/dsp_firmware_exports.h"

namespace {

using driver::machine_folder_testing::UseMachineFolder;

// Loads a library by its Windows name and takes its table.
template <typename Table>
bool TakeTable(const char* name, uint32_t version, Table* table) {
  os::HMODULE module = os::LoadLibrary(name);
  if (module == nullptr) return false;
  auto query = reinterpret_cast<TvQueryInterfaceFn>(os::GetProcAddress(module, kTvQueryInterfaceName));
  return query != nullptr && query(version, table) == 1;
}

// The reads' time-outs and deadlines (a minute) are failure guards only: a loaded machine takes
// seconds for the 10 MiB read.
void BoardsFromTheFolderServeTheLibraries() {
  base::ScopedTempDir dir;
  UseMachineFolder(&dir, R"({"boards": [{"kind": "acquisition"}, {"kind": "dsp", "keys": {"DmaMaxTimeout": 60000}}]})");
  TvDaqInterface daq{};
  TvDspInterface dsp{};
  CHILD_CHECK(TakeTable("tvdaqlib.dll", kTvDaqInterfaceVersion, &daq));
  CHILD_CHECK(TakeTable("tvdsplib.dll", kTvDspInterfaceVersion, &dsp));
  TvHandle daq_handle = daq.TvOpen();
  TvHandle dsp_handle = dsp.TvOpen();
  CHILD_CHECK(TvHandleValid(daq_handle));
  CHILD_CHECK(TvHandleValid(dsp_handle));
  auto boards = kernel::MachineFolderBoards();
  CHILD_CHECK(boards.size() == 2);
  auto* acquisition = dynamic_cast<boards::AcquisitionBoardModel*>(boards[0].get());
  auto* dsp_board = dynamic_cast<boards::DspBoard*>(boards[1].get());
  CHILD_CHECK(acquisition != nullptr && dsp_board != nullptr);

  std::vector<uint8_t> frames(64 * 1024);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<uint8_t>(i * 31 + 7);
  acquisition->WriteMemory(0x100000, frames.data(), frames.size());
  std::vector<uint8_t> back(frames.size());
  DmaRequest request{60000, 0x100000};
  CHILD_CHECK(daq.TvDmaRead(daq_handle, &request, static_cast<uint32_t>(back.size()), back.data()) == kTvSuccess);
  CHILD_CHECK(back == frames);

  // The seeded cache takes the programs' 0xA00000-byte reads.
  std::vector<uint8_t> wave(0xA00000);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<uint8_t>(i * 17 + 3);
  dsp_board->Feed(1, wave);
  std::vector<uint8_t> got(wave.size());
  uint32_t size = static_cast<uint32_t>(got.size());
  DmaRequest dsp_request{60000, 1};
  CHILD_CHECK(dsp.TvDmaRead(dsp_handle, &dsp_request, &size, got.data()) == kTvSuccess);
  CHILD_CHECK(size == wave.size() && got == wave);
  daq.TvClose(daq_handle);
  dsp.TvClose(dsp_handle);
  std::_Exit(0);
}

void FirmwareLoadsAndReportsItsVersion() {
  base::ScopedTempDir dir;
  UseMachineFolder(&dir, R"({"boards": [{"kind": "dsp", "firmware_version": 131844}]})");
  uint32_t version = 1;
  CHILD_CHECK(!DspGetVersion(&version, 0));  // nothing runs yet
  CHILD_CHECK(version == 0);
  CHILD_CHECK(DspLoadFirmware());
  CHILD_CHECK(DspGetVersion(&version, 0));
  CHILD_CHECK(version == 131844);
  std::_Exit(0);
}

void WithoutTheFileThereIsNoBoard() {
  base::ScopedTempDir dir;
  UseMachineFolder(&dir, "");
  TvDaqInterface daq{};
  CHILD_CHECK(TakeTable("tvdaqlib.dll", kTvDaqInterfaceVersion, &daq));
  CHILD_CHECK(daq.TvOpen() == kNoBoardHandle);
  CHILD_CHECK(kernel::MachineFolderMachine() == nullptr);
  std::_Exit(0);
}

// The PC side of this process reaches the simulated recorder over the loopback USB link only
// with the setting on; the board plugs the cable in as it comes up.
void LoopbackUsbLinkIsPluggedOnlyWithTheSetting(bool on) {
  base::ScopedTempDir dir;
  UseMachineFolder(&dir, R"({"boards": [{"kind": "acquisition"}]})");
  if (on) CHILD_CHECK(os::RegSetString(os::Settings("Communication").key(), "UsbLink", "loopback"));
  CHILD_CHECK(kernel::MachineFolderBoards().size() == 1);
  CHILD_CHECK(usb::GetLoopbackLink()->attached() == on);
  if (on) {
    std::unique_ptr<usb::Device> device = usb::GetDefaultHost()->Open(0);
    CHILD_CHECK(device != nullptr && device->product_id() == usb::kRecorderProductId);
  }
  std::_Exit(0);
}

TEST(MachineFolderTest, LoopbackUsbLinkIsPluggedOnlyWithTheSetting) {
  EXPECT_IN_CHILD(LoopbackUsbLinkIsPluggedOnlyWithTheSetting(true));
  EXPECT_IN_CHILD(LoopbackUsbLinkIsPluggedOnlyWithTheSetting(false));
}

TEST(MachineFolderTest, BoardsFromTheFolderServeTheLibraries) {
  EXPECT_IN_CHILD(BoardsFromTheFolderServeTheLibraries());
}

TEST(MachineFolderTest, FirmwareLoadsAndReportsItsVersion) { EXPECT_IN_CHILD(FirmwareLoadsAndReportsItsVersion()); }

TEST(MachineFolderTest, WithoutTheFileThereIsNoBoard) { EXPECT_IN_CHILD(WithoutTheFileThereIsNoBoard()); }

}  // namespace
