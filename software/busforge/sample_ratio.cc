/*
 * Derives a samples-per-bit step from a sample rate and bit rate, and turns a bit rate and step
 * back into a rate on the hardware ladder. KeepSampleRatio chains the two so that a bit-rate
 * change keeps the step.
 */
#include "busforge/sample_ratio.h"

#include "platform/base/logging.h"

namespace {

constexpr uint32_t kSampleRateLadder[] = {100000000, 50000000, 25000000, 20000000, 10000000, 5000000, 2500000, 2000000,
                                          1000000,   500000,   250000,   200000,   100000,   50000,   25000,   20000,
                                          10000,     5000,     2500,     2000,     1000,     500,     250,     200,
                                          100,       50,       25,       20,       10,       5,       2,       1};

}  // namespace

bool GetSampleRatio(uint32_t bit_rate, uint32_t* sampleratio, uint32_t sample_rate) {
  if (!DEBUG_CHECK(sampleratio)) return false;
  uint32_t* const ratio = sampleratio;
  if (bit_rate == 0) return false;
  // Integer division, so 25,000,000 / 300,000 gives 83, which picks step 50.
  const uint32_t q = sample_rate / bit_rate;
  for (uint32_t step : {100u, 50u, 20u, 10u}) {
    if (step <= q) {
      *ratio = step;
      return true;
    }
  }
  *ratio = 10;
  return true;
}

uint32_t GetSampleRate(uint32_t bit_rate, uint32_t ratio) {
  // In 64 bits: a hand-edited ratio must not wrap to a small rate.
  const uint64_t product = uint64_t{bit_rate} * ratio;
  if (product > kSampleRateLadder[0]) return kSampleRateLadder[0];
  uint32_t result = kSampleRateLadder[0];
  // The ladder falls, so the last step not below the product is the smallest one. For example,
  // 300,000 x 20 = 6,000,000 ends on 10,000,000.
  for (uint32_t step : kSampleRateLadder) {
    if (step >= product) result = step;
  }
  return result;
}

uint32_t KeepSampleRatio(uint32_t old_bit_rate, uint32_t sample_rate, uint32_t new_bit_rate) {
  uint32_t ratio = 0;
  if (!GetSampleRatio(old_bit_rate, &ratio, sample_rate)) return sample_rate;
  return GetSampleRate(new_bit_rate, ratio);
}
