/*
 * Measures a sampled CAN bus voltage trace: its two signal levels from a histogram, mean rise and
 * fall times with their slew rates, and the delay of the acknowledge edge. Edge measuring and the
 * acknowledge delay both call WAVE_Amplitude first and derive their thresholds from the levels it
 * returns. The acknowledge delay also runs the trace through the CAN sampler and decoder to find
 * the acknowledge slot, then walks the raw samples around it. Edges are gathered per direction and
 * reduced by Average, which drops the extreme durations.
 */
#include "busforge/wave_measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "busforge/bus_timing.h"
#include "busforge/can_decoder.h"
#include "busforge/can_sampler.h"
#include "platform/base/logging.h"

namespace {

// One transition: start and end are sample indices, and low_value and high_value are the trace
// values at the two ends, or the band thresholds themselves when a walk took no step.
struct Edge {
  int64_t start;
  int64_t end;
  double high_value;
  double low_value;
};

// Mean duration and mean slew of the edges without the shortest and the longest.
void Average(std::vector<Edge>* edges, uint32_t rate, double* duration, double* slew) {
  // Sorting by duration puts the shortest edge first and the longest last, so the loop from k = 1
  // to size - 2 skips both; callers pass at least three edges so that used is at least 1. Example:
  // durations 2, 3, 3 and 9 samples at 1 MS/s average the two 3s to 3 µs.
  std::stable_sort(edges->begin(), edges->end(),
                   [](const Edge& a, const Edge& b) { return a.end - a.start < b.end - b.start; });
  double duration_sum = 0;
  double slew_sum = 0;
  for (size_t k = 1; k + 1 < edges->size(); ++k) {
    const Edge& e = (*edges)[k];
    // Duration in seconds; the slew is the voltage actually crossed during it, in V/s.
    const double d = static_cast<double>(e.end - e.start) / rate;
    duration_sum += d;
    slew_sum += std::fabs(e.high_value - e.low_value) / d;
  }
  const double used = static_cast<double>(edges->size() - 2);
  *duration = duration_sum / used;
  *slew = slew_sum / used;
}

}  // namespace

extern "C" int WAVE_Amplitude(const double* trace, uint32_t count, uint32_t /*samplesPerBit*/, double* top,
                              double* base) {
  CHECK_OR_RETURN(top != nullptr && base != nullptr, 0);
  if (trace == nullptr || count == 0) return 0;
  const auto [min_it, max_it] = std::minmax_element(trace, trace + count);
  const double min = *min_it;
  const double range = *max_it - min;
  if (!(range > 0)) {  // one level only: no histogram to spread
    *top = min;
    *base = min;
    return 1;
  }
  std::array<uint32_t, 101> bins{};
  for (uint32_t i = 0; i < count; ++i) {
    // Each sample goes to the nearest of 101 bins, one per percent of the range: with min 0 and
    // max 2, a sample of 1.99 lands in bin 100 and one of 0.004 in bin 0.
    const int bin = static_cast<int>(std::floor((trace[i] - min) / range * 100 + 0.5));
    ++bins[std::clamp(bin, 0, 100)];
  }
  // middle is the midpoint's bin, 50, so base is searched in bins 0 to 49 and top in 50 to 100;
  // ties keep the lower bin because only a strictly larger count replaces it.
  const int middle = static_cast<int>(std::floor(((min + *max_it) / 2 - min) / range * 100 + 0.5));
  int base_bin = 0;
  for (int b = 1; b < middle; ++b) {
    if (bins[b] > bins[base_bin]) base_bin = b;
  }
  int top_bin = middle;
  for (int b = middle + 1; b <= 100; ++b) {
    if (bins[b] > bins[top_bin]) top_bin = b;
  }
  *top = min + top_bin * 0.01 * range;
  *base = min + base_bin * 0.01 * range;
  return 1;
}

