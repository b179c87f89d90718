#include "pelmar/pelmar_simulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "busforge/can_encoder.h"
#include "busforge/can_wave_mgr.h"
#include "pelmar_test_util.h"

namespace {

constexpr uint32_t kBlockSize = 64 * 1024;
constexpr uint32_t kBlocks = 3;

struct SimulatorRelease {
  void operator()(CPelmarSimulate* sim) const { sim->Release(); }
};
using SimulatorPtr = std::unique_ptr<CPelmarSimulate, SimulatorRelease>;

// Paced by the bit rates unless told otherwise.
SimulatorPtr MakeSimulator(uint32_t ring_frames = 10000, bool paced = true) {
  CPelmarSimulate::Options options;
  options.ring_frames = ring_frames;
  options.block_size = kBlockSize;
  options.block_count = kBlocks;
  options.full_pool_sleep_ms = 2;
  options.paced = paced;
  return SimulatorPtr(new CPelmarSimulate(options));
}

// The frame counter the simulator writes into data bytes 0-3.
uint32_t Counter(const _CAN_RECORD& frame) {
  uint32_t counter = 0;
  std::memcpy(&counter, frame.body.data, sizeof(counter));
  return counter;
}

using pelmar_test::WaitFor;

_PELMAR_CONFIG Config(std::initializer_list<unsigned> can_channels) {
  _PELMAR_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  config.selector = kConfigSelectAll;
  for (unsigned n : can_channels) {
    config.can[n].enable = 1;
    config.can[n].btr = static_cast<uint16_t>(0x1449 + n);
    config.can[n].baud_rate = 100000;
  }
  return config;
}

void EnableSimWave(_PELMAR_CONFIG* config, unsigned w, uint8_t mode = 0) {
  _WAVE_CHNL_CONFIG& wave = config->wave[w];
  wave.enable = 1;
  wave.sample_rate = 1000000;  // 10 samples per bit at 100 kbit/s
  wave.canh_sense = 32;
  wave.canh_offset = 128;
  wave.canl_sense = 32;
  wave.canl_offset = 100;
  wave.wave_mode = mode;
}

// Runs until the producer has taken every block (it then pauses), stops, and returns every
// frame and every block's records.
struct Captured {
  std::vector<_CAN_RECORD> frames;
  std::vector<std::pair<ADCRecordHead, std::vector<uint8_t>>> records;
  unsigned blocks = 0;
};

std::vector<std::pair<ADCRecordHead, std::vector<uint8_t>>> ParseBlock(const uint8_t* block, uint32_t length) {
  std::vector<std::pair<ADCRecordHead, std::vector<uint8_t>>> records;
  ADCRecordHead first;
  std::memcpy(&first, block, sizeof(first));
  uint64_t pos = 0;
  for (uint32_t i = 0; i < first.block_record_count; ++i) {
    EXPECT_LE(pos + sizeof(ADCRecordHead), length);
    if (pos + sizeof(ADCRecordHead) > length) break;
    ADCRecordHead head;
    std::memcpy(&head, block + pos, sizeof(head));
    EXPECT_LE(pos + sizeof(head) + head.byte_count, length);
    records.emplace_back(
        head, std::vector<uint8_t>(block + pos + sizeof(head), block + pos + sizeof(head) + head.byte_count));
    pos += ADCRecordStride(head.byte_count);
  }
  EXPECT_GE(pos, length);  // the count covers the whole block
  return records;
}

Captured RunUntilBlocksTaken(CPelmarSimulate* sim) {
  Captured out;
  EXPECT_EQ(sim->StartRecord(), 1);
  EXPECT_TRUE(WaitFor([&] { return sim->GetWaveBlockCount() >= kBlocks - 1; }));
  EXPECT_EQ(sim->StopRecord(), 1);
  unsigned status = 0;
  sim->GetDeviceStatus(status);
  EXPECT_EQ(status, kDeviceStatusIdle);
  // Frames produced before the stop are all still there.
  std::vector<_CAN_RECORD> buffer(sim->GetFrameCount() + 10);
  const unsigned n = sim->ReadFrame(static_cast<uint32_t>(buffer.size()), buffer.data());
  buffer.resize(n);
  out.frames = buffer;
  EXPECT_EQ(sim->GetFrameCount(), 0u);
  uint8_t* block = nullptr;
  uint32_t length = 0;
  while (sim->BeginReadWave(block, length)) {
    ++out.blocks;
    for (auto& record : ParseBlock(block, length)) out.records.push_back(std::move(record));
    EXPECT_EQ(sim->FinishReadWave(block), 1);
  }
  return out;
}

TEST(PelmarSimulateTest, FramesOnEnabledChannelsInOrderAndNoneLostAtStop) {
  SimulatorPtr sim = MakeSimulator();
  _PELMAR_CONFIG config = Config({0, 1, 5});
  EnableSimWave(&config, 0);
  EnableSimWave(&config, 1);
  config.wave[1].enable = 0;  // stored, but off
  ASSERT_EQ(sim->SetConfig(config), 1);

  Captured run = RunUntilBlocksTaken(sim.get());
  // The partly filled block is handed over at the stop.
  EXPECT_EQ(run.blocks, kBlocks);
  ASSERT_GT(run.frames.size(), 6u);

  std::map<unsigned, size_t> per_channel;
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const _CAN_RECORD& f = run.frames[i];
    const unsigned channel = f.channel;
    // Counter-numbered frames 1, 2, 3, ... in time order, each channel paced by its own bus.
    EXPECT_EQ(Counter(f), i + 1);
    ++per_channel[channel];
    if (i > 0) {
      EXPECT_GE(+f.time_stamp, +run.frames[i - 1].time_stamp);
    }
    EXPECT_EQ(+f.btr, 0x1449 + channel);
    EXPECT_LE(f.body.dlc, 8);
    uint32_t data = 0;
    std::memcpy(&data, f.body.data, 4);
    EXPECT_EQ(data & (f.body.extended ? 0x1FFFFFFFu : 0x7FFu), +f.body.identifier);
    if (channel != 0) {
      EXPECT_EQ(f.has_wave, 0u) << "channel " << channel;
    }
  }
  EXPECT_EQ((std::vector<unsigned>{0, 1, 5}), [&] {
    std::vector<unsigned> channels;
    for (const auto& [channel, count] : per_channel) channels.push_back(channel);
    return channels;
  }());
}

