#include "busforge/can_sampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "busforge/sja_btr.h"
#include "wave_test_util.h"

namespace {

using wave_test::Bits;
using wave_test::Drawing;

std::vector<uint32_t> Positions(ICANSampler* sampler) {
  std::vector<uint32_t> positions(sampler->GetBitCount());
  EXPECT_EQ(positions.size(), sampler->GetSamplePositions(positions.data()));
  return positions;
}

// The sampled sequence starts with the drawn bits; anything after them continues the last
// (recessive) level.
void ExpectRecovered(const Bits& sent, const Bits& got) {
  ASSERT_GE(got.size(), sent.size());
  EXPECT_EQ(sent, Bits(got.begin(), got.begin() + sent.size()));
  for (size_t i = sent.size(); i < got.size(); ++i) EXPECT_EQ(1, got[i]) << i;
}

struct RecoverCase {
  uint32_t spb;
  Drawing drawing;
  int bit_rate;  // for the bus timing of the SJA1000 sampler
};

TEST(CANSamplerTest, BothSamplersRecoverTheEncodersBits) {
  const Bits sent = wave_test::BusTraffic();
  const RecoverCase cases[] = {
      {10, {.bit_length = 10}, 1000000},
      {4, {.bit_length = 4}, 1000000},
      {3, {.bit_length = 3}, 1000000},
      {2000, {.bit_length = 2000}, 50000},  // 50 kbit/s at 100 MS/s
      {100, {.bit_length = 100, .ramp = 12, .noise = 0.2, .seed = 7}, 1000000},
      {25, {.bit_length = 25, .ramp = 4, .noise = 0.15, .seed = 3}, 500000},
  };
  for (const RecoverCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "spb " << c.spb << " noise " << c.drawing.noise);
    const std::vector<double> trace = wave_test::Draw(sent, c.drawing);
    const int btr = FindSjaBtr(c.bit_rate);
    ASSERT_NE(0, btr);

    ScopedReleased<ICANSampler> sja(GetCANSampler());
    ASSERT_TRUE(sja->Sample(trace.data(), static_cast<uint32_t>(trace.size()), 1.0, btr, c.spb));
    ExpectRecovered(sent, wave_test::SampledBits(sja.get()));
    const std::vector<uint32_t> positions = Positions(sja.get());
    for (size_t k = 0; k < sent.size(); ++k) {
      ASSERT_NEAR(k * c.spb + c.drawing.ramp / 2, positions[k], c.spb / 4 + c.drawing.ramp / 2 + 1) << k;
    }

    ScopedReleased<CCANSampler> runs(new CCANSampler);
    ASSERT_TRUE(runs->Sample(trace.data(), static_cast<uint32_t>(trace.size()), 1.0, 0, c.spb));
    // The final run counts whole bits only, so an edge ramp in front of it can cost its
    // last bit.
    const Bits got = wave_test::SampledBits(runs.get());
    ASSERT_GE(got.size() + (c.drawing.ramp > 0 ? 1 : 0), sent.size());
    ASSERT_LE(got.size(), sent.size());
    EXPECT_EQ(Bits(sent.begin(), sent.begin() + got.size()), got);
  }
}

// A bit clock 1 % slow: the SJA1000 sampler keeps in step by resynchronising on edges.
TEST(CANSamplerTest, SjaSamplerFollowsASlowBitClock) {
  const Bits sent = wave_test::BusTraffic();
  const std::vector<double> trace = wave_test::Draw(sent, {.bit_length = 101, .ramp = 5});
  ScopedReleased<ICANSampler> sja(GetCANSampler());
  ASSERT_TRUE(sja->Sample(trace.data(), static_cast<uint32_t>(trace.size()), 1.0, 0x1400, 100));
  ExpectRecovered(sent, wave_test::SampledBits(sja.get()));
}

struct RunCase {
  uint32_t length;
  std::vector<uint32_t> recessive_offsets;  // bit starts inside the run
};

