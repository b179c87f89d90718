#include "sondrel/sleeper.h"

#include <algorithm>

namespace sondrel {

void StoppableSleeper::SleepMs(int ms) {
  if (running_ == nullptr) return sleeper_->SleepMs(ms);  // nothing to watch: one whole wait
  for (int left = ms; left > 0 && !Stopped(); left -= kSliceMs) sleeper_->SleepMs(std::min(left, kSliceMs));
}

}  // namespace sondrel
