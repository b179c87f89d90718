// Register images, binders, the register group and the hardware delegate over the fake
// acquisition board.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/logging.h"
#include "torvane/device/pcie_port/pcie_device_delegate.h"
#include "torvane/device/register/register_bind.h"
#include "torvane/device/register/register_memory.h"
#include "torvane/device/register/torvane_device_register_group.h"
#include "torvane/device/testing/fake_boards.h"

namespace torvane {
namespace device {
namespace {

// Copies the block's whole image, from data() for size() bytes, so expectations can compare it as
// a vector.
std::vector<uint8_t> Bytes(const RegisterMemory& m) { return std::vector<uint8_t>(m.data(), m.data() + m.size()); }

// Check lines are logged (and captured) only while the check state is on.
class ScopedChecks {
 public:
  // log_ is constructed before this body runs and destroyed after the destructor body, so capture
  // covers the whole time checks are on.
  ScopedChecks() { logging::SetCheckState(true); }
  ~ScopedChecks() { logging::SetCheckState(false); }
  bool Contains(const char* text) const { return log_.Contains(text); }

 private:
  logging::ScopedLogCapture log_;
};

// Each binder writes one field into raw bytes. BoolBind takes a bit and an active-high flag, so
// active-low clears the bit for true and sets it for false. ValueBind and Uint32SubBind take a
// big-endian flag. Uint32SubBind keeps the bits outside its range, which may be given high end
// first. Uint16SplitBind puts the low byte at the first offset and the high byte at the second,
// and swaps the two when its last flag is true.
TEST(RegisterBindTest, FieldsLandInTheirBytes) {
  struct Case {
    const char* name;
    void (*set)(uint8_t* bytes);
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
  };
  const Case cases[] = {
      {"bool active-high on", [](uint8_t* p) { BoolBind(p, 3, true).Set(true); }, {0x00}, {0x08}},
      {"bool active-low on", [](uint8_t* p) { BoolBind(p, 3, false).Set(true); }, {0xFF}, {0xF7}},
      {"bool active-low off", [](uint8_t* p) { BoolBind(p, 7, false).Set(false); }, {0x00}, {0x80}},
      {"u16 little-endian", [](uint8_t* p) { ValueBind<uint16_t>(p, false).Set(0x1234); }, {0, 0}, {0x34, 0x12}},
      {"u16 big-endian", [](uint8_t* p) { ValueBind<uint16_t>(p, true).Set(0x1234); }, {0, 0}, {0x12, 0x34}},
      {"u32 little-endian",
       [](uint8_t* p) { ValueBind<uint32_t>(p, false).Set(0x11223344); },
       {0, 0, 0, 0},
       {0x44, 0x33, 0x22, 0x11}},
      {"bits 0-2 take 7, keep 3-31",
       [](uint8_t* p) { Uint32SubBind(p, false, 0, 2).Set(7); },
       {0xF8, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"bits given high first",
       [](uint8_t* p) { Uint32SubBind(p, false, 31, 30).Set(2); },
       {0x00, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x80}},
      {"bits 0-29 big-endian",
       [](uint8_t* p) { Uint32SubBind(p, true, 0, 29).Set(0x3FFFFFFF); },
       {0xC0, 0x00, 0x00, 0x00},
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"split low first", [](uint8_t* p) { Uint16SplitBind(p, 0, 2, false).Set(0xABCD); }, {0, 0, 0}, {0xCD, 0, 0xAB}},
      {"split traded", [](uint8_t* p) { Uint16SplitBind(p, 0, 2, true).Set(0xABCD); }, {0, 0, 0}, {0xAB, 0, 0xCD}},
  };
  // Each case works on its own copy of its before bytes, so cases cannot affect one another.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.before;
    c.set(bytes.data());
    EXPECT_EQ(bytes, c.after) << c.name;
  }

  uint8_t word[4] = {0xF8, 0xFF, 0xFF, 0xFF};
  // MaxValue is all ones over the field's width: three bits give 7, and the full 32 bits give
  // 0xFFFFFFFF. The set bits 3-7 of 0xF8 lie outside bits 0-2, so Get reads 0.
  Uint32SubBind low3(word, false, 0, 2);
  EXPECT_EQ(low3.MaxValue(), 7u);
  EXPECT_EQ(low3.Get(), 0u);
  EXPECT_EQ(Uint32SubBind(word, false, 0, 31).MaxValue(), 0xFFFFFFFFu);
  uint8_t byte = 0x00;
  EXPECT_TRUE(BoolBind(&byte, 6, false).Get());  // active-low reads true at 0
  uint8_t split[3] = {0x34, 0, 0x12};
  EXPECT_EQ(Uint16SplitBind(split, 0, 2, false).Get(), 0x1234);
}

// These checks end the process rather than only logging. The block at 0x400 holds 36 bytes, so
// offset 36 is one past its end and 0x3FF is one below its start.
TEST(RegisterBindDeathTest, ValueAboveTheFieldEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t word[4] = {};
  EXPECT_DEATH(Uint32SubBind(word, false, 0, 2).Set(8), "Check failed: value <= MaxValue\\(\\)\\. ");
  RegisterMemory memory(0x400, 36);
  EXPECT_DEATH(memory.Ptr(36), "Check failed: offset < memory_.size\\(\\)\\. ");
  EXPECT_DEATH(memory.AddrPtr(0x3FF), "Check failed: start_addr_ <= start_addr\\. ");
}

// Selecting channel 3 clears bit 3, giving 0xF7. Enabling the mask gives the enable mask that
// value, and disabling sets it back to 0xFF.
TEST(RegisterMapTest, SharedBlocksSetTheirFlags) {
  Sja1000Register sja;
  sja.SelectChannel(3);
  EXPECT_EQ(sja.select_mask.Get(), 0xF7);
  sja.EnableMask(true);
  EXPECT_EQ(sja.enable_mask.Get(), 0xF7);
  sja.EnableMask(false);
  EXPECT_EQ(sja.enable_mask.Get(), 0xFF);

  // A flag that is off is a set bit: flag 2 lands in bit 2 of byte 0 and flag 5 in bit 1 of byte
  // 1. Turning flag 5 on clears its bit again.
  TrxConfigRegister trx;
  trx.SetFlag(5, false);
  trx.SetFlag(2, false);
  EXPECT_EQ(Bytes(trx), (std::vector<uint8_t>{0x04, 0x02, 0, 0}));  // off = bit set
  trx.SetFlag(5, true);
  EXPECT_EQ(Bytes(trx), (std::vector<uint8_t>{0x04, 0x00, 0, 0}));
  {
    ScopedChecks checks;
    trx.SetFlag(8, false);
    EXPECT_TRUE(checks.Contains("Check failed: index >= 0 && index <= 7. "));
  }
  EXPECT_EQ(Bytes(trx), (std::vector<uint8_t>{0x04, 0x00, 0, 0}));
}

// Each test gets a fresh register group, so hooks and writes do not carry over between tests.
class RegisterGroupTest : public ::testing::Test {
 protected:
  TorvaneDeviceRegisterGroup group_;
};

// A write at filter block 1's base plus the mask offset lands only in filter 1, decoded
// little-endian. Filter 0 stays zero.
TEST_F(RegisterGroupTest, AccessesReachTheBlockTheyAddress) {
  const uint8_t mask[4] = {0x78, 0x56, 0x34, 0x12};
  ASSERT_EQ(group_.Write(EventFilterRegister::kBase1 + EventFilterRegister::kIdMask, mask, 4), OK);
  EXPECT_EQ(group_.event_filter(1).id_mask.Get(), 0x12345678u);
  EXPECT_EQ(group_.event_filter(0).id_mask.Get(), 0u);

  // The sample divider sits at byte 4 of the block, so a read from the block's base returns it in
  // read[4].
  group_.wave_packed(1).sample_divider.Set(4);
  uint8_t read[8] = {};
  ASSERT_EQ(group_.Read(WavePackedRegister::kBase1, read, 8), OK);
  EXPECT_EQ(read[4], 4);
}

// The hook sees an offset relative to its block (0) and the write's size. Its error comes back
// from Write, and the block's bytes end as they were before the write.
TEST_F(RegisterGroupTest, FailingWriteHookRestoresTheImage) {
  SoftDiffRegister& soft_diff = group_.soft_diff();
  soft_diff.bus_timing.Set(0x1440);
  const std::vector<uint8_t> before = Bytes(soft_diff);
  uint32_t seen_offset = 0, seen_size = 0;
  group_.SetHook(&soft_diff, [&](RegisterMemory*, uint32_t offset, uint32_t size, bool is_read) {
    seen_offset = offset;
    seen_size = size;
    return is_read ? OK : ERR_WRITE_DEVICE;
  });
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(group_.Write(0x700, bytes, 8), ERR_WRITE_DEVICE);
  EXPECT_EQ(Bytes(soft_diff), before);
  EXPECT_EQ(seen_offset, 0u);
  EXPECT_EQ(seen_size, 8u);

  // A read hook's failure delivers nothing.
  group_.SetHook(&soft_diff, [](RegisterMemory*, uint32_t, uint32_t, bool) { return ERR_READ_DEVICE; });
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(group_.Read(0x700, out, 4), ERR_READ_DEVICE);
  EXPECT_EQ(out[0], 0xEE);
}

// A range that crosses a block boundary is rejected with ERR_INVAILD_VALUE. An address in no block
// returns OK but logs its check. In every case the buffer is left untouched.
TEST_F(RegisterGroupTest, AccessesOutsideTheMapTouchNothing) {
  struct Case {
    uint32_t address;
    uint32_t size;
    Error result;
    const char* check;
  };
  const Case cases[] = {
      // The last 2 bytes of the trigger arm block and 2 bytes past it.
      {0x932, 4, ERR_INVAILD_VALUE, "read range over register"},
      // Starts before the frame FIFO block, ends inside it.
      {0xFC, 8, ERR_INVAILD_VALUE, "read range over register"},
      {0x600, 4, OK, "read no register space"},
      {0xFFFFFFFC, 4, OK, "read no register space"},
  };
  for (const Case& c : cases) {
    ScopedChecks checks;
    // Filling the buffer with 0xEE lets the test see any byte the read delivered; only the first
    // and last bytes are checked.
    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(group_.Read(c.address, buffer, c.size), c.result) << std::hex << c.address;
    EXPECT_TRUE(checks.Contains(c.check)) << std::hex << c.address;
    EXPECT_EQ(buffer[0], 0xEE) << std::hex << c.address;
    EXPECT_EQ(buffer[7], 0xEE) << std::hex << c.address;
  }

  ScopedChecks checks;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // A write that crosses the trigger arm block's end is rejected and leaves the block all zero. A
  // write to unmapped space returns OK and logs a check.
  EXPECT_EQ(group_.Write(0x932, bytes, 4), ERR_INVAILD_VALUE);
  EXPECT_EQ(Bytes(group_.trigger_arm()), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_TRUE(checks.Contains("write range over register"));
  EXPECT_EQ(group_.Write(0x600, bytes, 4), OK);
  EXPECT_TRUE(checks.Contains("write to space no register"));
}

// Each misuse is logged, not fatal: hooking a block the group does not hold, adding a block twice,
// and giving one block a second hook.
TEST_F(RegisterGroupTest, EntryBookkeepingChecks) {
  ScopedChecks checks;
  RegisterMemory stray(0x5000, 4);
  group_.SetHook(&stray, [](RegisterMemory*, uint32_t, uint32_t, bool) { return OK; });
  EXPECT_TRUE(checks.Contains("no register memory"));
  group_.AddMemory(&group_.coupling());
  EXPECT_TRUE(checks.Contains("repeat add memory"));
  auto ok = [](RegisterMemory*, uint32_t, uint32_t, bool) { return OK; };
  group_.SetHook(&group_.coupling(), ok);
  group_.SetHook(&group_.coupling(), ok);
  EXPECT_TRUE(checks.Contains("overwrite exist callback"));
}

class PCIEDelegateTest : public ::testing::Test {
 protected:
  // board_ is declared before delegate_, so the fake board exists before the port opens in this
  // constructor and still exists when the delegate is destroyed.
  PCIEDelegateTest() : delegate_(std::make_unique<PCIEFpgaPort>(&fake::DaqBoard::Query)) {
    EXPECT_EQ(delegate_.Open(), OK);
  }

  fake::DaqBoard board_;
  PCIEDeviceDelegate delegate_;
};

// Twelve bytes become three 4-byte reads of the fixed stream address 0x200 on BAR 3 in mode 2.
// buffer[8] is the low byte of the third little-endian word. A size that is not a multiple of 4 is
// rejected before any access, and a failing read stops the loop after one access.
TEST_F(PCIEDelegateTest, StreamReadsTheFixedPortFourBytesAtATime) {
  uint8_t buffer[12] = {};
  board_.SetReg(0x200, 0xA1B2C3D4, kStreamBar);
  ASSERT_EQ(delegate_.ReadStream(buffer, 12), OK);
  const std::vector<fake::Access> reads = board_.Reads();
  ASSERT_EQ(reads.size(), 3u);
  for (const fake::Access& read : reads) {
    EXPECT_EQ(read.mode, 2u);
    EXPECT_EQ(read.bar, 3u);
    EXPECT_EQ(read.addr, 0x200u);
    EXPECT_EQ(read.bytes.size(), 4u);
  }
  EXPECT_EQ(buffer[8], 0xD4);

  board_.ClearLog();
  ScopedChecks checks;
  EXPECT_EQ(delegate_.ReadStream(buffer, 6), ERR_INVAILD_VALUE);
  EXPECT_TRUE(board_.Reads().empty());

  board_.failing_read_addr = 0x200;
  EXPECT_EQ(delegate_.ReadStream(buffer, 12), ERR_PCIE_DEVICE);
  EXPECT_EQ(board_.Reads().size(), 1u);  // stops at the first error
}

// An 8-byte register write goes out as a single BAR 2 access at its address, so its second word
// lands at 0x420. DmaRead passes the address and size through with a timeout of 1000, and Close
// reaches the board exactly once.
TEST_F(PCIEDelegateTest, RegistersAndDmaGoToBar2AndTheRing) {
  const uint8_t image[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  ASSERT_EQ(delegate_.WriteRegisters(0x41C, image, 8), OK);
  const std::vector<fake::Access> writes = board_.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].mode, 2u);
  EXPECT_EQ(writes[0].bar, 2u);
  EXPECT_EQ(writes[0].addr, 0x41Cu);
  EXPECT_EQ(board_.Reg(0x420), 2u);

  uint8_t back[8] = {};
  ASSERT_EQ(delegate_.ReadRegisters(0x41C, back, 8), OK);
  EXPECT_EQ(back[4], 2);

  uint8_t ring[40];
  ASSERT_EQ(delegate_.DmaRead(0x1000, ring, 40), OK);
  ASSERT_EQ(board_.Dmas().size(), 1u);
  EXPECT_EQ(board_.Dmas()[0].addr, 0x1000u);
  EXPECT_EQ(board_.Dmas()[0].timeout, 1000u);
  EXPECT_EQ(board_.Dmas()[0].size, 40u);

  EXPECT_EQ(delegate_.Close(), OK);
  EXPECT_EQ(board_.closes, 1);
}

}  // namespace
}  // namespace device
}  // namespace torvane
