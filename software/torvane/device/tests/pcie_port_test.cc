/*
 * Drives the DSP and FPGA PCIe ports against fake boards, whose function tables reach each port
 * through a query callback handed to its constructor. The cases check the mapping from library
 * result codes to device errors, opening and reopening, register access with its recorded BAR,
 * offset and mode, and DMA timeouts, counts and failures. Each case gets fresh fakes from the
 * fixture, so the open and close counters and the access records start empty. The death cases
 * cover the process aborts: missing libraries, an incomplete table, use before Open, and bad
 * sizes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "torvane/device/pcie_port/pcie_dsp_port.h"
#include "torvane/device/pcie_port/pcie_fpga_port.h"
#include "torvane/device/testing/fake_boards.h"

namespace torvane {
namespace {

// The fake boards' tables, under the names the death tests use.
uint32_t DaqQuery(uint32_t version, void* table) { return fake::DaqBoard::Query(version, table); }
uint32_t DspQuery(uint32_t version, void* table) { return fake::DspBoard::Query(version, table); }

// The full DSP table with TvListen cleared, reported as a successful query, so only the port's
// completeness check can catch it.
uint32_t HalfDspQuery(uint32_t version, void* table) {
  DspQuery(version, table);
  static_cast<TvDspInterface*>(table)->TvListen = nullptr;
  return 1;
}

// The cases build a port with the matching query function and then read its opens, closes and
// recorded accesses from these members.
class PCIEPortTest : public testing::Test {
 protected:
  fake::DaqBoard daq_;
  fake::DspBoard dsp_;
};

TEST(PCIEResultMapping, EveryLibraryResult) {
  // Codes 0 to 7 each map to their own error; 8 and the all-ones value fall to ERR_UNKNOWN.
  const std::pair<uint32_t, device::Error> cases[] = {
      {0, device::OK},
      {1, device::ERR_UNKNOWN},
      {2, device::ERR_INVAILD_VALUE},  // invalid parameter is a failure
      {3, device::ERR_PCIE_DEVICE},
      {4, device::ERR_PCIE_SYSTEM},
      {5, device::ERR_PCIE_RESOURCES},
      {6, device::ERR_DEVICE_TIMEOUT},
      {7, device::ERR_ABORT},
      {8, device::ERR_UNKNOWN},
      {0xFFFFFFFF, device::ERR_UNKNOWN},
  };
  // With the check state on, the failed check in the mapping is only logged and the loop
  // continues; it is turned off again before the case ends.
  logging::SetCheckState(true);
  for (const auto& [result, error] : cases) {
    logging::ScopedLogCapture log;
    EXPECT_EQ(MapLibraryResult(result), error) << result;
    // Results 2 and 8 or more log a failed check; 1 gives ERR_UNKNOWN with no log.
    EXPECT_EQ(log.Contains("Check failed: false. "), result == 2 || result > 7) << result;
  }
  logging::SetCheckState(false);
}

TEST_F(PCIEPortTest, OpenCloseAndReopen) {
  {
    PCIEDspPort port(&DspQuery);
    EXPECT_FALSE(port.IsOpen());
    port.Close();  // never opened: nothing
    EXPECT_EQ(dsp_.closes, 0);
    ASSERT_EQ(port.Open(), device::OK);
    EXPECT_TRUE(port.IsOpen());
    // Opening again closes the old board handle first.
    ASSERT_EQ(port.Open(), device::OK);
    EXPECT_EQ(dsp_.opens, 2);
    EXPECT_EQ(dsp_.closes, 1);
    // After the reopen, the port's handle is the fake's current file handle.
    EXPECT_EQ(port.InnerHandle(), dsp_.file_handle());
  }
  // The board is closed once by the reopen and once by the destructor.
  EXPECT_EQ(dsp_.closes, 2);  // the destructor closes the open board

  daq_.open_fails = true;
  PCIEFpgaPort fpga(&DaqQuery);
  // A failed open is reported as ERR_DEVICE_OPEN and leaves the port closed.
  EXPECT_EQ(fpga.Open(), device::ERR_DEVICE_OPEN);
  EXPECT_FALSE(fpga.IsOpen());
}

TEST_F(PCIEPortTest, RegisterAccessRecords) {
  PCIEFpgaPort port(&DaqQuery);
  ASSERT_EQ(port.Open(), device::OK);
  daq_.SetReg(0x108, 0x12345678);
  uint8_t buffer[12] = {};
  // One library call reads three registers: the fake records a single 12-byte access, and 0x108
  // lands at buffer + 8.
  ASSERT_EQ(port.RegRead({2, 0x100}, PCIE_MODE_32, buffer, 12), device::OK);
  uint32_t third = 0;
  std::memcpy(&third, buffer + 8, 4);
  EXPECT_EQ(third, 0x12345678u);  // consecutive registers land in register order
  ASSERT_EQ(port.RegWrite({3, 0x200}, PCIE_MODE_16, buffer, 2), device::OK);
  ASSERT_EQ(port.RegWrite({2, 0x73C}, PCIE_MODE_8, buffer, 1), device::OK);
  const std::vector<fake::Access> reads = daq_.Reads();
  ASSERT_EQ(reads.size(), 1u);
  // Recorded modes: 32-bit as 2, 16-bit as 1, 8-bit as 0.
  EXPECT_EQ(reads[0].mode, 2u);
  EXPECT_EQ(reads[0].bar, 2u);
  EXPECT_EQ(reads[0].addr, 0x100u);
  EXPECT_EQ(reads[0].bytes.size(), 12u);
  const std::vector<fake::Access> writes = daq_.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].mode, 1u);
  EXPECT_EQ(writes[0].bar, 3u);
  EXPECT_EQ(writes[1].mode, 0u);

  ASSERT_EQ(port.DmaRead(0x40000000, 1000, buffer, 8), device::OK);
  EXPECT_EQ(daq_.Dmas()[0].timeout, 1000u);
  EXPECT_EQ(daq_.Dmas()[0].addr, 0x40000000u);
  // The fake's DMA hook now returns kTvTimeout, which the port reports as ERR_DEVICE_TIMEOUT.
  daq_.on_dma_read = [](const DmaRequest&, uint32_t, void*) { return uint32_t{kTvTimeout}; };
  EXPECT_EQ(port.DmaRead(0, 1000, buffer, 8), device::ERR_DEVICE_TIMEOUT);
  daq_.failing_read_addr = 0;
  daq_.failure = kTvInvalidParameter;
  // Only a non-OK result is asserted for the invalid-parameter failure.
  EXPECT_NE(port.RegRead({2, 0}, PCIE_MODE_32, buffer, 4), device::OK);

  logging::ScopedLogCapture log;
  EXPECT_EQ(port.Reserved(1, 2), device::OK);
  // Reserved does nothing but log and return OK.
  EXPECT_TRUE(log.Contains("NOT IMPLEMENTED"));
}

TEST_F(PCIEPortTest, DspTransfersReportTheirCounts) {
  PCIEDspPort port(&DspQuery);
  ASSERT_EQ(port.Open(), device::OK);
  dsp_.SetReg(1, 0x10, 0x5A5A5A5A);
  uint32_t value = 0;
  ASSERT_EQ(port.RegReadUint32({1, 0x10}, &value), device::OK);
  EXPECT_EQ(value, 0x5A5A5A5Au);
  EXPECT_EQ(dsp_.Accesses()[0].mode, 2u);

  uint8_t buffer[16];
  uint32_t moved = 99;
  dsp_.dma_transferred = 0;  // success with nothing moved stays a success here
  // moved starts at 99, so the 0 read back shows the port stored the fake's count.
  ASSERT_EQ(port.DmaRead(1, 5000, buffer, 16, &moved), device::OK);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(dsp_.Dmas().back().size, 16u);
  EXPECT_EQ(dsp_.Dmas().back().addr, 1u);
  dsp_.dma_transferred = 16;
  ASSERT_EQ(port.DmaWrite(0, 5000, buffer, 16, &moved), device::OK);
  EXPECT_EQ(moved, 16u);

  os::OVERLAPPED* no_record = nullptr;
  // A null overlapped record is accepted, and kTvAborted from the result call becomes ERR_ABORT.
  ASSERT_EQ(port.DmaReadAsync(0, 5000, buffer, 16, no_record), device::OK);
  dsp_.result = kTvAborted;
  EXPECT_EQ(port.DmaReadResult(&moved, nullptr), device::ERR_ABORT);
}

using PCIEPortDeathTest = PCIEPortTest;

TEST_F(PCIEPortDeathTest, MissingLibraryAndBrokenRulesEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A program folder without the access libraries; the death-test children re-run this body,
  // so it is a fixed path that needs no creating or cleaning up.
  os::SetProgramFolderForTesting("/nonexistent/pcie_port_test");
  // Without the libraries, each constructor fails the check on its library member.
  EXPECT_DEATH({ PCIEDspPort port; }, "Check failed: dsq_lib_. ");
  EXPECT_DEATH({ PCIEFpgaPort port; }, "Check failed: daq_lib_. ");
  os::SetProgramFolderForTesting("");

  // The DAQ table fails the DSP port's ret check.
  EXPECT_DEATH({ PCIEDspPort port(&DaqQuery); }, "Check failed: ret. ");
  EXPECT_DEATH({ PCIEDspPort port(&HalfDspQuery); }, "Check failed: TvTableComplete\\(table, size\\). ");
  // Reading before Open fails the handle check.
  EXPECT_DEATH(
      {
        PCIEFpgaPort port(&DaqQuery);
        uint8_t b[4];
        port.RegRead({2, 0}, PCIE_MODE_32, b, 4);
      },
      "Check failed: CHECK_HANDLE\\(handle_\\)\\. ");
  // The DSP port rejects a 3-byte read (not a multiple of 4) and, below, a zero-byte write.
  EXPECT_DEATH(
      {
        PCIEDspPort port(&DspQuery);
        port.Open();
        uint8_t b[4];
        port.RegRead({2, 0}, PCIE_MODE_32, b, 3);
      },
      "Check failed: size%4 == 0. ");
  EXPECT_DEATH(
      {
        PCIEDspPort port(&DspQuery);
        port.Open();
        uint8_t b[4];
        port.RegWrite({2, 0}, PCIE_MODE_16, b, 0);
      },
      "Check failed: size. ");
}

}  // namespace
}  // namespace torvane
