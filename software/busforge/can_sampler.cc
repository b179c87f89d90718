/*
 * Turns a voltage trace into CAN bit values and their start indexes, held in two parallel vectors
 * that GetBits and GetSamplePositions copy out. Every Sample starts with Begin, which empties both
 * vectors, and adds bits only through Append, so a failed call leaves nothing from an earlier one.
 * CCANSampler rounds the runs between threshold crossings to whole bits; CCANSampleSJA1000 steps a
 * bit grid from the first crossing and shifts it on falling edges. Objects are deleted only
 * through Release, because the destructors are protected.
 */
#include "busforge/can_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "busforge/bus_timing.h"
#include "platform/base/logging.h"

namespace {

// At or below the threshold: recessive.
inline uint8_t Level(const double* trace, int64_t i, double threshold) { return trace[i] > threshold ? 0 : 1; }

}  // namespace

void CCANSampler::Release() { delete this; }

uint32_t CCANSampler::GetBitCount() { return static_cast<uint32_t>(bits_.size()); }

uint32_t CCANSampler::GetBits(uint8_t* buffer) {
  if (bits_.empty()) return 0;
  CHECK_OR_RETURN(buffer != nullptr, 0);
  // Only (count + 7) / 8 bytes are cleared and written; bits 1, 0, 1 give byte 0x05.
  std::memset(buffer, 0, (bits_.size() + 7) / 8);
  for (size_t i = 0; i < bits_.size(); ++i) {
    if (bits_[i]) buffer[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return static_cast<uint32_t>(bits_.size());
}

uint32_t CCANSampler::GetSamplePositions(uint32_t* positions) {
  if (positions_.empty()) return 0;
  CHECK_OR_RETURN(positions != nullptr, 0);
  std::copy(positions_.begin(), positions_.end(), positions);
  return static_cast<uint32_t>(positions_.size());
}

bool CCANSampler::Begin(const double* trace, uint32_t count, uint32_t samplesPerBit) {
  bits_.clear();
  positions_.clear();
  if (trace == nullptr || count == 0) return false;
  CHECK_OR_RETURN(samplesPerBit != 0, false);  // a sample rate below the bit rate
  return count >= samplesPerBit;
}

void CCANSampler::Append(uint8_t bit, uint64_t position) {
  bits_.push_back(bit);
  positions_.push_back(static_cast<uint32_t>(std::min<uint64_t>(position, UINT32_MAX)));
}

bool CCANSampler::Sample(const double* trace, uint32_t count, double threshold, int /*busTiming*/,
                         uint32_t samplesPerBit) {
  if (!Begin(trace, count, samplesPerBit)) return false;
  const uint64_t spb = samplesPerBit;
  uint64_t start = 0;
  uint8_t level = Level(trace, 0, threshold);
  for (uint64_t i = 1; i < count; ++i) {
    const uint8_t next = Level(trace, static_cast<int64_t>(i), threshold);
    if (next == level) continue;
    const uint64_t length = i - start;
    // Example at 10 samples per bit: a run of 34 samples gives k = floor(3.4 + 0.5) = 3 bits,
    // starting at start, start + 11 and start + 22. A run of 5 fails 10 > 10 and is dropped, so
    // its samples belong to no bit.
    if (2 * length > spb) {  // shorter runs are glitches and yield nothing
      const uint64_t k = std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(double(length) / spb + 0.5)));
      for (uint64_t j = 0; j < k; ++j) Append(level, start + j * length / k);
    }
    start = i;
    level = next;
  }
  // The last run has no closing crossing, so it is cut down to whole bits: 25 samples at 10 per
  // bit give 2.
  const uint64_t tail = (count - start) / spb;
  for (uint64_t j = 0; j < tail; ++j) Append(level, start + j * spb);
  return GetBitCount() != 0;
}

bool CCANSampleSJA1000::Sample(const double* trace, uint32_t count, double threshold, int busTiming,
                               uint32_t samplesPerBit) {
  if (!Begin(trace, count, samplesPerBit)) return false;
  const uint16_t btr = static_cast<uint16_t>(busTiming);
  if (btr == 0) return false;
  const int64_t n = count;
  const int64_t spb = samplesPerBit;
  const double quanta = SjaBtrQuanta(btr);
  // The sample point's distance from a bit start is the timing's share of quanta, scaled to
  // samples per bit and rounded: 7 of 10 quanta at 20 samples per bit give 14.
  const int64_t sp = static_cast<int64_t>(spb * SjaBtrSampleQuanta(btr) / quanta + 0.5);
  // A correction of a whole bit or more would move the grid backwards.
  const int64_t sjw = std::min<int64_t>(static_cast<int64_t>(spb * SjaBtrSjw(btr) / quanta + 0.5), spb - 1);

  int64_t first = 1;
  while (first < n && Level(trace, first - 1, threshold) == Level(trace, first, threshold)) ++first;
  if (first >= n) return false;  // never crosses the threshold
  // The first crossing is taken as a bit start, and the grid is carried back by whole bits to the
  // start of the trace: first 47 at 10 per bit gives s = 7.
  int64_t s = first % spb;
  if (s + sp >= n) return false;

  uint8_t b = Level(trace, s + sp, threshold);
  int64_t t = s + spb;
  int64_t c = 0;
  int recessive_run = 0;
  // Stopping here keeps t + spb - 1, the last index the edge search reads, inside the trace.
  while (t + spb < n) {
    Append(b, static_cast<uint64_t>(s));
    const uint8_t next = Level(trace, t + sp, threshold);
    if (next == b || next == 1) {
      c = 0;
      recessive_run = next == 1 ? recessive_run + 1 : 0;
    } else {
      // Recessive to dominant: find the edge between the last sample point and the next bit.
      int64_t edge = -1;
      for (int64_t e = s + sp + 1; e <= t + spb - 1; ++e) {
        if (Level(trace, e - 1, threshold) == 1 && Level(trace, e, threshold) == 0) {
          edge = e;
          break;
        }
      }
      if (edge < 0) {
        c = 0;  // no edge to synchronise on
      } else if (recessive_run > 7) {
        t = edge;  // hard synchronisation after bus idle
        c = 0;
      } else {
        // The correction lengthens or shortens the bit that starts at t by at most sjw samples,
        // toward the edge.
        c = std::clamp<int64_t>(edge - t, -sjw, sjw);
      }
      recessive_run = 0;
    }
    s = t;
    b = next;
    t = t + spb + c;
  }
  // The trace is taken to stay at the last level to its end.
  const int64_t tail = static_cast<int64_t>(std::floor(double(n - s) / spb + 0.5)) + 1;
  for (int64_t m = 0; m < tail; ++m) Append(b, static_cast<uint64_t>(s + m * spb));
  return GetBitCount() != 0;
}

extern "C" ICANSampler* GetCANSampler() { return new (std::nothrow) CCANSampleSJA1000; }
