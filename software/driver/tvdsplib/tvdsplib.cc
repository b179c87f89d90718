// The DSP board's access library.

#include "driver/common/access_library.h"
#include "platform/base/export.h"

namespace {

// Shares the driver's identifier and tvdsp IOCTL codes, adds IOCTL_LISTEN, and names a settings
// file relative to the working directory.
const driver::lib::LibraryDescription kDescription = {
    "TvDspLib",
    {0xE88DA344, 0x9E6B, 0x49F4, {0x8D, 0x6B, 0x22, 0x2A, 0xA6, 0xD2, 0x79, 0x73}},
    driver::IoctlTable::kTvDspLib,
    kTvDspInterfaceVersion,
    driver::tvdsp::IOCTL_READ,
    driver::tvdsp::IOCTL_WRITE,
    driver::tvdsp::IOCTL_DMA_READ,
    driver::tvdsp::IOCTL_DMA_WRITE,
    driver::tvdsp::IOCTL_LISTEN,
    ".\\TvDspLib.ini",
    true,
};

// Attaches as soon as the library loads, stamping in the build's date and time.
__attribute__((constructor)) void Load() { driver::lib::Attach(&kDescription, __DATE__, __TIME__); }

}  // namespace

// extern "C" keeps the name unmangled, so it can be looked up by name.
extern "C" TORVANE_EXPORT uint32_t QueryInterface(uint32_t version, void* table) {
  return driver::lib::QueryInterface(version, table);
}
