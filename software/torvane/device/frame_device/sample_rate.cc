/*
 * Picks the table rate nearest to a wanted rate by a linear scan over the descending table.
 */
#include "torvane/device/frame_device/sample_rate.h"

namespace torvane {

namespace {

constexpr int64_t kSampleRates[] = {100000000, 50000000, 20000000, 10000000, 5000000, 2000000, 1000000, 500000, 200000,
                                    100000,    50000,    20000,    10000,    5000,    2000,    1000,    500,    200,
                                    100,       50,       20,       10,       5,       2,       1};

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

int64_t NearestSampleRate(int64_t wanted) {
  // Example: 7,500,000 is 2,500,000 from both 10 MHz and 5 MHz; 10 MHz is met first and stays.
  // Zero or negative input ends at 1.
  int64_t best = kSampleRates[0];
  for (int64_t rate : kSampleRates) {
    // Strictly nearer only: the larger of two equally near rates stays.
    if (Distance(rate, wanted) < Distance(best, wanted)) best = rate;
  }
  return best;
}

}  // namespace torvane
