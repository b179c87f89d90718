// Host-side access to the recorder's USB device: the devices of its vendor by index, their
// identifiers and endpoints, bulk transfers with a time-out, and the download of the controller
// firmware into RAM.
//
// Two hosts exist: libusb for a real cable, and the host face of the in-process link model
// (link_model.h) for tests and the loopback mode. A Device is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace usb {

// Identifiers of the recorder's USB controller: with its firmware running, and as the RAM
// loader it shows before the firmware is downloaded.
constexpr uint16_t kRecorderVendorId = 0x04B4;
constexpr uint16_t kRecorderProductId = 0x00F1;
constexpr uint16_t kLoaderProductId = 0x00F3;

// Address bit of an endpoint that moves data towards the host.
constexpr uint8_t kEndpointIn = 0x80;

class Device {
 public:
  virtual ~Device() = default;

  virtual uint16_t vendor_id() const = 0;
  virtual uint16_t product_id() const = 0;
  // Endpoint addresses; entry 0 is the control endpoint, the bulk endpoints follow.
  virtual std::vector<uint8_t> endpoints() const = 0;

  // Moves up to `*length` bytes on a bulk endpoint (into `data` for an in endpoint) and sets
  // `*length` to the bytes moved. false on an error, or when the time-out passed first.
  virtual bool BulkTransfer(uint8_t endpoint, uint8_t* data, size_t* length, unsigned timeout_ms) = 0;

  // Downloads `image` into the controller's RAM and starts it. Refused (false) unless the
  // device shows the loader's product identifier. The device then enumerates anew.
  virtual bool LoadRamFirmware(const std::vector<uint8_t>& image) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The `index`-th device of the recorder's vendor, opened; null when there is none.
  virtual std::unique_ptr<Device> Open(int index) = 0;
};

// The libusb host (process-wide, never deleted).
Host* GetLibusbHost();

// The "Communication" setting "UsbLink" is "loopback": the PC side and the recorder of this
// process meet on the loopback link (GetLoopbackLink), which the recorder's simulated
// acquisition board plugs in when it comes up.
bool UseLoopbackLink();

// The host the PC store uses: the libusb host, or the loopback link's host face when
// UseLoopbackLink().
Host* GetDefaultHost();

}  // namespace usb
