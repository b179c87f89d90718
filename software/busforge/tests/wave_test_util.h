// Ideal and disturbed bus waveforms drawn from the encoder's bit sequences, for the sampler,
// measurement and eye-diagram tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "busforge/can_encoder.h"
#include "busforge/can_record.h"
#include "busforge/can_sampler.h"

namespace wave_test {

using Bits = std::vector<uint8_t>;  // one bit value per element, 1 recessive

inline CANFrameBody Frame(bool extended, bool remote, uint8_t dlc, uint32_t id, std::vector<uint8_t> data = {}) {
  CANFrameBody body{};
  body.extended = extended;
  body.remote = remote;
  body.dlc = dlc & 0xF;
  body.identifier = id;
  for (size_t i = 0; i < data.size() && i < 8; ++i) body.data[i] = data[i];
  return body;
}

// The encoder's bits of one frame: idle bit, frame, ten recessive tail bits.
inline Bits Encode(const CANFrameBody& body) {
  ScopedReleased<ICANEncoder> encoder(GetCANEncoder());
  EXPECT_TRUE(encoder->Encode(&body));
  const uint32_t count = encoder->GetBitCount();
  std::vector<uint8_t> packed((count + 7) / 8);
  encoder->GetBits(packed.data());
  Bits bits(count);
  for (uint32_t i = 0; i < count; ++i) bits[i] = (packed[i / 8] >> (i % 8)) & 1;
  return bits;
}

// A few frames with bus idle in front of each, as a receiver sees them.
inline Bits BusTraffic() {
  Bits bits;
  for (const CANFrameBody& body :
       {Frame(false, false, 8, 0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
        Frame(true, false, 8, 0x1234567, {0, 0, 0, 0, 0, 0, 0, 0}), Frame(false, true, 0, 0x7FF),
        Frame(true, false, 3, 0x1FFFFFFF, {0xFF, 0x00, 0xF0})}) {
    bits.insert(bits.end(), 10, 1);
    const Bits frame = Encode(body);
    bits.insert(bits.end(), frame.begin(), frame.end());
  }
  return bits;
}

struct Drawing {
  double bit_length = 10;  // samples per bit as drawn (may differ from the nominal one)
  double dominant = 2.0;
  double recessive = 0.0;
  double ramp = 0;   // samples of a linear edge
  double noise = 0;  // standard deviation of added noise
  uint32_t seed = 1;
};

// One value per sample; bit k covers [k x bit_length, (k + 1) x bit_length).
inline std::vector<double> Draw(const Bits& bits, const Drawing& d) {
  const size_t count = static_cast<size_t>(bits.size() * d.bit_length);
  std::vector<double> trace(count);
  std::mt19937 rng(d.seed);
  std::normal_distribution<double> noise(0, d.noise > 0 ? d.noise : 1);
  auto level = [&](size_t k) { return bits[k] ? d.recessive : d.dominant; };
  for (size_t i = 0; i < count; ++i) {
    const size_t k = std::min(bits.size() - 1, static_cast<size_t>(i / d.bit_length));
    const double into = i - k * d.bit_length;
    double v = level(k);
    if (d.ramp > 0 && k > 0 && into < d.ramp) v = level(k - 1) + (level(k) - level(k - 1)) * into / d.ramp;
    if (d.noise > 0) v += noise(rng);
    trace[i] = v;
  }
  return trace;
}

inline Bits SampledBits(ICANSampler* sampler) {
  const uint32_t count = sampler->GetBitCount();
  std::vector<uint8_t> packed((count + 7) / 8 + 1, 0xEE);
  EXPECT_EQ(count, sampler->GetBits(packed.data()));
  Bits bits(count);
  for (uint32_t i = 0; i < count; ++i) bits[i] = (packed[i / 8] >> (i % 8)) & 1;
  return bits;
}

}  // namespace wave_test
