// FIR design and filtering, the signal processor of the waveform views, and the amplitude
// spectrum over the FFT library.
//
// Frequencies are fractions of the sample rate (0 to 0.5). An ISignalProcessor belongs to one
// thread at a time; the process-wide one (GetSignalProcessor) is never released by callers.
#pragma once

#include <kiss_fft.h>

#include <cstddef>
#include <cstdint>

#include "platform/base/export.h"

// Band types of firwin and FirParam.
enum FirBand : int32_t {
  kFirLowPass = 1,   // cut-off fl
  kFirHighPass = 2,  // cut-off fl
  kFirBandPass = 3,  // fl to fh
  kFirBandStop = 4,  // fl to fh
};

// Window types: 0 rectangular, 1 cosine-tapered rectangular, 2 triangular, 3 Hann,
// 4 Hamming, 5 Blackman, 6 Kaiser (beta); any other is rectangular.
enum FirWindow : int32_t {
  kFirRectangular = 0,
  kFirTapered = 1,
  kFirTriangular = 2,
  kFirHann = 3,
  kFirHamming = 4,
  kFirBlackman = 5,
  kFirKaiser = 6,
};

#pragma pack(push, 1)
struct FirParam {
  int32_t band;  // 0: filtering off
  int32_t window;
  double fl;
  double fh;
  double beta;  // Kaiser parameter
};
#pragma pack(pop)
static_assert(sizeof(FirParam) == 32);
static_assert(offsetof(FirParam, fl) == 8);
static_assert(offsetof(FirParam, beta) == 24);

// The signal processor a wave manager runs its voltage traces through.
class TORVANE_EXPORT ISignalProcessor {
 public:
  // Designs the filter (order 128) and has the process-wide wave manager refilter. Returns 0.
  virtual int Configure(const FirParam* param) = 0;
  // Filters count samples into the output; 0 (output emptied) when count is 0, else 1.
  virtual int Process(const double* input, uint32_t count) = 0;
  // Sets *count to the number of output samples and copies them when output is not null.
  // Returns 1.
  virtual int GetOutput(double* output, uint32_t* count) = 0;
  virtual ~ISignalProcessor() = default;
};

extern "C" {

// Writes the n + 1 coefficients h[0..n] of an order-n windowed-sinc filter; a band type other
// than 1 to 4 writes nothing.
TORVANE_EXPORT void firwin(int n, int band, double fl, double fh, int window, double* h, double beta);

// Direct-form FIR filter over count samples; taps 1 to 1024 (others produce nothing). x and y
// may be the same array. The filter starts as if the input had stayed at x[0] before.
TORVANE_EXPORT void firfilter(const double* h, int taps, const double* x, double* y, int count);

// The process-wide signal processor, filtering off until configured.
TORVANE_EXPORT ISignalProcessor* GetSignalProcessor();

// The FFT library's configuration and transform, passed through to the library.
TORVANE_EXPORT kiss_fft_cfg kiss_fft_alloc(int nfft, int inverse_fft, void* mem, size_t* lenmem);
TORVANE_EXPORT void kiss_fft(kiss_fft_cfg cfg, const kiss_fft_cpx* fin, kiss_fft_cpx* fout);

// One-sided amplitude spectrum: out[0] = |X0| / n, out[k] = 2 |Xk| / n; all n bins written.
TORVANE_EXPORT void kiss_fft_amplitude(const kiss_fft_cpx* spectrum, int n, double* out);

}  // extern "C"
