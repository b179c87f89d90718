// The DSP-board driver: the framework with the board's record.

#include "driver/tvdspdrv/tvdsp_hw.h"
#include "platform/base/export.h"

namespace driver::dsp {
namespace {

// The board's single forbidden range, passed on together with its std::size count.
const ForbiddenRange kForbidden[] = {{0, 0x70, 0x10}};

}  // namespace

// Binds the name, the tvdsp IOCTL codes and the Hw callbacks. The identifier matches the access
// library's, and sizeof(Hw) sizes the record that HwOf reads back.
const DriverDescription kDescription = {
    "TvDsp",
    {0xE88DA344, 0x9E6B, 0x49F4, {0x8D, 0x6B, 0x22, 0x2A, 0xA6, 0xD2, 0x79, 0x73}},
    IoctlTable::kTvDsp,
    tvdsp::IOCTL_READ,
    tvdsp::IOCTL_WRITE,
    tvdsp::IOCTL_DMA_READ,
    tvdsp::IOCTL_DMA_WRITE,
    kForbidden,
    std::size(kForbidden),
    2,
    true,
    false,
    sizeof(Hw),
    {&HwInit, &HwPostInit, &HwStop, &HwCleanup, &LinkCheck, &CtrlDma, &DmaCheckIrp, &DmaCleanupIrp, &DmaWatchdog},
};

}  // namespace driver::dsp

extern "C" TORVANE_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // The build's date and time are passed to the framework along with the description.
  return driver::FrameworkDriverEntry(driver, &driver::dsp::kDescription, __DATE__, __TIME__);
}
