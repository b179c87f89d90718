// The SJA1000 and wave channel devices over the fake acquisition board, and a channel handle's
// write from a client thread through a real device thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "torvane/device/config_manager.h"
#include "torvane/device/config_util.h"
#include "torvane/device/frame_device/sja1000_device.h"
#include "torvane/device/frame_device/sja1000_device_handle.h"
#include "torvane/device/pcie_port/pcie_device_delegate.h"
#include "torvane/device/testing/fake_boards.h"
#include "torvane/device/testing/service_thread.h"
#include "torvane/device/wave_device/wave_device.h"
#include "torvane/device/wave_device/wave_device_handle.h"

namespace torvane {
namespace {

// Every write as {address, size}.
std::vector<std::pair<uint32_t, size_t>> Bar2WriteList(fake::DaqBoard& board) {
  // Returns the board's logged writes in order as address and byte count. Each write must have
  // gone through mode 2 on BAR 2, so the tests compare only placement and size, and read register
  // contents back through Reg.
  std::vector<std::pair<uint32_t, size_t>> out;
  for (const fake::Access& a : board.Writes()) {
    EXPECT_EQ(a.mode, 2u);
    EXPECT_EQ(a.bar, 2u);
    out.emplace_back(a.addr, a.bytes.size());
  }
  return out;
}

// The fake board, the hardware delegate over it, and configuration managers filled from the
// default configuration. Devices are made and used on the test thread.
class ChannelDeviceTest : public ::testing::Test {
 protected:
  // board_ is declared before delegate_, so the fake board already exists when the delegate's
  // port, built from fake::DaqBoard::Query, is opened here.
  ChannelDeviceTest() : delegate_(std::make_unique<PCIEFpgaPort>(&fake::DaqBoard::Query)) {
    EXPECT_EQ(delegate_.Open(), device::OK);
  }

  // A manager holding the default configuration's object `name`.
  ConfigManager* Manager(const std::string& name) {
    // Each call parses a fresh default configuration and takes one object out of it, so no two
    // managers share a dictionary. managers_ owns every manager, which keeps each returned pointer
    // valid until the fixture is destroyed.
    std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
    managers_.push_back(std::make_unique<ConfigManager>());
    managers_.back()->Push(TakeDeviceConfig(config.get(), name));
    return managers_.back().get();
  }
  std::unique_ptr<Sja1000Device> MakeSja(int index) {
    // Every SJA1000 device made here shares trx_, so a table row sees the transceiver word that
    // earlier rows left behind.
    auto sja =
        std::make_unique<Sja1000Device>(&delegate_, Manager("Sja1000Device" + std::to_string(index)), &trx_, index);
    // InitFromConfig loads the manager's current version into the device's store before
    // InitProperty runs; the handle test below uses the same order.
    sja->InitFromConfig();
    sja->InitProperty();
    return sja;
  }
  std::unique_ptr<WaveDevice> MakeWave(int chnl) {
    // Both wave channels share input_mode_, in the same way the SJA1000 devices share trx_.
    auto wave =
        std::make_unique<WaveDevice>(&delegate_, Manager("WaveDevice" + std::to_string(chnl)), &input_mode_, chnl);
    wave->InitFromConfig();
    wave->Init();
    return wave;
  }