TEST(CANSamplerTest, RunSamplerRoundsRunsToWholeBits) {
  const RunCase cases[] = {{5, {}}, {6, {0}}, {25, {0, 8, 16}}, {24, {0, 12}}, {15, {0, 7}}};
  for (const RunCase& c : cases) {
    std::vector<double> trace(30, 2.0);
    trace.insert(trace.end(), c.length, 0.0);
    trace.insert(trace.end(), 30, 2.0);
    ScopedReleased<CCANSampler> runs(new CCANSampler);
    ASSERT_TRUE(runs->Sample(trace.data(), static_cast<uint32_t>(trace.size()), 1.0, 0, 10));
    Bits expected_bits = {0, 0, 0};
    std::vector<uint32_t> expected_positions = {0, 10, 20};
    for (uint32_t offset : c.recessive_offsets) {
      expected_bits.push_back(1);
      expected_positions.push_back(30 + offset);
    }
    for (uint32_t j = 0; j < 3; ++j) {
      expected_bits.push_back(0);
      expected_positions.push_back(30 + c.length + 10 * j);
    }
    EXPECT_EQ(expected_bits, runs->bits()) << c.length;
    EXPECT_EQ(expected_positions, runs->positions()) << c.length;
  }
}

TEST(CANSamplerTest, RefusesWhatCannotBeSampled) {
  const std::vector<double> flat(95, 0.0);
  ScopedReleased<ICANSampler> sja(GetCANSampler());
  ScopedReleased<CCANSampler> runs(new CCANSampler);
  EXPECT_FALSE(sja->Sample(flat.data(), 95, 1.0, 0x1400, 10));  // never crosses
  EXPECT_TRUE(runs->Sample(flat.data(), 95, 1.0, 0, 10));
  EXPECT_EQ(Bits(9, 1), runs->bits());

  std::vector<double> edge(200, 0.0);
  std::fill(edge.begin() + 100, edge.end(), 2.0);
  for (ICANSampler* s : {static_cast<ICANSampler*>(sja.get()), static_cast<ICANSampler*>(runs.get())}) {
    ASSERT_TRUE(s->Sample(edge.data(), 200, 1.0, 0x1400, 10));
    EXPECT_FALSE(s->Sample(nullptr, 200, 1.0, 0x1400, 10));
    EXPECT_EQ(0u, s->GetBitCount());  // a refused call clears the previous result
    EXPECT_EQ(0u, s->GetBits(nullptr));
    EXPECT_EQ(0u, s->GetSamplePositions(nullptr));
    EXPECT_FALSE(s->Sample(edge.data(), 0, 1.0, 0x1400, 10));
    EXPECT_FALSE(s->Sample(edge.data(), 9, 1.0, 0x1400, 10));   // shorter than a bit
    EXPECT_FALSE(s->Sample(edge.data(), 200, 1.0, 0x1400, 0));  // no samples per bit
  }
  EXPECT_FALSE(sja->Sample(edge.data(), 200, 1.0, 0, 10));
  // The first sample point lies beyond the trace.
  std::vector<double> late(100, 0.0);
  late[99] = 2.0;
  EXPECT_FALSE(sja->Sample(late.data(), 100, 1.0, 0x1400, 100));
}

// Bus timing 0x1400 at 100 samples per bit: sample point 75, resynchronisation limit 13.
std::vector<uint32_t> SamplePositionsWithLateEdge(uint32_t recessive_bits) {
  std::vector<double> trace(300, 2.0);                        // three dominant bits
  trace.insert(trace.end(), recessive_bits * 100 + 20, 0.0);  // the edge comes 20 samples late
  trace.insert(trace.end(), 600, 2.0);
  ScopedReleased<ICANSampler> sja(GetCANSampler());
  EXPECT_TRUE(sja->Sample(trace.data(), static_cast<uint32_t>(trace.size()), 1.0, 0x1400, 100));
  return Positions(sja.get());
}

TEST(CANSamplerTest, SjaSamplerResynchronisesWithinTheLimitAndHardSynchronisesAfterIdle) {
  std::vector<uint32_t> positions = SamplePositionsWithLateEdge(3);
  ASSERT_GT(positions.size(), 8u);
  EXPECT_EQ(600u, positions[6]);             // the dominant bit keeps its start
  EXPECT_EQ(600u + 100 + 13, positions[7]);  // the next starts 13 samples late

  positions = SamplePositionsWithLateEdge(9);
  ASSERT_GT(positions.size(), 14u);
  EXPECT_EQ(1220u, positions[12]);  // the dominant bit starts at the edge
  EXPECT_EQ(1320u, positions[13]);
}

}  // namespace