extern "C" int WAVE_EdgeMeasure(const double* trace, uint32_t count, uint32_t samplesPerBit, uint32_t sampleRate,
                                double lowFraction, double highFraction, double* results) {
  CHECK_OR_RETURN(trace != nullptr && results != nullptr, 0);
  CHECK_OR_RETURN(samplesPerBit != 0 && sampleRate != 0, 0);
  // At least one bit of samples, which also keeps the trace non-empty for WAVE_Amplitude.
  if (count < samplesPerBit) return 0;
  double top = 2.5;
  double base = 0;
  WAVE_Amplitude(trace, count, samplesPerBit, &top, &base);
  const double amplitude = top - base;
  const double mid = (top + base) / 2;
  // With base 0, top 2 and fractions 0.1 and 0.9, low is 0.2, high is 1.8 and mid is 1.
  const double low = base + lowFraction * amplitude;
  const double high = base + highFraction * amplitude;
  const int64_t n = count;
  const int64_t spb = samplesPerBit;

  std::vector<Edge> rising;
  std::vector<Edge> falling;
  // A crossing of mid between samples i and i + 1 marks an edge; stopping spb samples before the
  // end keeps the look half a bit ahead inside the trace.
  for (int64_t i = 0; i + spb < n; ++i) {
    if ((trace[i] >= mid) == (trace[i + 1] >= mid)) continue;
    Edge edge{i, i + 1, high, low};
    // The direction comes from the level half a bit later; the walks then widen the edge backward
    // and forward while the samples stay inside the band, so start and end are its outermost band
    // samples.
    if (trace[i + spb / 2] > trace[i]) {
      for (int64_t j = i; j >= 0 && trace[j] >= low; --j) {
        edge.start = j;
        edge.low_value = trace[j];
      }
      for (int64_t j = i + 1; j < n && trace[j] <= high; ++j) {
        edge.end = j;
        edge.high_value = trace[j];
      }
    } else {
      for (int64_t j = i; j >= 0 && trace[j] <= high; --j) {
        edge.start = j;
        edge.high_value = trace[j];
      }
      for (int64_t j = i + 1; j < n && trace[j] >= low; ++j) {
        edge.end = j;
        edge.low_value = trace[j];
      }
    }
    const int64_t duration = edge.end - edge.start;
    // Transitions that last a bit or longer are not counted as edges.
    if (duration == 0 || duration >= spb) continue;
    (trace[i + spb / 2] > trace[i] ? rising : falling).push_back(edge);
  }
  if (rising.size() < 3 || falling.size() < 3) return 0;
  double out[5] = {};
  Average(&rising, sampleRate, &out[0], &out[1]);
  Average(&falling, sampleRate, &out[2], &out[3]);
  // 0.35 divided by the rise time is the usual single-pole bandwidth estimate: a 100 ns rise gives
  // 3.5 MHz.
  out[4] = 0.35 / out[0];
  std::copy(out, out + 5, results);
  return 1;
}

extern "C" int WAVE_BusAck(const double* trace, uint32_t count, uint16_t busTiming, uint32_t sampleRate,
                           double* ackDelay) {
  CHECK_OR_RETURN(trace != nullptr && ackDelay != nullptr, 0);
  if (count == 0) return 0;
  // Whole samples per bit: 10 MS/s at 500 kbit/s gives 20.
  const uint32_t spb = sampleRate / SjaBtrBitRate(busTiming);
  CHECK_OR_RETURN(spb != 0, 0);  // sample rate below the bit rate
  double top = 2.5;
  double base = 0;
  WAVE_Amplitude(trace, count, spb, &top, &base);
  // Samples above this threshold count as dominant in the walks below.
  const double threshold = (top + base) / 2;

  ScopedReleased<ICANSampler> sampler(GetCANSampler());
  ScopedReleased<ICANDecoder> decoder(GetCANDecoder());
  CHECK_OR_RETURN(sampler && decoder, 0);
  if (!sampler->Sample(trace, count, threshold, busTiming, spb)) return 0;
  const uint32_t bit_count = sampler->GetBitCount();
  if (bit_count == 0) return 0;
  std::vector<uint8_t> bits((bit_count + 7) / 8);
  std::vector<uint32_t> positions(bit_count);
  sampler->GetBits(bits.data());
  sampler->GetSamplePositions(positions.data());

  decoder->Decode(bits.data(), bit_count);
  std::vector<CANFieldRecord> fields;
  decoder->GetFields(&fields);
  CANFrameBody body{};
  int acknowledged = 0;
  decoder->GetFrame(&body, &acknowledged);
  if (acknowledged != 1) return 0;
  const auto ack = std::find_if(fields.begin(), fields.end(),
                                [](const CANFieldRecord& f) { return (f.flags & kFieldIdMask) == kFieldAckSlot; });
  // ack->begin is a bit index, and positions holds one sample position per sampled bit.
  if (ack == fields.end() || ack->begin >= bit_count) return 0;

  // From the middle of the CRC delimiter: back to the last dominant sample before the
  // recessive stretch, forward to the acknowledge edge.
  const int64_t last = static_cast<int64_t>(count) - 1;
  const int64_t middle = std::clamp<int64_t>(static_cast<int64_t>(positions[ack->begin]) - spb / 2, 0, last);
  int64_t a = middle;
  while (a > 0 && trace[a] <= threshold) --a;
  int64_t b = middle;
  while (b < last && trace[b] <= threshold) ++b;
  // The edge's place in the bit grid is the distance from the last dominant sample to the
  // acknowledge edge modulo spb: with spb 10, a = 100 and b = 123 it is 3 samples; a remainder
  // above half a bit, such as 8, is read as 0.
  int64_t r = (b - a) % spb;
  if (r > spb / 2) r = 0;  // an early acknowledge edge
  *ackDelay = static_cast<double>(r) / sampleRate;
  return 1;
}
