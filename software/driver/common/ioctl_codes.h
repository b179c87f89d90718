// The I/O control codes of the two boards' drivers and access libraries (device type
// FILE_DEVICE_UNKNOWN, any access). The data of the direct methods travels in the second
// buffer of the control call: register data for READ/WRITE, the transfer for DMA_READ/WRITE.
#pragma once

#include <cstdint>

#include "platform/os/ioctl_code.h"

namespace driver {

// Acquisition board: the driver tvdaq and the library TvDaqLib.
namespace tvdaq {
inline constexpr uint32_t IOCTL_READ = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_WRITE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_LISTEN = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_DMA_READ = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_DMA_WRITE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_FPGA_UPDATE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x810, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_FPGA_UPDATE_QUERY_PROGRESS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS);
}  // namespace tvdaq

// DSP board: the driver tvdsp and the library TvDspLib (only the library sends IOCTL_LISTEN).
namespace tvdsp {
inline constexpr uint32_t IOCTL_READ = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_WRITE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_DMA_READ = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_DMA_WRITE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_LISTEN = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
}  // namespace tvdsp

static_assert(tvdaq::IOCTL_READ == 0x222006 && tvdaq::IOCTL_WRITE == 0x222009);
static_assert(tvdaq::IOCTL_LISTEN == 0x22200C && tvdaq::IOCTL_DMA_READ == 0x222012);
static_assert(tvdaq::IOCTL_DMA_WRITE == 0x222015 && tvdaq::IOCTL_FPGA_UPDATE == 0x222041);
static_assert(tvdaq::IOCTL_FPGA_UPDATE_QUERY_PROGRESS == 0x222044);
static_assert(tvdsp::IOCTL_READ == 0x222006 && tvdsp::IOCTL_WRITE == 0x222009);
static_assert(tvdsp::IOCTL_DMA_READ == 0x22200E && tvdsp::IOCTL_DMA_WRITE == 0x222011);
static_assert(tvdsp::IOCTL_LISTEN == 0x222014);

// Which name table a deliverable prints its codes with.
enum class IoctlTable {
  kTvDaq,     // tvdaq and TvDaqLib
  kTvDsp,     // tvdsp (no IOCTL_LISTEN)
  kTvDspLib,  // TvDspLib: tvdsp's and IOCTL_LISTEN
};

}  // namespace driver
