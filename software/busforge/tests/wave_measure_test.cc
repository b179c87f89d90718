#include "busforge/wave_measure.h"

#include <gtest/gtest.h>

#include <vector>

#include "wave_test_util.h"

namespace {

using wave_test::Bits;

TEST(WaveAmplitudeTest, LevelsByHistogram) {
  std::vector<double> trace(100, 0.0);
  std::fill(trace.begin() + 50, trace.end(), 2.0);
  double top = 9, base = 9;
  EXPECT_EQ(1, WAVE_Amplitude(trace.data(), 100, 10, &top, &base));
  EXPECT_DOUBLE_EQ(2.0, top);
  EXPECT_DOUBLE_EQ(0.0, base);

  // More recessive than dominant samples, with some noise and a few outliers.
  trace = wave_test::Draw(wave_test::BusTraffic(),
                          {.bit_length = 20, .dominant = 2.0, .recessive = 0.5, .ramp = 4, .noise = 0.02});
  trace[10] = -1.0;
  trace[11] = 3.5;
  ASSERT_EQ(1, WAVE_Amplitude(trace.data(), static_cast<uint32_t>(trace.size()), 20, &top, &base));
  EXPECT_NEAR(2.0, top, 0.05);
  EXPECT_NEAR(0.5, base, 0.05);

  // A flat trace has one level; an empty one none.
  const std::vector<double> flat(10, 1.25);
  EXPECT_EQ(1, WAVE_Amplitude(flat.data(), 10, 10, &top, &base));
  EXPECT_EQ(1.25, top);
  EXPECT_EQ(1.25, base);
  top = base = 7;
  EXPECT_EQ(0, WAVE_Amplitude(flat.data(), 0, 10, &top, &base));
  EXPECT_EQ(0, WAVE_Amplitude(nullptr, 10, 10, &top, &base));
  EXPECT_EQ(7, top);
  EXPECT_EQ(7, base);
}

constexpr uint32_t kRate = 100000000;

TEST(WaveEdgeMeasureTest, RiseAndFallBetweenTenAndNinetyPercent) {
  // Alternating bits, 0 V to 2 V in 16 samples: 0.125 V per sample, 10 % at 0.2 V and 90 % at
  // 1.8 V, so each edge runs from its sample 2 (0.25 V) to its sample 14 (1.75 V).
  Bits bits;
  for (int k = 0; k < 20; ++k) bits.push_back(k % 3 == 0 ? 0 : 1);
  const std::vector<double> trace = wave_test::Draw(bits, {.bit_length = 100, .ramp = 16});
  double results[5] = {};
  ASSERT_EQ(1, WAVE_EdgeMeasure(trace.data(), static_cast<uint32_t>(trace.size()), 100, kRate, 0.1, 0.9, results));
  EXPECT_DOUBLE_EQ(12.0 / kRate, results[0]);
  EXPECT_DOUBLE_EQ(1.5 / (12.0 / kRate), results[1]);
  EXPECT_DOUBLE_EQ(12.0 / kRate, results[2]);
  EXPECT_DOUBLE_EQ(1.5 / (12.0 / kRate), results[3]);
  EXPECT_DOUBLE_EQ(0.35 / (12.0 / kRate), results[4]);

  // A step from below 10 % to above 90 % between two samples counts as one sample long.
  const std::vector<double> steps = wave_test::Draw(bits, {.bit_length = 100});
  ASSERT_EQ(1, WAVE_EdgeMeasure(steps.data(), static_cast<uint32_t>(steps.size()), 100, kRate, 0.1, 0.9, results));
  EXPECT_DOUBLE_EQ(1.0 / kRate, results[0]);
  EXPECT_DOUBLE_EQ(1.0 / kRate, results[2]);
}

TEST(WaveEdgeMeasureTest, OnlyTheMiddleOfThreeEdgesCounts) {
  std::vector<double> trace;
  auto level = [&](double v, int n) { trace.insert(trace.end(), n, v); };
  auto ramp = [&](double from, double to, int n) {
    for (int j = 0; j < n; ++j) trace.push_back(from + (to - from) * j / n);
  };
  level(0, 100);
  const int rise[] = {8, 32, 16};
  for (int r : rise) {
    ramp(0, 2, r);
    level(2, 100);
    ramp(2, 0, 4);
    level(0, 100);
  }
  double results[5] = {};
  ASSERT_EQ(1, WAVE_EdgeMeasure(trace.data(), static_cast<uint32_t>(trace.size()), 50, kRate, 0.1, 0.9, results));
  // 0.125 V per sample for the 16-sample ramp: samples 2 to 14, as above.
  EXPECT_DOUBLE_EQ(12.0 / kRate, results[0]);

  // Two rising edges are not enough: the results stay as they were.
  trace.resize(trace.size() - (16 + 100 + 4 + 100));
  double untouched[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(0, WAVE_EdgeMeasure(trace.data(), static_cast<uint32_t>(trace.size()), 50, kRate, 0.1, 0.9, untouched));
  EXPECT_EQ(1, untouched[0]);
  EXPECT_EQ(5, untouched[4]);
  EXPECT_EQ(0, WAVE_EdgeMeasure(trace.data(), 10, 50, kRate, 0.1, 0.9, untouched));  // shorter than a bit
  EXPECT_EQ(0, WAVE_EdgeMeasure(trace.data(), static_cast<uint32_t>(trace.size()), 0, kRate, 0.1, 0.9, untouched));
  EXPECT_EQ(0, WAVE_EdgeMeasure(trace.data(), static_cast<uint32_t>(trace.size()), 50, 0, 0.1, 0.9, untouched));
  const std::vector<double> flat(1000, 1.0);
  EXPECT_EQ(0, WAVE_EdgeMeasure(flat.data(), 1000, 50, kRate, 0.1, 0.9, untouched));
  EXPECT_EQ(1, untouched[0]);
}

// A frame with its acknowledge slot driven dominant by a receiver whose edge comes `shift`
// samples after the bit grid (before it when negative), 10 samples per bit.
std::vector<double> AcknowledgedFrame(int shift, bool acknowledged = true) {
  Bits bits(10, 1);
  const Bits frame = wave_test::Encode(wave_test::Frame(false, false, 2, 0x2A5, {0xC3, 0x01}));
  bits.insert(bits.end(), frame.begin(), frame.end());
  bits.insert(bits.end(), 3, 1);
  const size_t ack = 10 + frame.size() - 9;  // CRC delimiter, acknowledge slot, delimiter, EOF
  std::vector<double> trace = wave_test::Draw(bits, {.bit_length = 10});
  if (acknowledged) {
    for (int i = static_cast<int>(ack * 10) + shift; i < static_cast<int>(ack * 10 + 10); ++i) trace[i] = 2.0;
  }
  return trace;
}

TEST(WaveBusAckTest, DelayOfTheAcknowledgeEdge) {
  const uint32_t rate = 10000000;  // 10 samples per bit at 1 Mbit/s
  struct Case {
    int shift;
    uint16_t btr;
    double delay;
  } cases[] = {
      {0, 0x1400, 1.0 / rate}, {0, 0x3200, 1.0 / rate}, {3, 0x1400, 4.0 / rate},
      {3, 0x3200, 4.0 / rate}, {-2, 0x3200, 0.0},  // early: (b - a) mod 10 = 9, above half a bit
  };
  for (const Case& c : cases) {
    const std::vector<double> trace = AcknowledgedFrame(c.shift);
    double delay = -1;
    ASSERT_EQ(1, WAVE_BusAck(trace.data(), static_cast<uint32_t>(trace.size()), c.btr, rate, &delay))
        << c.shift << " " << c.btr;
    EXPECT_DOUBLE_EQ(c.delay, delay) << c.shift << " " << c.btr;
  }
}

TEST(WaveBusAckTest, NoAcknowledgedFrame) {
  double delay = -1;
  const std::vector<double> unacknowledged = AcknowledgedFrame(0, false);
  const uint32_t count = static_cast<uint32_t>(unacknowledged.size());
  EXPECT_EQ(0, WAVE_BusAck(unacknowledged.data(), count, 0x1400, 10000000, &delay));
  const std::vector<double> acknowledged = AcknowledgedFrame(0);
  EXPECT_EQ(0, WAVE_BusAck(acknowledged.data(), count, 0x1400, 100000, &delay));  // rate below bit rate
  EXPECT_EQ(0, WAVE_BusAck(acknowledged.data(), count, 0, 10000000, &delay));
  EXPECT_EQ(0, WAVE_BusAck(acknowledged.data(), 0, 0x1400, 10000000, &delay));
  const std::vector<double> flat(1000, 0.0);
  EXPECT_EQ(0, WAVE_BusAck(flat.data(), 1000, 0x1400, 10000000, &delay));
  EXPECT_EQ(-1, delay);
}

}  // namespace
