// The hardware recording devices over fake access-library tables.
#include "pelmar/pelmar_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "fake_board.h"
#include "pelmar/board_ports.h"
#include "pelmar/device_info.h"
#include "pelmar/process_object.h"
#include "pelmar_test_util.h"
#include "platform/os/completion_port.h"

namespace {

struct DeviceRelease {
  void operator()(CPelmarDevice* device) const { device->Release(); }
};
using DevicePtr = std::unique_ptr<CPelmarDevice, DeviceRelease>;

CPelmarDevice::Options SmallOptions() {
  CPelmarDevice::Options options;
  options.block_size = 4096;
  options.block_count = 4;
  options.reader_wait_ms = 20;
  return options;
}

using pelmar_test::WaitFor;

unsigned Status(IPelmar* device) {
  unsigned status = 0;
  device->GetDeviceStatus(status);
  return status;
}

_PELMAR_CONFIG EmptyConfig(uint32_t selector) {
  _PELMAR_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  config.selector = selector;
  return config;
}

void EnableWave(_PELMAR_CONFIG* config, unsigned w, uint32_t rate, uint8_t mode = 0) {
  config->wave[w].enable = 1;
  config->wave[w].sample_rate = rate;
  config->wave[w].canh_sense = 32;
  config->wave[w].canh_offset = 128;
  config->wave[w].canl_sense = 32;
  config->wave[w].canl_offset = 128;
  config->wave[w].wave_mode = mode;
}

class PelmarDeviceTest : public fake::BoardTest {
 protected:
  DevicePtr Make(uint32_t word0 = 0x00020100, uint32_t storage = 4096) {
    BoardInfo board;
    board.word0 = word0;
    board.serial = 1215140007;
    board.storage_mib = storage;
    if ((word0 & 0x0F) == 0) return DevicePtr(new CPelmarDevice(board, SmallOptions()));
    return DevicePtr(new PelmarDevice_Halcor(board, SmallOptions()));
  }
};

TEST_F(PelmarDeviceTest, ConfigurationRegisters) {
  DevicePtr device = Make();
  _PELMAR_CONFIG config = EmptyConfig(kConfigSelectAll);
  config.can[0].enable = 1;
  config.can[0].term_res = 1;
  config.can[0].btr = 0x1449;
  config.can[1].enable = 1;
  config.can[2].enable = 1;
  config.can[5].term_res = 1;
  EnableWave(&config, 1, 1000000);
  daq_.ClearLog();
  ASSERT_EQ(device->SetConfig(config), 1);

  EXPECT_EQ(daq_.WritesTo(kRegChannelDisable), std::vector<uint32_t>{0xF8});  // channels 0-2 on
  // Resistors of channels 0 and 5 stay on: their "off" bits (0 and 9) are clear.
  EXPECT_EQ(daq_.WritesTo(kRegTermResistorsOff), std::vector<uint32_t>{0x0D0E});
  // Every selected channel's bus timing, with the take-over bit.
  const std::vector<uint32_t> timings = daq_.WritesTo(0x400);
  ASSERT_EQ(timings.size(), 8u);
  EXPECT_EQ(timings[0], 0x11449u);
  // Waveform record 1 belongs to controller 0: bits 1 and 5 of the analogue-enable byte, bit 1
  // of the sampling control, divider for 1 MS/s, and enabled with CAN channel 1.
  EXPECT_EQ(daq_.Reg(kRegInputMode) & 0xFF, 0x22u);
  EXPECT_EQ(daq_.Reg(0x20000) & 0x3, 0x3u);
  EXPECT_EQ(daq_.Reg(0x20004), 99u);
  EXPECT_EQ(daq_.Reg(0x20100) & 0x1, 0u);  // controller 1: nothing enabled

  // A selector naming only CAN channel 3 keeps the stored channels and waveform inputs.
  _PELMAR_CONFIG one = EmptyConfig(0x08);
  one.can[3].enable = 1;
  daq_.ClearLog();
  device->SetConfig(one);
  EXPECT_EQ(daq_.WritesTo(kRegChannelDisable), std::vector<uint32_t>{0xF0});
  EXPECT_EQ(daq_.WritesTo(kRegInputMode), std::vector<uint32_t>{0x22});
  EXPECT_EQ(daq_.WritesTo(0x400).size(), 1u);

  // A sample rate of 0 is stored as it is and programs the rate 1.
  _PELMAR_CONFIG zero = EmptyConfig(0x02);
  zero.can[1].enable = 1;
  EnableWave(&zero, 1, 0);
  device->SetConfig(zero);
  EXPECT_EQ(daq_.Reg(0x20004), 99999999u);
  _PELMAR_CONFIG out = EmptyConfig(0);
  device->GetConfig(out);
  EXPECT_EQ(+out.wave[1].sample_rate, 0u);
}

TEST_F(PelmarDeviceTest, GetConfigReturnsEverythingWithTheBoardFields) {
  DevicePtr device = Make(0x0B03A250, 8192);
  _PELMAR_CONFIG in = EmptyConfig(kConfigSelectAll);
  in.can[4].enable = 1;
  in.can[4].baud_rate = 250000;
  EnableWave(&in, 3, 2000000);
  device->SetConfig(in);

  _PELMAR_CONFIG out;
  std::memset(&out, 0xEE, sizeof(out));
  out.selector = 1;
  ASSERT_EQ(device->GetConfig(out), 1);
  EXPECT_EQ(+out.selector, 255u);
  EXPECT_EQ(+out.can[4].baud_rate, 250000u);
  EXPECT_EQ(out.can[0].enable, 0);
  EXPECT_EQ(+out.wave[3].sample_rate, 2000000u);
  EXPECT_EQ(out.variant, 0);
  EXPECT_EQ(out.board_info, 0x5);
  EXPECT_EQ(out.device_type, 0xA2);
  EXPECT_EQ(out.wave_chnl_count, 0x3);
  EXPECT_EQ(out.board_info2, 0xB);
  EXPECT_EQ(out.reserved, 0xEE);  // the caller's
  EXPECT_EQ(+out.storage_mib, 8192u);
  EXPECT_EQ(+out.open_error, 0);

  device->SetOpenError(kOpenErrorDspFirmware);
  EXPECT_EQ(device->GetOpenError(), 0);
  _DEVICE_INFO info{};
  EXPECT_EQ(device->SetPlateward(info), 0);
}

TEST_F(PelmarDeviceTest, StartAndStopWithoutDspBoardRecordsFramesOnly) {
  ResetProcessObjectsForTesting();
  SetQueryInterfacesForTesting(&fake::DaqBoard::Query, nullptr);
  DevicePtr device = Make();
  EXPECT_FALSE(device->has_completion_port());
  EXPECT_EQ(Status(device.get()), kDeviceStatusIdle);
  EXPECT_EQ(device->StopRecord(), 1);  // idle: nothing written
  EXPECT_TRUE(daq_.WritesTo(kRegAcquisitionControl).empty());

  ASSERT_EQ(device->StartRecord(), 1);
  EXPECT_EQ(Status(device.get()), kDeviceStatusRecording);
  EXPECT_EQ(device->IsRecording(), 1);
  EXPECT_EQ(daq_.WritesTo(0x100), std::vector<uint32_t>{0xF000000});
  EXPECT_EQ(daq_.Reg(kRegAcquisitionControl), 0x80000000u);
  EXPECT_EQ(device->StartRecord(), 1);  // recording: nothing happens
  EXPECT_EQ(daq_.WritesTo(0x100).size(), 1u);

  ASSERT_EQ(device->StopRecord(), 1);
  EXPECT_EQ(daq_.Reg(kRegAcquisitionControl), 0u);
  EXPECT_EQ(daq_.Reg(kRegAcquisitionControl + 4), 0u);
  EXPECT_EQ(Status(device.get()), kDeviceStatusIdle);  // nobody drains: idle at once
  EXPECT_EQ(device->IsRecording(), 0);
}

TEST_F(PelmarDeviceTest, StopDrainsTheDspReaderThenStartRecordsAgain) {
  DevicePtr device = Make();
  ASSERT_TRUE(device->has_completion_port());
  // Reads left in flight at the end are cancelled; the board then completes them empty.
  dsp_.file().on_cancel = [this] { dsp_.CompleteAll(0); };

  ASSERT_EQ(device->StartRecord(), 1);
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  ASSERT_TRUE(dsp_.Complete(0, 1000, 0x5A));
  ASSERT_TRUE(WaitFor([&] { return device->GetWaveBlockCount() == 1; }));
  uint8_t* block = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(device->BeginReadWave(block, length), 1);
  EXPECT_EQ(length, 1000u);
  EXPECT_EQ(block[999], 0x5A);
  EXPECT_EQ(device->FinishReadWave(block), 1);
  EXPECT_EQ(device->FinishReadWave(block), 0);  // given back twice

  ASSERT_EQ(device->StopRecord(), 1);
  EXPECT_EQ(Status(device.get()), kDeviceStatusStopping);
  // A block that arrives while stopping is still handed over.
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  ASSERT_TRUE(dsp_.Complete(1, 64, 0x11));
  ASSERT_TRUE(WaitFor([&] { return device->GetWaveBlockCount() == 1; }));

  // Once drained, it records again.
  ASSERT_TRUE(WaitFor([&] { return Status(device.get()) == kDeviceStatusIdle; }));
  const size_t reads_before = dsp_.Reads().size();
  ASSERT_EQ(device->StartRecord(), 1);
  EXPECT_EQ(Status(device.get()), kDeviceStatusRecording);
  EXPECT_EQ(device->GetWaveBlockCount(), 0u);  // the pool starts afresh
  ASSERT_TRUE(WaitFor([&] { return dsp_.Reads().size() == reads_before + 2; }));

  device->StopRecord();
  ASSERT_TRUE(WaitFor([&] { return Status(device.get()) == kDeviceStatusIdle; }));
}

// A stop while the consumer holds every block: the reader stops waiting for one, a start in
// the meantime answers at once, and a status call from another thread is never held up.
TEST_F(PelmarDeviceTest, StopWhileTheConsumerHoldsEveryBlockEnds) {
  CPelmarDevice::Options options = SmallOptions();
  options.reader_wait_ms = 100;  // the stop lasts at least three such waits
  BoardInfo board;
  DevicePtr device(new CPelmarDevice(board, options));
  dsp_.file().on_cancel = [this] { dsp_.CompleteAll(0); };
  ASSERT_EQ(device->StartRecord(), 1);
  // Four blocks: three arrive and the consumer keeps them; the reader then has none to read
  // into on that channel.
  std::vector<uint8_t*> held;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
    ASSERT_TRUE(dsp_.Complete(-1, 64));
    ASSERT_TRUE(WaitFor([&] { return device->GetWaveBlockCount() == 1; }));
    uint8_t* block = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(device->BeginReadWave(block, length), 1);
    held.push_back(block);
  }
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 1; }));
  ASSERT_EQ(device->StopRecord(), 1);

  std::atomic<int> started{-1};
  std::atomic<unsigned> status{0};
  std::thread starter([&] { started = device->StartRecord(); });
  std::thread poller([&] {
    unsigned s = 0;
    device->GetDeviceStatus(s);
    status = s;
  });
  const bool returned = WaitFor([&] { return started >= 0 && status != 0; });
  if (!returned) {
    for (uint8_t* block : held) device->FinishReadWave(block);  // unstick, then fail
  }
  starter.join();
  poller.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(started, 0);  // not started: the stop is still in progress
  EXPECT_EQ(status, kDeviceStatusStopping);
  ASSERT_TRUE(WaitFor([&] { return Status(device.get()) == kDeviceStatusIdle; }));
  for (uint8_t* block : held) EXPECT_EQ(device->FinishReadWave(block), 1);
  EXPECT_EQ(device->StartRecord(), 1);
  device->StopRecord();
  ASSERT_TRUE(WaitFor([&] { return Status(device.get()) == kDeviceStatusIdle; }));
}

