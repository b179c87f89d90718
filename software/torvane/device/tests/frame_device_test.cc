// The frame device, its collector and its handle over the fake acquisition board.
#include "torvane/device/frame_device/frame_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "busforge/bus_timing.h"
#include "platform/base/manual_task_runner.h"
#include "platform/base/values.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/config_util.h"
#include "torvane/device/frame_device/frame_data_collecter.h"
#include "torvane/device/frame_device/frame_device_handle.h"
#include "torvane/device/frame_device/sample_rate.h"
#include "torvane/device/pcie_port/pcie_device_delegate.h"
#include "torvane/device/testing/fake_boards.h"
#include "torvane/device/testing/service_thread.h"

namespace torvane {
namespace {

// This is FrameStorageSize(100.0), the whole frame storage; half of it is 268435440.
constexpr uint32_t kFullStorage = 536870880;

// Lists each write as its address and byte length, in the board's order. An entry of 8 bytes at
// 0x100, for instance, is one block write starting there.
std::vector<std::pair<uint32_t, size_t>> WriteList(fake::DaqBoard& board) {
  std::vector<std::pair<uint32_t, size_t>> out;
  for (const fake::Access& a : board.Writes()) out.emplace_back(a.addr, a.bytes.size());
  return out;
}

TEST(FrameValuesTest, DerivedFromTheSettings) {
  // 5184 is 1 Mbit/s; x 5000 samples per bit = 5 GHz, so the fastest clock.
  EXPECT_EQ(SjaBtrBitRate(5184), 1000000u);
  // 3.5 MHz lies halfway between 2 MHz and 5 MHz and, as a tie, goes to 5 MHz, while 3.4 MHz goes
  // to 2 MHz. Zero and negative rates end at 1.
  const std::pair<int64_t, int64_t> rates[] = {
      {5000000000, 100000000}, {75000000, 100000000},  // a tie keeps the larger rate
      {3500000, 5000000},      {3400000, 2000000},    {20000000, 20000000}, {0, 1}, {-5, 1},
  };
  for (const auto& [wanted, rate] : rates) EXPECT_EQ(NearestSampleRate(wanted), rate) << wanted;

  // 0.001 % of kFullStorage is about 5368.7 bytes, and the result, 5360, lies a little below that.
  const std::pair<double, uint32_t> storage[] = {{100.0, kFullStorage}, {50.0, 268435440}, {0.0, 0}, {0.001, 5360}};
  for (const auto& [percent, bytes] : storage) EXPECT_EQ(FrameStorageSize(percent), bytes) << percent;

  // 120 bits at 100 samples per bit (100 MHz over 1 Mbit/s) are 12000 samples, doubled to 24000.
  // At 16 Mbit/s, twice 100/16 is 12.5, taken as 12 and cut to 8.
  EXPECT_EQ(FrameCaptureLength(120, 100000000, 1000000), 24000u);
  EXPECT_EQ(FrameCaptureLength(1, 100000000, 16000000), 8u);  // 12 samples, low 3 bits cleared
  // A negative bit count gives 0, and an overlarge one stops at 0xFFFFFFF8, the largest 32-bit
  // value with the low 3 bits clear.
  EXPECT_EQ(FrameCaptureLength(-1, 100000000, 1000000), 0u);
  EXPECT_EQ(FrameCaptureLength(1 << 30, 100000000, 5000), 0xFFFFFFF8u);  // limited to the field
}

TEST(FrameValuesDeathTest, StorageShareOutsideItsRangeEndsTheProcess) {
  // The threadsafe style starts a fresh process for each death test instead of forking this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(FrameStorageSize(100.5), "percent is 0 - 100");
  EXPECT_DEATH(FrameStorageSize(-1), "percent is 0 - 100");
}

TEST(FrameRawDataTest, PlainAndPooledBulks) {
  // A plain bulk is zero-filled to its capacity, and a size above the capacity is held at 80.
  scoped_refptr<FrameRawData> plain(new FrameRawData(80));
  EXPECT_EQ(plain->capacity(), 80);
  EXPECT_EQ(plain->data()[79], 0);
  plain->set_size(120);
  EXPECT_EQ(plain->size(), 80);

  // With a budget of 100 bytes, the 80 taken by the first bulk leave too little for 40 more, and a
  // bulk allocates only once.
  scoped_refptr<MemoryUsagePool> pool(new MemoryUsagePool(100));
  {
    scoped_refptr<PooledFrameRawData> pooled(new PooledFrameRawData(pool));
    ASSERT_TRUE(pooled->Alloc(80));
    EXPECT_EQ(pooled->data()[0], 0);
    EXPECT_FALSE(pooled->Alloc(10));  // once only
    scoped_refptr<PooledFrameRawData> second(new PooledFrameRawData(pool));
    EXPECT_FALSE(second->Alloc(40));  // over the budget
  }
  // Both gave their bytes back.
  char* all = pool->Alloc(100);
  EXPECT_NE(all, nullptr);
  // The probe gives its 100 bytes back, so the pool ends empty.
  pool->Free(all);
}

// The fake board, the hardware delegate, a frame device from the default configuration and
// the oscilloscope's soft-diff image. The test thread is the device thread.
class FrameDeviceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order. The board exists before the delegate opens it, and
  // device_, declared last, gets a delegate, manager and soft-diff register that are already
  // built. The device is set up from the FrameDevice section of the default configuration, with
  // its task runner given before InitFromConfig and InitProperty run.
  FrameDeviceTest()
      : runner_(new base::ManualTaskRunner()),
        delegate_(std::make_unique<PCIEFpgaPort>(&fake::DaqBoard::Query)),
        device_(&delegate_, &manager_, &soft_diff_) {
    EXPECT_EQ(delegate_.Open(), device::OK);
    std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
    manager_.Push(TakeDeviceConfig(config.get(), "FrameDevice"));
    device_.set_task_runner(runner_);
    device_.InitFromConfig();
    device_.InitProperty();
  }

