#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "torvane/device/pcie_port/pcie_dsp_port.h"
#include "torvane/device/pcie_port/pcie_fpga_port.h"

namespace torvane {
namespace {

// One fake board behind both tables.
struct FakeLibrary {
  int opens = 0;
  int closes = 0;
  bool open_fails = false;
  uint32_t result = kTvSuccess;  // of every transfer
  uint32_t dma_transferred = 0;  // DSP DMA: bytes reported moved
  std::vector<RegisterAccess> accesses;
  std::vector<DmaRequest> dmas;
  std::vector<uint32_t> sizes;
  int tag = 0;
};
FakeLibrary* g_lib = nullptr;

TvHandle FakeOpen() {
  ++g_lib->opens;
  if (g_lib->open_fails) return reinterpret_cast<TvHandle>(~uintptr_t{0});
  return reinterpret_cast<TvHandle>(reinterpret_cast<uintptr_t>(&g_lib->tag) + g_lib->opens);
}
void FakeClose(TvHandle) { ++g_lib->closes; }
uint32_t FakeRead(TvHandle, const RegisterAccess* a, uint32_t size, void* data) {
  g_lib->accesses.push_back(*a);
  g_lib->sizes.push_back(size);
  std::memset(data, 0x5A, size);
  return g_lib->result;
}
uint32_t FakeWrite(TvHandle, const RegisterAccess* a, uint32_t size, const void*) {
  g_lib->accesses.push_back(*a);
  g_lib->sizes.push_back(size);
  return g_lib->result;
}
uint32_t FakeListen(TvHandle, uint8_t*, uint32_t) { return 0; }

uint32_t DaqQuery(uint32_t version, void* table) {
  if (version != kTvDaqInterfaceVersion) return 0;
  auto* t = static_cast<TvDaqInterface*>(table);
  t->TvOpen = FakeOpen;
  t->TvClose = FakeClose;
  t->TvFpgaUpdate = [](TvHandle, uint32_t, const void*, TvProgressCallback) { return 0u; };
  t->TvRead = FakeRead;
  t->TvWrite = FakeWrite;
  t->TvDmaRead = [](TvHandle, const DmaRequest* r, uint32_t size, void*) {
    g_lib->dmas.push_back(*r);
    g_lib->sizes.push_back(size);
    return g_lib->result;
  };
  t->TvDmaWrite = [](TvHandle, const DmaRequest*, uint32_t, const void*) { return 0u; };
  t->TvListen = FakeListen;
  return 1;
}

uint32_t DspQuery(uint32_t version, void* table) {
  if (version != kTvDspInterfaceVersion) return 0;
  auto* t = static_cast<TvDspInterface*>(table);
  t->TvOpen = FakeOpen;
  t->TvClose = FakeClose;
  t->TvGetHandle = [](TvHandle) { return reinterpret_cast<void*>(uintptr_t{77}); };
  t->TvRead = FakeRead;
  t->TvWrite = FakeWrite;
  t->TvDmaRead = [](TvHandle, const DmaRequest* r, uint32_t* size, void*) {
    g_lib->dmas.push_back(*r);
    g_lib->sizes.push_back(*size);
    *size = g_lib->dma_transferred;
    return g_lib->result;
  };
  t->TvDmaWrite = [](TvHandle, const DmaRequest*, uint32_t* size, const void*) {
    *size = g_lib->dma_transferred;
    return g_lib->result;
  };
  t->TvDmaReadAsync = [](TvHandle, const DmaRequest* r, uint32_t, void*, os::OVERLAPPED*) {
    g_lib->dmas.push_back(*r);
    return g_lib->result;
  };
  t->TvGetAsyncResult = [](TvHandle, uint32_t* transferred, os::OVERLAPPED*) {
    *transferred = g_lib->dma_transferred;
    return g_lib->result;
  };
  t->TvListen = FakeListen;
  return 1;
}

uint32_t HalfDspQuery(uint32_t version, void* table) {
  DspQuery(version, table);
  static_cast<TvDspInterface*>(table)->TvListen = nullptr;
  return 1;
}

class PCIEPortTest : public testing::Test {
 protected:
  void SetUp() override { g_lib = &lib_; }
  void TearDown() override { g_lib = nullptr; }
  FakeLibrary lib_;
};

TEST(PCIEResultMapping, EveryLibraryResult) {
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
  logging::SetCheckState(true);
  for (const auto& [result, error] : cases) {
    logging::ScopedLogCapture log;
    EXPECT_EQ(MapLibraryResult(result), error) << result;
    EXPECT_EQ(log.Contains("Check failed: false. "), result == 2 || result > 7) << result;
  }
  logging::SetCheckState(false);
}

TEST_F(PCIEPortTest, OpenCloseAndReopen) {
  {
    PCIEDspPort port(&DspQuery);
    EXPECT_FALSE(port.IsOpen());
    port.Close();  // never opened: nothing
    EXPECT_EQ(lib_.closes, 0);
    ASSERT_EQ(port.Open(), device::OK);
    EXPECT_TRUE(port.IsOpen());
    // Opening again closes the old board handle first.
    ASSERT_EQ(port.Open(), device::OK);
    EXPECT_EQ(lib_.opens, 2);
    EXPECT_EQ(lib_.closes, 1);
    EXPECT_EQ(port.InnerHandle(), reinterpret_cast<void*>(uintptr_t{77}));
  }
  EXPECT_EQ(lib_.closes, 2);  // the destructor closes the open board

  lib_.open_fails = true;
  PCIEFpgaPort fpga(&DaqQuery);
  EXPECT_EQ(fpga.Open(), device::ERR_DEVICE_OPEN);
  EXPECT_FALSE(fpga.IsOpen());
}

TEST_F(PCIEPortTest, RegisterAccessRecords) {
  PCIEFpgaPort port(&DaqQuery);
  ASSERT_EQ(port.Open(), device::OK);
  uint8_t buffer[12];
  ASSERT_EQ(port.RegRead({2, 0x100}, PCIE_MODE_32, buffer, 12), device::OK);
  ASSERT_EQ(port.RegWrite({3, 0x200}, PCIE_MODE_16, buffer, 2), device::OK);
  ASSERT_EQ(port.RegWrite({2, 0x73C}, PCIE_MODE_8, buffer, 1), device::OK);
  ASSERT_EQ(lib_.accesses.size(), 3u);
  EXPECT_EQ(lib_.accesses[0].Mode, 2u);
  EXPECT_EQ(lib_.accesses[0].Id, 2u);
  EXPECT_EQ(lib_.accesses[0].Addr, 0x100u);
  EXPECT_EQ(lib_.sizes[0], 12u);
  EXPECT_EQ(lib_.accesses[1].Mode, 1u);
  EXPECT_EQ(lib_.accesses[1].Id, 3u);
  EXPECT_EQ(lib_.accesses[2].Mode, 0u);

  ASSERT_EQ(port.DmaRead(0x40000000, 1000, buffer, 8), device::OK);
  EXPECT_EQ(lib_.dmas[0].Timeout, 1000u);
  EXPECT_EQ(lib_.dmas[0].Addr, 0x40000000u);
  lib_.result = kTvTimeout;
  EXPECT_EQ(port.DmaRead(0, 1000, buffer, 8), device::ERR_DEVICE_TIMEOUT);
  lib_.result = kTvInvalidParameter;
  EXPECT_NE(port.RegRead({2, 0}, PCIE_MODE_32, buffer, 4), device::OK);

  logging::ScopedLogCapture log;
  EXPECT_EQ(port.Reserved(1, 2), device::OK);
  EXPECT_TRUE(log.Contains("NOT IMPLEMENTED"));
}

TEST_F(PCIEPortTest, DspTransfersReportTheirCounts) {
  PCIEDspPort port(&DspQuery);
  ASSERT_EQ(port.Open(), device::OK);
  uint32_t value = 0;
  ASSERT_EQ(port.RegReadUint32({1, 0x10}, &value), device::OK);
  EXPECT_EQ(value, 0x5A5A5A5Au);
  EXPECT_EQ(lib_.accesses[0].Mode, 2u);

  uint8_t buffer[16];
  uint32_t moved = 99;
  lib_.dma_transferred = 0;  // success with nothing moved stays a success here
  ASSERT_EQ(port.DmaRead(1, 5000, buffer, 16, &moved), device::OK);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(lib_.sizes.back(), 16u);
  EXPECT_EQ(lib_.dmas.back().Addr, 1u);
  lib_.dma_transferred = 16;
  ASSERT_EQ(port.DmaWrite(0, 5000, buffer, 16, &moved), device::OK);
  EXPECT_EQ(moved, 16u);

  os::OVERLAPPED* no_record = nullptr;
  ASSERT_EQ(port.DmaReadAsync(0, 5000, buffer, 16, no_record), device::OK);
  lib_.result = kTvAborted;
  EXPECT_EQ(port.DmaReadResult(&moved, nullptr), device::ERR_ABORT);
}

using PCIEPortDeathTest = PCIEPortTest;

TEST_F(PCIEPortDeathTest, MissingLibraryAndBrokenRulesEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A program folder without the access libraries; the death-test children re-run this body,
  // so it is a fixed path that needs no creating or cleaning up.
  os::SetProgramFolderForTesting("/nonexistent/pcie_port_test");
  EXPECT_DEATH({ PCIEDspPort port; }, "Check failed: dsq_lib_. ");
  EXPECT_DEATH({ PCIEFpgaPort port; }, "Check failed: daq_lib_. ");
  os::SetProgramFolderForTesting("");

  EXPECT_DEATH({ PCIEDspPort port(&DaqQuery); }, "Check failed: ret. ");
  EXPECT_DEATH({ PCIEDspPort port(&HalfDspQuery); }, "Check failed: TvTableComplete\\(table, size\\). ");
  EXPECT_DEATH(
      {
        PCIEFpgaPort port(&DaqQuery);
        uint8_t b[4];
        port.RegRead({2, 0}, PCIE_MODE_32, b, 4);
      },
      "Check failed: CHECK_HANDLE\\(handle_\\)\\. ");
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
