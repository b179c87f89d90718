// The DSP board device over the fake DSP board: data port reads, the memory window, the
// power controller and the overlapped read results.
#include "torvane/device/dsp_device/dsp_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/base/logging.h"
#include "platform/os/overlapped.h"
#include "torvane/device/dsp_device/dsp_device_constants.h"
#include "torvane/device/testing/fake_boards.h"

namespace torvane {
namespace {

// Reaches the power steps the device keeps to itself.
class TestDSPDevice : public DSPDevice {
 public:
  // Every board call of this device goes through fake::DspBoard::Query, so it reaches the
  // fixture's fake board. The using-declarations make the protected power steps callable from the
  // tests.
  TestDSPDevice() : DSPDevice(&fake::DspBoard::Query) {}
  using DSPDevice::CoreEnable;
  using DSPDevice::ModuleEnable;
};

class DSPDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(device_.Open(), device::OK); }

  // Keeps, in order, only the accesses that concern the memory window: writes of the window base
  // register in BAR 0 and every access through the BAR 1 window. A 600-byte write through a new
  // segment thus shows as one base write followed by three pieces.
  std::vector<fake::Access> WindowAccesses() {
    std::vector<fake::Access> out;
    for (const fake::Access& a : board_.Accesses()) {
      if (a.bar == kDspBar1Window || (a.bar == kDspBar0 && a.addr == kDspRegWindowBase)) out.push_back(a);
    }
    return out;
  }

  fake::DspBoard board_;
  TestDSPDevice device_;
};

TEST_F(DSPDeviceTest, ReadDataFallsBackToPortOneAndNothingOnBothIsATimeOut) {
  uint8_t buffer[64];
  uint32_t read = 77;
  // With no bytes transferred, each port's DMA comes back empty, so the device tries port 1 and,
  // empty again, reports ERR_DEVICE_TIMEOUT.
  board_.dma_transferred = 0;
  EXPECT_EQ(device_.ReadData(buffer, sizeof(buffer), &read), device::ERR_DEVICE_TIMEOUT);
  std::vector<fake::Dma> dmas = board_.Dmas();
  ASSERT_EQ(dmas.size(), 2u);
  // Here addr holds the port: port 0 is tried with timeout 100 and the fallback port 1 with
  // timeout 4000.
  EXPECT_EQ(dmas[0].addr, 0u);
  EXPECT_EQ(dmas[0].timeout, 100u);
  EXPECT_EQ(dmas[1].addr, 1u);
  EXPECT_EQ(dmas[1].timeout, 4000u);

  board_.ClearLog();
  // Port 0 delivering 32 bytes ends the read there, so only one DMA is logged.
  board_.dma_transferred = 32;
  EXPECT_EQ(device_.ReadData(buffer, sizeof(buffer), &read), device::OK);
  EXPECT_EQ(read, 32u);
  EXPECT_EQ(board_.Dmas().size(), 1u);  // port 0 delivered

  board_.ClearLog();
  board_.result = kTvSystemError;  // another error is not retried on port 1
  EXPECT_EQ(device_.ReadData(buffer, sizeof(buffer), &read), device::ERR_PCIE_DEVICE);
  EXPECT_EQ(board_.Dmas().size(), 1u);

  board_.result = kTvSuccess;
  board_.dma_transferred = 0;
  // Reading port 1 directly uses the same 4000 timeout as the fallback and, with nothing
  // transferred, also ends in ERR_DEVICE_TIMEOUT.
  EXPECT_EQ(device_.ReadPortData(DSP_DATA_PORT1, buffer, sizeof(buffer), &read), device::ERR_DEVICE_TIMEOUT);
  EXPECT_EQ(board_.Dmas().back().timeout, 4000u);
}

