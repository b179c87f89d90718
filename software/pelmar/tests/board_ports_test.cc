/*
 * Tests the process-wide board ports and the EEPROM reader over the fake DAQ and DSP tables: with
 * no library, with a refusing one, with a failed open, and with a fake I2C slave wired into the
 * register hooks. Each test starts and ends with ResetProcessObjectsForTesting, so the next Get
 * call builds fresh objects under the query functions set at that moment. BoardTest does this in
 * SetUp and TearDown; the two tests without the fixture do it by hand.
 */
#include "pelmar/board_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pelmar/device_info.h"
#include "pelmar/i2c_device.h"
#include "pelmar/process_object.h"
#include "pelmar/tests/fake_board.h"
#include "platform/os/tick.h"

namespace {

using fake::BoardTest;

// Register offsets of the I2C master's data and command words, as the fake EEPROM below answers
// them.
constexpr uint32_t kI2CData = 0x4C;
constexpr uint32_t kI2CCommand = 0x50;

TEST(BoardPortsWithoutLibrary, EveryAccessReportsInvalidParameter) {
  char tmpl[] = "/tmp/pelmar_nolib.XXXXXX";
  std::string folder = ::mkdtemp(tmpl);
  os::SetProgramFolderForTesting(folder);
  // The reset comes before the null query functions are set, so the port made by the next
  // GetFpgaPort sees no library and gets no table.
  ResetProcessObjectsForTesting();
  SetQueryInterfacesForTesting(nullptr, nullptr);

  CFpgaPort* port = GetFpgaPort();
  EXPECT_FALSE(port->has_table());
  uint32_t value = 7;
  // value keeps its 7: a refused read writes nothing into the output.
  EXPECT_EQ(port->ReadReg32(kRegFpgaVersion, &value), kTvInvalidParameter);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(port->WriteReg32(kRegChannelDisable, 0), kTvInvalidParameter);
  EXPECT_EQ(port->DmaRead(0, 1000, &value, 4), kTvInvalidParameter);
  EXPECT_EQ(GetDspPort()->GetFileHandle(), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetDspPort()->DmaReadAsync(0, 1250, &value, 4, nullptr), kTvInvalidParameter);
  // The EEPROM cannot be read, and that is known at once.
  uint8_t record[kBoardInfoSize];
  // Returns 0 at once rather than polling, since the register access itself is refused.
  EXPECT_EQ(GetI2CDevice()->ReadBytes(record, kBoardInfoAddress, kBoardInfoSize), 0);
  // The same port is kept for the process.
  EXPECT_EQ(GetFpgaPort(), port);

  ResetProcessObjectsForTesting();
  os::SetProgramFolderForTesting("");
  std::filesystem::remove_all(folder);
}

// Answers 0 to every query, so both ports are left without an access table.
uint32_t RefusingQuery(uint32_t, void*) { return 0; }

TEST(BoardPortsWithoutLibrary, WrongInterfaceVersionLeavesNoTable) {
  ResetProcessObjectsForTesting();
  SetQueryInterfacesForTesting(&RefusingQuery, &RefusingQuery);
  EXPECT_FALSE(GetFpgaPort()->has_table());
  EXPECT_FALSE(GetDspPort()->has_table());
  ResetProcessObjectsForTesting();
  SetQueryInterfacesForTesting(nullptr, nullptr);
}

TEST_F(BoardTest, PortsOpenOnceAndCloseAtTheEnd) {
  CFpgaPort* port = GetFpgaPort();
  ASSERT_TRUE(port->has_table());
  EXPECT_EQ(port->handle(), daq_.handle());
  EXPECT_EQ(port->WriteReg8(kRegInputEnable, 0x5A), kTvSuccess);
  uint8_t byte = 0;
  EXPECT_EQ(port->ReadReg8(kRegInputEnable, &byte), kTvSuccess);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(GetDspPort()->GetFileHandle(), dsp_.file_handle());
  ResetProcessObjectsForTesting();
  // Resetting destroys the port, which closes the DAQ handle exactly once.
  EXPECT_EQ(daq_.closes, 1);
}

TEST_F(BoardTest, FailedOpenKeepsTheHandleInvalid) {
  daq_.open_fails = true;
  uint32_t value = 0;
  EXPECT_FALSE(TvHandleValid(GetFpgaPort()->handle()));
  // The library refuses the invalid handle.
  EXPECT_EQ(GetFpgaPort()->ReadReg32(kRegFpgaVersion, &value), kTvInvalidParameter);
  ResetProcessObjectsForTesting();
  // A handle that never opened is not closed by the reset.
  EXPECT_EQ(daq_.closes, 0);
}

// An EEPROM behind the I2C master: the byte address follows a write command, the data byte
// is read after the stop command. `acknowledge` false: the slave never answers.
class FakeEeprom {
 public:
  FakeEeprom(fake::DaqBoard& daq, bool acknowledge) {
    // 7 is odd, so i * 7 + 3 gives each of the 256 addresses a different byte, and a read from the
    // wrong address shows in the comparison.
    for (int i = 0; i < 256; ++i) memory_[i] = static_cast<uint8_t>(i * 7 + 3);
    daq.on_read = [this, acknowledge](const RegisterAccess& a, uint32_t, void* data) {
      // Returning false hands every other access back to the fake board's default behaviour.
      if (a.Id != kBarRegisters) return false;
      std::lock_guard<std::mutex> lock(mu_);
      // A command-word read gives 0x80 for a slave that never answers and 0 for one that
      // acknowledges.
      if (a.Addr == kI2CCommand) {
        *static_cast<uint32_t*>(data) = acknowledge ? 0 : 0x80;
        return true;
      }
      if (a.Addr == kI2CData) {
        *static_cast<uint32_t*>(data) = memory_[address_ & 0xFF];
        return true;
      }
      return false;
    };
    daq.on_write = [this](const RegisterAccess& a, uint32_t, const void* data) {
      uint32_t v = *static_cast<const uint32_t*>(data);
      std::lock_guard<std::mutex> lock(mu_);
      if (a.Addr == kI2CData) last_data_ = v;
      // A 0x10 command takes the last data word as the byte address; each 0x90 command is counted
      // as an address phase.
      if (a.Addr == kI2CCommand && v == 0x10) address_ = last_data_;
      if (a.Addr == kI2CCommand && v == 0x90) ++address_phases_;
    };
  }
  uint8_t memory_[256];
  int address_phases() {
    std::lock_guard<std::mutex> lock(mu_);
    return address_phases_;
  }

