/*
 * Selects one controller by clearing only its bit in the select mask, and copies that mask into
 * the enable mask when on.
 */
#include "torvane/device/register/sja1000_register.h"

#include "platform/base/logging.h"

namespace torvane {
namespace device {

void Sja1000Register::SelectChannel(int i) {
  if (!DEBUG_CHECK(0 <= i && i <= 7)) {
    select_mask.Set(0xFF);
    return;
  }
  // For i = 3, ~(1u << 3) cut to a byte gives 0xF7.
  select_mask.Set(static_cast<uint8_t>(~(1u << i)));
}

void Sja1000Register::EnableMask(bool on) { enable_mask.Set(on ? select_mask.Get() : 0xFF); }

}  // namespace device
}  // namespace torvane
