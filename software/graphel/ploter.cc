/*
 * Replaces a pane's samples with a copy of the caller's values.
 */
#include "graphel/ploter.h"

namespace graphel {

void CPloter::SetData(const double* values, int count, double rate) {
  samples_.clear();
  // Set before the check, so empty or null data still updates the rate.
  rate_ = rate;
  if (values == nullptr || count <= 0) return;
  samples_.assign(values, values + count);
}

}  // namespace graphel