// A cancelled read that never completes: the release ends after a few waits, and the read's
// record and block stay allocated, so the late transfer writes memory that is still ours.
TEST_F(PelmarDeviceTest, ReleaseEndsWhenACancelledReadNeverCompletes) {
  DevicePtr device = Make();
  ASSERT_EQ(device->StartRecord(), 1);
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    device.reset();
    released = true;
  });
  const bool ended = WaitFor([&] { return released.load(); });
  if (!ended) dsp_.CompleteAll(0);  // unstick, then fail
  releaser.join();
  ASSERT_TRUE(ended);
  EXPECT_GE(dsp_.file().cancels, 1);
  // The transfers end late, into the kept blocks and records.
  EXPECT_EQ(dsp_.InFlight(), 2u);
  dsp_.CompleteAll(64);
  EXPECT_EQ(dsp_.InFlight(), 0u);
}

// The DSP board's file is bound once per process: a second device object, made after the first
// is released, records waveforms too.
TEST_F(PelmarDeviceTest, ASecondDeviceAfterReleaseRecordsWaveforms) {
  dsp_.file().on_cancel = [this] { dsp_.CompleteAll(0); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    DevicePtr device = Make();
    ASSERT_TRUE(device->has_completion_port());
    ASSERT_EQ(device->StartRecord(), 1);
    ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
    ASSERT_TRUE(dsp_.Complete(0, 100, 0x3C));
    ASSERT_TRUE(WaitFor([&] { return device->GetWaveBlockCount() == 1; }));
    device->StopRecord();
    ASSERT_TRUE(WaitFor([&] { return Status(device.get()) == kDeviceStatusIdle; }));
  }
}