TEST_F(DSPDeviceTest, WindowPiecesFollowTheBaseRegisterAndHoldAtMost256Bytes) {
  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // 600 bytes go to offset 0x100 of the shared segment. The base register is set once to
  // 0x0C000000, then the data goes through the window in pieces of at most 256 bytes at window
  // offsets 0x100, 0x200 and 0x300, since 256 + 256 + 88 = 600.
  ASSERT_EQ(device_.WriteMemory(DSPAddr{kDspSegShared, 0x100}, data.data(), 600), device::OK);

  std::vector<fake::Access> log = WindowAccesses();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].bar, kDspBar0);
  EXPECT_EQ(log[0].Word(), 0x0C000000u);
  const uint32_t offsets[] = {0x100, 0x200, 0x300};
  const size_t sizes[] = {256, 256, 88};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i + 1].bar, kDspBar1Window);
    EXPECT_EQ(log[i + 1].addr, offsets[i]);
    EXPECT_EQ(log[i + 1].bytes.size(), sizes[i]);
  }
  // Bytes 0 to 3 of the pattern are 0, 7, 14 and 21, that is 0x00, 0x07, 0x0E and 0x15. The
  // board's memory reads them back, first byte lowest, as the word 0x150E0700.
  EXPECT_EQ(board_.MemoryWord(0x0C000100), 0x150E0700u);

  // A read through another segment moves the window first.
  board_.ClearLog();
  std::vector<uint8_t> back(600);
  uint32_t word = 0;
  // The 4-byte read of core 0's segment sets the base to 0x10800000 and reads once. The shared
  // read then sets the base back to 0x0C000000 before its three pieces, which makes six window
  // accesses in all.
  ASSERT_EQ(device_.ReadMemory(DSPAddr{kDspSegCore0L2, 0}, &word, 4), device::OK);
  ASSERT_EQ(device_.ReadMemory(DSPAddr{kDspSegShared, 0x100}, back.data(), 600), device::OK);
  EXPECT_EQ(back, data);
  log = WindowAccesses();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].Word(), 0x10800000u);
  EXPECT_EQ(log[2].Word(), 0x0C000000u);

  // Segment 0 is BAR 0 itself.
  board_.ClearLog();
  ASSERT_EQ(device_.WriteMemory(DSPAddr{kDspSegPcieRegisters, 0x40}, &word, 4), device::OK);
  ASSERT_EQ(board_.Accesses().size(), 1u);
  EXPECT_EQ(board_.Accesses()[0].bar, kDspBar0);
  EXPECT_EQ(board_.Accesses()[0].addr, 0x40u);
}

TEST_F(DSPDeviceTest, AccessOutsideItsSegmentOrTheWindowIsRefused) {
  struct Case {
    const char* name;
    uint32_t segment;
    uint32_t offset;
    uint32_t length;
  };
  // In the last case 0xFFFFFFFC + 8 wraps to 4 in 32-bit arithmetic, an end that lies below its
  // start.
  const Case cases[] = {
      {"past the end of core memory", kDspSegCore0L2, 0xFFFFC, 8},
      {"offset at the segment's size", kDspSegShared, 0x100000, 4},
      {"the segment without valid offsets", 2, 0, 4},
      {"past the end of the registers", kDspSegPcieRegisters, 0x7FFC, 8},
      {"inside external memory, beyond the window", kDspSegExternal, 0x1FFFFFC, 8},
      {"offset wrapping 32 bits", kDspSegShared, 0xFFFFFFFC, 8},
  };
  // The check state stays on for the whole loop. Each refusal is expected to log a "Check failed:
  // " line as well as to return ERR_INVAILD_VALUE without any board access.
  logging::SetCheckState(true);
  std::vector<uint8_t> buffer(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board_.ClearLog();
    logging::ScopedLogCapture log;
    EXPECT_EQ(device_.WriteMemory(DSPAddr{c.segment, c.offset}, buffer.data(), c.length), device::ERR_INVAILD_VALUE);
    EXPECT_EQ(device_.ReadMemory(DSPAddr{c.segment, c.offset}, buffer.data(), c.length), device::ERR_INVAILD_VALUE);
    EXPECT_TRUE(board_.Accesses().empty());
    EXPECT_TRUE(log.Contains("Check failed: "));
  }
  board_.ClearLog();
  // Raw accesses are bounded by the window: 8 bytes at kDspWindowSize - 4 cross its end by 4, and
  // 4 bytes at kDspWindowSize start past it. The last whole word, at kDspWindowSize - 4, is
  // accepted.
  EXPECT_EQ(device_.WriteMemoryRaw(0x80000000, kDspWindowSize - 4, buffer.data(), 8), device::ERR_INVAILD_VALUE);
  EXPECT_EQ(device_.ReadMemoryRaw(0x80000000, kDspWindowSize, buffer.data(), 4), device::ERR_INVAILD_VALUE);
  EXPECT_TRUE(board_.Accesses().empty());
  EXPECT_EQ(device_.WriteMemoryRaw(0x80000000, kDspWindowSize - 4, buffer.data(), 4), device::OK);
}

