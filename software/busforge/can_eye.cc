/*
 * Accumulates CAN-H, CAN-L, their difference and their mean into per-trace density histograms two
 * bit times wide, and derives levels, opening and a crossing profile from them. Configure sizes
 * the histograms of the selected traces and must come before any drawing. AddWaveform thresholds
 * the difference at the middle of its measured amplitude, lets the owned sampler find each bit's
 * sample position, and draws each interior bit's window as joined line segments, noting the bits
 * whose lines touch the mask. Every analysis call starts from RowProfile over the central columns;
 * MiddleProfile finds the population centre there, Levels and GetOpening split the profile at it,
 * and GetCrossingProfile uses the levels to choose its band.
 */
#include "busforge/can_eye.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "busforge/can_sampler.h"
#include "busforge/wave_measure.h"
#include "platform/base/logging.h"

namespace {

// Histograms above this many cells are refused (8 bytes each).
constexpr uint64_t kMaxCells = uint64_t{1} << 26;

// Returned by reference for an invalid trace, so the caller's reference stays valid.
const std::vector<uint64_t> kNoCounts;
const std::vector<uint32_t> kNoViolations;

class CCANEye final : public ICANEye {
 public:
  // trace_mask starts at zero from config_{}, so no histogram exists until Configure selects
  // traces.
  explicit CCANEye(ICANSampler* sampler) : sampler_(sampler) {
    config_.width = 1024;
    config_.height = 256;
    for (int t = 0; t < kEyeTraceCount; ++t) {
      config_.min[t] = 0.0;
      config_.max[t] = 4.0;
    }
  }

  void Release() override { delete this; }

  void Configure(const EyeConfig* config) override {
    CHECK_OR_RETURN(config != nullptr, );
    config_ = *config;
    bit_count_ = 0;
    // Computed in 64 bits so that width x height cannot wrap; a size above kMaxCells fails the
    // debug check, and otherwise leaves that trace with an empty histogram, so it is never drawn.
    const uint64_t cells = uint64_t{config_.width} * config_.height;
    DEBUG_CHECK(cells <= kMaxCells);
    for (int t = 0; t < kEyeTraceCount; ++t) {
      if (Selected(t) && cells <= kMaxCells) {
        histograms_[t].assign(cells, 0);
      } else {
        histograms_[t].clear();
      }
      violations_[t].clear();
    }
  }

  void GetConfig(EyeConfig* config) override {
    CHECK_OR_RETURN(config != nullptr, );
    *config = config_;
  }

  void SetMask(const std::vector<bool>& mask) override { mask_ = mask; }

  void AddWaveform(const double* samples, uint32_t count, uint32_t samplesPerBit, int busTiming) override;

  const std::vector<uint64_t>& GetHistogram(int trace) override {
    return ValidTrace(trace) ? histograms_[trace] : kNoCounts;
  }

  const std::vector<uint32_t>& GetViolations(int trace) override {
    return ValidTrace(trace) ? violations_[trace] : kNoViolations;
  }

  bool GetLevels(int trace, double* low, double* high) override {
    CHECK_OR_RETURN(low != nullptr && high != nullptr, false);
    return Levels(trace, low, high) == kLevelsApart;
  }

  bool GetOpening(int trace, double* low, double* high) override;
  int GetCrossingProfile(int trace, std::vector<uint64_t>* out) override;

  int GetRowProfile(int trace, std::vector<uint64_t>* out) override {
    CHECK_OR_RETURN(out != nullptr, 0);
    if (!Drawn(trace)) return 0;
    *out = RowProfile(trace);
    return 1;
  }

  uint32_t GetBitCount() override { return bit_count_; }

 private:
  enum LevelsResult { kNoLevels, kLevelsTogether, kLevelsApart };

