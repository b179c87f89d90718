// The acquisition board's access library over the real driver on the simulated board.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver/common/access_library_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/os/debug_output.h"
#include "platform/os/dynamic_library.h"

namespace driver::lib {
namespace {

using ::testing::IsEmpty;

constexpr LONGLONG kMs = 10000;

class TvDaqLibTest : public lib_testing::AccessLibraryTest<TvDaqInterface, boards::AcquisitionBoardModel> {
 protected:
  TvDaqLibTest() : AccessLibraryTest(kTvDaqInterfaceVersion) {}

  void Start() { StartBoard(std::make_shared<boards::AcquisitionBoardModel>(), "PCI\\VEN_1172&DEV_E001\\1", "tvdaq"); }

  // A synchronous call on another thread, the clock moved until it returned. On a loaded
  // machine the call may start only after many steps, and its time-out counts from then: a
  // fixed number of steps could all pass before it and leave it waiting for ever.
  template <typename Call>
  uint32_t WhileAdvancing(Call call) {
    std::atomic<bool> done{false};
    uint32_t result = 0;
    std::thread thread([&] {
      result = call();
      done = true;
    });
    while (!done) {
      machine_.Advance(20 * kMs);
      std::this_thread::yield();
    }
    thread.join();
    return result;
  }
};

TEST_F(TvDaqLibTest, QueryInterfaceAnswersOnlyItsOwnVersion) {
  ExpectOnlyItsOwnVersionAnswered<TvDspInterface>(kTvDspInterfaceVersion);
}

// No board at all (a simulated recorder) is no error of the library's: it says so as
// information.
TEST_F(TvDaqLibTest, WithoutAnInterfaceOpenGivesNoBoard) {
  os::ScopedDebugOutputCapture capture;
  EXPECT_EQ(lib_.TvOpen(), kNoBoardHandle);
  EXPECT_EQ(capture.Matching("TvDaqLib : ERR :").size(), 0u);
  EXPECT_EQ(capture.Matching("TvDaqLib : INF : TvOpen<").size(), 1u);
  RegisterAccess access{2, 0, 0x4000};
  uint32_t value;
  EXPECT_EQ(lib_.TvRead(kNoBoardHandle, &access, 4, &value), kTvInvalidParameter);
  EXPECT_EQ(lib_.TvRead(nullptr, &access, 4, &value), kTvInvalidParameter);
}

TEST_F(TvDaqLibTest, RegistersAndDmaThroughTheDriver) {
  Start();
  uint32_t value = 0x12345678;
  RegisterAccess access{kRegisterMode32, 2, 0x2000};
  ASSERT_EQ(lib_.TvWrite(handle_, &access, 4, &value), kTvSuccess);
  value = 0;
  ASSERT_EQ(lib_.TvRead(handle_, &access, 4, &value), kTvSuccess);
  EXPECT_EQ(value, 0x12345678u);

  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  DmaRequest request{1000, 0x8000};
  ASSERT_EQ(lib_.TvDmaWrite(handle_, &request, static_cast<uint32_t>(data.size()), data.data()), kTvSuccess);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(lib_.TvDmaRead(handle_, &request, static_cast<uint32_t>(back.size()), back.data()), kTvSuccess);
  EXPECT_TRUE(back == data);
}

TEST_F(TvDaqLibTest, ArgumentsAndDriverRefusalsMapToResults) {
  Start();
  uint32_t value = 0;
  // Mode 3 is refused here; the driver never sees it.
  os::ScopedDebugOutputCapture capture;
  RegisterAccess mode3{3, 2, 0x2000};
  EXPECT_EQ(lib_.TvRead(handle_, &mode3, 4, &value), kTvInvalidParameter);
  EXPECT_THAT(capture.Matching("TvDaqCtrlRW"), IsEmpty());
  RegisterAccess access{kRegisterMode32, 2, 0x2000};
  EXPECT_EQ(lib_.TvRead(handle_, &access, 0, &value), kTvSystemError);  // the driver refuses size 0
  EXPECT_EQ(lib_.TvRead(handle_, nullptr, 4, &value), kTvInvalidParameter);
  EXPECT_EQ(lib_.TvWrite(handle_, &access, 4, nullptr), kTvInvalidParameter);
  uint8_t buffer[4096];
  DmaRequest request{1000, 0};
  EXPECT_EQ(lib_.TvDmaRead(handle_, &request, 6, buffer), kTvSystemError);
  EXPECT_EQ(lib_.TvDmaRead(handle_, nullptr, 4, buffer), kTvInvalidParameter);
  // Services the driver does not offer.
  uint8_t listen[64];
  EXPECT_EQ(lib_.TvListen(handle_, listen, 1), kTvSystemError);
  uint32_t image[4] = {};
  EXPECT_EQ(lib_.TvFpgaUpdate(handle_, sizeof(image), image, nullptr), kTvSystemError);
  EXPECT_EQ(lib_.TvFpgaUpdate(handle_, 6, image, nullptr), kTvInvalidParameter);
}

TEST_F(TvDaqLibTest, TimeoutsCancellationAndResourcesHaveTheirResults) {
  machine_.set_map_registers(8);
  Start();
  std::vector<uint8_t> big(300 * 1024);
  DmaRequest request{1000, 0};
  EXPECT_EQ(lib_.TvDmaRead(handle_, &request, static_cast<uint32_t>(big.size()), big.data()), kTvNoResources);

  board_->set_chunk_never_completes(true);
  uint8_t buffer[4096];
  DmaRequest soon{100, 0};
  EXPECT_EQ(WhileAdvancing([&] { return lib_.TvDmaRead(handle_, &soon, sizeof(buffer), buffer); }), kTvTimeout);

  // A stop cancels the transfer under way.
  board_->TakeChunks();
  std::atomic<uint32_t> result{~0u};
  std::thread reader([&] { result = lib_.TvDmaRead(handle_, &request, sizeof(buffer), buffer); });
  while (board_->TakeChunks().empty()) std::this_thread::yield();
  ASSERT_EQ(machine_.bus().SendPnp(node_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  reader.join();
  EXPECT_EQ(result.load(), kTvAborted);
}

TEST_F(TvDaqLibTest, LoadingWritesNoDebugLineWithoutSettings) {
  os::ScopedDebugOutputCapture capture;
  os::HMODULE module = os::LoadLibrary("tvdaqlib.dll");
  ASSERT_NE(module, nullptr);
  os::FreeLibrary(module);
  EXPECT_EQ(capture.Matching("TvDaqLib : INF : built: ").size(), 2u);
  EXPECT_THAT(capture.Matching("Debug="), IsEmpty());
  EXPECT_FALSE(DebugEnabled());
}

}  // namespace
}  // namespace driver::lib
