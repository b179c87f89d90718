// The USB device port of the acquisition board as the board's registers and DMA show it: the
// face of the USB link that the appliance's side reaches through the acquisition library. The
// link model implements it; the test fake and the board model forward their accesses to it.
#pragma once

#include <cstdint>

namespace usb {

// Registers of BAR 2, 32 bits each.
constexpr uint32_t kLinkControlRegister = 0x1600;  // write: one of kLinkControl*
constexpr uint32_t kReadSizeRegister = 0x1604;     // bytes the host sent: (value & ~1) * 4
constexpr uint32_t kWriteSizeRegister = 0x1608;    // room towards the host: (value & ~1) * 4
constexpr uint32_t kLinkStateRegister = 0x160C;    // kLinkStateConnected while the link is up
constexpr uint32_t kAttachedRegister = 0x1614;     // 1 while a host is attached
// Board address of the link's DMA window.
constexpr uint32_t kLinkDmaAddress = 0x40000000;

constexpr uint32_t kLinkControlIdle = 0;
constexpr uint32_t kLinkControlReset = 2;
constexpr uint32_t kLinkControlConnected = 3;
constexpr uint32_t kLinkStateConnected = 5;

// The size registers count 4-byte words; bit 0 is not part of the count.
constexpr uint32_t SizeFromRegister(uint32_t value) { return (value & ~1u) * 4; }

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;

  static bool IsLinkRegister(uint32_t addr) { return addr >= kLinkControlRegister && addr <= kAttachedRegister; }

  virtual uint32_t ReadRegister(uint32_t addr) = 0;
  virtual void WriteRegister(uint32_t addr, uint32_t value) = 0;
  // DMA of `size` bytes from what the host sent; false (nothing moved) when fewer wait.
  virtual bool DmaRead(void* buffer, uint32_t size) = 0;
  // DMA of `size` bytes towards the host; false (nothing moved) when there is no room.
  virtual bool DmaWrite(const void* data, uint32_t size) = 0;
};

}  // namespace usb
