// The FFT entry points. kiss_fft and kiss_fft_alloc are exported under the FFT library's own
// names, so a plain call by those names from here would bind back to these very functions.
// They reach the library through names this library does not define: kiss_fft_stride for
// the transform, and the library's own handle for the configuration.
#include "busforge/signal_processor.h"

#include <dlfcn.h>

#include <cmath>

#include "platform/base/logging.h"

namespace {

using AllocFn = kiss_fft_cfg (*)(int, int, void*, size_t*);

AllocFn LibraryAlloc() {
  static const AllocFn fn = []() -> AllocFn {
    // kiss_fft_stride is not defined here, so its address lies in the FFT library itself.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&kiss_fft_stride), &info) == 0 || info.dli_fname == nullptr) {
      LOG(ERROR) << "FFT library not found";
      return nullptr;
    }
    void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) {
      LOG(ERROR) << "FFT library not loaded: " << info.dli_fname;
      return nullptr;
    }
    // A handle's lookup starts in that library, never in this one.
    auto found = reinterpret_cast<AllocFn>(dlsym(handle, "kiss_fft_alloc"));
    dlclose(handle);  // still held by the load that brought this library in
    // Make sure the lookup landed in the FFT library and not in ours.
    Dl_info where{};
    if (found == nullptr || dladdr(reinterpret_cast<void*>(found), &where) == 0 || where.dli_fbase != info.dli_fbase) {
      LOG(ERROR) << "FFT library lookup failed";
      return nullptr;
    }
    return found;
  }();
  return fn;
}

}  // namespace

extern "C" kiss_fft_cfg kiss_fft_alloc(int nfft, int inverse_fft, void* mem, size_t* lenmem) {
  AllocFn alloc = LibraryAlloc();
  CHECK_OR_RETURN(alloc != nullptr, nullptr);
  return alloc(nfft, inverse_fft, mem, lenmem);
}

extern "C" void kiss_fft(kiss_fft_cfg cfg, const kiss_fft_cpx* fin, kiss_fft_cpx* fout) {
  kiss_fft_stride(cfg, fin, fout, 1);
}

extern "C" void kiss_fft_amplitude(const kiss_fft_cpx* spectrum, int n, double* out) {
  if (n <= 0) return;
  CHECK_OR_RETURN(spectrum != nullptr && out != nullptr, );
  const float scale = 1.0f / static_cast<float>(n);
  for (int k = 0; k < n; ++k) {
    const double re = spectrum[k].r;
    const double im = spectrum[k].i;
    const double magnitude = std::sqrt(re * re + im * im);
    out[k] = (k == 0 ? magnitude : 2 * magnitude) * scale;
  }
}
