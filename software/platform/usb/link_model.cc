/*
 * Models the USB link in memory between a host and the board's device port. Host sends queue in
 * `to_device_` for the board's `DmaRead`, and the board's `DmaWrite` queues in `to_host_` for
 * `HostReceive`, all under `mu_`, with `changed_` broadcast when a waiting receive must look
 * again. Bytes move only while a host is attached and the control value is reset or connected; any
 * other control write, or `Unplug`, empties both queues and the held bytes. `LinkHost` and
 * `LinkDevice` give the host side as device 0, with the product id kept by the model. The
 * `FailNext…`, `Shorten…`, `Split…` and `Corrupt…` calls each arm a fault that only the next
 * matching transfer consumes.
 */
#include "platform/usb/link_model.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace usb {

namespace {

// Device 0 of the link's host face.
class LinkDevice : public Device {
 public:
  LinkDevice(LinkModel* link, size_t endpoint_count) : link_(link), endpoint_count_(endpoint_count) {}

  uint16_t vendor_id() const override { return kRecorderVendorId; }
  uint16_t product_id() const override { return link_->product_id(); }
  std::vector<uint8_t> endpoints() const override {
    // Control endpoint 0, OUT 1 and IN 1; `endpoint_count` cuts the list, e.g. 1 leaves only
    // endpoint 0.
    std::vector<uint8_t> list = {0x00, 0x01, static_cast<uint8_t>(kEndpointIn | 0x01)};
    list.resize(std::min(endpoint_count_, list.size()));
    return list;
  }
  bool BulkTransfer(uint8_t endpoint, uint8_t* data, size_t* length, unsigned timeout_ms) override {
    // Endpoint 0 takes no bulk transfer; the IN bit picks the receive direction.
    if (data == nullptr || length == nullptr || endpoint == 0) return false;
    if (endpoint & kEndpointIn) return link_->HostReceive(data, length, timeout_ms);
    return link_->HostSend(data, length);
  }
  bool LoadRamFirmware(const std::vector<uint8_t>& image) override { return link_->LoadFirmware(image); }

 private:
  LinkModel* link_;
  size_t endpoint_count_;
};

class LinkHost : public Host {
 public:
  LinkHost(LinkModel* link, size_t endpoint_count) : link_(link), endpoint_count_(endpoint_count) {}
  std::unique_ptr<Device> Open(int index) override {
    // Only device 0 exists, and only while a host is attached.
    if (index != 0 || !link_->attached()) return nullptr;
    return std::make_unique<LinkDevice>(link_, endpoint_count_);
  }

 private:
  LinkModel* link_;
  size_t endpoint_count_;
};

}  // namespace

LinkModel::LinkModel() : LinkModel(Options{}) {}

LinkModel::LinkModel(const Options& options)
    : options_(options),
      host_(std::make_unique<LinkHost>(this, options.endpoint_count)),
      product_id_(options.product_id) {}

LinkModel::~LinkModel() = default;

bool LinkModel::LinkUp() const {
  // Attached, and the control value is reset (2) or connected (3).
  return attached_ && (control_ == kLinkControlReset || control_ == kLinkControlConnected);
}

void LinkModel::ClearFifos() {
  to_device_.clear();
  to_host_.clear();
  held_.clear();
}

uint32_t LinkModel::ReadRegister(uint32_t addr) {
  base::AutoLock lock(mu_);
  switch (addr) {
    case kReadSizeRegister:
      // Counts whole 4-byte words, so a remainder stays unseen: 10 queued bytes read as 2, which
      // `SizeFromRegister` turns into 8.
      return static_cast<uint32_t>(std::min<size_t>(to_device_.size(), 0xFFFFFFF0u) / 4);
    case kWriteSizeRegister:
      // Free room of the device FIFO in words, never below 0 when more is queued than the FIFO's
      // size.
      return static_cast<uint32_t>((options_.device_fifo - std::min(options_.device_fifo, to_host_.size())) / 4);
    case kLinkStateRegister:
      return LinkUp() ? kLinkStateConnected : 0;
    case kAttachedRegister:
      return attached_ ? 1 : 0;
    case kLinkControlRegister:
      return control_;
    default:
      return 0;
  }
}

void LinkModel::WriteRegister(uint32_t addr, uint32_t value) {
  base::AutoLock lock(mu_);
  // Only the control register is writable; writes to the others are ignored. Every control write
  // is recorded, repeats included.
  if (addr != kLinkControlRegister) return;
  control_writes_.push_back(value);
  // Setting the link idle or resetting it drops what is in flight.
  if (value != kLinkControlConnected) ClearFifos();
  control_ = value;
  // Wakes a waiting `HostReceive`, which stops once the link is down.
  changed_.Broadcast();
}

bool LinkModel::DmaRead(void* buffer, uint32_t size) {
  base::AutoLock lock(mu_);
  // An armed fault is consumed by the next DMA in either direction, before the link is even
  // checked.
  if (fail_next_dma_) {
    fail_next_dma_ = false;
    return false;
  }
  // All or nothing: with fewer bytes queued than `size`, nothing is taken.
  if (!LinkUp() || to_device_.size() < size) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  std::copy(to_device_.begin(), to_device_.begin() + size, out);
  to_device_.erase(to_device_.begin(), to_device_.begin() + size);
  // The second part of a split transfer arrives behind the first read.
  to_device_.insert(to_device_.end(), held_.begin(), held_.end());
  // Held bytes are released by this one read only.
  held_.clear();
  return true;
}