// A board whose completions cannot be had refuses to record rather than losing every waveform.
TEST_F(PelmarDeviceTest, StartFailsWhenTheDspBoardCannotBeBound) {
  os::ScopedHandle other(os::CreateIoCompletionPort(dsp_.file_handle(), nullptr, 0, 1));  // bound elsewhere
  ASSERT_TRUE(other.IsValid());
  DevicePtr device = Make();
  EXPECT_FALSE(device->has_completion_port());
  EXPECT_EQ(device->StartRecord(), 0);
  EXPECT_EQ(Status(device.get()), kDeviceStatusIdle);
  EXPECT_TRUE(daq_.WritesTo(kRegAcquisitionControl).empty());  // the acquisition never started
}

TEST_F(PelmarDeviceTest, ReleaseWhileRecordingStopsAndDrainsFirst) {
  DevicePtr device = Make();
  dsp_.file().on_cancel = [this] { dsp_.CompleteAll(0); };
  ASSERT_EQ(device->StartRecord(), 1);
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  device.reset();
  EXPECT_EQ(dsp_.InFlight(), 0u);
  EXPECT_EQ(daq_.Reg(kRegAcquisitionControl), 0u);
}

TEST_F(PelmarDeviceTest, ReleaseEndsWhenNobodyGivesBlocksBack) {
  DevicePtr device = Make();
  dsp_.file().on_cancel = [this] { dsp_.CompleteAll(0); };
  ASSERT_EQ(device->StartRecord(), 1);
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 2; }));
  // Four blocks: after three arrive, one channel waits for a block that never comes back.
  for (unsigned i = 1; i <= 3; ++i) {
    ASSERT_TRUE(dsp_.Complete(-1, 64));
    ASSERT_TRUE(WaitFor([&] { return device->GetWaveBlockCount() == i; }));
  }
  ASSERT_TRUE(WaitFor([&] { return dsp_.InFlight() == 1; }));
  device.reset();
  EXPECT_EQ(dsp_.InFlight(), 0u);
}