  device::ScopedDeviceError error_slot_;
  scoped_refptr<base::ManualTaskRunner> runner_;
  fake::DaqBoard board_;
  PCIEDeviceDelegate delegate_;
  ConfigManager manager_;
  device::SoftDiffRegister soft_diff_;
  FrameDevice device_;
};

TEST_F(FrameDeviceTest, SetAllWritesStorageCaptureAndDivider) {
  ASSERT_EQ(device_.SetAll(), device::OK);
  // SetAll writes three blocks in this order: 8 bytes at 0x100 for the storage, 24 at 0x200 for
  // the capture and 4 at 0x714 for the divider.
  EXPECT_EQ(WriteList(board_), (std::vector<std::pair<uint32_t, size_t>>{{0x100, 8}, {0x200, 24}, {0x714, 4}}));
  EXPECT_EQ(board_.Reg(0x100), kFullStorage);
  EXPECT_EQ(board_.Reg(0x204), 24000u);
  EXPECT_EQ(board_.Reg(0x210), 0u);  // 100 MHz
  EXPECT_EQ(board_.Reg(0x714), 5u);  // 100 MHz / 1 Mbit/s / 16 - 1
  // SetAll also hands the bus timing 5184 to the soft-diff register.
  EXPECT_EQ(soft_diff_.bus_timing.Get(), 5184);

  device_.frame_storage_percent().SetValue(50.0);
  device_.bit_sample_rate().SetValue(20);
  // When the capture block fails, SetAll stops there with ERR_PCIE_DEVICE, and the divider at
  // 0x714 is not written.
  board_.failing_write_addr = 0x200;
  board_.ClearLog();
  EXPECT_EQ(device_.SetAll(), device::ERR_PCIE_DEVICE);
  EXPECT_EQ(WriteList(board_), (std::vector<std::pair<uint32_t, size_t>>{{0x100, 8}, {0x200, 24}}));
  EXPECT_EQ(board_.Reg(0x100), 268435440u);
  EXPECT_EQ(board_.Reg(0x204), 4800u);  // 2 x 120 x 20 MHz / 1 Mbit/s
  // 0x210 follows the sample rate: 0 at 100 MHz and 4 at 20 MHz.
  EXPECT_EQ(board_.Reg(0x210), 4u);
}

TEST_F(FrameDeviceTest, EnableRestartsTheDecoderOnAnEdge) {
  // The two values differ only in bit 31.
  const uint32_t on = 0x80001440, off = 0x00001440;
  device_.device_enable().SetValue(true);
  ASSERT_EQ(device_.SetAll(), device::OK);
  // ReadDone(400) moves the read position, so the reset to 0 by Enable is visible.
  ASSERT_EQ(device_.ReadDone(400), device::OK);
  EXPECT_EQ(device_.read_position(), 400u);
  board_.ClearLog();
  ASSERT_EQ(device_.Enable(true), device::OK);
  // With the decoder enabled in its settings, Enable(true) writes on, off, on, giving a fresh
  // rising edge, and the read position returns to 0.
  EXPECT_EQ(board_.WritesTo(0x700), (std::vector<uint32_t>{on, off, on}));
  EXPECT_EQ(device_.read_position(), 0u);
  board_.ClearLog();
  ASSERT_EQ(device_.Enable(false), device::OK);
  EXPECT_EQ(board_.WritesTo(0x700), (std::vector<uint32_t>{off, off}));

  device_.device_enable().SetValue(false);  // a start of a disabled decoder stops it
  board_.ClearLog();
  ASSERT_EQ(device_.Enable(true), device::OK);
  EXPECT_EQ(board_.WritesTo(0x700), (std::vector<uint32_t>{off, off}));
}

class FrameCollecterTest : public FrameDeviceTest {
 protected:
  // A 16 MiB budget holds the bulks. SetAll has already written the settings, and the log is
  // cleared so each test sees only the collector's accesses.
  FrameCollecterTest() : pool_(new MemoryUsagePool(0x1000000)) {
    EXPECT_EQ(device_.SetAll(), device::OK);
    collecter_ = new FrameDataCollecter(&delegate_, &device_, false, pool_);
    collecter_->set_run_thread(runner_);
    board_.ClearLog();
  }
  // Queued steps hold the collector.
  ~FrameCollecterTest() override { runner_->ClearPendingTasks(); }