  // The per-thread error slot for the test thread. It is declared first, so it is built before any
  // device can record an error and destroyed last.
  device::ScopedDeviceError error_slot_;
  fake::DaqBoard board_;
  PCIEDeviceDelegate delegate_;
  device::TrxConfigRegister trx_;
  device::InputModeRegister input_mode_;
  std::vector<std::unique_ptr<ConfigManager>> managers_;
};

TEST_F(ChannelDeviceTest, Sja1000ProgramsItsChannel) {
  struct Case {
    int index;
    bool enable;
    bool ack;
    uint16_t btr;
    uint8_t select_mask;
    uint8_t enable_mask;
    uint32_t trx_word;  // after this channel, on top of the rows before it
  };
  // Rows run in order on one fixture. The select mask clears only the row's own channel bit: 0xDF
  // for channel 5 and 0xFB for channel 2. The enable mask clears that bit only while the channel
  // is enabled. trx_word builds up: row 3 keeps row 2's 0x4 and adds 0x200 for channel 5, now
  // disabled.
  const Case cases[] = {
      {5, true, false, 0x1440, 0xDF, 0xDF, 0x00000000},  // bit 1 of 0xE01 clear
      {2, false, true, 0x1C01, 0xFB, 0xFF, 0x00000004},  // bit 2 of 0xE00 set
      {5, false, false, 0x1440, 0xDF, 0xFF, 0x00000204},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Sja1000Device> sja = MakeSja(c.index);
    sja->device_enable().SetValue(c.enable);
    sja->ack_enable().SetValue(c.ack);
    sja->sja_btr().SetValue(c.btr);
    board_.ClearLog();
    ASSERT_EQ(sja->SetAll(), device::OK) << c.index;
    // SetAll must write exactly these four words, in this order, with nothing else between them.
    EXPECT_EQ(Bar2WriteList(board_),
              (std::vector<std::pair<uint32_t, size_t>>{{0x420, 4}, {0x41C, 4}, {0x400, 4}, {0xE00, 4}}))
        << c.index;
    EXPECT_EQ(board_.Reg(0x41C) & 0xFF, c.select_mask) << c.index;
    EXPECT_EQ(board_.Reg(0x420) & 0xFF, c.enable_mask) << c.index;
    EXPECT_EQ(board_.Reg(0x400) & 0xFFFF, c.btr) << c.index;
    // The bit just above the 16-bit timing value reads 1 for rows whose ack is false and 0 for the
    // row whose ack is true.
    EXPECT_EQ((board_.Reg(0x400) >> 16) & 1, c.ack ? 0u : 1u) << c.index;  // acknowledge disable
    EXPECT_EQ(board_.Reg(0xE00), c.trx_word) << c.index;
    // When the board answers at once, SetAll reads the status word at 0x414 exactly once.
    EXPECT_EQ(board_.ReadsOf(0x414), 1u) << c.index;
  }
}

TEST_F(ChannelDeviceTest, Sja1000ThatNeverFinishesLeavesTheTransceiversAlone) {
  std::unique_ptr<Sja1000Device> sja = MakeSja(1);
  board_.SetReg(0x414, 1u << 30);  // bit 6 of 0x417 stays set
  EXPECT_EQ(sja->SetAll(), device::ERR_SJA1000_CONFIG_NO_RESPOND);
  // SetAll gives up after ten reads of 0x414, returns ERR_SJA1000_CONFIG_NO_RESPOND, and never
  // writes the transceiver word.
  EXPECT_EQ(board_.ReadsOf(0x414), 10u);
  EXPECT_TRUE(board_.WritesTo(0xE00).empty());

  board_.SetReg(0x414, 0);
  // A failing read ends the poll on its first try with ERR_PCIE_DEVICE instead of retrying.
  board_.failing_read_addr = 0x414;
  board_.ClearLog();
  EXPECT_EQ(sja->SetAll(), device::ERR_PCIE_DEVICE);
  EXPECT_EQ(board_.ReadsOf(0x414), 1u);

  // Moves the read fault away from 0x414, so only the write fault below applies.
  board_.failing_read_addr = 0xFFFFFFFF;
  board_.failing_write_addr = 0x41C;
  board_.ClearLog();
  EXPECT_EQ(sja->SetAll(), device::ERR_PCIE_DEVICE);
  // The failed write to 0x41C is still logged, but SetAll stops there and never reaches 0x400 or
  // 0xE00.
  EXPECT_EQ(Bar2WriteList(board_), (std::vector<std::pair<uint32_t, size_t>>{{0x420, 4}, {0x41C, 4}}));
}

TEST_F(ChannelDeviceTest, WaveChannelsProgramTheirBlocks) {
  struct Case {
    int chnl;
    int bit_sample_rate;
    uint32_t packed;
    uint32_t filter;
    uint32_t divider;
  };
  // 1 Mbit/s x 1000 = 1 GHz: the nearest rate is 100 MHz; x 20 = 20 MHz.
  const Case cases[] = {{0, 1000, 0x20000, 0x8000, 0}, {1, 20, 0x20100, 0x8800, 4}, {1, 1000, 0x20100, 0x8800, 0}};
  // Channel 1's blocks sit 0x100 above channel 0's at 0x20000 and 0x800 above channel 0's at
  // 0x8000. A sample rate of 20 gives divider 4, while 1000 gives 0.
  for (const Case& c : cases) {
    std::unique_ptr<WaveDevice> wave = MakeWave(c.chnl);
    wave->bit_sample_rate.SetValue(c.bit_sample_rate);
    wave->event_error_enable.SetValue(true);
    wave->event_id_mask.SetValue(0x7FF);
    wave->event_id_value.SetValue(0x123);
    // -1 stores all ones, which reads back as 0xFFFFFFFF at filter + 0x10.
    wave->event_data_mask_low.SetValue(-1);
    wave->event_data_value_high.SetValue(0x55AA55AA);
    board_.ClearLog();
    ASSERT_EQ(wave->SetAll(), device::OK) << c.chnl;
    // One word at 0x1000, then 8 bytes of enable and divider, then one word at packed + 0x10, then
    // the whole 36-byte filter block in a single write.
    EXPECT_EQ(Bar2WriteList(board_), (std::vector<std::pair<uint32_t, size_t>>{
                                         {0x1000, 4}, {c.packed, 8}, {c.packed + 0x10, 4}, {c.filter, 36}}))
        << c.chnl;
    EXPECT_EQ(board_.Reg(0x1000), 0x55u);
    EXPECT_EQ(board_.Reg(c.packed), 0u) << "enable stays off";
    EXPECT_EQ(board_.Reg(c.packed + 4), c.divider) << c.chnl;
    EXPECT_EQ(board_.Reg(c.packed + 0x10), 3u);
    // Channel 0's default enables identifier events; channel 1's none.
    EXPECT_EQ(board_.Reg(c.filter), c.chnl == 0 ? 5u : 4u);
    // Filter layout as read back: +8 identifier mask, +0xC identifier value, +0x10 low data mask,
    // +0x14 low data value (left at its default 0), +0x1C high data value.
    EXPECT_EQ(board_.Reg(c.filter + 8), 0x7FFu);
    EXPECT_EQ(board_.Reg(c.filter + 0xC), 0x123u);
    EXPECT_EQ(board_.Reg(c.filter + 0x10), 0xFFFFFFFFu);
    EXPECT_EQ(board_.Reg(c.filter + 0x14), 0u);
    EXPECT_EQ(board_.Reg(c.filter + 0x1C), 0x55AA55AAu);
  }
}

TEST_F(ChannelDeviceTest, WaveEnableNeedsTheChannelEnabled) {
  std::unique_ptr<WaveDevice> wave = MakeWave(1);
  // With the register filled with ones, the 0 that gets written shows Enable does not keep the old
  // bits. It writes 0 because DeviceEnable is still false.
  board_.SetReg(0x20100, 0xFFFFFFFF);
  ASSERT_EQ(wave->Enable(true), device::OK);  // "DeviceEnable" false
  EXPECT_EQ(board_.WritesTo(0x20100), (std::vector<uint32_t>{0}));
  wave->device_enable.SetValue(true);
  ASSERT_EQ(wave->Enable(true), device::OK);
  ASSERT_EQ(wave->Enable(false), device::OK);
  // Once DeviceEnable is true, Enable(true) writes 1 and Enable(false) writes 0, appended after
  // the earlier 0.
  EXPECT_EQ(board_.WritesTo(0x20100), (std::vector<uint32_t>{0, 1, 0}));

  // A rate far below the table's end takes the slowest clock, its divider clamped to the field.
  wave->bit_sample_rate.SetValue(0);
  ASSERT_EQ(wave->SetAll(), device::OK);
  // 0xFFFF lands in the divider word at packed + 4. BaudRate stays at 1000000 because the sample
  // rate does not feed into it.
  EXPECT_EQ(board_.Reg(0x20104), 0xFFFFu);
  EXPECT_EQ(wave->BaudRate(), 1000000);
}

TEST(WaveDevicePropertyTest, LoadsAConfigurationObject) {
  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
  std::unique_ptr<base::DictionaryValue> wave(TakeDeviceConfig(config.get(), "WaveDevice0"));
  // Changing SjaBtr from the default 0x1440 to 0x1449 moves BaudRate from 1000000 to 100000.
  wave->SetInteger("SjaBtr", 0x1449);
  WaveDeviceProperty prefs;
  prefs.Init(wave.get());
  EXPECT_EQ(prefs.BaudRate(), 100000);
  EXPECT_TRUE(prefs.event_id_enable.GetValue());
  EXPECT_EQ(prefs.bit_sample_rate.GetValue(), 1000);

  // With check state on, a failed CHECK is logged instead of ending the process. Init on a
  // non-dictionary therefore returns, and the store is left without SjaBtr.
  logging::SetCheckState(true);
  logging::ScopedLogCapture log;
  base::FundamentalValue not_a_dictionary(7);
  WaveDeviceProperty other;
  other.Init(&not_a_dictionary);
  logging::SetCheckState(false);
  EXPECT_TRUE(log.Contains("Check failed: dict->IsType(Value::TYPE_DICTIONARY). "));
  EXPECT_FALSE(other.store()->HasPrefPath("SjaBtr"));
}

// A handle on a client thread writes through the device thread to the board.
TEST(ChannelHandleTest, PropertyWriteReachesTheBoardThroughTheDeviceThread) {
  fake::DaqBoard board;
  fake::ServiceThread device_thread("device");
  fake::ServiceThread client_thread("client");
  ConfigManager sja_manager, wave_manager;
  std::unique_ptr<base::DictionaryValue> config(DefaultDeviceConfig());
  sja_manager.Push(TakeDeviceConfig(config.get(), "Sja1000Device3"));
  wave_manager.Push(TakeDeviceConfig(config.get(), "WaveDevice0"));
  std::unique_ptr<PCIEDeviceDelegate> delegate;
  device::TrxConfigRegister trx;
  device::InputModeRegister input_mode;
  std::unique_ptr<Sja1000Device> sja;
  std::unique_ptr<WaveDevice> wave;
  // The delegate and devices are created, configured and later destroyed on the device thread.
  // Each device is given that thread's runner, so handle writes are posted there.
  device_thread.Run([&] {
    delegate = std::make_unique<PCIEDeviceDelegate>(std::make_unique<PCIEFpgaPort>(&fake::DaqBoard::Query));
    ASSERT_EQ(delegate->Open(), device::OK);
    sja = std::make_unique<Sja1000Device>(delegate.get(), &sja_manager, &trx, 3);
    sja->set_task_runner(device_thread.task_runner());
    sja->InitFromConfig();
    sja->InitProperty();
    wave = std::make_unique<WaveDevice>(delegate.get(), &wave_manager, &input_mode, 0);
    wave->set_task_runner(device_thread.task_runner());
    wave->InitFromConfig();
    wave->Init();
  });

  std::unique_ptr<Sja1000DeviceHandle> sja_handle;
  std::unique_ptr<WaveDeviceHandle> wave_handle;
  client_thread.Run([&] {
    sja_handle = std::make_unique<Sja1000DeviceHandle>(sja.get(), false);
    wave_handle = std::make_unique<WaveDeviceHandle>(wave.get(), false);
    // 1000000 comes from the default SjaBtr, 0x1440.
    EXPECT_EQ(sja_handle->BaudRate(), 1000000);

    // SetValueSync returns only after the device thread has applied the write; LastDeviceError on
    // this thread then holds the device's result.
    sja_handle->sja_btr.SetValueSync(0x1C01);
    EXPECT_EQ(device::LastDeviceError(), device::OK);
    EXPECT_EQ(sja_handle->sja_btr_value().GetValue(), 0x1C01);
    // 16000000 / (2 × 2 × 16) = 250000.
    EXPECT_EQ(sja_handle->BaudRate(), 16000000 / (2 * 2 * (12 + 1 + 3)));

    // This write reaches the board as divider 4 at 0x20004, matching the table row for 20.
    wave_handle->bit_sample_rate.SetValueSync(20);
    EXPECT_EQ(device::LastDeviceError(), device::OK);
    EXPECT_EQ(wave_handle->prefs().bit_sample_rate.GetValue(), 20);

    // A board that fails the write brings its error back to this thread.
    board.failing_write_addr = 0x420;
    sja_handle->device_enable.SetValueSync(true);
    EXPECT_EQ(device::LastDeviceError(), device::ERR_PCIE_DEVICE);
    // The handle keeps the new value even though the board rejected the write.
    EXPECT_TRUE(sja_handle->device_enable_value().GetValue());
  });
  // Only the SjaBtr write reached 0x400: 0x1C01 with the acknowledge-disable bit set. The failed
  // enable write stopped at 0x420.
  EXPECT_EQ(board.WritesTo(0x400), (std::vector<uint32_t>{0x00011C01}));  // acknowledge off by default
  EXPECT_EQ(board.Reg(0x20004), 4u);
  // Version 2 means the SjaBtr write and the failed enable write each committed a version on top
  // of the pushed version 0.
  EXPECT_EQ(sja_manager.GetCurrent().version, 2);

  // Handles are released first on the client thread, then the devices and finally the delegate
  // they use, on the device thread.
  client_thread.Run([&] {
    sja_handle.reset();
    wave_handle.reset();
  });
  device_thread.Run([&] {
    sja.reset();
    wave.reset();
    delegate.reset();
  });
}

}  // namespace
}  // namespace torvane