TEST_F(PelmarDeviceTest, ReadFrameStampsBusTimingAndTheVariantsWaveformFlag) {
  for (uint32_t word0 : {0x00020100u, 0x00040101u}) {
    SCOPED_TRACE(word0);
    DevicePtr device = Make(word0);
    _PELMAR_CONFIG config = EmptyConfig(kConfigSelectAll);
    for (unsigned n = 0; n < 8; ++n) {
      config.can[n].enable = 1;
      config.can[n].btr = static_cast<uint16_t>(0x1400 + n);
    }
    EnableWave(&config, 1, 1000000);
    device->SetConfig(config);

    // Four frames waiting: channel 1 with the board's flag bit 26, channel 1 without, channel 5
    // with bit 29, channel 2 with bit 26 but no waveform record enabled.
    _CAN_RECORD frames[4];
    std::memset(frames, 0, sizeof(frames));
    const unsigned channels[4] = {1, 1, 5, 2};
    const uint32_t flags[4] = {0x04, 0x00, 0x20, 0x04};
    for (int i = 0; i < 4; ++i) {
      frames[i].channel = channels[i];
      frames[i].board_flags = flags[i];
      frames[i].has_wave = i == 1;  // as the board left it
    }
    daq_.SetReg(0x104, sizeof(frames));
    daq_.on_dma_read = [&](const DmaRequest&, uint32_t size, void* buffer) {
      std::memcpy(buffer, frames, std::min<size_t>(size, sizeof(frames)));
      return uint32_t{kTvSuccess};
    };
    EXPECT_EQ(device->GetFrameCount(), 4u);
    _CAN_RECORD out[8];
    ASSERT_EQ(device->ReadFrame(8, out), 4u);
    daq_.on_dma_read = nullptr;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(+out[i].btr, 0x1400 + channels[i]);
    if ((word0 & 0xF) == 0) {
      EXPECT_EQ(out[1].has_wave, 1u);  // left as the board wrote it
      EXPECT_EQ(out[0].has_wave, 0u);
    } else {
      EXPECT_EQ(out[0].has_wave, 1u);
      EXPECT_EQ(out[1].has_wave, 0u);
      EXPECT_EQ(out[2].has_wave, 0u);
      EXPECT_EQ(out[3].has_wave, 0u);
    }
    EXPECT_EQ(device->ReadFrame(0, out), 0u);
    device.reset();
    ResetProcessObjectsForTesting();
  }
}