  // Register 0x104 holds the bytes waiting on the board, which HaveData reports.
  void Waiting(uint32_t bytes) { board_.SetReg(0x104, bytes); }
  // LastSequence is -1 on an empty queue, so this counts the pushed bulks.
  int64_t Pushed() { return collecter_->queue()->LastSequence() + 1; }

  scoped_refptr<MemoryUsagePool> pool_;
  scoped_refptr<FrameDataCollecter> collecter_;
};

TEST_F(FrameCollecterTest, AFullReadIsTakenAtOnceLessWaitsASecond) {
  // A full read of kMaxReadBytes, 0x500000, is taken at once: one DMA from ring address 0, its
  // length written to 0x10C and the read position moved on by it.
  Waiting(FrameDataCollecter::kMaxReadBytes);
  collecter_->Start();
  runner_->RunPendingTasks();
  ASSERT_EQ(board_.Dmas().size(), 1u);
  EXPECT_EQ(board_.Dmas()[0].addr, 0u);
  EXPECT_EQ(board_.Dmas()[0].size, 0x500000u);
  EXPECT_EQ(board_.WritesTo(0x10C), (std::vector<uint32_t>{0x500000}));
  EXPECT_EQ(device_.read_position(), 0x500000u);
  EXPECT_EQ(Pushed(), 1);
  int64_t total = 0, count = 0;
  collecter_->statistics()->Get(&total, &count);
  EXPECT_EQ(total, 0x500000);
  EXPECT_EQ(count, 1);
  // After a full read the next check comes 1 ms later.
  EXPECT_EQ(runner_->NextPendingTaskDelay(), base::TimeDelta::FromMilliseconds(1));

  // One record less waits a second at the check before it is read.
  Waiting(FrameDataCollecter::kMaxReadBytes - 40);
  board_.ClearLog();
  // 0x500000 - 40 is 0x4FFFD8 bytes. The check at 1 ms finds less than a full read and waits 1 s,
  // and the DMA from read position 0x500000 comes only once that second has passed.
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_TRUE(board_.Dmas().empty());
  EXPECT_EQ(runner_->NextPendingTaskDelay(), base::TimeDelta::FromSeconds(1));
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(999));
  EXPECT_TRUE(board_.Dmas().empty());
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(board_.Dmas().size(), 1u);
  EXPECT_EQ(board_.Dmas()[0].addr, 0x500000u);
  EXPECT_EQ(board_.Dmas()[0].size, 0x4FFFD8u);
}

TEST_F(FrameCollecterTest, ReadAcrossTheRingsEndWraps) {
  // The read position starts 100 bytes before the ring's end at kFullStorage, so 400 bytes waiting
  // split into 100 at the end and 300 from address 0.
  ASSERT_EQ(device_.ReadDone(static_cast<int>(kFullStorage - 100)), device::OK);
  // Bytes from address 0 are 0x22 and all others are 0x11, which shows where each piece lands in
  // the bulk.
  board_.on_dma_read = [](const DmaRequest& r, uint32_t size, void* buffer) {
    std::memset(buffer, r.Addr == 0 ? 0x22 : 0x11, size);
    return uint32_t{kTvSuccess};
  };
  Waiting(400);
  collecter_->Start();
  runner_->RunPendingTasks();
  // 400 bytes is less than a full read, so the DMA waits out the one-second delay.
  runner_->FastForwardBy(base::TimeDelta::FromSeconds(1));
  const std::vector<fake::Dma> dmas = board_.Dmas();
  ASSERT_EQ(dmas.size(), 2u);
  EXPECT_EQ(dmas[0].addr, kFullStorage - 100);
  EXPECT_EQ(dmas[0].size, 100u);
  EXPECT_EQ(dmas[1].addr, 0u);
  EXPECT_EQ(dmas[1].size, 300u);
  EXPECT_EQ(device_.read_position(), 300u);

  AdapterBulkReader<scoped_refptr<FrameRawData>> reader(collecter_->queue());
  ASSERT_TRUE(reader.Prepare());
  const scoped_refptr<FrameRawData>& bulk = reader.current();
  ASSERT_EQ(bulk->size(), 400);
  EXPECT_EQ(bulk->data()[99], 0x11);
  // The piece from the ring's end comes first in the single 400-byte bulk, then the bytes from
  // address 0.
  EXPECT_EQ(bulk->data()[100], 0x22);
}

