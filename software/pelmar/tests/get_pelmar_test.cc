// The device object factory's decision table and the device information record, over fake
// access-library tables with an EEPROM behind the FPGA's I2C master.
#include "pelmar/get_pelmar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_board.h"
#include "pelmar/board_ports.h"
#include "pelmar/device_info.h"
#include "pelmar/i2c_device.h"
#include "pelmar/pelmar_device.h"
#include "pelmar/pelmar_simulate.h"
#include "pelmar/process_object.h"
#include "platform/os/drives.h"
#include "platform/os/registry.h"
#include "platform/os/text.h"
#include "platform/os/tick.h"

// Under the sanitizers an allocation that cannot be had returns null, as it does in the plain
// build, instead of ending the program (the out-of-memory test below).
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Register offsets that the fake EEPROM watches: the data register carries the byte address out
// and the read byte back, and the command register takes commands and reports status.
constexpr uint32_t kI2cData = 0x4C;
constexpr uint32_t kI2cCommand = 0x50;
constexpr uint32_t kI2cWriteCommand = 0x10;

// Deleter, so that a device held in a PelmarPtr is given back through Release() and never deleted
// directly.
struct PelmarRelease {
  void operator()(IPelmar* device) const { device->Release(); }
};
using PelmarPtr = std::unique_ptr<IPelmar, PelmarRelease>;

// Each test starts with a ready board, an EEPROM holding the default record, firmware that loads
// and hooks that record sleeps instead of waiting; TearDown removes the hooks and machine folder
// again so later tests see none of them.
class GetPelmarTest : public fake::BoardTest {
 protected:
  void SetUp() override {
    fake::BoardTest::SetUp();
    os::SetMachineFolder(folder_ + "/machine");
    // The EEPROM: the byte address is what was transmitted before the write command; the
    // receive register then gives that byte.
    daq_.on_write = [this](const RegisterAccess& a, uint32_t, const void* data) {
      uint32_t value = 0;
      std::memcpy(&value, data, 4);
      // The address must be written to the data register before the write command; the command
      // then latches it, and later data reads return the byte stored there.
      if (a.Addr == kI2cCommand && value == kI2cWriteCommand) eeprom_address_ = daq_.Reg(kI2cData);
    };
    daq_.on_read = [this](const RegisterAccess& a, uint32_t, void* data) {
      uint32_t value = 0;
      if (a.Addr == kI2cCommand) {
        value = eeprom_fails_ ? 0x80 : 0;  // status: no acknowledge, or done
      } else if (a.Addr == kI2cData) {
        // Addresses past the 256-byte array read as 0xFF.
        value = eeprom_address_ < sizeof(eeprom_) ? eeprom_[eeprom_address_] : 0xFF;
      } else {
        // Registers other than the two above are not answered here.
        return false;
      }
      std::memcpy(data, &value, 4);
      return true;
    };
    // Default word0 has a low nibble of 0, which the first test expects to give the plain
    // CPelmarDevice rather than the Halcor variant.
    SetBoardRecord(0x00020100, 1215140007, 4096);
    daq_.SetReg(kRegDeviceReady, 1);
    // Sleeps are recorded instead of waited, so the tests can compare the exact pauses the factory
    // asked for.
    hooks_.sleep = [this](uint32_t ms) { sleeps_.push_back(ms); };
    hooks_.dsp_load_firmware = [this] {
      ++firmware_calls_;
      return firmware_ok_;
    };
    hooks_.dsp_get_version = [](uint32_t* version, uint32_t) {
      *version = 0x00030007;
      return true;
    };
    hooks_.app_version = [] { return std::string("1, 4, 0, 12"); };
    hooks_.block_size = 4096;
    hooks_.block_count = 2;
    hooks_.ring_frames = 64;
    SetPelmarFactoryHooksForTesting(&hooks_);
  }
  void TearDown() override {
    SetPelmarFactoryHooksForTesting(nullptr);
    os::SetMachineFolder("");
    fake::BoardTest::TearDown();
  }

  // The 0xCC fill marks every byte outside the record; the three words are copied in host byte
  // order starting at kBoardInfoAddress.
  void SetBoardRecord(uint32_t word0, uint32_t serial, uint32_t storage) {
    std::memset(eeprom_, 0xCC, sizeof(eeprom_));
    const uint32_t fields[3] = {word0, serial, storage};
    std::memcpy(eeprom_ + kBoardInfoAddress, fields, sizeof(fields));
  }

  PelmarPtr Get() { return PelmarPtr(GetPelmar()); }

  // Fails the test unless the factory gave the simulator, then checks that the open error in its
  // configuration matches GetOpenError.
  int OpenErrorOfSimulator(IPelmar* device) {
    EXPECT_NE(dynamic_cast<CPelmarSimulate*>(device), nullptr);
    _PELMAR_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    device->GetConfig(config);
    // The unary plus hands the macro a plain integer value of the field.
    EXPECT_EQ(+config.open_error, device->GetOpenError());
    return device->GetOpenError();
  }

