// FIR design, the direct-form filter and the signal processor object.
#include "busforge/sp_fir.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "busforge/signal_processor.h"
#include "platform/base/logging.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kMaxTaps = 1024;
// The array coefficients_ holds 256 doubles, so the 129 designed coefficients fit.
constexpr int kDesignOrder = 128;  // 129 coefficients designed
constexpr int kFilterTaps = 128;   // the last designed coefficient takes no part

// Stored with release and loaded with acquire in Configure, so a hook installed on another thread
// is seen complete.
std::atomic<void (*)()> g_designed_hook{nullptr};

// Modified Bessel function of order 0 by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int m = 1; m <= 25; ++m) {
    // term holds (x/2)^m / m!, and its square is the series term. The loop stops after 25 terms or
    // once a term's square falls below 1e-8 of the sum.
    term = term * (x / 2) / m;
    sum += term * term;
    if (term * term < sum * 1e-8) break;
  }
  return sum;
}

double Window(int type, int length, int i, double beta) {
  const double span = length - 1;
  switch (type) {
    case kFirTapered: {
      // For length 129, k is 12, so samples 0 to 12 and 116 to 128 get raised-cosine edges.
      const int k = (length - 2) / 10;
      if (i <= k) return 0.5 * (1 - std::cos(i * kPi / (k + 1)));
      if (i > length - k - 2) return 0.5 * (1 - std::cos((length - i - 1) * kPi / (k + 1)));
      return 1.0;
    }
    case kFirTriangular:
      return 1 - std::fabs(1 - 2.0 * i / span);
    case kFirHann:
      return 0.5 * (1 - std::cos(2 * kPi * i / span));
    case kFirHamming:
      return 0.54 - 0.46 * std::cos(2 * kPi * i / span);
    case kFirBlackman:
      return 0.42 - 0.5 * std::cos(2 * kPi * i / span) + 0.08 * std::cos(4 * kPi * i / span);
    case kFirKaiser: {
      // t runs from -1 at i = 0 to 1 at i = span.
      const double t = 2.0 * i / span - 1;
      return BesselI0(beta * std::sqrt(1 - t * t)) / BesselI0(beta);
    }
    default:
      return 1.0;
  }
}

}  // namespace

extern "C" void firwin(int n, int band, double fl, double fh, int window, double* h, double beta) {
  if (band < kFirLowPass || band > kFirBandStop) return;
  CHECK_OR_RETURN(n >= 0 && h != nullptr, );
  // Fractions of the sample rate become radians per sample, so fl = 0.1 gives 0.2π.
  const double wc1 = 2 * kPi * fl;
  const double wc2 = 2 * kPi * fh;
  const double delay = n / 2.0;
  // For even n the loop stops before the centre, where s would be 0 and divide by zero; the centre
  // is set afterwards. For n = 128 the loop fills 0 to 63 and their mirrors 128 to 65, and h[64]
  // comes later. For odd n = 5 it fills 0 to 2 and 5 to 3.
  const int last = n % 2 == 0 ? n / 2 - 1 : (n - 1) / 2;
  for (int i = 0; i <= last; ++i) {
    const double s = i - delay;
    const double w = Window(window, n + 1, i, beta);
    double value = 0;
    switch (band) {
      case kFirLowPass:
        value = std::sin(wc1 * s) / (kPi * s) * w;
        break;
      case kFirHighPass:
        value = (std::sin(kPi * s) - std::sin(wc1 * s)) / (kPi * s) * w;
        break;
      case kFirBandPass:
        value = (std::sin(wc2 * s) - std::sin(wc1 * s)) / (kPi * s) * w;
        break;
      case kFirBandStop:
        value = (std::sin(wc1 * s) + std::sin(kPi * s) - std::sin(wc2 * s)) / (kPi * s) * w;
        break;
    }
    h[i] = value;
    // The mirror makes the filter symmetric.
    h[n - i] = value;
  }
  if (n % 2 == 0) {
    double middle = 0;
    switch (band) {
      case kFirLowPass:
        // The centre is the limit at s = 0 of sin(wc1 s) / (π s), which is wc1 / π, i.e. 2 fl.
        middle = wc1 / kPi;
        break;
      case kFirHighPass:
        middle = 1 - wc1 / kPi;
        break;
      case kFirBandPass:
        middle = (wc2 - wc1) / kPi;
        break;
      case kFirBandStop:
        middle = (wc1 + kPi - wc2) / kPi;
        break;
    }
    h[n / 2] = middle;
  }
}

extern "C" void firfilter(const double* h, int taps, const double* x, double* y, int count) {
  if (count <= 0) return;
  CHECK_OR_RETURN(taps >= 1 && taps <= kMaxTaps, );  // the delay line holds 1024 samples
  CHECK_OR_RETURN(h != nullptr && x != nullptr && y != nullptr, );
  // Sized to kMaxTaps whatever `taps` is, and filled with x[0] so the first outputs see a steady
  // input instead of zeros.
  std::vector<double> line(kMaxTaps, x[0]);
  for (int k = 0; k < count; ++k) {
    for (int j = taps - 1; j > 0; --j) line[j] = line[j - 1];
    // x[k] is read into the line before y[k] is written, and later x values are not yet touched,
    // which lets x and y be one array.
    line[0] = x[k];
    double sum = 0;
    for (int j = 0; j < taps; ++j) sum += h[j] * line[j];
    y[k] = sum;
  }
}

void SetFirDesignedHook(void (*hook)()) { g_designed_hook.store(hook, std::memory_order_release); }

CSPFir::CSPFir() {
  // Until a design happens the coefficients pass the input through, so a band type outside
  // the known ones filters nothing away.
  coefficients_[0] = 1.0;
}

int CSPFir::Configure(const FirParam* param) {
  CHECK_OR_RETURN(param != nullptr, 0);
  param_ = *param;
  firwin(kDesignOrder, param_.band, param_.fl, param_.fh, param_.window, coefficients_, param_.beta);
  // The hook runs on every Configure, including band 0 or an unknown band.
  if (void (*hook)() = g_designed_hook.load(std::memory_order_acquire)) hook();
  return 0;
}

int CSPFir::Process(const double* input, uint32_t count) {
  if (count == 0 || input == nullptr) {
    output_.clear();
    return 0;
  }
  // The input is copied first so the filter can run in place on output_.
  output_.assign(input, input + count);
  if (param_.band != 0) {
    // Only h[0] to h[127] take part; h[128] of the order-128 design is left out.
    firfilter(coefficients_, kFilterTaps, output_.data(), output_.data(), static_cast<int>(count));
  }
  return 1;
}

int CSPFir::GetOutput(double* output, uint32_t* count) {
  // A null count returns 1 without writing anything.
  CHECK_OR_RETURN(count != nullptr, 1);
  *count = static_cast<uint32_t>(output_.size());
  if (output != nullptr && !output_.empty()) std::copy(output_.begin(), output_.end(), output);
  return 1;
}

extern "C" ISignalProcessor* GetSignalProcessor() {
  // Built once on first call; with nothrow this returns null when the allocation fails. The
  // unique_ptr destroys it at program exit.
  static const std::unique_ptr<CSPFir> processor(new (std::nothrow) CSPFir);
  return processor.get();
}
