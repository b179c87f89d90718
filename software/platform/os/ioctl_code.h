// I/O control code layout, shared by user mode (DeviceIoControl) and the kernel's I/O manager:
// device type in bits 16-31, access in 14-15, function in 2-13, transfer method in 0-1.
#pragma once

#include <cstdint>

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2

#define FILE_DEVICE_UNKNOWN 0x00000022

#define CTL_CODE(device_type, function, method, access) \
  (((device_type) << 16) | ((access) << 14) | ((function) << 2) | (method))

#define METHOD_FROM_CTL_CODE(code) (static_cast<uint32_t>(code) & 3)