  PelmarFactoryHooks hooks_;
  uint8_t eeprom_[256];
  uint32_t eeprom_address_ = 0;
  bool eeprom_fails_ = false;
  bool firmware_ok_ = true;
  int firmware_calls_ = 0;
  std::vector<uint32_t> sleeps_;
};

TEST_F(GetPelmarTest, ReadyBoardGivesTheHardwareDeviceOfItsVariant) {
  PelmarPtr device = Get();
  ASSERT_NE(device, nullptr);
  EXPECT_NE(dynamic_cast<CPelmarDevice*>(device.get()), nullptr);
  EXPECT_EQ(dynamic_cast<PelmarDevice_Halcor*>(device.get()), nullptr);
  EXPECT_EQ(firmware_calls_, 1);
  EXPECT_EQ(sleeps_, std::vector<uint32_t>{1000});  // the pause after the firmware load
  _PELMAR_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  device->GetConfig(config);
  EXPECT_EQ(config.device_type, 1);
  EXPECT_EQ(config.wave_chnl_count, 2);
  EXPECT_EQ(+config.storage_mib, 4096u);
  device.reset();

  // Runs variants 1, 8 and 15; each nonzero low nibble is expected to give the Halcor device.
  for (uint32_t variant = 1; variant <= 15; variant += 7) {
    SetBoardRecord(0x00040100 | variant, 1215140007, 4096);
    device = Get();
    EXPECT_NE(dynamic_cast<PelmarDevice_Halcor*>(device.get()), nullptr) << variant;
    device.reset();
  }
}