TEST_F(PelmarDeviceTest, FourInputVariantInputBytes) {
  DevicePtr device = Make(0x00040101);
  _PELMAR_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  config.selector = kConfigSelectAll;
  config.can[0].enable = 1;
  config.can[2].enable = 1;
  EnableWave(&config, 0, 1000000, 0);  // CAN-L and CAN-H on inputs 0 and 1
  EnableWave(&config, 2, 1000000, 1);  // one input, 2
  config.wave[3].wave_mode = 1;        // its partner, off, in the same mode (as the front panel pairs them)
  daq_.ClearLog();
  device->SetConfig(config);
  EXPECT_EQ(daq_.WritesTo(kRegInputMode), std::vector<uint32_t>{0x30});
  EXPECT_EQ(daq_.WritesTo(kRegInputEnable), std::vector<uint32_t>{0x13});
  // Controller 0 in mode 0 also enables its partner's sampling block.
  EXPECT_EQ(daq_.Reg(0x20000) & 1, 1u);
  EXPECT_EQ(daq_.Reg(0x20080) & 1, 1u);
  EXPECT_EQ(daq_.Reg(0x20100) & 1, 1u);
  EXPECT_EQ(daq_.Reg(0x20180) & 1, 0u);

  // Below 15 the input registers are left alone.
  daq_.ClearLog();
  device->SetConfig(EmptyConfig(0x01));
  EXPECT_TRUE(daq_.WritesTo(kRegInputMode).empty());
  EXPECT_TRUE(daq_.WritesTo(kRegInputEnable).empty());
  // A selector of CAN channel 4 alone keeps the waveform inputs of the stored records.
  daq_.ClearLog();
  device->SetConfig(EmptyConfig(0x10));
  EXPECT_EQ(daq_.WritesTo(kRegInputMode), std::vector<uint32_t>{0x30});
  EXPECT_EQ(daq_.WritesTo(kRegInputEnable), std::vector<uint32_t>{0x10});  // record 0 was cleared above

  _PELMAR_CONFIG out = EmptyConfig(0);
  device->GetConfig(out);
  EXPECT_EQ(out.variant, 1);
  EXPECT_EQ(out.wave_chnl_count, 4);
}

