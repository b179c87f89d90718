// An in-process USB link between a PC and the appliance: one thread-safe object with two faces.
// The host face (host()) is a usb::Host whose device 0 is the recorder's controller; the device
// face (DeviceLink) is the board's USB registers and DMA window. Bytes the host sends wait in a
// FIFO until the device's DMA reads them; bytes the device writes wait until a host transfer
// takes them.
//
// The link is up while a host is attached and the device has set the link to reset or
// connected; a reset, an idle setting or an unplug empties both FIFOs. Test controls break it
// on purpose: unplug, fail or shorten the next host transfer, deliver the next host transfer in
// two parts, corrupt the envelope magic of the next one, fail the next DMA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/base/lock.h"
#include "platform/usb/device_link.h"
#include "platform/usb/usb_host.h"

namespace usb {

class LinkModel : public DeviceLink {
 public:
  struct Options {
    uint16_t product_id = kRecorderProductId;  // kLoaderProductId: firmware not loaded yet
    size_t endpoint_count = 3;                 // control, out, in
    size_t device_fifo = 64u << 20;            // room towards the host
  };

  LinkModel();
  explicit LinkModel(const Options& options);
  ~LinkModel() override;

  Host* host() { return host_.get(); }

  // DeviceLink
  uint32_t ReadRegister(uint32_t addr) override;
  void WriteRegister(uint32_t addr, uint32_t value) override;
  bool DmaRead(void* buffer, uint32_t size) override;
  bool DmaWrite(const void* data, uint32_t size) override;

  // Test controls.
  void Plug();
  void Unplug();
  void FailNextHostTransfer();
  // The next host transfer in moves at most `bytes`.
  void ShortenNextHostTransfer(size_t bytes);
  // The next host transfer out reaches the device in two parts: its first `bytes` at once, the
  // rest once the device's DMA has read from the link.
  void SplitNextHostTransfer(size_t bytes);
  // The next host transfer out arrives with a wrong envelope magic.
  void CorruptNextEnvelopeMagic();
  // The next device DMA fails.
  void FailNextDma();

  // What the model saw.
  std::vector<uint32_t> control_writes();
  std::vector<uint8_t> firmware();
  size_t bytes_towards_device();
  size_t bytes_towards_host();

  // Host side (used by its devices).
  bool HostSend(const uint8_t* data, size_t* length);
  bool HostReceive(uint8_t* data, size_t* length, unsigned timeout_ms);
  bool LoadFirmware(const std::vector<uint8_t>& image);
  uint16_t product_id();
  bool attached();

 private:
  bool LinkUp() const EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ClearFifos() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const Options options_;
  std::unique_ptr<Host> host_;
  // The link's state, both FIFOs, the record of what it saw and the test controls.
  base::Lock mu_;
  base::ConditionVariable changed_{&mu_};  // the link's state or the bytes towards the host changed
  bool attached_ GUARDED_BY(mu_) = false;
  uint32_t control_ GUARDED_BY(mu_) = kLinkControlIdle;
  uint16_t product_id_ GUARDED_BY(mu_);
  std::deque<uint8_t> to_device_ GUARDED_BY(mu_);
  std::deque<uint8_t> to_host_ GUARDED_BY(mu_);
  std::vector<uint8_t> held_ GUARDED_BY(mu_);
  std::vector<uint32_t> control_writes_ GUARDED_BY(mu_);
  std::vector<uint8_t> firmware_ GUARDED_BY(mu_);
  bool fail_next_transfer_ GUARDED_BY(mu_) = false;
  size_t shorten_next_to_ GUARDED_BY(mu_) = 0;
  bool shorten_next_ GUARDED_BY(mu_) = false;
  size_t hold_next_at_ GUARDED_BY(mu_) = 0;
  bool hold_next_ GUARDED_BY(mu_) = false;
  bool corrupt_next_ GUARDED_BY(mu_) = false;
  bool fail_next_dma_ GUARDED_BY(mu_) = false;
};

// The process-wide model of the loopback mode (made on first use, never deleted).
LinkModel* GetLoopbackLink();

}  // namespace usb