// Each row installs its own simulate hook, board presence, firmware result and ready value, then
// checks the open error, firmware attempts and pauses that follow.
TEST_F(GetPelmarTest, DecisionTable) {
  struct Case {
    const char* name;
    uint32_t simulate;
    bool board_answers;
    bool firmware_ok;
    bool ready;
    int reason;
    int firmware_calls;
    std::vector<uint32_t> sleeps;
  };
  const Case cases[] = {
      {"registry asks for simulation", 1, true, true, true, kOpenErrorNone, 0, {}},
      {"no board answers", 0, false, true, true, kOpenErrorBoardNotReady, 0, {}},
      {"firmware never loads", 0, true, false, true, kOpenErrorDspFirmware, 3, {1000, 1000, 1000}},
      {"ready bit never set", 0, true, true, false, kOpenErrorBoardNotReady, 1,
       [] {
         std::vector<uint32_t> s{1000};
         s.insert(s.end(), 50, 50);
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps_.clear();
    firmware_calls_ = 0;
    // Captures c by reference; this is safe because the hook is replaced on the next iteration and
    // removed in TearDown.
    hooks_.simulate_setting = [&c] { return c.simulate; };
    SetPelmarFactoryHooksForTesting(&hooks_);
    // No board: the acquisition board cannot be opened, so the EEPROM cannot be read.
    ResetProcessObjectsForTesting();
    daq_.open_fails = !c.board_answers;
    firmware_ok_ = c.firmware_ok;
    // 0xFE is nonzero yet must read as not ready, so the check cannot be a plain nonzero test; 1
    // is the ready value.
    daq_.SetReg(kRegDeviceReady, c.ready ? 1 : 0xFE);
    daq_.ClearLog();
    PelmarPtr device = Get();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(OpenErrorOfSimulator(device.get()), c.reason);
    EXPECT_EQ(firmware_calls_, c.firmware_calls);
    EXPECT_EQ(sleeps_, c.sleeps);
    // With simulation asked for, no register write may reach the acquisition board.
    if (c.simulate != 0) {
      EXPECT_TRUE(daq_.Writes().empty());  // the boards are not touched
    }
  }
}

TEST_F(GetPelmarTest, SimulateValueInTheRegistry) {
  // With no hook, the factory reads the Simulate value from the registry key below.
  hooks_.simulate_setting = nullptr;
  SetPelmarFactoryHooksForTesting(&hooks_);
  const std::string key = "HKEY_CURRENT_USER\\Software\\Kalvero\\Pelmar\\Device";

  PelmarPtr device = Get();  // absent: the boards
  EXPECT_NE(dynamic_cast<CPelmarDevice*>(device.get()), nullptr);
  device.reset();

  ASSERT_TRUE(os::RegSetDword(key, "Simulate", 1));
  daq_.ClearLog();
  device = Get();
  EXPECT_EQ(OpenErrorOfSimulator(device.get()), kOpenErrorNone);
  EXPECT_TRUE(daq_.Writes().empty());
  device.reset();

  ASSERT_TRUE(os::RegSetDword(key, "Simulate", 0));
  device = Get();
  EXPECT_NE(dynamic_cast<CPelmarDevice*>(device.get()), nullptr);
}

TEST_F(GetPelmarTest, DeviceInformationOfTheHardware) {
  // Serial 1215140007 has the leading digits 12, 15 and 14, read as month, day and year, giving
  // the production date 20141215 checked below.
  SetBoardRecord(0xB7A30551, 1215140007, 0x7FFF);
  daq_.SetReg(kRegFpgaVersion, 0x20141001);
  PelmarPtr device = Get();
  ASSERT_NE(device, nullptr);
  _DEVICE_INFO info;
  // 0xEE fill shows any field the call leaves unset; the reserved bytes must come back zeroed.
  std::memset(&info, 0xEE, sizeof(info));
  ASSERT_EQ(device->GetPlateward(info), 1);
  EXPECT_EQ(info.device_type, 0x05u);
  EXPECT_EQ(info.serial_no, 1215140007u);
  EXPECT_EQ(info.production_date, 20141215u);
  EXPECT_EQ(info.board_value1, 0xA3u);
  EXPECT_EQ(info.board_value2, 0xB7u);
  EXPECT_EQ(+info.storage_mib, 0x7FFFu);
  EXPECT_EQ(info.fpga_version, 0x20141001u);
  EXPECT_EQ(info.dsp_version, 0x00030007u);
  EXPECT_EQ(os::Utf16ToUtf8(info.app_version).value_or("?"), "1.4.0.12");
  for (uint8_t b : info.reserved) EXPECT_EQ(b, 0);

  // An EEPROM that stops acknowledging leaves the board fields 0. Its waits run on a clock
  // that jumps ahead.
  uint64_t now = 0;
  // Each tick read advances the clock by 100, so the I2C timeouts run out after a few reads
  // without real waiting.
  os::ScopedTickSourceForTesting ticks([&now] { return now += 100; });
  eeprom_fails_ = true;
  device->GetPlateward(info);
  EXPECT_EQ(info.serial_no, 0u);
  EXPECT_EQ(info.production_date, 0u);
  // The FPGA version comes from a register, so it survives the EEPROM failure.
  EXPECT_EQ(info.fpga_version, 0x20141001u);
}

// Memory that cannot be had gives null, never an exception through the C entry point.
TEST_F(GetPelmarTest, NoMemoryForTheSimulatorGivesNull) {
  hooks_.simulate_setting = [] { return 1u; };
  hooks_.ring_frames = 0xFFFFFFFF;  // 160 GiB of frame ring
  SetPelmarFactoryHooksForTesting(&hooks_);
  IPelmar* device = nullptr;
  // GetPelmar is the C entry point; an exception from it would have to be caught by the macro.
  EXPECT_NO_THROW(device = GetPelmar());
  EXPECT_EQ(device, nullptr);
  if (device != nullptr) device->Release();
}

// Every kind of device reports the version the hosting program gave; none until it gives one.
TEST_F(GetPelmarTest, DevicesReportTheVersionTheProgramGave) {
  // With no version hook, only SetPelmarAppVersion supplies the text, and it is cleared before
  // each check.
  hooks_.app_version = nullptr;
  for (uint32_t simulate : {0u, 1u}) {
    SCOPED_TRACE(simulate);
    hooks_.simulate_setting = [simulate] { return simulate; };
    SetPelmarFactoryHooksForTesting(&hooks_);
    PelmarPtr device = Get();
    ASSERT_NE(device, nullptr);
    _DEVICE_INFO info;
    SetPelmarAppVersion(nullptr);
    ASSERT_EQ(device->GetPlateward(info), 1);
    EXPECT_EQ(info.app_version[0], 0);
    SetPelmarAppVersion("2, 1, 0, 5");
    ASSERT_EQ(device->GetPlateward(info), 1);
    EXPECT_EQ(os::Utf16ToUtf8(info.app_version).value_or("?"), "2.1.0.5");
  }
  // Clears the process-wide version so later tests start without one.
  SetPelmarAppVersion(nullptr);
}

TEST(DeviceInformationTest, ProductionDateAndVersionText) {
  // The serial divided by 10000 gives MMDDYY; 101990000 gives 10199, that is month 1, day 1, year
  // 99, hence 20990101.
  EXPECT_EQ(ProductionDate(1215140007), 20141215u);
  EXPECT_EQ(ProductionDate(101990000), 20990101u);
  EXPECT_EQ(ProductionDate(0), 20000000u);

  struct Case {
    std::string in;
    std::u16string out;
  };
  // Commas become dots and spaces are dropped; the output keeps at most 19 characters plus the
  // terminator.
  const Case cases[] = {
      {"1, 2, 3, 4", u"1.2.3.4"},
      {"", u""},
      {"12345678901234567890123", u"1234567890123456789"},  // cut to 19
      {"1.0 beta, 7", u"1.0beta.7"},
  };
  for (const Case& c : cases) {
    char16_t text[20];
    // 0xAB fill means a missing terminator would show in the comparison and in the check on
    // text[19].
    std::memset(text, 0xAB, sizeof(text));
    FormatAppVersion(c.in, text);
    EXPECT_EQ(std::u16string(text), c.out) << c.in;
    EXPECT_EQ(text[19], 0);
  }
}

}  // namespace
