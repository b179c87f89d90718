// CCommUSB: the recording store of an appliance reached over the USB link, with its file and
// index-builder objects. Each request travels in one envelope; the reply is read as a first
// piece of 8192 bytes and the rest in transfers of at most 1 MiB, all within the reply's
// deadline; the reply is the one that carries the request's sequence. Connecting empties the
// receive pipe. After a reply cut short whose rest does not all come before the next request,
// that request takes a number drawn then and its reply is searched for in what comes. Dropping
// that rest and awaiting the reply share one reply wait; a request whose wait the drop used up
// is not sent. There is no controller and no login over USB.
//
// Threads and ownership as CCommRemote says.
#pragma once

#include <atomic>
#include <chrono>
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
  // How long a reply is awaited, transfer after transfer: as long as the TCP store waits.
  static constexpr unsigned kReplyTimeoutMs = 5000;

  struct Options {
    usb::Host* host = nullptr;  // null: usb::GetDefaultHost()
    unsigned transfer_timeout_ms = kTransferTimeoutMs;
    unsigned reply_timeout_ms = kReplyTimeoutMs;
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
                                  uint32_t sequence) override EXCLUSIVE_LOCKS_REQUIRED(lock());
  CFileRemote* NewFile(const std::string& name, os::DWORD disposition) override;
  CIndexBuilderRemote* NewBuilder(const std::string& prefix, int channel) override;

 private:
  ~CCommUSB() override;

  // Sends the message numbered `sequence` (whatever number it was finished with).
  bool SendEnvelope(std::span<const uint8_t> message, std::span<const uint8_t> tail, uint32_t sequence)
      EXCLUSIVE_LOCKS_REQUIRED(lock());
  // The reply carrying `sequence`, read envelope by envelope from where the last reply ended.
  std::optional<Message> ReceiveEnvelope(uint32_t sequence, std::chrono::steady_clock::time_point deadline)
      EXCLUSIVE_LOCKS_REQUIRED(lock());
  // The reply carrying `sequence`, searched for in what comes when where it starts is not known:
  // the first envelope head of that number followed by a whole message whose payload checks.
  std::optional<Message> FindReply(uint32_t sequence, std::chrono::steady_clock::time_point deadline)
      EXCLUSIVE_LOCKS_REQUIRED(lock());
  // Reads `length` bytes in transfers until they have all come or `deadline` has passed (one
  // transfer at least); `*got` counts those that came. false when the link failed.
  bool ReceiveUntil(uint8_t* data, size_t length, std::chrono::steady_clock::time_point deadline, size_t* got)
      EXCLUSIVE_LOCKS_REQUIRED(lock());
  // Drops what comes in the receive pipe, up to `limit` bytes, until it stays empty for a short
  // wait or `deadline` has passed; the bytes dropped.
  uint64_t DropArriving(uint64_t limit, std::chrono::steady_clock::time_point deadline)
      EXCLUSIVE_LOCKS_REQUIRED(lock());
  // Drops what waits in the receive pipe when a connection starts.
  void DrainReceivePipe() EXCLUSIVE_LOCKS_REQUIRED(lock());
  // The total of the envelope whose first `n` bytes (8 at least) are given, when its head is
  // one this side could have been sent.
  static std::optional<uint32_t> ReplyEnvelopeTotal(const uint8_t* head, size_t n);
  // The same for a reply envelope whose message header is among the `n` bytes and checks;
  // `header` is filled.
  static std::optional<uint32_t> ReadReplyHead(const uint8_t* head, size_t n, MessageHeader* header);
  bool Transfer(uint8_t endpoint, uint8_t* data, size_t length) EXCLUSIVE_LOCKS_REQUIRED(lock());
  bool LoadFirmware() EXCLUSIVE_LOCKS_REQUIRED(lock());

  const int index_;
  Options options_;
  // The device and its pipes belong to the store lock: Connect and every exchange hold it.
  std::unique_ptr<usb::Device> device_ GUARDED_BY(lock());
  uint8_t transmit_ GUARDED_BY(lock()) = 0;  // 0: none
  uint8_t receive_ GUARDED_BY(lock()) = 0;
  // Read by IsConnected without the lock.
  std::atomic<bool> connected_{false};
  std::vector<uint8_t> transfer_ GUARDED_BY(lock());  // grows as needed
  // Bytes still to come of a reply envelope cut short (its rest did not come in time): the next
  // exchange drops what of them comes, so that nothing inside them is taken for a reply's head.
  uint64_t cut_rest_ GUARDED_BY(lock()) = 0;
  // Where the next reply starts in what comes is not known (the rest of a cut reply did not
  // all come): replies are searched for until one is found.
  bool place_lost_ GUARDED_BY(lock()) = false;
};

}  // namespace comm