  static bool ValidTrace(int trace) { return trace >= 0 && trace < kEyeTraceCount; }
  bool Selected(int trace) const { return (config_.trace_mask >> trace) & 1; }
  // A non-empty histogram means the trace was selected at the last Configure and fit the cell
  // limit.
  bool Drawn(int trace) const { return ValidTrace(trace) && !histograms_[trace].empty(); }
  double Span(int trace) const { return config_.max[trace] - config_.min[trace]; }
  // With height 256, min 0 and max 4, row 128 gives 0 + 4 x 128 / 256 = 2.0 V.
  double RowVoltage(int trace, int64_t y) const {
    return config_.min[trace] + Span(trace) * static_cast<double>(y) / config_.height;
  }
  // Row of a voltage, rounded; clamped far outside the image so lines stay short.
  int64_t RowOf(int trace, double volts) const {
    const double rows = config_.height;
    // The inverse of RowVoltage with rounding: 2.0 V in a 0 to 4 V range of 256 rows gives 0.5 +
    // 0.5 x 256 = 128.5, so row 128. With 256 rows the clamp keeps rows between -1024 and 2048.
    const double row = 0.5 + (volts - config_.min[trace]) / Span(trace) * rows;
    return static_cast<int64_t>(std::clamp(row, -4.0 * rows, 8.0 * rows));
  }

  std::vector<uint64_t> RowProfile(int trace) const;
  // Row profile and centre row of the bit middle; false when the trace is not drawn or the
  // middle holds no counts.
  bool MiddleProfile(int trace, std::vector<uint64_t>* profile, int64_t* centre) const;
  LevelsResult Levels(int trace, double* low, double* high) const;
  // Plots the line into the trace's histogram; true when it touches the mask.
  bool DrawLine(int trace, int64_t x0, int64_t y0, int64_t x1, int64_t y1);