bool LinkModel::DmaWrite(const void* data, uint32_t size) {
  base::AutoLock lock(mu_);
  if (fail_next_dma_) {
    fail_next_dma_ = false;
    return false;
  }
  // Nothing is written unless all of `size` fits in the free room.
  if (!LinkUp() || options_.device_fifo - std::min(options_.device_fifo, to_host_.size()) < size) return false;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  to_host_.insert(to_host_.end(), in, in + size);
  // Wakes a `HostReceive` waiting for these bytes.
  changed_.Broadcast();
  return true;
}

bool LinkModel::HostSend(const uint8_t* data, size_t* length) {
  base::AutoLock lock(mu_);
  if (fail_next_transfer_) {
    fail_next_transfer_ = false;
    *length = 0;
    return false;
  }
  if (!LinkUp()) {
    *length = 0;
    return false;
  }
  // Copied so that corruption never touches the caller's buffer. With fewer than 4 bytes the
  // corruption stays armed for a later send.
  std::vector<uint8_t> bytes(data, data + *length);
  if (corrupt_next_ && bytes.size() >= 4) {
    corrupt_next_ = false;
    bytes[0] ^= 0xFF;
  }
  size_t now = bytes.size();
  // A split at 60 of a 100-byte send queues 60 bytes and holds 40 until the next `DmaRead`; a
  // split point beyond the size holds nothing. Any bytes still held from before are replaced.
  if (hold_next_) {
    hold_next_ = false;
    now = std::min(now, hold_next_at_);
    held_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(now), bytes.end());
  }
  // The whole send is accepted with no room check, and `*length` is left as given.
  to_device_.insert(to_device_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(now));
  return true;
}

bool LinkModel::HostReceive(uint8_t* data, size_t* length, unsigned timeout_ms) {
  base::AutoLock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // `*length` is zeroed first, so every failure reports 0 bytes moved.
  const size_t wanted = *length;
  *length = 0;
  if (fail_next_transfer_) {
    fail_next_transfer_ = false;
    return false;
  }
  // A bulk transfer in ends when its length has come or the time-out passes.
  while (LinkUp() && to_host_.size() < wanted && !fail_next_transfer_ && std::chrono::steady_clock::now() < deadline) {
    changed_.WaitUntil(deadline);
  }
  if (!LinkUp()) return false;
  // If 40 of 64 wanted bytes have come at the deadline, those 40 are returned and the result is
  // false.
  size_t n = std::min(wanted, to_host_.size());
  if (shorten_next_) {
    shorten_next_ = false;
    n = std::min(n, shorten_next_to_);
  }
  // Nothing to return is a failure with `*length` 0.
  if (n == 0) return false;
  std::copy(to_host_.begin(), to_host_.begin() + static_cast<std::ptrdiff_t>(n), data);
  to_host_.erase(to_host_.begin(), to_host_.begin() + static_cast<std::ptrdiff_t>(n));
  *length = n;
  return n == wanted;
}

bool LinkModel::LoadFirmware(const std::vector<uint8_t>& image) {
  base::AutoLock lock(mu_);
  // Only the loader takes an image; afterwards the product reads as the recorder, so a second load
  // fails.
  if (product_id_ != kLoaderProductId || image.empty()) return false;
  firmware_ = image;
  product_id_ = kRecorderProductId;
  return true;
}

uint16_t LinkModel::product_id() {
  base::AutoLock lock(mu_);
  return product_id_;
}

bool LinkModel::attached() {
  base::AutoLock lock(mu_);
  return attached_;
}

void LinkModel::Plug() {
  base::AutoLock lock(mu_);
  attached_ = true;
  changed_.Broadcast();
}

void LinkModel::Unplug() {
  base::AutoLock lock(mu_);
  attached_ = false;
  // Unplugging empties the queues but keeps the control value.
  ClearFifos();
  changed_.Broadcast();
}

void LinkModel::FailNextHostTransfer() {
  base::AutoLock lock(mu_);
  fail_next_transfer_ = true;
  // The broadcast ends a receive already waiting, which returns what has come so far.
  changed_.Broadcast();
}

void LinkModel::ShortenNextHostTransfer(size_t bytes) {
  base::AutoLock lock(mu_);
  shorten_next_ = true;
  // Applies to the next receive only, without waking one already waiting.
  shorten_next_to_ = bytes;
}

void LinkModel::SplitNextHostTransfer(size_t bytes) {
  base::AutoLock lock(mu_);
  hold_next_ = true;
  hold_next_at_ = bytes;
}

void LinkModel::CorruptNextEnvelopeMagic() {
  base::AutoLock lock(mu_);
  corrupt_next_ = true;
}

void LinkModel::FailNextDma() {
  base::AutoLock lock(mu_);
  fail_next_dma_ = true;
}

std::vector<uint32_t> LinkModel::control_writes() {
  base::AutoLock lock(mu_);
  return control_writes_;
}

std::vector<uint8_t> LinkModel::firmware() {
  base::AutoLock lock(mu_);
  return firmware_;
}

size_t LinkModel::bytes_towards_device() {
  base::AutoLock lock(mu_);
  return to_device_.size();
}

size_t LinkModel::bytes_towards_host() {
  base::AutoLock lock(mu_);
  return to_host_.size();
}

// One loopback link for the process, made on first use and never deleted.
LinkModel* GetLoopbackLink() {
  static LinkModel* link = new LinkModel();
  return link;
}

}  // namespace usb