 private:
  std::mutex mu_;
  uint32_t last_data_ = 0;
  uint32_t address_ = 0;
  int address_phases_ = 0;
};

TEST_F(BoardTest, EepromReadsBytesAndSetsUpTheMasterOnce) {
  FakeEeprom eeprom(daq_, true);
  uint8_t out[16] = {};
  // Reads 16 bytes from address 128; the next call with count 0 still succeeds and must not set
  // the master up again.
  ASSERT_EQ(GetI2CDevice()->ReadBytes(out, 128, 16), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], eeprom.memory_[128 + i]) << i;
  ASSERT_EQ(GetI2CDevice()->ReadBytes(out, 0, 0), 1);
  // One set-up write: prescale 199, 0, then the enable bit.
  int setups = 0;
  for (const fake::Access& a : daq_.Writes()) {
    // 0x40 is where the set-up block goes; it is three words, 12 bytes.
    if (a.addr == 0x40) {
      ++setups;
      EXPECT_EQ(a.bytes.size(), 12u);
      EXPECT_EQ(a.Word(0), 199u);
      EXPECT_EQ(a.Word(2), 0x80u);
    }
  }
  EXPECT_EQ(setups, 1);
}

TEST_F(BoardTest, EepromReadsFromTwoThreadsDoNotInterleave) {
  FakeEeprom eeprom(daq_, true);
  uint8_t a[kBoardInfoSize] = {}, b[kBoardInfoSize] = {};
  std::atomic<int> ok{0};
  std::thread t1([&] { ok += GetI2CDevice()->ReadBytes(a, 0, kBoardInfoSize); });
  // The fake keeps one address for both threads, so if the two reads interleaved, bytes from the
  // wrong address would show.
  std::thread t2([&] { ok += GetI2CDevice()->ReadBytes(b, 128, kBoardInfoSize); });
  t1.join();
  t2.join();
  EXPECT_EQ(ok, 2);
  for (int i = 0; i < kBoardInfoSize; ++i) {
    ASSERT_EQ(a[i], eeprom.memory_[i]) << i;
    ASSERT_EQ(b[i], eeprom.memory_[128 + i]) << i;
  }
}

TEST_F(BoardTest, EepromSlaveThatNeverAcknowledges) {
  FakeEeprom eeprom(daq_, false);
  // Every tick read moves the clock on by 50 ms: each wait gives up after about 20 polls.
  std::atomic<uint64_t> now{1000};
  // Each tick read returns the current value and adds 50, so 20 polls cover about 1000 ticks.
  os::ScopedTickSourceForTesting ticks([&] { return now.fetch_add(50); });
  uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(GetI2CDevice()->ReadBytes(out, 128, 4), 0);
  // The test expects three address phases before the read gives up, and the output left untouched.
  EXPECT_EQ(eeprom.address_phases(), 3);
  EXPECT_EQ(out[0], 1);
}

TEST_F(BoardTest, FailedSetupIsRetriedByTheNextRead) {
  FakeEeprom eeprom(daq_, true);
  auto setups = [&] { return daq_.WritesTo(0x40).size(); };
  // Every write to 0x40 fails while this is set; 0xFFFFFFFF later matches no register.
  daq_.failing_write_addr = 0x40;
  uint8_t out[1];
  // A count-0 read does not report the failed set-up, and the next read tries the set-up again.
  EXPECT_EQ(GetI2CDevice()->ReadBytes(out, 0, 0), 1);  // count 0: the set-up alone
  EXPECT_EQ(setups(), 1u);
  daq_.failing_write_addr = 0xFFFFFFFF;
  EXPECT_EQ(GetI2CDevice()->ReadBytes(out, 5, 1), 1);
  EXPECT_EQ(out[0], eeprom.memory_[5]);
  EXPECT_EQ(setups(), 2u);
  EXPECT_EQ(GetI2CDevice()->ReadBytes(out, 0, 0), 1);
  EXPECT_EQ(setups(), 2u);
}

}  // namespace
