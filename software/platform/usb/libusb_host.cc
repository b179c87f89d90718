/*
 * Finds USB devices of the recorder vendor through libusb and wraps each in a `Device` giving bulk
 * transfers on its endpoints and RAM firmware loading. The libusb context is made once, on the
 * first `Open`. `Open` counts only devices of the vendor, so index n is the nth such device in
 * libusb's list. The firmware image goes to the loader product in pieces by vendor control
 * requests, then a final empty request starts it. `GetDefaultHost` reads a setting on each call to
 * choose between this host and the loopback link model.
 */
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/base/logging.h"
#include "platform/os/settings.h"
#include "platform/usb/link_model.h"
#include "platform/usb/usb_host.h"

namespace usb {

namespace {

// Vendor request of the controller's RAM loader: write (or, with no data, start at) the
// address in value (low half) and index (high half).
constexpr uint8_t kLoaderRequest = 0xA0;
// Bytes per loader control request; the transfer length field is 16 bits.
constexpr size_t kLoaderPiece = 4096;
// Time-out of each loader request.
constexpr unsigned kControlTimeoutMs = 5000;

class LibusbDevice : public Device {
 public:
  LibusbDevice(libusb_device_handle* handle, uint16_t vendor, uint16_t product, std::vector<uint8_t> endpoints)
      : handle_(handle), vendor_(vendor), product_(product), endpoints_(std::move(endpoints)) {}
  ~LibusbDevice() override {
    // Releases interface 0, claimed in `OpenDevice`, before closing the handle.
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }

  uint16_t vendor_id() const override { return vendor_; }
  uint16_t product_id() const override { return product_; }
  std::vector<uint8_t> endpoints() const override { return endpoints_; }

  bool BulkTransfer(uint8_t endpoint, uint8_t* data, size_t* length, unsigned timeout_ms) override {
    // Lengths above INT_MAX are refused because libusb takes an int length.
    if (data == nullptr || length == nullptr || *length > INT_MAX) return false;
    int moved = 0;
    int result = libusb_bulk_transfer(handle_, endpoint, data, static_cast<int>(*length), &moved, timeout_ms);
    *length = moved > 0 ? static_cast<size_t>(moved) : 0;
    return result == 0;
  }

  bool LoadRamFirmware(const std::vector<uint8_t>& image) override {
    // Only the loader takes an image: any other device of the vendor is left alone.
    if (product_ != kLoaderProductId || image.empty()) return false;
    // A 10000-byte image goes as pieces at 0, 4096 and 8192 of 4096, 4096 and 1808 bytes.
    for (size_t at = 0; at < image.size(); at += kLoaderPiece) {
      size_t n = std::min(kLoaderPiece, image.size() - at);
      if (!Request(static_cast<uint32_t>(at), const_cast<uint8_t*>(image.data() + at), n)) return false;
    }
    // An empty request starts the image at its first byte.
    return Request(0, nullptr, 0);
  }

 private:
  bool Request(uint32_t address, uint8_t* data, size_t n) {
    // The address is split over the request's value (low 16 bits) and index (high 16 bits) fields;
    // success needs the whole piece moved, and for the empty request a result of 0.
    int result = libusb_control_transfer(
        handle_, static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) | static_cast<uint8_t>(LIBUSB_ENDPOINT_OUT),
        kLoaderRequest, static_cast<uint16_t>(address), static_cast<uint16_t>(address >> 16), data,
        static_cast<uint16_t>(n), kControlTimeoutMs);
    return result == static_cast<int>(n);
  }

  libusb_device_handle* handle_;
  uint16_t vendor_;
  uint16_t product_;
  std::vector<uint8_t> endpoints_;
};

class LibusbHost : public Host {
 public:
  // A negative index or no libusb context gives null.
  std::unique_ptr<Device> Open(int index) override {
    libusb_context* context = Context();
    if (context == nullptr || index < 0) return nullptr;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) return nullptr;
    std::unique_ptr<Device> opened;
    int seen = 0;
    for (ssize_t i = 0; i < count && !opened; ++i) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
      // `seen` counts only vendor devices, so other devices in the list never shift the index.
      if (descriptor.idVendor != kRecorderVendorId || seen++ != index) continue;
      opened = OpenDevice(list[i], descriptor);
      break;
    }
    // The list and its references are freed; a device opened from it is held by its own handle.
    libusb_free_device_list(list, 1);
    return opened;
  }

 private:
  // A failed init stores null for good, so later calls do not retry and `Open` returns null.
  static libusb_context* Context() {
    static libusb_context* context = [] {
      libusb_context* made = nullptr;
      if (libusb_init(&made) != 0) {
        LOG(WARNING) << "USB: no access to the USB devices of this machine";
        return static_cast<libusb_context*>(nullptr);
      }
      return made;
    }();
    return context;
  }

  static std::unique_ptr<Device> OpenDevice(libusb_device* device, const libusb_device_descriptor& descriptor) {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0) return nullptr;
    // Endpoint 0, the control endpoint, is always listed first; the addresses of interface 0's
    // first alternate setting follow.
    std::vector<uint8_t> endpoints = {0x00};
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) == 0) {
      if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& interface = config->interface[0].altsetting[0];
        for (int e = 0; e < interface.bNumEndpoints; ++e) endpoints.push_back(interface.endpoint[e].bEndpointAddress);
      }
      libusb_free_config_descriptor(config);
    }
    // A failed claim is tolerated only when no endpoint besides 0 was found.
    if (libusb_claim_interface(handle, 0) != 0 && endpoints.size() > 1) {
      libusb_close(handle);
      return nullptr;
    }
    return std::make_unique<LibusbDevice>(handle, descriptor.idVendor, descriptor.idProduct, std::move(endpoints));
  }
};

}  // namespace

// One host for the process, made on first use and never deleted.
Host* GetLibusbHost() {
  static LibusbHost* host = new LibusbHost();
  return host;
}

// Read on every call; only the exact value "loopback" picks the link model.
bool UseLoopbackLink() { return os::Settings("Communication").GetString("UsbLink", "", 32) == "loopback"; }

Host* GetDefaultHost() { return UseLoopbackLink() ? GetLoopbackLink()->host() : GetLibusbHost(); }

}  // namespace usb
