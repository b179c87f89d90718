/*
 * Holds one CAN-H and CAN-L record pair as voltages and filtered traces for a waveform view. Load
 * copies both heads and converts each 8-bit code with WAVE_GetVolt, using that input's gain and
 * offset. It then calls Refilter, which runs both voltage vectors through the manager's single
 * CSPFir and keeps the output count. GetTrace reads the filtered vectors. The time, rate and
 * timing getters and GetRange read the heads instead, so a Load with null heads keeps the earlier
 * record's timing.
 */
#include "busforge/can_wave_mgr.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "busforge/bus_timing.h"
#include "busforge/sp_fir.h"
#include "platform/base/logging.h"

namespace {

// Display scale per gain code; other codes have no range.
bool GainScale(uint8_t gain, double* scale) {
  // Each scale is the gain code divided by 32: 80 gives 2.5 and 200 gives 6.25.
  switch (gain) {
    case 4:
      *scale = 0.125;
      return true;
    case 16:
      *scale = 0.5;
      return true;
    case 32:
      *scale = 1.0;
      return true;
    case 80:
      *scale = 2.5;
      return true;
    case 200:
      *scale = 6.25;
      return true;
    default:
      return false;
  }
}

class CCANWaveMgr : public ICANWaveMgr {
 public:
  int Load(const ADCRecordHead* heads, const uint8_t* samples, uint32_t n) override {
    n_ = n;
    if (heads != nullptr) {
      std::memcpy(&head_h_, &heads[0], sizeof(ADCRecordHead));
      std::memcpy(&head_l_, &heads[1], sizeof(ADCRecordHead));
    }
    // Without samples both voltage vectors are emptied, so Refilter leaves no filtered samples and
    // GetTrace returns 0.
    if (samples != nullptr && n != 0) {
      volts_h_.resize(n);
      volts_l_.resize(n);
      for (uint32_t i = 0; i < n; ++i) {
        volts_h_[i] = WAVE_GetVolt(head_h_.gain, head_h_.offset, samples[i]);
        volts_l_[i] = WAVE_GetVolt(head_l_.gain, head_l_.offset, samples[n + i]);
      }
    } else {
      volts_h_.clear();
      volts_l_.clear();
    }
    Refilter();
    return 1;
  }

  double GetStartTime() override {
    const int64_t stamp = static_cast<int64_t>(head_h_.time_stamp);
    // The head stamps the record's end, so the start is that second less byte_count samples: stamp
    // 100,000,000 with divider 1 (50 MHz) and 5000 bytes gives 1 - 0.0001 = 0.9999 s.
    return static_cast<double>(stamp) / 100000000.0 - head_h_.byte_count / GetSampleRate();
  }

  int GetCount() override { return static_cast<int>(filtered_count_); }

  // The rate is divided as integers first: divider 2 gives 33,333,333 with no fraction.
  double GetSampleRate() override { return static_cast<double>(100000000u / (head_h_.divider + 1u)); }

  double GetBitRate() override { return static_cast<double>(SjaBtrBitRate(head_h_.btr)); }

  uint16_t GetBtr() override { return head_h_.btr; }

  int GetTrace(int type, double* out) override {
    if (filtered_count_ == 0) return 0;
    CHECK_OR_RETURN(out != nullptr, 0);
    // An input without samples reads as 0 V.
    auto at = [](const std::vector<double>& v, uint32_t i) { return i < v.size() ? v[i] : 0.0; };
    for (uint32_t i = 0; i < filtered_count_; ++i) {
      const double h = at(filtered_h_, i);
      const double l = at(filtered_l_, i);
      switch (type) {
        case kWaveCanH:
          out[i] = h;
          break;
        case kWaveCanL:
          out[i] = l;
          break;
        case kWaveDifference:
          out[i] = h - l;
          break;
        case kWaveMean:
          out[i] = (h + l) / 2;
          break;
        default:
          return 1;
      }
    }
    return 1;
  }

  int Refilter() override {
    if (n_ == 0) {
      filtered_h_.clear();
      filtered_l_.clear();
      filtered_count_ = 0;
      return 1;
    }
    filtered_count_ = 0;  // set again by the processor's output
    // Both inputs pass through the one processor in turn, so each output is copied out before the
    // next Process call.
    FilterInput(volts_h_, &filtered_h_);
    FilterInput(volts_l_, &filtered_l_);
    return 1;
  }

  int GetRange(int type, double* low, double* high, uint8_t gainOverride) override {
    CHECK_OR_RETURN(low != nullptr && high != nullptr, 0);
    double lows[2];
    double highs[2];
    const ADCRecordHead* heads[2] = {&head_h_, &head_l_};
    for (int k = 0; k < 2; ++k) {
      double scale = 0;
      if (!GainScale(gainOverride != 0 ? gainOverride : heads[k]->gain, &scale)) return 0;
      const double offset = static_cast<uint16_t>(heads[k]->offset);
      // With scale 1 (gain 32) and offset 127, centre is 0 and half is 4, which gives a 4 V high
      // and a -1.2 V low.
      const double centre = scale * 8 * (offset - 127) / 250;
      const double half = scale * 8 * 0.5;
      highs[k] = centre + half;
      lows[k] = centre - 0.3 * half;
    }
    switch (type) {
      case kWaveCanH:
        *low = lows[0];
        *high = highs[0];
        break;
      case kWaveCanL:
        *low = lows[1];
        *high = highs[1];
        break;
      case kWaveDifference:
        *low = std::min(lows[0], lows[1]);
        *high = std::max(highs[0], highs[1]);
        break;
      case kWaveMean:
        *low = (lows[0] + lows[1]) / 2;
        *high = (highs[0] + highs[1]) / 2;
        break;
      default:
        return 0;
    }
    return 1;
  }

 private:
  void FilterInput(const std::vector<double>& volts, std::vector<double>* filtered) {
    if (volts.empty()) {
      filtered->clear();
      return;
    }
    processor_.Process(volts.data(), n_);
    filtered->resize(n_);
    processor_.GetOutput(filtered->data(), &filtered_count_);
  }

  ADCRecordHead head_h_{};
  ADCRecordHead head_l_{};
  std::vector<double> volts_h_;
  std::vector<double> volts_l_;
  uint32_t n_ = 0;
  std::vector<double> filtered_h_;
  std::vector<double> filtered_l_;
  uint32_t filtered_count_ = 0;
  CSPFir processor_;
};

}  // namespace

extern "C" double WAVE_GetVolt(uint8_t gain, int16_t offset, uint8_t sample) {
  const int32_t product = static_cast<int32_t>(gain) * (static_cast<int32_t>(sample) - offset);
  return product * (1.0 / 1024);
}

extern "C" ICANWaveMgr* GetCANWaveMgr() {
  // Made once, on the first call; if allocation fails, every call returns null and no hook is set.
  // Only this manager is refiltered on a new design; managers from GetNewCANWaveMgr are not.
  static const std::unique_ptr<ICANWaveMgr> mgr = [] {
    std::unique_ptr<ICANWaveMgr> made(new (std::nothrow) CCANWaveMgr);
    // A new FIR design refilters this manager's traces; before it exists there is nothing to refilter.
    if (made) SetFirDesignedHook([] { GetCANWaveMgr()->Refilter(); });
    return made;
  }();
  return mgr.get();
}

extern "C" ICANWaveMgr* GetNewCANWaveMgr() { return new (std::nothrow) CCANWaveMgr; }
