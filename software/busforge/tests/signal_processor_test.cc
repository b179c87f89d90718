/*
 * Checks the FIR code, the FFT amplitude helper, and the exported FFT names of the built shared
 * library. firwin designs symmetric window-method taps for a band and window code. firfilter runs
 * taps over samples through a delay line. CSPFir holds a configured filter, where Configure sets
 * the design, Process filters a block and GetOutput returns the filtered samples.
 * kiss_fft_amplitude turns FFT bins into one-sided amplitudes and is checked against a direct DFT.
 */
#include "busforge/signal_processor.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "busforge/sp_fir.h"
#include "busforge/tests/built_library.h"

namespace {

constexpr double kPi = std::numbers::pi;

TEST(FirwinTest, LowPassQuarterBandRectangular) {
  // Filling with -7 reveals any tap firwin leaves unwritten; order 128 gives 129 taps.
  std::vector<double> h(129, -7.0);
  firwin(128, kFirLowPass, 0.25, 0, kFirRectangular, h.data(), 0);
  // With a rectangular window the taps stay ideal, so the centre is 2 · 0.25 = 0.5. Its neighbours
  // are sin(2π · 0.25)/π = 1/π, which shows the cutoff is in cycles per sample.
  EXPECT_DOUBLE_EQ(0.5, h[64]);
  EXPECT_DOUBLE_EQ(h[0], h[128]);
  EXPECT_NEAR(1 / kPi, h[63], 1e-15);
  EXPECT_NEAR(1 / kPi, h[65], 1e-15);
  for (int i = 0; i < 129; ++i) EXPECT_DOUBLE_EQ(h[i], h[128 - i]);
}

TEST(FirwinTest, UnknownBandWritesNothingAndOddOrdersAreSymmetric) {
  std::vector<double> h(130, -7.0);
  // Band codes 0 and 5 lie outside kFirLowPass..kFirBandStop, so firwin returns without writing.
  firwin(128, 0, 0.25, 0, kFirHamming, h.data(), 0);
  firwin(128, 5, 0.25, 0, kFirHamming, h.data(), 0);
  for (double v : h) EXPECT_EQ(-7.0, v);
  for (int window = 0; window <= 7; ++window) {
    for (int band = kFirLowPass; band <= kFirBandStop; ++band) {
      // Order 129 gives 130 taps, an even length mirrored around the gap between taps 64 and 65.
      firwin(129, band, 0.1, 0.3, window, h.data(), 5.0);
      for (int i = 0; i < 130; ++i) {
        ASSERT_TRUE(std::isfinite(h[i])) << window << " " << band;
        EXPECT_DOUBLE_EQ(h[i], h[129 - i]);
      }
    }
  }
}

// A single tap of 1 copies the input. With two halves the delay line starts full of the first
// sample: y0 = (4 + 4)/2 = 4, then 3, 4 and 7. Writing in place works too.
TEST(FirfilterTest, DelayLineStartsAtTheFirstSample) {
  const std::vector<double> x = {4, 2, 6, 8};
  std::vector<double> y(4, 0);
  const double one[] = {1};
  firfilter(one, 1, x.data(), y.data(), 4);
  EXPECT_EQ(x, y);
  const double halves[] = {0.5, 0.5};
  std::vector<double> in_place = x;
  firfilter(halves, 2, in_place.data(), in_place.data(), 4);
  EXPECT_EQ((std::vector<double>{4, 3, 4, 7}), in_place);
  // A filter longer than its delay line produces nothing.
  std::vector<double> long_h(1025, 1.0);
  std::vector<double> untouched(4, -1);
  firfilter(long_h.data(), 1025, x.data(), untouched.data(), 4);
  EXPECT_EQ(std::vector<double>(4, -1), untouched);
}

// Steady-state amplitude of a sine of frequency f (cycles per sample) through the processor.
double Gain(CSPFir* fir, double f) {
  std::vector<double> x(2000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(2 * kPi * f * i);
  EXPECT_EQ(1, fir->Process(x.data(), static_cast<uint32_t>(x.size())));
  uint32_t count = 0;
  std::vector<double> y(x.size());
  fir->GetOutput(y.data(), &count);
  EXPECT_EQ(x.size(), count);
  // RMS over whole periods of the test frequencies, after the filter has settled.
  double power = 0;
  for (size_t i = 1000; i < y.size(); ++i) power += y[i] * y[i];
  return std::sqrt(2 * power / 1000);
}

TEST(SignalProcessorTest, DesignedLowPassPassesAndStops) {
  CSPFir fir;
  // An unconfigured CSPFir passes samples through, so a sine keeps amplitude 1.
  EXPECT_NEAR(1.0, Gain(&fir, 0.3), 1e-9);  // never configured: unchanged
  const FirParam low{kFirLowPass, kFirHamming, 0.1, 0, 0};
  EXPECT_EQ(0, fir.Configure(&low));
  EXPECT_NEAR(1.0, Gain(&fir, 0.02), 0.01);
  EXPECT_LT(Gain(&fir, 0.25), 0.001);
  const FirParam high{kFirHighPass, kFirBlackman, 0.2, 0, 0};
  // A second Configure replaces the low-pass design, and stopband and passband swap.
  fir.Configure(&high);
  EXPECT_LT(Gain(&fir, 0.02), 0.001);
  EXPECT_NEAR(1.0, Gain(&fir, 0.4), 0.01);

  EXPECT_EQ(0, fir.Process(nullptr, 0));
  uint32_t count = 99;
  // GetOutput still succeeds and reports zero samples after an empty Process.
  EXPECT_EQ(1, fir.GetOutput(nullptr, &count));
  EXPECT_EQ(0u, count);
}

TEST(SignalProcessorTest, ProcessWideObjectIsShared) {
  ASSERT_NE(nullptr, GetSignalProcessor());
  EXPECT_EQ(GetSignalProcessor(), GetSignalProcessor());
}

// Computes X[k] directly in O(n²). Reducing k·i mod n keeps the angle small for precision. Bin 0
// is scaled by 1/n and the others by 2/n, so cos amplitude 2 at bin 3 reads 2 at bins 3 and n−3.
std::vector<double> NaiveAmplitude(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < n; ++i) sum += x[i] * std::polar(1.0, -2 * kPi * double(k * i % n) / n);
    out[k] = std::abs(sum) / n * (k == 0 ? 1 : 2);
  }
  return out;
}

