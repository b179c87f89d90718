// The DSP board's access library over the real driver on the simulated board.
#include <cstring>
#include <memory>
#include <vector>

#include "driver/common/access_library_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/boards/dsp_board.h"
#include "platform/os/completion_port.h"
#include "platform/os/debug_output.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/overlapped.h"

namespace driver::lib {
namespace {

using ::testing::IsEmpty;

// The PCI instance under which Start writes the driver's registry values and then starts the
// board.
constexpr char kInstance[] = "PCI\\VEN_1172&DEV_E002\\1";

class TvDspLibTest : public lib_testing::AccessLibraryTest<TvDspInterface, boards::DspBoard> {
 protected:
  TvDspLibTest() : AccessLibraryTest(kTvDspInterfaceVersion) {}

  // Writes the cache alignment, the cache size and the DMA time-out before StartBoard, so the
  // driver finds them when it starts. The options go straight to the simulated board.
  void Start(const boards::DspBoard::Options& options = {}) {
    machine_.device_keys().SetDword(kInstance, "DmaCacheAlign", 0x1000);
    machine_.device_keys().SetDword(kInstance, "DmaCacheSize", 0x10000);
    machine_.device_keys().SetDword(kInstance, "DmaMaxTimeout", 1000);
    StartBoard(std::make_shared<boards::DspBoard>(options), kInstance, "tvdsp");
  }
};

// The library must refuse the DAQ interface's version while still answering its own.
TEST_F(TvDspLibTest, QueryInterfaceAnswersOnlyItsOwnVersion) {
  ExpectOnlyItsOwnVersionAnswered<TvDaqInterface>(kTvDaqInterfaceVersion);
}

TEST_F(TvDspLibTest, AShortCompletionReportsTheSmallerSize) {
  boards::DspBoard::Options options;
  // Turns message interrupts off for this board.
  options.message_interrupts = false;
  Start(options);
  board_->set_short_completion(1);
  std::vector<uint8_t> buffer(2048);
  DmaRequest request{1000, 0};
  uint32_t size = 2048;
  // With a short completion set, the 2048-byte read still succeeds, and size comes back as 512.
  EXPECT_EQ(lib_.TvDmaRead(handle_, &request, &size, buffer.data()), kTvSuccess);
  EXPECT_EQ(size, 512u);
  // A null size pointer gives kTvInvalidParameter, not a system error.
  EXPECT_EQ(lib_.TvDmaRead(handle_, &request, nullptr, buffer.data()), kTvInvalidParameter);
  size = 100;  // not whole units: the driver refuses
  EXPECT_EQ(lib_.TvDmaRead(handle_, &request, &size, buffer.data()), kTvSystemError);
  uint8_t listen[64];
  EXPECT_EQ(lib_.TvListen(handle_, listen, 1), kTvSystemError);
}

TEST_F(TvDspLibTest, AsyncReadsReportProgressAndTheirCount) {
  Start();
  // Held completions keep the read pending until CompletePending, so the first result query sees
  // it still under way.
  board_->set_hold_completions(true);
  std::vector<uint8_t> block(1024, 0x5C);
  board_->Feed(1, block);
  std::vector<uint8_t> buffer(1024);
  DmaRequest request{60000, 1};
  os::OVERLAPPED overlapped{};
  overlapped.hEvent = os::CreateEvent(1, 0);
  ASSERT_EQ(lib_.TvDmaReadAsync(handle_, &request, 1024, buffer.data(), &overlapped), kTvSuccess);
  uint32_t bytes = 0;
  EXPECT_EQ(lib_.TvGetAsyncResult(handle_, &bytes, &overlapped), kTvSystemError);  // still under way
  board_->CompletePending();
  // The event is signalled once the released completion finishes, and only then does the result
  // report the 1024 bytes.
  ASSERT_EQ(os::WaitForSingleObject(overlapped.hEvent, os::INFINITE), os::WAIT_OBJECT_0);
  EXPECT_EQ(lib_.TvGetAsyncResult(handle_, &bytes, &overlapped), kTvSuccess);
  EXPECT_EQ(bytes, 1024u);
  EXPECT_TRUE(buffer == block);
  // An asynchronous read without an OVERLAPPED is refused.
  EXPECT_EQ(lib_.TvDmaReadAsync(handle_, &request, 1024, buffer.data(), nullptr), kTvInvalidParameter);
  os::CloseHandle(overlapped.hEvent);
}

TEST_F(TvDspLibTest, SynchronousCallsQueueNothingOnABoundPort) {
  Start();
  // Binds the library's device handle to a new port with key 7, so any completion packet from the
  // synchronous calls would show up there.
  os::HANDLE port = os::CreateIoCompletionPort(lib_.TvGetHandle(handle_), nullptr, 7, 0);
  ASSERT_NE(port, nullptr);
  RegisterAccess access{kRegisterMode32, 0, 0x100};
  uint32_t value = 0;
  EXPECT_EQ(lib_.TvRead(handle_, &access, 4, &value), kTvSuccess);
  uint32_t size = 512;
  std::vector<uint8_t> buffer(512);
  DmaRequest request{1000, 0};
  EXPECT_EQ(lib_.TvDmaRead(handle_, &request, &size, buffer.data()), kTvSuccess);
  os::DWORD bytes;
  os::ULONG_PTR key;
  os::OVERLAPPED* overlapped = nullptr;
  // A poll with a zero time-out finds the port empty and fails with WAIT_TIMEOUT.
  EXPECT_FALSE(os::GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 0));
  EXPECT_EQ(os::GetLastError(), os::WAIT_TIMEOUT);
  os::CloseHandle(port);
}

// Loading alone, with no settings, must write exactly one Debug=0 line and leave debugging off.
TEST_F(TvDspLibTest, LoadingWritesDebugZeroWithoutSettings) {
  os::ScopedDebugOutputCapture capture;
  os::HMODULE module = os::LoadLibrary("tvdsplib.dll");
  ASSERT_NE(module, nullptr);
  os::FreeLibrary(module);
  EXPECT_EQ(capture.Matching("TvDspLib : INF : Debug=0").size(), 1u);
  EXPECT_FALSE(DebugEnabled());
}

}  // namespace
}  // namespace driver::lib