// The four-input board's pairs: a record not enabled never programs its partner's blocks; an
// enabled mode-0 record takes the pair (the even one first).
TEST_F(PelmarDeviceTest, FourInputPairsFollowTheirOwner) {
  struct Record {
    bool enable;
    uint8_t mode;
  };
  struct Case {
    const char* name;
    Record even, odd;
    // Expected sampling enable and divider of blocks 0x20000 and 0x20080, and the identifier in
    // trigger blocks 0x8000 and 0x8400 (whose record's settings each block carries).
    uint32_t enable0, divider0, id0, enable1, divider1, id1;
  };
  constexpr uint32_t kEvenDivider = 99, kOddDivider = 49, kEvenId = 0x100, kOddId = 0x200;
  const Case cases[] = {
      {"both mode 0: the even record owns", {true, 0}, {true, 0}, 1, kEvenDivider, kEvenId, 1, kEvenDivider, kEvenId},
      {"even mode 0, odd mode 1", {true, 0}, {true, 1}, 1, kEvenDivider, kEvenId, 1, kEvenDivider, kEvenId},
      {"even mode 1, odd off in mode 0", {true, 1}, {false, 0}, 1, kEvenDivider, kEvenId, 0, kOddDivider, kOddId},
      {"both mode 1: each its own", {true, 1}, {true, 1}, 1, kEvenDivider, kEvenId, 1, kOddDivider, kOddId},
      {"even off in mode 0, odd mode 1", {false, 0}, {true, 1}, 0, kEvenDivider, kEvenId, 1, kOddDivider, kOddId},
      {"even off, odd mode 0 owns", {false, 0}, {true, 0}, 1, kOddDivider, kOddId, 1, kOddDivider, kOddId},
      {"even mode 1, odd mode 0 owns", {true, 1}, {true, 0}, 1, kOddDivider, kOddId, 1, kOddDivider, kOddId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessObjectsForTesting();
    DevicePtr device = Make(0x00040101);
    _PELMAR_CONFIG config = EmptyConfig(kConfigSelectAll);
    config.can[0].enable = 1;
    config.can[1].enable = 1;
    const Record records[2] = {c.even, c.odd};
    for (unsigned w = 0; w < 2; ++w) {
      EnableWave(&config, w, w == 0 ? 1000000 : 2000000, records[w].mode);
      config.wave[w].enable = records[w].enable ? 1 : 0;
      config.wave[w].trigger_mode = 3;
      config.wave[w].event_id_value = w == 0 ? kEvenId : kOddId;
    }
    ASSERT_EQ(device->SetConfig(config), 1);
    EXPECT_EQ(daq_.Reg(0x20000) & 1, c.enable0);
    EXPECT_EQ(daq_.Reg(0x20004), c.divider0);
    EXPECT_EQ(daq_.Reg(0x800C), c.id0);
    EXPECT_EQ(daq_.Reg(0x20080) & 1, c.enable1);
    EXPECT_EQ(daq_.Reg(0x20084), c.divider1);
    EXPECT_EQ(daq_.Reg(0x840C), c.id1);
  }
}

TEST_F(PelmarDeviceTest, SampleRateAboveTheClockIsRefusedAndSamplingStillSwitchesOff) {
  for (uint32_t word0 : {0x00020100u, 0x00040101u}) {
    SCOPED_TRACE(word0);
    ResetProcessObjectsForTesting();
    DevicePtr device = Make(word0);
    _PELMAR_CONFIG config = EmptyConfig(kConfigSelectAll);
    config.can[0].enable = 1;
    EnableWave(&config, 0, 1000000, 1);
    ASSERT_EQ(device->SetConfig(config), 1);
    ASSERT_EQ(daq_.Reg(0x20000) & 1, 1u);

    // Refused whole: nothing stored, nothing written.
    _PELMAR_CONFIG refused = config;
    refused.wave[0].sample_rate = 200000000;
    refused.can[3].enable = 1;
    daq_.ClearLog();
    EXPECT_EQ(device->SetConfig(refused), 0);
    EXPECT_TRUE(daq_.Writes().empty());
    _PELMAR_CONFIG stored = EmptyConfig(kConfigSelectAll);
    device->GetConfig(stored);
    EXPECT_EQ(+stored.wave[0].sample_rate, 1000000u);
    EXPECT_EQ(stored.can[3].enable, 0);

    // Sampling can still be switched off.
    config.wave[0].enable = 0;
    ASSERT_EQ(device->SetConfig(config), 1);
    EXPECT_EQ(daq_.Reg(0x20000) & 1, 0u);
    device.reset();
  }
}

TEST_F(PelmarDeviceTest, ReadyBitBitRateAndForwarding) {
  DevicePtr device = Make();
  EXPECT_EQ(device->IsDeviceReady(), 0);
  daq_.SetReg(kRegDeviceReady, 0xFF);
  EXPECT_EQ(device->IsDeviceReady(), 1);

  unsigned rate = 0;
  EXPECT_EQ(device->GetBaudRate(2, &rate), 0);  // no valid measurement
  daq_.SetReg(0xF00 + 16 * 2, 0x80000000u | 1000);
  EXPECT_EQ(device->GetBaudRate(2, &rate), 1);
  EXPECT_EQ(rate, 100000u);

  std::vector<_CAN_RECORD> frames;
  EXPECT_EQ(device->ReadChannelFrames(0, 10, 0, &frames), 0);  // no reader registered
  EXPECT_EQ(device->GetPendingFrameCount(0), 0);
  uint64_t lost = 5;
  EXPECT_EQ(device->GetWaveLoseCount(lost), 0);
  EXPECT_EQ(lost, 5u);
}

}  // namespace
