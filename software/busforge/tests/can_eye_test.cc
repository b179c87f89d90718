#include "busforge/can_eye.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "busforge/sja_btr.h"
#include "wave_test_util.h"

namespace {

using wave_test::Bits;

constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 256;

EyeConfig Config(uint32_t traces) {
  EyeConfig config{};
  config.width = kWidth;
  config.height = kHeight;
  config.trace_mask = traces;
  for (int t = 0; t < kEyeTraceCount; ++t) {
    config.min[t] = 0.0;
    config.max[t] = 4.0;
  }
  config.min[kEyeDifference] = -1.0;
  config.max[kEyeDifference] = 3.0;
  return config;
}

// CAN-H then CAN-L: recessive 2.5 V on both, dominant 3.5 V and 1.5 V.
std::vector<double> Waveform(const Bits& bits, double bit_length) {
  const std::vector<double> h = wave_test::Draw(bits, {.bit_length = bit_length, .dominant = 3.5, .recessive = 2.5});
  const std::vector<double> l = wave_test::Draw(bits, {.bit_length = bit_length, .dominant = 1.5, .recessive = 2.5});
  std::vector<double> samples = h;
  samples.insert(samples.end(), l.begin(), l.end());
  return samples;
}

Bits OneFrame() {
  Bits bits(10, 1);
  const Bits frame = wave_test::Encode(wave_test::Frame(false, false, 4, 0x3C5, {0x0F, 0xA5, 0x00, 0xFF}));
  bits.insert(bits.end(), frame.begin(), frame.end());
  return bits;
}

size_t Cell(uint32_t x, uint32_t y) { return static_cast<size_t>(y) * kWidth + x; }

// 50 kbit/s at 100 MS/s: 2000 samples per bit, more than the 1024 columns, so the last
// sample of every window lands on column 1024, just outside the image.
TEST(CANEyeTest, IdealWaveformAtFiftyKbitPerSecond) {
  ScopedReleased<ICANEye> eye(GetCANEye());
  ASSERT_NE(nullptr, eye);
  const EyeConfig config = Config(0xF);
  eye->Configure(&config);
  // Rows 160 and 224 hold CAN-H's levels; the cells just above them in column 0 are where
  // column 1024 of the row below would spill.
  std::vector<bool> mask(kWidth * kHeight, false);
  mask[Cell(0, 161)] = true;
  mask[Cell(0, 225)] = true;
  eye->SetMask(mask);

  const Bits bits = OneFrame();
  const std::vector<double> samples = Waveform(bits, 2000);
  const int btr = FindSjaBtr(50000);
  eye->AddWaveform(samples.data(), static_cast<uint32_t>(samples.size()), 2000, btr);

  EXPECT_GE(eye->GetBitCount(), bits.size());
  const std::vector<uint64_t>& h = eye->GetHistogram(kEyeCanH);
  ASSERT_EQ(kWidth * kHeight, h.size());
  EXPECT_EQ(0u, h[Cell(0, 161)]);
  EXPECT_EQ(0u, h[Cell(0, 225)]);
  EXPECT_TRUE(eye->GetViolations(kEyeCanH).empty());
  EXPECT_GT(h[Cell(1023, 160)], 0u);
  EXPECT_GT(h[Cell(1023, 224)], 0u);
  EXPECT_GT(h[Cell(0, 160)], 0u);
  // Levels only in the two level rows and the edge columns.
  for (uint32_t y = 0; y < kHeight; ++y) {
    if (y == 160 || y == 224) continue;
    for (uint32_t x = 0; x < kWidth; ++x) {
      if (x != 256 && x != 768) {
        ASSERT_EQ(0u, h[Cell(x, y)]) << x << "," << y;
      }
    }
  }

  double low = 0, high = 0;
  ASSERT_TRUE(eye->GetLevels(kEyeCanH, &low, &high));
  EXPECT_DOUBLE_EQ(2.5, low);
  EXPECT_DOUBLE_EQ(3.5, high);
  ASSERT_TRUE(eye->GetLevels(kEyeCanL, &low, &high));
  EXPECT_DOUBLE_EQ(1.5, low);
  EXPECT_DOUBLE_EQ(2.5, high);
  ASSERT_TRUE(eye->GetLevels(kEyeDifference, &low, &high));
  EXPECT_DOUBLE_EQ(0.0, low);
  EXPECT_DOUBLE_EQ(2.0, high);
  ASSERT_TRUE(eye->GetOpening(kEyeCanH, &low, &high));
  EXPECT_DOUBLE_EQ(2.5, low);
  EXPECT_DOUBLE_EQ(3.5, high);

  std::vector<uint64_t> profile;
  ASSERT_EQ(1, eye->GetRowProfile(kEyeMean, &profile));
  ASSERT_EQ(kHeight, profile.size());
  EXPECT_GT(profile[160], 0u);  // the mean stays at 2.5 V
  EXPECT_EQ(std::accumulate(profile.begin(), profile.end(), uint64_t{0}), profile[160]);
  ASSERT_EQ(1, eye->GetCrossingProfile(kEyeCanH, &profile));
  EXPECT_EQ(kWidth, profile.size());
}

TEST(CANEyeTest, BitsTouchingTheMaskAreListedByWindowStart) {
  ScopedReleased<ICANEye> eye(GetCANEye());
  const EyeConfig config = Config(1u << kEyeCanH | 1u << kEyeCanL);
  eye->Configure(&config);
  const Bits bits = OneFrame();
  const std::vector<double> samples = Waveform(bits, 100);
  const uint32_t count = static_cast<uint32_t>(samples.size());

  eye->SetMask(std::vector<bool>(kWidth * kHeight, false));
  eye->AddWaveform(samples.data(), count, 100, 0x1400);
  EXPECT_TRUE(eye->GetViolations(kEyeCanH).empty());

  // A mask band between CAN-H's levels over the first half of the window (samples 0 to 99,
  // columns 0 to 511): the bits that begin with an edge touch it, and only those.
  std::vector<bool> mask(kWidth * kHeight, false);
  for (uint32_t y = 170; y < 215; ++y) {
    for (uint32_t x = 0; x < 512; ++x) mask[Cell(x, y)] = true;
  }
  eye->SetMask(mask);
  eye->AddWaveform(samples.data(), count, 100, 0x1400);
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; k + 1 < bits.size(); ++k) {
    if (bits[k] != bits[k - 1]) expected.push_back(k * 100 - 50);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected, eye->GetViolations(kEyeCanH));
  EXPECT_TRUE(eye->GetViolations(kEyeCanL).empty());  // CAN-L stays below row 170
  EXPECT_TRUE(eye->GetViolations(kEyeDifference).empty());
  EXPECT_TRUE(eye->GetHistogram(kEyeDifference).empty());

