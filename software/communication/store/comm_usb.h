// CCommUSB: the recording store of an appliance reached over the USB link, with its file and
// index-builder objects. Each request travels in one envelope; the reply is read in a first
// transfer of 8192 bytes and the rest in pieces of at most 1 MiB. There is no controller and
// no login over USB.
//
// Threads and ownership as CCommRemote says.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "communication/store/comm_remote.h"
#include "platform/usb/usb_host.h"

namespace comm {

class CFileUsb final : public CFileRemote {
 public:
  using CFileRemote::CFileRemote;
};

class CIndexBuilderUSB final : public CIndexBuilderRemote {
 public:
  using CIndexBuilderRemote::CIndexBuilderRemote;
};

class CCommUSB final : public CCommRemote {
 public:
  // The firmware image downloaded into a controller that shows the loader.
  static constexpr char kFirmwareFile[] = "SlaveFifoSync.img";
  static constexpr unsigned kTransferTimeoutMs = 200;

  struct Options {
    usb::Host* host = nullptr;  // null: usb::GetDefaultHost()
    unsigned transfer_timeout_ms = kTransferTimeoutMs;
    std::function<void(unsigned ms)> sleep;  // the pause before the new enumeration
    std::string firmware_path;               // empty: the program folder's kFirmwareFile
  };

  // Not connected yet: Connect does it.
  CCommUSB(int index, Options options);

  void Release() override;
  os::BOOL IsConnected() override;
  os::BOOL Connect() override;
  ICANController* GetCANController() override;
  os::BOOL SetDisks(os::BOOL enable, const std::string roots[4]) override;

 protected:
  std::optional<Message> Exchange(std::span<const uint8_t> message, std::span<const uint8_t> tail,
                                  uint32_t sequence) override;
  CFileRemote* NewFile(const std::string& name, os::DWORD disposition) override;
  CIndexBuilderRemote* NewBuilder(const std::string& prefix, int channel) override;

 private:
  ~CCommUSB() override;

  bool SendEnvelope(std::span<const uint8_t> message, std::span<const uint8_t> tail);
  std::optional<Message> ReceiveEnvelope(uint32_t sequence);
  bool Transfer(uint8_t endpoint, uint8_t* data, size_t length);
  bool LoadFirmware();

  const int index_;
  Options options_;
  std::unique_ptr<usb::Device> device_;
  uint8_t transmit_ = 0;  // 0: none
  uint8_t receive_ = 0;
  bool connected_ = false;
  std::vector<uint8_t> transfer_;  // grows as needed
};

}  // namespace comm
