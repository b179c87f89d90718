// Inside of the USB service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "communication/large_block.h"
#include "communication/message.h"
#include "communication/net/request_handler.h"
#include "communication/usb_service.h"
#include "pelmar/usb_adapter.h"

namespace comm {

// The receive buffer: one request envelope at most this large (plus its 8-byte head).
constexpr uint32_t kUsbReceiveBuffer = 0x1400000;
// Room beyond it for an envelope that starts off an 8-byte word, and the start of the next.
constexpr uint32_t kUsbReceiveSlack = 64 * 1024;
// The rest of an envelope must arrive within this time of its head.
constexpr int kUsbBodyWaitMs = 100;

class CUSBService final : public IUSBService {
 public:
  using AdapterFactory = std::function<IUSBAdapter*()>;

  // `factory` gives the adapter (GetUSBAdapter when empty).
  explicit CUSBService(AdapterFactory factory = {});
  ~CUSBService();
  CUSBService(const CUSBService&) = delete;
  CUSBService& operator=(const CUSBService&) = delete;

  void Release() override;
  os::BOOL Start(IComm* store) override;
  os::BOOL Stop() override;

  bool running() const { return running_; }

 private:
  void ServiceLoop();
  // Serves one request waiting on the link: 0 when there was none, it was dropped or its
  // reply could not be sent.
  int ProcessRequest();
  // Reads what waits on the link behind the bytes held: the number of bytes read, -1 when the
  // read failed (the link is reset, and what was held is gone).
  int64_t Pull();
  // Brings an envelope head to the front of the bytes held, dropping what comes before it (a
  // stray transfer, the rest of a damaged envelope); false until a whole head is there.
  bool FindHead();
  // Whether the envelope at the front of the bytes held starts off an 8-byte word of the link.
  bool OffWord() const;
  // Resets the link: what waits on it either way is dropped, the next envelope starts on a
  // word. The bytes held stay.
  void Realign();
  // Drops the first `n` bytes held.
  void Consume(size_t n);
  // Forgets the bytes held and drops what waits on the link: a new start owes nothing to
  // requests sent before it, which their sender has given up on.
  void DropAll();
  // Waits a moment for the link instead of polling it in a busy loop.
  static void Pause();

  AdapterFactory factory_;
  IUSBAdapter* adapter_ = nullptr;
  IComm* store_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{false};
  // Used by the service thread only.
  // Bytes read from the link and not yet served: an envelope, possibly the start of the next.
  // The link reads whole 8-byte words, so after a stray transfer of another length an
  // envelope starts at any byte and the last bytes of its padding may wait behind it.
  LargeBlock receive_;
  size_t held_ = 0;
  uint64_t padding_due_ = 0;  // padding of a served envelope still to arrive and be dropped
  bool resynced_ = false;     // the head at the front was found after dropped bytes
  MessageBuffer reply_;
  std::vector<uint8_t> envelope_;
  ClientTables tables_;
  RequestHandler handler_;
};

}  // namespace comm
