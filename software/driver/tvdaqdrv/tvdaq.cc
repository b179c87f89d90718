// The acquisition-board driver: the framework with the board's record.

#include "driver/tvdaqdrv/tvdaq_hw.h"
#include "platform/base/export.h"
#include "torvane/device/driver_tables.h"

namespace driver::daq {
namespace {

// Passed to the framework in the description below with its std::size count, so adding or removing
// an entry needs no other change.
const ForbiddenRange kForbidden[] = {
    {0, 0x0000, 0x4000}, {0, 0x8000, 0x8}, {0, 0x8100, 0x400}, {1, 0xFFFFFFF0, 0x10}, {2, 0x4, 0x4},
};

}  // namespace

// Aggregate initialization is positional, so fields and callbacks must follow DriverDescription's
// declared order. sizeof(Hw) sizes the driver's part of the device extension that HwOf reads
// through ext->Hw.
const DriverDescription kDescription = {
    "TvDaq",
    {0xF0C22110, 0x3101, 0x4E10, {0xA7, 0x52, 0x37, 0x42, 0xDE, 0x7A, 0xF5, 0xCB}},
    IoctlTable::kTvDaq,
    tvdaq::IOCTL_READ,
    tvdaq::IOCTL_WRITE,
    tvdaq::IOCTL_DMA_READ,
    tvdaq::IOCTL_DMA_WRITE,
    kForbidden,
    std::size(kForbidden),
    1,
    false,
    true,
    sizeof(Hw),
    {&HwInit, &HwPostInit, &HwStop, &HwCleanup, &LinkCheck, &CtrlDma, &DmaCheckIrp, &DmaCleanupIrp, &DmaWatchdog},
};

}  // namespace driver::daq

// The kernel's entry point: all setup is left to the framework, driven by kDescription.
extern "C" TORVANE_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  return driver::FrameworkDriverEntry(driver, &driver::daq::kDescription, __DATE__, __TIME__);
}