TEST(PelmarSimulateTest, WaveformRecordsParseAndLinkToTheirFrames) {
  SimulatorPtr sim = MakeSimulator();
  _PELMAR_CONFIG config = Config({0, 3});
  EnableSimWave(&config, 0);
  EnableSimWave(&config, 3, /*mode=*/1);
  config.wave[3].canh_sense = 4;  // every dominant code is limited to 255
  sim->SetConfig(config);

  Captured run = RunUntilBlocksTaken(sim.get());
  ASSERT_FALSE(run.records.empty());

  std::map<uint64_t, std::vector<const ADCRecordHead*>> by_number;
  std::map<std::pair<uint64_t, uint8_t>, const std::vector<uint8_t>*> samples;
  for (auto& [head, bytes] : run.records) {
    by_number[head.record_number].push_back(&head);
    samples[{head.record_number, head.input}] = &bytes;
    EXPECT_EQ(head.divider, 99);  // 1 MS/s
    EXPECT_EQ(head.packed, 0);
    EXPECT_EQ(+head.byte_count, bytes.size());
  }

  ICANEncoder* encoder = GetCANEncoder();
  ASSERT_NE(encoder, nullptr);
  unsigned linked = 0;
  for (const _CAN_RECORD& f : run.frames) {
    if (!f.has_wave) continue;
    ++linked;
    const unsigned channel = f.channel;
    ASSERT_TRUE(channel == 0 || channel == 3);
    auto found = by_number.find(f.wave_record);
    ASSERT_NE(found, by_number.end());
    encoder->Encode(&f.body);
    const uint32_t bits = encoder->GetBitCount();
    EXPECT_EQ(f.wave_length, bits * 10);
    EXPECT_EQ(f.wave_start, 0);
    std::vector<uint8_t> packed((bits + 7) / 8);
    encoder->GetBits(packed.data());
    if (channel == 0) {
      // CAN-L on input 0, CAN-H on input 1, one record number for the pair.
      ASSERT_EQ(found->second.size(), 2u);
      EXPECT_EQ(f.wave_select1, 0u);
      EXPECT_EQ(f.wave_select2, 1u);
      const std::vector<uint8_t>& high = *samples.at({f.wave_record, 1});
      const std::vector<uint8_t>& low = *samples.at({f.wave_record, 0});
      ASSERT_EQ(high.size(), bits * 10);
      ASSERT_EQ(low.size(), bits * 10);
      const ADCRecordHead* head_h = found->second[0]->input == 1 ? found->second[0] : found->second[1];
      const ADCRecordHead* head_l = found->second[0]->input == 1 ? found->second[1] : found->second[0];
      // Read back as the signal tools read samples (gain and offset of each head), every bit
      // shows the bus levels of its encoded value: dominant 3.5 V on CAN-H and 1.5 V on CAN-L,
      // recessive 2.5 V on both. A common-mode ripple of at most 0.2 V cancels in the
      // difference; each line adds at most one step of truncation and one of noise.
      const double step = head_h->gain / 1024.0;
      for (uint32_t b = 0; b < bits; ++b) {
        const bool recessive = (packed[b / 8] >> (b % 8)) & 1;
        for (int s = 0; s < 10; ++s) {
          const double volts_h = WAVE_GetVolt(head_h->gain, head_h->offset, high[b * 10 + s]);
          const double volts_l = WAVE_GetVolt(head_l->gain, head_l->offset, low[b * 10 + s]);
          EXPECT_NEAR(volts_h - volts_l, recessive ? 0.0 : 2.0, 2 * step + 1e-9) << "bit " << b;
          EXPECT_NEAR((volts_h + volts_l) / 2, 2.5, 0.2 + step + 1e-9) << "bit " << b;
        }
      }
      for (const ADCRecordHead* head : found->second) {
        EXPECT_EQ(+head->time_stamp, +f.time_stamp);
        EXPECT_EQ(+head->btr, 0x1449);
        EXPECT_EQ(head->gain, 32);
        EXPECT_EQ(+head->offset, head->input == 1 ? 128 : 100);
      }
    } else {
      // Waveform mode 1: the channel's own input, one record.
      ASSERT_EQ(found->second.size(), 1u);
      EXPECT_EQ(found->second[0]->input, 3);
      EXPECT_EQ(f.wave_select1, 3u);
      EXPECT_EQ(f.wave_select2, 3u);
      const std::vector<uint8_t>& high = *samples.at({f.wave_record, 3});
      for (uint32_t b = 0; b < bits; ++b) {
        if ((packed[b / 8] >> (b % 8)) & 1) continue;
        for (int s = 0; s < 10; ++s) EXPECT_EQ(high[b * 10 + s], 255);
      }
    }
  }
  encoder->Release();
  EXPECT_GT(linked, 0u);
}