TEST_F(DSPDeviceTest, PowerSteps) {
  // Enabling core 1 sets bit 16 of the BAR 0 control register as well as writing the module and
  // power domain registers checked below.
  ASSERT_EQ(device_.CoreEnable(kCore1RAM, true), device::OK);
  EXPECT_EQ(board_.Reg(kDspBar0, kDspRegControl) & 0x10000u, 0x10000u);
  EXPECT_EQ(board_.MemoryWord(0x02350000 + 0xA00 + 4 * 24), 0x103u);  // enabled, local reset released
  EXPECT_EQ(board_.MemoryWord(0x02350000 + 0x120), 1u << 14);         // core 1's power domain

  ASSERT_EQ(device_.CoreEnable(kCore1RAM, false), device::OK);
  EXPECT_EQ(board_.MemoryWord(0x02350000 + 0xA00 + 4 * 24), 0x3u);

  // Core 0's boot step writes two fixed words, then the boot address 0x00812340 itself, then 1 at
  // 0x02620240.
  ASSERT_EQ(device_.SetBootAddrAndIPC(kCore0RAM, 0x00812340), device::OK);
  EXPECT_EQ(board_.MemoryWord(0x02620038), 0x83E70B13u);
  EXPECT_EQ(board_.MemoryWord(0x0262003C), 0x95A4F1E0u);
  EXPECT_EQ(board_.MemoryWord(0x02620040), 0x00812340u);
  EXPECT_EQ(board_.MemoryWord(0x02620240), 1u);

  ASSERT_EQ(device_.SetStartAddrAndMSI(0x00800400), device::OK);
  // The start address goes to the last word of each core's local memory, 0x108FFFFC and
  // 0x118FFFFC, followed by a single 0 to the start signal register.
  EXPECT_EQ(board_.MemoryWord(0x108FFFFC), 0x00800400u);
  EXPECT_EQ(board_.MemoryWord(0x118FFFFC), 0x00800400u);
  EXPECT_EQ(board_.WritesTo(kDspRegStartSignal), std::vector<uint32_t>{0});
  board_.window_writes_fail = true;
  EXPECT_EQ(device_.SetStartAddrAndMSI(0x00800400), device::ERR_PCIE_DSP_FIRMARE_START);
}

TEST_F(DSPDeviceTest, PowerStatusThatNeverClearsTimesOutAfterElevenPolls) {
  board_.model().set_power_never_clears(true);
  logging::ScopedLogCapture log;
  EXPECT_EQ(device_.CoreEnable(kCore0RAM, true), device::ERR_PCIE_CHECK_STATE);
  // The power status is read 11 times before the step gives up with ERR_PCIE_CHECK_STATE.
  EXPECT_EQ(board_.PowerStatusReads(), 11u);
  EXPECT_TRUE(log.Contains("Current transition in progress pd: 13 module: 23"));
  EXPECT_TRUE(board_.WritesTo(0x120).empty());  // no command was given

  board_.ClearLog();
  EXPECT_EQ(device_.ModuleEnable(kModule10, true), device::ERR_PCIE_CHECK_STATE);
  EXPECT_EQ(board_.PowerStatusReads(), 11u);

  board_.model().set_power_never_clears(false);
  EXPECT_EQ(device_.ModuleEnable(kModule10, true), device::OK);
  // Once the status clears, the module's own register, at 0xA00 + 4 x 10 for kModule10, holds 3 in
  // its low 5 bits.
  EXPECT_EQ(board_.MemoryWord(0x02350000 + 0xA00 + 4 * 10) & 0x1Fu, 3u);
  EXPECT_EQ(board_.MemoryWord(0x02350000 + 0x300 + 4 * 3) & 1u, 1u);
}

TEST_F(DSPDeviceTest, OverlappedReadResults) {
  struct Case {
    os::DWORD error;
    uint32_t bytes;
    device::Error result;
  };
  const Case cases[] = {
      {os::ERROR_SUCCESS, 512, device::OK},
      {os::ERROR_TIMEOUT, 0, device::ERR_DEVICE_TIMEOUT},
      {os::ERROR_OPERATION_ABORTED, 0, device::ERR_ABORT},
  };
  std::vector<uint8_t> buffer(1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A fresh OVERLAPPED is used for each case. Each read is started on port 1 with timeout 5000
    // and completed on the board with the case's error.
    os::OVERLAPPED overlapped;
    ASSERT_EQ(device_.ReadDataAsync(DSP_DATA_PORT1, buffer.data(), 1024, &overlapped), device::OK);
    EXPECT_EQ(board_.Reads().back().timeout, 5000u);
    EXPECT_EQ(board_.Reads().back().channel, 1u);
    ASSERT_TRUE(board_.Complete(1, c.bytes, 0x11, c.error));
    // 99 differs from the 512 bytes delivered, so a success that left size untouched would show.
    // Size is checked only when the result is OK.
    uint32_t size = 99;
    EXPECT_EQ(device_.GetReadDataResult(&size, &overlapped), c.result);
    if (c.result == device::OK) {
      EXPECT_EQ(size, c.bytes);
    }
  }
}

}  // namespace
}  // namespace torvane