TEST(SpectrumTest, MatchesANaiveDft) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> noise(-1, 1);
  // The sizes cover one point, a power of two, and mixed radix lengths such as 243 = 3^5 and 250 =
  // 2·5^3.
  for (int n : {1, 16, 100, 243, 250}) {
    std::vector<std::vector<double>> signals(3, std::vector<double>(n));
    for (int i = 0; i < n; ++i) {
      signals[0][i] = 1.5;
      signals[1][i] = 0.25 + 2 * std::cos(2 * kPi * 3 * i / n) + std::sin(2 * kPi * 7 * i / n);
      signals[2][i] = noise(rng);
    }
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
    ASSERT_NE(nullptr, cfg);
    for (const auto& x : signals) {
      std::vector<kiss_fft_cpx> in(n), out(n);
      // Samples go into float, which is why the tolerance is 1e-5 rather than double precision.
      for (int i = 0; i < n; ++i) in[i] = {static_cast<float>(x[i]), 0};
      kiss_fft(cfg, in.data(), out.data());
      std::vector<double> amplitude(n, -1);
      kiss_fft_amplitude(out.data(), n, amplitude.data());
      const std::vector<double> expected = NaiveAmplitude(x);
      for (int k = 0; k < n; ++k) EXPECT_NEAR(expected[k], amplitude[k], 1e-5) << n << " bin " << k;
    }
    kiss_fft_free(cfg);
  }
}

// The exported FFT names are this library's; they must reach the FFT library, not themselves.
TEST(SpectrumTest, ExportedFftNamesPassThroughToTheLibrary) {
  void* busforge = test_library::OpenBuiltLibrary("libBusforge.so");
  ASSERT_NE(nullptr, busforge) << dlerror();
  Dl_info self{};
  // The load base of firwin marks this library, for comparing where the kiss_fft exports live.
  ASSERT_NE(0, dladdr(dlsym(busforge, "firwin"), &self));
  using Alloc = kiss_fft_cfg (*)(int, int, void*, size_t*);
  using Fft = void (*)(kiss_fft_cfg, const kiss_fft_cpx*, kiss_fft_cpx*);
  auto alloc = reinterpret_cast<Alloc>(dlsym(busforge, "kiss_fft_alloc"));
  auto fft = reinterpret_cast<Fft>(dlsym(busforge, "kiss_fft"));
  ASSERT_NE(nullptr, alloc);
  ASSERT_NE(nullptr, fft);
  Dl_info where{};
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(alloc), &where));
  EXPECT_EQ(self.dli_fbase, where.dli_fbase);        // the export is ours ...
  kiss_fft_cfg cfg = alloc(8, 0, nullptr, nullptr);  // ... and returns instead of recursing
  ASSERT_NE(nullptr, cfg);
  kiss_fft_cpx in[8], out[8];
  // A constant 2 puts amplitude 2 in bin 0 and nothing in any other bin.
  for (auto& c : in) c = {2.0f, 0};
  fft(cfg, in, out);
  double amplitude[8];
  kiss_fft_amplitude(out, 8, amplitude);
  EXPECT_NEAR(2.0, amplitude[0], 1e-6);
  for (int k = 1; k < 8; ++k) EXPECT_NEAR(0.0, amplitude[k], 1e-6);
  // Also with the caller's memory, as the library allows.
  size_t length = 0;
  // With no memory and a length pointer, kiss_fft_alloc reports the size it needs and returns
  // null. Given that much memory it builds the config there, and the vector keeps ownership.
  EXPECT_EQ(nullptr, alloc(8, 1, nullptr, &length));
  std::vector<char> memory(length);
  EXPECT_NE(nullptr, alloc(8, 1, memory.data(), &length));
  kiss_fft_free(cfg);
  dlclose(busforge);
}

}  // namespace