TEST_F(FrameCollecterTest, FaultsStopTheCollection) {
  struct Case {
    const char* name;
    uint32_t waiting;
    uint32_t failing_read;
    uint32_t dma_result;
    device::Error error;
  };
  // 41 bytes is no whole number of 40-byte records. 0xFFFFFFFF is an address no register read
  // uses, so no register read fails in those cases.
  const Case cases[] = {
      {"misaligned count", 41, 0xFFFFFFFF, kTvSuccess, device::ERR_FRAME_SIZE_NO_ALIGNED},
      {"FIFO read fails", 0x500000, 0x100, kTvSuccess, device::ERR_PCIE_DEVICE},
      {"DMA times out", 0x500000, 0xFFFFFFFF, kTvTimeout, device::ERR_DEVICE_TIMEOUT},
  };
  for (const Case& c : cases) {
    // Each case gets a new collector on the same runner and board, and the board's failing address
    // and DMA hook are set anew each time.
    scoped_refptr<FrameDataCollecter> collecter(new FrameDataCollecter(&delegate_, &device_, false, pool_));
    collecter->set_run_thread(runner_);
    Waiting(c.waiting);
    board_.failing_read_addr = c.failing_read;
    // c is captured by reference; the hook is replaced before the next case and is called only
    // while this one runs.
    board_.on_dma_read = [&c](const DmaRequest&, uint32_t, void*) { return c.dma_result; };
    collecter->Start();
    runner_->RunUntilIdle();
    EXPECT_EQ(collecter->error(), c.error) << c.name;
    EXPECT_FALSE(collecter->IsStartOrStarting()) << c.name;
    EXPECT_EQ(collecter->queue()->LastSequence(), -1) << c.name;
    // A fault leaves the board as it was: no length is written to 0x10C, and the read position
    // stays 0.
    EXPECT_TRUE(board_.WritesTo(0x10C).empty()) << c.name;
    EXPECT_EQ(device_.read_position(), 0u) << c.name;
  }
}

TEST_F(FrameCollecterTest, UsedUpBudgetLeavesTheFramesOnTheBoard) {
  // Holding 0x1000000 - 0x400000 leaves 0x400000 bytes, less than the 0x500000 a full read needs.
  char* held = pool_->Alloc(0x1000000 - 0x400000);
  ASSERT_NE(held, nullptr);
  Waiting(FrameDataCollecter::kMaxReadBytes);
  collecter_->Start();
  runner_->RunPendingTasks();
  EXPECT_TRUE(board_.Dmas().empty());
  EXPECT_TRUE(board_.WritesTo(0x10C).empty());
  EXPECT_EQ(Pushed(), 0);
  // Short of budget, the collector keeps running and leaves the frames on the board for a later
  // check.
  EXPECT_TRUE(collecter_->IsRunning());

  pool_->Free(held);
  // Once the bytes are freed, the next check 1 ms later takes the full read.
  runner_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(board_.Dmas().size(), 1u);
  EXPECT_EQ(Pushed(), 1);
  collecter_->Stop();
  // The stop runs on the runner, so its tasks are run out here.
  runner_->RunUntilIdle();
}

TEST_F(FrameCollecterTest, HaveDataReportsTheBytesWaiting) {
  Waiting(80);
  uint32_t waiting = 0;
  ASSERT_EQ(collecter_->HaveData(&waiting), device::OK);
  EXPECT_EQ(waiting, 80u);
  board_.failing_read_addr = 0x100;
  // A failing read at 0x100 makes HaveData fail with ERR_PCIE_DEVICE, although 0x104 holds the
  // count.
  EXPECT_EQ(collecter_->HaveData(&waiting), device::ERR_PCIE_DEVICE);
}