  std::vector<uint64_t> histograms_[kEyeTraceCount];
  EyeConfig config_{};
  ScopedReleased<ICANSampler> sampler_;
  std::vector<bool> mask_;
  std::vector<uint32_t> violations_[kEyeTraceCount];
  uint32_t bit_count_ = 0;
};

// Integer line walk: dx is kept non-negative and dy non-positive, and err decides at each step
// whether x, y or both advance. Both end points are visited; points outside the image are walked
// but not counted.
bool CCANEye::DrawLine(int trace, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  std::vector<uint64_t>& cells = histograms_[trace];
  const int64_t width = config_.width;
  const int64_t height = config_.height;
  const int64_t dx = std::abs(x1 - x0);
  const int64_t dy = -std::abs(y1 - y0);
  const int64_t sx = x0 < x1 ? 1 : -1;
  const int64_t sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  bool touched = false;
  for (;;) {
    // Column and row are checked separately: column `width` is not the next row's column 0.
    if (x0 >= 0 && x0 < width && y0 >= 0 && y0 < height) {
      const size_t index = static_cast<size_t>(y0 * width + x0);
      ++cells[index];
      // Cells beyond the end of the mask never count as a touch.
      if (index < mask_.size() && mask_[index]) touched = true;
    }
    if (x0 == x1 && y0 == y1) break;
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  return touched;
}

void CCANEye::AddWaveform(const double* samples, uint32_t count, uint32_t samplesPerBit, int busTiming) {
  // Cleared first, so the lists describe only this call.
  for (auto& list : violations_) list.clear();
  // CAN-H takes the first half of the samples and CAN-L the second; with an odd count the last
  // sample is not used.
  const uint32_t n = count / 2;
  std::vector<uint32_t> positions;
  if (count != 0 && samples != nullptr && sampler_) {
    const double* can_h = samples;
    const double* can_l = samples + n;
    std::vector<double> difference(n);
    for (uint32_t i = 0; i < n; ++i) difference[i] = can_h[i] - can_l[i];
    double top = 2.5;
    double base = 0;
    WAVE_Amplitude(difference.data(), n, samplesPerBit, &top, &base);
    // Bits are sampled on the difference trace, with the threshold halfway between the measured
    // top and base.
    if (sampler_->Sample(difference.data(), n, (top + base) / 2, busTiming, samplesPerBit)) {
      positions.resize(sampler_->GetBitCount());
      sampler_->GetSamplePositions(positions.data());
    }
  }
  // Counted even when there are too few bits to draw.
  bit_count_ += static_cast<uint32_t>(positions.size());
  // The first and last bits are not drawn, so at least three are needed for one window.
  if (positions.size() < 3) return;

  const double* can_h = samples;
  const double* can_l = samples + n;
  const int64_t spb = samplesPerBit;
  // Two bit times span the width: with 100 samples per bit and 1024 columns each sample moves 5.12
  // columns.
  const double column_scale = static_cast<double>(config_.width) / (2.0 * spb);
  bool drawable[kEyeTraceCount];
  for (int t = 0; t < kEyeTraceCount; ++t) {
    // A range without height has no rows to draw into.
    drawable[t] = Drawn(t) && Selected(t) && Span(t) > 0 && std::isfinite(Span(t));
  }
  for (size_t k = 1; k + 1 < positions.size(); ++k) {
    // Each window starts half a bit before the sample position and runs two bit times, clipped to
    // the samples that exist, so the sample point falls at column width / 4.
    const int64_t i0 = static_cast<int64_t>(positions[k]) - spb / 2;
    const int64_t end = std::min<int64_t>(i0 + 2 * spb, n);
    bool hit[kEyeTraceCount] = {};
    bool have_previous[kEyeTraceCount] = {};
    int64_t previous_x[kEyeTraceCount] = {};
    int64_t previous_y[kEyeTraceCount] = {};
    for (int64_t i = std::max<int64_t>(i0, 0); i < end; ++i) {
      const int64_t x = static_cast<int64_t>(0.5 + static_cast<double>(i - i0) * column_scale);
      // Order matches EyeTrace: CAN-H, CAN-L, difference, mean.
      const double values[kEyeTraceCount] = {can_h[i], can_l[i], can_h[i] - can_l[i], (can_h[i] + can_l[i]) / 2};
      for (int t = 0; t < kEyeTraceCount; ++t) {
        if (!drawable[t]) continue;
        // A non-finite value breaks the line, so the next point starts a new segment.
        if (!std::isfinite(values[t])) {
          have_previous[t] = false;
          continue;
        }
        const int64_t y = RowOf(t, values[t]);
        // Each segment joins the previous point to this one; a bit is listed at most once per
        // trace, on its first touch.
        if (have_previous[t] && DrawLine(t, previous_x[t], previous_y[t], x, y) && !hit[t]) {
          // A window starting before sample 0 has no index to report.
          if (i0 >= 0) violations_[t].push_back(static_cast<uint32_t>(i0));
          hit[t] = true;
        }
        have_previous[t] = true;
        previous_x[t] = x;
        previous_y[t] = y;
      }
    }
  }
}

// Sums each row over columns floor(0.35 x width) to below 0.65 x width; with 1024 columns that is
// 358 to 665.
std::vector<uint64_t> CCANEye::RowProfile(int trace) const {
  const std::vector<uint64_t>& cells = histograms_[trace];
  const uint32_t width = config_.width;
  std::vector<uint64_t> profile(config_.height, 0);
  for (uint32_t y = 0; y < config_.height; ++y) {
    for (uint32_t x = static_cast<uint32_t>(0.35 * width); x < 0.65 * width; ++x) {
      profile[y] += cells[static_cast<size_t>(y) * width + x];
    }
  }
  return profile;
}

// The centre is the count-weighted mean voltage of the profile, turned back into a row, truncated
// and clamped into the image.
bool CCANEye::MiddleProfile(int trace, std::vector<uint64_t>* profile_out, int64_t* centre) const {
  if (!Drawn(trace)) return false;
  *profile_out = RowProfile(trace);
  const std::vector<uint64_t>& profile = *profile_out;
  double weighted = 0;
  double population = 0;
  for (size_t y = 0; y < profile.size(); ++y) {
    weighted += static_cast<double>(profile[y]) * RowVoltage(trace, static_cast<int64_t>(y));
    population += static_cast<double>(profile[y]);
  }
  if (population == 0 || !(Span(trace) > 0)) return false;  // nothing drawn in the bit middle
  const double volts = weighted / population;
  const double row = config_.height * (volts - config_.min[trace]) / Span(trace);
  *centre = std::clamp<int64_t>(static_cast<int64_t>(row), 0, config_.height - 1);
  return true;
}

// The low level is the most populated row below the centre and the high level the most populated
// row above it; on a tie the lower row is kept because only a strictly larger count replaces it.
CCANEye::LevelsResult CCANEye::Levels(int trace, double* low, double* high) const {
  std::vector<uint64_t> profile;
  int64_t c = 0;
  if (!MiddleProfile(trace, &profile, &c)) return kNoLevels;
  const int64_t height = config_.height;
  int64_t low_row = 0;
  for (int64_t y = 1; y < c; ++y) {
    if (profile[y] > profile[low_row]) low_row = y;
  }
  int64_t high_row = c + 1;
  for (int64_t y = c + 2; y < height; ++y) {
    if (profile[y] > profile[high_row]) high_row = y;
  }
  *low = RowVoltage(trace, low_row);
  *high = RowVoltage(trace, high_row);
  return low_row != high_row ? kLevelsApart : kLevelsTogether;
}

// Rows from the centre up form the upper band and rows below it the lower band. Scanning inward
// from each image edge until 99 % of that band is summed leaves the rows where the last 1 % of
// each band lies, which bound the opening.
bool CCANEye::GetOpening(int trace, double* low, double* high) {
  CHECK_OR_RETURN(low != nullptr && high != nullptr, false);
  std::vector<uint64_t> profile;
  int64_t c = 0;
  if (!MiddleProfile(trace, &profile, &c)) return false;
  const int64_t height = config_.height;
  uint64_t upper = 0;
  uint64_t lower = 0;
  for (int64_t y = 0; y < height; ++y) (y >= c ? upper : lower) += profile[y];

  int64_t high_row = height - 1;
  uint64_t sum = 0;
  for (; high_row >= 0; --high_row) {
    sum += profile[high_row];
    if (sum >= 0.99 * upper) break;
  }
  // When the scan runs out without reaching the threshold it ends at -1, which is moved back into
  // the image.
  high_row = std::max<int64_t>(high_row, 0);
  int64_t low_row = 0;
  sum = 0;
  for (; low_row < height - 1; ++low_row) {
    sum += profile[low_row];
    if (sum >= 0.99 * lower) break;
  }
  *low = RowVoltage(trace, low_row);
  *high = RowVoltage(trace, high_row);
  return low_row != high_row;
}

// Scores columns whose counts in the band between 5 % and 95 % of the way from the low to the high
// level exceed 70 % of the largest column. Each scored column gets the variance of its rows in the
// band, and all are then scaled as 1000 x (1 - spread / largest spread): spreads of 10 and 40
// become 750 and 0. Unscored columns stay 0.
int CCANEye::GetCrossingProfile(int trace, std::vector<uint64_t>* out) {
  CHECK_OR_RETURN(out != nullptr, 0);
  if (!Drawn(trace)) return 0;
  double low = 0;
  double high = 0;
  if (Levels(trace, &low, &high) == kNoLevels) return 0;
  const int64_t height = config_.height;
  const uint32_t width = config_.width;
  const double min = config_.min[trace];
  const auto band_row = [&](double fraction) {
    const double row = height * (low + fraction * (high - low) - min) / Span(trace);
    // Clamped to the image; rows a to b - 1 form the band.
    return std::clamp<int64_t>(static_cast<int64_t>(row), 0, height);
  };
  const int64_t a = band_row(0.05);
  const int64_t b = band_row(0.95);
  const std::vector<uint64_t>& cells = histograms_[trace];
  std::vector<uint64_t> column_sum(width, 0);
  uint64_t largest_sum = 0;
  for (uint32_t x = 0; x < width; ++x) {
    for (int64_t y = a; y < b; ++y) column_sum[x] += cells[static_cast<size_t>(y) * width + x];
    largest_sum = std::max(largest_sum, column_sum[x]);
  }
  out->assign(width, 0);
  uint64_t largest_spread = 0;
  for (uint32_t x = 0; x < width; ++x) {
    // With an empty band largest_sum is 0 and every column is skipped, so no division by zero
    // follows.
    if (!(column_sum[x] > 0.7 * largest_sum)) continue;
    double moment = 0;
    for (int64_t y = a; y < b; ++y) moment += static_cast<double>(cells[static_cast<size_t>(y) * width + x]) * y;
    const double mean = moment / column_sum[x];
    uint64_t spread = 0;
    for (int64_t y = a; y < b; ++y) {
      const double d = y - mean;
      spread += static_cast<uint64_t>(static_cast<double>(cells[static_cast<size_t>(y) * width + x]) * d * d);
    }
    spread /= column_sum[x];
    (*out)[x] = spread == 0 ? 1 : spread;
    largest_spread = std::max(largest_spread, (*out)[x]);
  }
  for (uint64_t& v : *out) {
    if (v != 0) v = static_cast<uint64_t>((1.0 - static_cast<double>(v) / largest_spread) * 1000);
  }
  return 1;
}

}  // namespace

// The sampler is made first and released again when the eye cannot be allocated; otherwise the eye
// owns it.
extern "C" ICANEye* GetCANEye() {
  ICANSampler* sampler = GetCANSampler();
  if (sampler == nullptr) return nullptr;
  CCANEye* eye = new (std::nothrow) CCANEye(sampler);
  if (eye == nullptr) sampler->Release();
  return eye;
}