// Bit 30 of the word at +16 tells a reader which waveform mode a linked record was made in.
TEST(PelmarSimulateTest, FramesLinkedToOneInputRecordsCarryBit30) {
  SimulatorPtr sim = MakeSimulator();
  _PELMAR_CONFIG config = Config({0, 2, 5});
  EnableSimWave(&config, 0, /*mode=*/0);
  EnableSimWave(&config, 2, /*mode=*/1);
  sim->SetConfig(config);

  Captured run = RunUntilBlocksTaken(sim.get());
  std::map<unsigned, unsigned> linked;
  for (const _CAN_RECORD& f : run.frames) {
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&f) + 16, sizeof(word));
    const unsigned channel = f.channel;
    if (f.has_wave) ++linked[channel];
    EXPECT_EQ((word >> 30) & 1, channel == 2 && f.has_wave ? 1u : 0u) << "channel " << channel;
    EXPECT_EQ(word & 0xBF000000u, 0u) << "no other board flag";
  }
  EXPECT_GT(linked[0], 0u);
  EXPECT_GT(linked[2], 0u);
}

// Frame times count from the start of each recording, so the time index starts near item 0: a
// second recording's first frame lies no later than the time that recording has been running.
TEST(PelmarSimulateTest, TimeStampsCountFromStartRecord) {
  SimulatorPtr sim = MakeSimulator();
  sim->SetConfig(Config({4}));
  sim->StartRecord();
  ASSERT_TRUE(WaitFor([&] { return sim->GetFrameCount() > 0; }));
  sim->StopRecord();

  const auto started = std::chrono::steady_clock::now();
  sim->StartRecord();
  ASSERT_TRUE(WaitFor([&] { return sim->GetFrameCount() > 0; }));
  _CAN_RECORD first;
  ASSERT_EQ(sim->ReadFrame(1, &first), 1u);
  const auto running = std::chrono::steady_clock::now() - started;
  sim->StopRecord();
  const uint64_t running_units = std::chrono::duration_cast<std::chrono::nanoseconds>(running).count() / 10;
  EXPECT_LE(+first.time_stamp, running_units);
}

