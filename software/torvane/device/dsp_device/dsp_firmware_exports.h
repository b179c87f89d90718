// The two exports through which the board access library loads the DSP firmware image onto the
// board and asks for its version. Each call opens a private DSP device and closes it again.
#pragma once

#include <cstdint>

#include "platform/base/export.h"

// Version of the running DSP firmware; false (version 0) when none runs or the board cannot be
// opened. `device_type` is ignored.
extern "C" TORVANE_EXPORT bool DspGetVersion(uint32_t* version, uint32_t device_type);
// Loads "PelmarDSP.bin" from the program folder into both cores and starts it, unless firmware
// runs already; true on success.
extern "C" TORVANE_EXPORT bool DspLoadFirmware();
