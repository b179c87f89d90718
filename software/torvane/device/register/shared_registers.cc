// Out-of-line parts of the shared and per-channel blocks.
#include "platform/base/logging.h"
#include "torvane/device/register/event_filter_register.h"
#include "torvane/device/register/input_mode_register.h"
#include "torvane/device/register/trx_config_register.h"
#include "torvane/device/register/wave_packed_register.h"

namespace torvane {
namespace device {

namespace {

// Any channel other than 0 gets base1 once the debug check has run, so ChannelBase(2, 0x8000,
// 0x8800) is 0x8800. The event filter and packed wave blocks both use this mapping.
uint32_t ChannelBase(int chnl, uint32_t base0, uint32_t base1) {
  DEBUG_CHECK(chnl == 0 || chnl == 1);
  return chnl == 0 ? base0 : base1;
}

}  // namespace

uint32_t EventFilterRegister::BaseOf(int chnl) { return ChannelBase(chnl, kBase0, kBase1); }

uint32_t WavePackedRegister::BaseOf(int chnl) { return ChannelBase(chnl, kBase0, kBase1); }

// Each flag's byte and bit come from FlagOffset and FlagBit. Every binder is active-low, so
// SetFlag(i, true) clears that bit and GetFlag reads a clear bit as true.
TrxConfigRegister::TrxConfigRegister()
    : RegisterMemory(kBase, kLength), flags_{BoolBind(Ptr(FlagOffset(0)), FlagBit(0), false),
                                             BoolBind(Ptr(FlagOffset(1)), FlagBit(1), false),
                                             BoolBind(Ptr(FlagOffset(2)), FlagBit(2), false),
                                             BoolBind(Ptr(FlagOffset(3)), FlagBit(3), false),
                                             BoolBind(Ptr(FlagOffset(4)), FlagBit(4), false),
                                             BoolBind(Ptr(FlagOffset(5)), FlagBit(5), false),
                                             BoolBind(Ptr(FlagOffset(6)), FlagBit(6), false),
                                             BoolBind(Ptr(FlagOffset(7)), FlagBit(7), false)} {}

// An index outside 0..7 fails the debug check and is never used to index flags_.
void TrxConfigRegister::SetFlag(int index, bool on) {
  if (DEBUG_CHECK(index >= 0 && index <= 7)) flags_[index].Set(on);
}

// The range test short-circuits before flags_ is indexed, so GetFlag(8) returns false.
bool TrxConfigRegister::GetFlag(int index) const { return index >= 0 && index <= 7 && flags_[index].Get(); }

// Unlike TrxConfigRegister, these binders are active-high and all share one byte, so turning on
// flags 0 and 2 gives the byte 0x05.
InputModeRegister::InputModeRegister()
    : RegisterMemory(kBase, kLength), flags_{BoolBind(Ptr(kFlags), 0, true), BoolBind(Ptr(kFlags), 1, true),
                                             BoolBind(Ptr(kFlags), 2, true), BoolBind(Ptr(kFlags), 3, true),
                                             BoolBind(Ptr(kFlags), 4, true), BoolBind(Ptr(kFlags), 5, true),
                                             BoolBind(Ptr(kFlags), 6, true), BoolBind(Ptr(kFlags), 7, true)} {}

// The same guard as in TrxConfigRegister::SetFlag applies: only indices 0..7 reach the array.
void InputModeRegister::SetFlag(int index, bool on) {
  if (DEBUG_CHECK(index >= 0 && index <= 7)) flags_[index].Set(on);
}

// An out-of-range index reads as false without touching flags_.
bool InputModeRegister::GetFlag(int index) const { return index >= 0 && index <= 7 && flags_[index].Get(); }

}  // namespace device
}  // namespace torvane