TEST(PelmarSimulateTest, RestartEmptiesTheRingAndCountsAfresh) {
  SimulatorPtr sim = MakeSimulator();
  _PELMAR_CONFIG config = Config({2});
  EnableSimWave(&config, 2);
  sim->SetConfig(config);
  sim->StartRecord();
  ASSERT_TRUE(WaitFor([&] { return sim->GetWaveBlockCount() >= kBlocks - 1; }));
  sim->StopRecord();
  ASSERT_GT(sim->GetFrameCount(), 0u);

  sim->StartRecord();
  ASSERT_TRUE(WaitFor([&] { return sim->GetFrameCount() > 0; }));
  sim->StopRecord();
  _CAN_RECORD first;
  ASSERT_EQ(sim->ReadFrame(1, &first), 1u);
  EXPECT_EQ(Counter(first), 1u);
  EXPECT_EQ(first.wave_record, 0u);
}

TEST(PelmarSimulateTest, WaveformsThatCannotBeDrawnLeaveTheFrameUnlinked) {
  struct Case {
    const char* name;
    std::function<void(_PELMAR_CONFIG*)> change;
  };
  const Case cases[] = {
      {"CAN-H sense 0", [](_PELMAR_CONFIG* c) { c->wave[0].canh_sense = 0; }},
      {"CAN-L sense 0", [](_PELMAR_CONFIG* c) { c->wave[0].canl_sense = 0; }},
      // 100 MS/s at 1 bit/s: far more samples than a block holds.
      {"record larger than a block",
       [](_PELMAR_CONFIG* c) {
         c->wave[0].sample_rate = 100000000;
         c->can[0].baud_rate = 1;
       }},
      // Fewer than one sample per bit: no samples to draw.
      {"bit rate 0", [](_PELMAR_CONFIG* c) { c->can[0].baud_rate = 0; }},
      {"sample rate below the bit rate", [](_PELMAR_CONFIG* c) { c->wave[0].sample_rate = 50000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorPtr sim = MakeSimulator(50, /*paced=*/false);
    _PELMAR_CONFIG config = Config({0});
    EnableSimWave(&config, 0);
    c.change(&config);
    sim->SetConfig(config);
    sim->StartRecord();
    ASSERT_TRUE(WaitFor([&] { return sim->GetFrameCount() >= 20; }));
    sim->StopRecord();
    EXPECT_EQ(sim->GetWaveBlockCount(), 0u);
    std::vector<_CAN_RECORD> frames(50);
    const unsigned n = sim->ReadFrame(50, frames.data());
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(frames[i].has_wave, 0u);
  }
}

// A pair's inputs carry one channel's waveforms: an enabled mode-0 record takes both (the even
// one first), and the other channel's frames stay unlinked.
TEST(PelmarSimulateTest, InputPairsCarryOneChannelsWaveforms) {
  struct Record {
    bool enable;
    uint8_t mode;
  };
  struct Case {
    const char* name;
    Record even, odd;
    std::set<uint8_t> even_inputs, odd_inputs;  // inputs of each channel's records; empty: unlinked
  };
  const Case cases[] = {
      {"both mode 0: the even channel owns the pair", {true, 0}, {true, 0}, {0, 1}, {}},
      {"even mode 0, odd mode 1", {true, 0}, {true, 1}, {0, 1}, {}},
      {"even mode 1, odd off in mode 0", {true, 1}, {false, 0}, {0}, {}},
      {"both mode 1: each its own input", {true, 1}, {true, 1}, {0}, {1}},
      {"even off, odd mode 0 owns", {false, 0}, {true, 0}, {}, {0, 1}},
      {"even mode 1, odd mode 0 owns", {true, 1}, {true, 0}, {}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorPtr sim = MakeSimulator();
    _PELMAR_CONFIG config = Config({0, 1});
    const Record records[2] = {c.even, c.odd};
    for (unsigned w = 0; w < 2; ++w) {
      EnableSimWave(&config, w, records[w].mode);
      config.wave[w].enable = records[w].enable ? 1 : 0;
    }
    sim->SetConfig(config);
    Captured run = RunUntilBlocksTaken(sim.get());
    std::map<uint64_t, std::set<uint8_t>> inputs_of_record;
    for (const auto& [head, bytes] : run.records) inputs_of_record[head.record_number].insert(head.input);
    std::set<uint8_t> inputs[2];
    for (const _CAN_RECORD& f : run.frames) {
      if (!f.has_wave) continue;
      ASSERT_TRUE(inputs_of_record.count(f.wave_record));
      for (uint8_t input : inputs_of_record[f.wave_record]) inputs[f.channel].insert(input);
    }
    EXPECT_EQ(inputs[0], c.even_inputs);
    EXPECT_EQ(inputs[1], c.odd_inputs);
    // Every record belongs to a linked frame.
    size_t linked_records = 0;
    for (const _CAN_RECORD& f : run.frames) linked_records += f.has_wave ? inputs_of_record[f.wave_record].size() : 0;
    EXPECT_EQ(linked_records, run.records.size());
  }
}

// Identifiers are what the bus carries: 11 bits, or 29 for an extended frame.
TEST(PelmarSimulateTest, IdentifiersFitTheirFormat) {
  SimulatorPtr sim = MakeSimulator(10000, /*paced=*/false);
  sim->SetConfig(Config({4}));
  sim->StartRecord();
  ASSERT_TRUE(WaitFor([&] { return sim->frames_generated() > 5000; }));
  sim->StopRecord();
  std::vector<_CAN_RECORD> frames(10000);
  frames.resize(sim->ReadFrame(10000, frames.data()));
  ASSERT_FALSE(frames.empty());
  unsigned beyond_11_bits = 0;
  for (const _CAN_RECORD& f : frames) {
    const uint32_t mask = f.body.extended ? 0x1FFFFFFFu : 0x7FFu;
    EXPECT_EQ(+f.body.identifier, Counter(f) & mask) << Counter(f);
    beyond_11_bits += Counter(f) > 0x7FF;
  }
  EXPECT_GT(beyond_11_bits, 0u);
}

// Paced by the bit rates, a consumer that takes up to 1000 frames every millisecond or so (far
// more than eight buses carry) gets every frame, in order, the ring never overwriting one.
TEST(PelmarSimulateTest, PacedFramesReachAConsumerWithoutLoss) {
  SimulatorPtr sim = MakeSimulator(50000);
  _PELMAR_CONFIG config = Config({0, 1, 2, 3, 4, 5, 6, 7});
  for (auto& can : config.can) can.baud_rate = 500000;
  sim->SetConfig(config);
  std::vector<_CAN_RECORD> got;
  std::vector<_CAN_RECORD> buffer(1000);
  const auto drain = [&] {
    const unsigned n = sim->ReadFrame(static_cast<uint32_t>(buffer.size()), buffer.data());
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    return n;
  };
  ASSERT_EQ(sim->StartRecord(), 1);
  ASSERT_TRUE(WaitFor([&] {
    drain();
    return got.size() >= 5000;
  }));
  sim->StopRecord();
  while (drain() > 0) {
  }
  const uint32_t made = sim->frames_generated();
  ASSERT_EQ(got.size(), made);
  for (uint32_t i = 0; i < made; ++i) ASSERT_EQ(Counter(got[i]), i + 1) << "frame " << i;
  for (size_t i = 1; i < got.size(); ++i) ASSERT_GE(+got[i].time_stamp, +got[i - 1].time_stamp);
}

// Each channel at its own bit rate: 500 kbit/s carries fifty times the frames of 10 kbit/s.
TEST(PelmarSimulateTest, EachChannelIsPacedByItsOwnBitRate) {
  SimulatorPtr sim = MakeSimulator(50000);
  _PELMAR_CONFIG config = Config({1, 2});
  config.can[1].baud_rate = 10000;
  config.can[2].baud_rate = 500000;
  sim->SetConfig(config);
  uint64_t per_channel[8] = {};
  std::vector<_CAN_RECORD> buffer(1000);
  uint64_t last_stamp[8] = {};
  ASSERT_EQ(sim->StartRecord(), 1);
  ASSERT_TRUE(WaitFor([&] {
    const unsigned n = sim->ReadFrame(static_cast<uint32_t>(buffer.size()), buffer.data());
    for (unsigned i = 0; i < n; ++i) {
      ++per_channel[buffer[i].channel];
      last_stamp[buffer[i].channel] = buffer[i].time_stamp;
    }
    return per_channel[1] >= 20;
  }));
  sim->StopRecord();
  // Both buses ran for the same time: the fast one about 50 times as many frames (frame
  // lengths vary: 10 times is far below what any pacing by its own rate gives).
  EXPECT_GT(per_channel[2], 10 * per_channel[1]);
  EXPECT_LT(last_stamp[1] / 10, last_stamp[2]) << "the slow channel's time runs like the fast one's";
}

TEST(PelmarSimulateTest, FullRingDropsTheOldestFrames) {
  SimulatorPtr sim = MakeSimulator(16);
  sim->SetConfig(Config({4}));
  sim->StartRecord();
  ASSERT_TRUE(WaitFor([&] { return sim->frames_generated() > 40; }));
  sim->StopRecord();
  const uint32_t made = sim->frames_generated();
  _CAN_RECORD frames[20];
  ASSERT_EQ(sim->ReadFrame(20, frames), 16u);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(Counter(frames[i]), Counter(frames[i - 1]) + 1);
  EXPECT_EQ(Counter(frames[15]), made);  // the newest 16 are kept
}

TEST(PelmarSimulateTest, StatusAndStartStopTransitions) {
  SimulatorPtr sim = MakeSimulator();
  unsigned status = 0;
  EXPECT_EQ(sim->StopRecord(), 1);  // idle: nothing happens
  sim->GetDeviceStatus(status);
  EXPECT_EQ(status, kDeviceStatusIdle);
  EXPECT_EQ(sim->StartRecord(), 1);
  sim->GetDeviceStatus(status);
  EXPECT_EQ(status, kDeviceStatusRecording);
  EXPECT_EQ(sim->StartRecord(), 1);  // recording: nothing happens
  EXPECT_EQ(sim->IsRecording(), 0);
  EXPECT_EQ(sim->StopRecord(), 1);
  sim->GetDeviceStatus(status);
  EXPECT_EQ(status, kDeviceStatusIdle);
  // No channel enabled: no frames, no blocks.
  EXPECT_EQ(sim->GetFrameCount(), 0u);
  EXPECT_EQ(sim->GetWaveBlockCount(), 0u);
  EXPECT_EQ(sim->IsDeviceReady(), 1);
  uint8_t* block = nullptr;
  uint32_t length = 7;
  EXPECT_EQ(sim->BeginReadWave(block, length), 0);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(sim->FinishReadWave(nullptr), 0);
}

TEST(PelmarSimulateTest, GetConfigCopiesOnlyTheRecordsTheSelectorNames) {
  SimulatorPtr sim = MakeSimulator();
  sim->SetOpenError(kOpenErrorBoardNotReady);
  _PELMAR_CONFIG stored = Config({0, 1, 2, 3, 4, 5, 6, 7});
  for (unsigned w = 0; w < 4; ++w) {
    EnableSimWave(&stored, w);
    stored.wave[w].sample_rate = 1000000 * (w + 1);
  }
  ASSERT_EQ(sim->SetConfig(stored), 1);

  struct Case {
    uint32_t selector;
    uint32_t can_records;   // bit n: CAN record n comes back
    uint32_t wave_records;  // bit w: waveform record w comes back
  };
  const Case cases[] = {
      {0, 0, 0},
      {0x05, 0x05, 0x05},
      {0x30, 0x30, 0},  // bits 4-7 name CAN records only
      {kConfigSelectAll, 0xFF, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector);
    _PELMAR_CONFIG out;
    std::memset(&out, 0xEE, sizeof(out));
    out.selector = c.selector;
    ASSERT_EQ(sim->GetConfig(out), 1);
    EXPECT_EQ(+out.selector, c.selector);
    _CAN_CHNL_CONFIG untouched_can;
    std::memset(&untouched_can, 0xEE, sizeof(untouched_can));
    _WAVE_CHNL_CONFIG untouched_wave;
    std::memset(&untouched_wave, 0xEE, sizeof(untouched_wave));
    for (unsigned n = 0; n < 8; ++n) {
      const void* expected = (c.can_records >> n) & 1 ? &stored.can[n] : &untouched_can;
      EXPECT_EQ(0, std::memcmp(&out.can[n], expected, sizeof(_CAN_CHNL_CONFIG))) << "CAN record " << n;
    }
    for (unsigned w = 0; w < 4; ++w) {
      const void* expected = (c.wave_records >> w) & 1 ? &stored.wave[w] : &untouched_wave;
      EXPECT_EQ(0, std::memcmp(&out.wave[w], expected, sizeof(_WAVE_CHNL_CONFIG))) << "waveform record " << w;
    }
    EXPECT_EQ(+out.storage_mib, 0x100000u);
    EXPECT_EQ(+out.open_error, kOpenErrorBoardNotReady);
  }
}

TEST(PelmarSimulateTest, ConfigurationAndInformation) {
  SimulatorPtr sim = MakeSimulator();
  sim->SetOpenError(kOpenErrorDspFirmware);
  EXPECT_EQ(sim->GetOpenError(), kOpenErrorDspFirmware);

  _PELMAR_CONFIG in = Config({0, 6});
  EnableSimWave(&in, 2);
  in.selector = 0x41;  // CAN 0 and 6, waveform 0 only
  sim->SetConfig(in);

  _PELMAR_CONFIG out;
  std::memset(&out, 0xEE, sizeof(out));
  out.selector = 0;
  ASSERT_EQ(sim->GetConfig(out), 1);
  EXPECT_EQ(+out.storage_mib, 0x100000u);
  EXPECT_EQ(+out.open_error, kOpenErrorDspFirmware);
  // The board GetPlateward describes: four waveform channels on four independent inputs.
  EXPECT_EQ(out.wave_chnl_count, 4);
  EXPECT_EQ(out.board_info, 1);
  EXPECT_EQ(out.variant, 1);
  EXPECT_EQ(out.device_type, 1);

  out.selector = kConfigSelectAll;
  sim->GetConfig(out);
  EXPECT_EQ(out.can[6].enable, 1);
  EXPECT_EQ(out.can[1].enable, 0);
  EXPECT_EQ(out.wave[2].enable, 0);  // not selected when set

  _DEVICE_INFO info;
  std::memset(&info, 0xEE, sizeof(info));
  ASSERT_EQ(sim->GetPlateward(info), 1);
  EXPECT_EQ(info.device_type, 1u);
  EXPECT_EQ(info.serial_no, 1u);
  EXPECT_EQ(info.production_date, 20150101u);
  EXPECT_EQ(info.board_value1 & 0x0F, 4u);
  EXPECT_EQ(info.board_value2, 8u);
  EXPECT_EQ(+info.storage_mib, 0x40000000u);
  EXPECT_EQ(info.fpga_version, 0u);
  EXPECT_EQ(info.reserved[39], 0);
  EXPECT_EQ(sim->SetPlateward(info), 1);
}

}  // namespace