  // A mask shorter than the histogram has no bits beyond its end.
  eye->SetMask(std::vector<bool>(10, true));
  eye->AddWaveform(samples.data(), count, 100, 0x1400);
  EXPECT_TRUE(eye->GetViolations(kEyeCanH).empty());
}

TEST(CANEyeTest, FewBitsAndBadConfigurationsDrawNothing) {
  ScopedReleased<ICANEye> eye(GetCANEye());
  EyeConfig config{};
  eye->GetConfig(&config);
  EXPECT_EQ(kWidth, config.width);
  EXPECT_EQ(kHeight, config.height);
  EXPECT_EQ(4.0, config.max[3]);
  const std::vector<double> samples = Waveform(OneFrame(), 100);
  const uint32_t count = static_cast<uint32_t>(samples.size());
  eye->AddWaveform(samples.data(), count, 100, 0x1400);  // before Configure: nothing selected
  EXPECT_TRUE(eye->GetHistogram(kEyeCanH).empty());

  config = Config(0xF);
  config.max[kEyeCanH] = config.min[kEyeCanH];  // no rows
  eye->Configure(&config);
  EXPECT_EQ(0u, eye->GetBitCount());
  eye->AddWaveform(samples.data(), count, 100, 0x1400);
  const std::vector<uint64_t>& h = eye->GetHistogram(kEyeCanH);
  EXPECT_EQ(0u, std::accumulate(h.begin(), h.end(), uint64_t{0}));
  double low = 0, high = 0;
  EXPECT_FALSE(eye->GetLevels(kEyeCanH, &low, &high));
  EXPECT_FALSE(eye->GetOpening(kEyeCanH, &low, &high));
  std::vector<uint64_t> profile;
  EXPECT_EQ(0, eye->GetCrossingProfile(kEyeCanH, &profile));

  // Two bits' worth of samples: counted, not drawn.
  eye->Configure(&config);
  std::vector<double> short_samples(300, 2.5);
  short_samples[0] = 3.5;    // CAN-H dominant, then recessive: one edge
  short_samples[150] = 1.5;  // CAN-L
  eye->AddWaveform(short_samples.data(), 300, 100, 0x1400);
  EXPECT_EQ(2u, eye->GetBitCount());
  const std::vector<uint64_t>& l = eye->GetHistogram(kEyeCanL);
  EXPECT_EQ(0u, std::accumulate(l.begin(), l.end(), uint64_t{0}));
  EXPECT_FALSE(eye->GetLevels(kEyeCanL, &low, &high));  // nothing in the middle columns
  EXPECT_EQ(0, eye->GetRowProfile(7, &profile));
  EXPECT_TRUE(eye->GetHistogram(-1).empty());
  eye->AddWaveform(samples.data(), count, 0, 0x1400);  // no samples per bit
  eye->AddWaveform(nullptr, 0, 100, 0x1400);
}

}  // namespace
