// The acquisition board's access library.

#include "driver/common/access_library.h"
#include "platform/base/export.h"

namespace {

// Registers the acquisition board with the common access library: its name, an interface GUID, its
// ioctl table and version, the five transfer and listen codes, and its settings file path.
const driver::lib::LibraryDescription kDescription = {
    "TvDaqLib",
    {0xF0C22110, 0x3101, 0x4E10, {0xA7, 0x52, 0x37, 0x42, 0xDE, 0x7A, 0xF5, 0xCB}},
    driver::IoctlTable::kTvDaq,
    kTvDaqInterfaceVersion,
    driver::tvdaq::IOCTL_READ,
    driver::tvdaq::IOCTL_WRITE,
    driver::tvdaq::IOCTL_DMA_READ,
    driver::tvdaq::IOCTL_DMA_WRITE,
    driver::tvdaq::IOCTL_LISTEN,
    ".\\TvDaqLib.ini",
    false,
};

// The constructor attribute makes this run when the library is loaded, so the description is
// attached before any exported call can reach it.
__attribute__((constructor)) void Load() { driver::lib::Attach(&kDescription, __DATE__, __TIME__); }

}  // namespace

// Exported C entry point; only forwards to the shared implementation, which checks the version and
// fills the table.
extern "C" TORVANE_EXPORT uint32_t QueryInterface(uint32_t version, void* table) {
  return driver::lib::QueryInterface(version, table);
}
