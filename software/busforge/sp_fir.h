// The FIR signal processor: a 129-coefficient design filtered with 128 taps.
//
// Owned by whoever created it (the process-wide one by the library, a wave manager's own by
// that manager); used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "busforge/signal_processor.h"

// Called after any FIR processor took a new design; the wave managers' file installs the
// process-wide manager's refilter when it makes that manager. Any thread.
void SetFirDesignedHook(void (*hook)());

class CSPFir : public ISignalProcessor {
 public:
  CSPFir();
  int Configure(const FirParam* param) override;
  int Process(const double* input, uint32_t count) override;
  int GetOutput(double* output, uint32_t* count) override;

 private:
  FirParam param_{};  // band 0: filtering off
  double coefficients_[256] = {};
  std::vector<double> output_;
};