TEST_F(FrameDeviceTest, SendThatNeverCompletesTimesOut) {
  FrameDeviceHandle handle(&device_, false);
  FpgaFrameData frame;
  for (int i = 0; i < 20; ++i) frame.bytes[i] = static_cast<uint8_t>(i + 1);
  // The board keeps the send bit it was given.
  EXPECT_EQ(handle.FpgaSend(frame, 1), device::ERR_FPGA_SEND_TIMEOUT);
  // A send writes 28 bytes from 0x800: the control word, the 20 frame bytes from 0x804 on and one
  // more word. Then 4 bytes at 0x81C set the send bit.
  EXPECT_EQ(WriteList(board_), (std::vector<std::pair<uint32_t, size_t>>{{0x800, 28}, {0x81C, 4}}));
  EXPECT_EQ(board_.ReadsOf(0x81C), 82u);      // polls 0 to 81
  EXPECT_EQ(board_.Reg(0x800), 0x01A00063u);  // divider 99, mode 0xA0, one frame
  // Frame bytes are packed four to a word, first byte lowest: bytes 1 to 4 land at 0x804 and bytes
  // 17 to 20 (0x11 to 0x14) at 0x814.
  EXPECT_EQ(board_.Reg(0x804), 0x04030201u);
  EXPECT_EQ(board_.Reg(0x814), 0x14131211u);

  // A board that clears the bit at once.
  board_.on_write = [this](const RegisterAccess& a, uint32_t, const void*) {
    // The hook clears the send bit as soon as it is written, so the first poll already reads 0.
    if (a.Addr == 0x81C) board_.SetReg(0x81C, 0);
  };
  board_.ClearLog();
  EXPECT_EQ(handle.FpgaSend(frame, 3), device::OK);
  EXPECT_EQ(board_.ReadsOf(0x81C), 1u);

  // The hook stays in place, and a failing poll read at 0x81C ends the send with ERR_PCIE_DEVICE.
  board_.failing_read_addr = 0x81C;
  EXPECT_EQ(handle.FpgaSend(frame, 3), device::ERR_PCIE_DEVICE);
}

// The handle on a client thread; the device, its delegate and the board calls on a real device
// thread.
TEST(FrameHandleTest, WritesAndSendsGoThroughTheDeviceThread) {
  fake::DaqBoard board;
  fake::ServiceThread device_thread("device");
  fake::ServiceThread client_thread("client");
  ConfigManager manager;
  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
  manager.Push(TakeDeviceConfig(config.get(), "FrameDevice"));
  device::SoftDiffRegister soft_diff;
  // The delegate and device are created, used and destroyed on the device thread, while the client
  // thread touches only the handle.
  std::unique_ptr<PCIEDeviceDelegate> delegate;
  std::unique_ptr<FrameDevice> device;
  device_thread.Run([&] {
    delegate = std::make_unique<PCIEDeviceDelegate>(std::make_unique<PCIEFpgaPort>(&fake::DaqBoard::Query));
    ASSERT_EQ(delegate->Open(), device::OK);
    device = std::make_unique<FrameDevice>(delegate.get(), &manager, &soft_diff);
    device->set_task_runner(device_thread.task_runner());
    device->InitFromConfig();
    device->InitProperty();
  });
  // Sends finish at once, because writing the send bit clears it.
  board.on_write = [&board](const RegisterAccess& a, uint32_t, const void*) {
    if (a.Addr == 0x81C) board.SetReg(0x81C, 0);
  };

  std::unique_ptr<FrameDeviceHandle> handle;
  client_thread.Run([&] {
    handle = std::make_unique<FrameDeviceHandle>(device.get(), false);
    // SetValueSync goes through the device thread. 60 bits at 100 samples per bit, doubled, make
    // the 12000 found at 0x204.
    handle->bit_num.SetValueSync(60);
    EXPECT_EQ(device::LastDeviceError(), device::OK);
    EXPECT_EQ(handle->bit_num_value().GetValue(), 60);
    FpgaFrameData frame{};
    EXPECT_EQ(handle->FpgaSend(frame, 1), device::OK);
    EXPECT_TRUE(handle->DevicePrefs()->HasPrefPath("FrameStoragePercent"));
    EXPECT_FALSE(handle->DevicePrefs()->HasPrefPath("Missing"));
  });
  EXPECT_EQ(board.Reg(0x204), 12000u);
  EXPECT_EQ(board.Reg(0x81C), 0u);

  // The handle goes first, on its own thread, then the device, before the delegate it uses.
  client_thread.Run([&] { handle.reset(); });
  device_thread.Run([&] {
    device.reset();
    delegate.reset();
  });
}

}  // namespace
}  // namespace torvane
