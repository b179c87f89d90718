/*
 * Tests CUSBAdapter against the fake board's FPGA port with a test tick clock that only moves when
 * the adapter sleeps. Each test drives the adapter and then checks the register writes and DMA
 * requests that the fake board logs. The tests cover how transfers are split into pieces, how a
 * failed piece resets the link, how size registers are scaled, and how WaitConnect follows a link
 * model as a host is plugged and unplugged.
 */
#include "pelmar/usb_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "pelmar/board_ports.h"
#include "pelmar/tests/fake_board.h"
#include "platform/usb/device_link.h"
#include "platform/usb/link_model.h"

namespace {

using fake::BoardTest;

class UsbAdapterTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The sleep hook advances the fake clock and counts calls, so WaitConnect's time-outs pass
    // instantly, and sleeps_ shows that it waited rather than spun.
    adapter_ = std::make_unique<CUSBAdapter>(GetFpgaPort(), &clock_, [this](base::TimeDelta delay) {
      clock_.Advance(delay);
      ++sleeps_;
    });
    // Drops any accesses made during setup, so Accesses() counts only what each test does.
    daq_.ClearLog();
  }
  size_t Accesses() { return daq_.Reads().size() + daq_.Writes().size() + daq_.Dmas().size(); }

  base::SimpleTestTickClock clock_;
  int sleeps_ = 0;
  std::unique_ptr<CUSBAdapter> adapter_;
  std::atomic<bool> running_{true};
};

TEST_F(UsbAdapterTest, TransfersMoveWholeWordsInPiecesOfOneMebibyte) {
  std::vector<uint8_t> buffer(0x180000);
  EXPECT_FALSE(adapter_->Read(buffer.data(), 12));
  EXPECT_FALSE(adapter_->Write(buffer.data(), 4));
  EXPECT_EQ(0u, Accesses()) << "refused before any access";
  EXPECT_TRUE(adapter_->Read(buffer.data(), 0));

  // 0x180000 bytes is 1.5 MiB, so each direction takes two pieces: 0x100000 then 0x80000. The read
  // makes DMAs 0 and 1, and the write makes 2 and 3.
  ASSERT_TRUE(adapter_->Read(buffer.data(), 0x180000));
  ASSERT_TRUE(adapter_->Write(buffer.data(), 0x180000));
  std::vector<fake::Dma> dmas = daq_.Dmas();
  ASSERT_EQ(4u, dmas.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(usb::kLinkDmaAddress, dmas[i].addr);
    EXPECT_EQ(1000u, dmas[i].timeout);
    EXPECT_EQ(i % 2 == 0 ? 0x100000u : 0x80000u, dmas[i].size);
    EXPECT_EQ(i >= 2, dmas[i].write);
  }
  EXPECT_FALSE(adapter_->HasError());
}

TEST_F(UsbAdapterTest, FailedPieceResetsTheLinkAndFlagsTheError) {
  int calls = 0;
  // The second piece times out, so a three-piece read stops there and never issues the third.
  daq_.on_dma_read = [&](const DmaRequest&, uint32_t, void*) { return ++calls == 2 ? kTvTimeout : kTvSuccess; };
  std::vector<uint8_t> buffer(0x300000);
  EXPECT_FALSE(adapter_->Read(buffer.data(), 0x300000));
  EXPECT_EQ(2, calls) << "the transfer stops at the failed piece";
  EXPECT_EQ(std::vector<uint32_t>({usb::kLinkControlReset}), daq_.WritesTo(usb::kLinkControlRegister));
  EXPECT_TRUE(adapter_->HasError());
}

// Read size 7 has its low bit cleared to 6 words, which is 24 bytes. Write size 0x400 words is
// 0x1000 bytes.
TEST_F(UsbAdapterTest, SizesCountWordsWithoutTheLowBit) {
  daq_.SetReg(usb::kReadSizeRegister, 7);
  daq_.SetReg(usb::kWriteSizeRegister, 0x400);
  int size = -1;
  ASSERT_TRUE(adapter_->GetReadSize(&size));
  EXPECT_EQ(24, size);
  ASSERT_TRUE(adapter_->GetWriteSize(&size));
  EXPECT_EQ(0x1000, size);
  // On a failed register read, the call returns false and still zeroes the output.
  daq_.failing_read_addr = usb::kReadSizeRegister;
  EXPECT_FALSE(adapter_->GetReadSize(&size));
  EXPECT_EQ(0, size);
}

TEST_F(UsbAdapterTest, WaitConnectFollowsTheLinkOnTheFakeClock) {
  // Not running: no access at all.
  std::atomic<bool> stopped{false};
  EXPECT_FALSE(adapter_->WaitConnect(&stopped, 0));
  EXPECT_EQ(0u, Accesses());

  // No host (and detached from the start): polls until the time-out, without spinning.
  const base::TimeTicks start = clock_.NowTicks();
  EXPECT_FALSE(adapter_->WaitConnect(&running_, 2000));
  EXPECT_GE(clock_.NowTicks() - start, base::TimeDelta::FromMilliseconds(2000));
  // Sleeps overshoot the 2000 ms deadline by less than 200 ms on the fake clock.
  EXPECT_LT(clock_.NowTicks() - start, base::TimeDelta::FromMilliseconds(2200));
  EXPECT_TRUE(daq_.WritesTo(usb::kLinkControlRegister).empty());
  EXPECT_GT(sleeps_, 5);

  // A host attaches: the link is reset before its state is looked at, then set connected.
  usb::LinkModel link;
  // The fake board reports host presence from this model. It is cleared at the end of the test so
  // no later test sees it.
  daq_.usb_link = &link;
  link.Plug();
  daq_.ClearLog();
  EXPECT_TRUE(adapter_->WaitConnect(&running_, 0));
  EXPECT_EQ(std::vector<uint32_t>({usb::kLinkControlReset, usb::kLinkControlConnected}),
            daq_.WritesTo(usb::kLinkControlRegister));
  EXPECT_TRUE(adapter_->IsConnected());
  EXPECT_TRUE(adapter_->IsAttached());
  // Connected already and no error: no second reset.
  daq_.ClearLog();
  EXPECT_TRUE(adapter_->WaitConnect(&running_, 0));
  EXPECT_EQ(std::vector<uint32_t>({usb::kLinkControlConnected}), daq_.WritesTo(usb::kLinkControlRegister));

  // The host goes: the link is set idle once, and reset again when a host comes back.
  link.Unplug();
  daq_.ClearLog();
  EXPECT_FALSE(adapter_->WaitConnect(&running_, 3000));
  EXPECT_EQ(std::vector<uint32_t>({usb::kLinkControlIdle}), daq_.WritesTo(usb::kLinkControlRegister));
  link.Plug();
  EXPECT_TRUE(adapter_->WaitConnect(&running_, 0));
  // The log was not cleared after the unplug, so entry 0 is the idle write and entry 1 is the
  // reset on reattach.
  EXPECT_EQ(usb::kLinkControlReset, daq_.WritesTo(usb::kLinkControlRegister).at(1));
  daq_.usb_link = nullptr;
}

}  // namespace
