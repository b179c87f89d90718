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
  // Reads and drops the bytes waiting now (at most a receive buffer full).
  void DropWaiting();
  // Waits a moment for the link instead of polling it in a busy loop.
  static void Pause();

  AdapterFactory factory_;
  IUSBAdapter* adapter_ = nullptr;
  IComm* store_ = nullptr;
  std::thread thread_;
  std::atomic<bool> running_{false};
  // Used by the service thread only.
  LargeBlock receive_;
  MessageBuffer reply_;
  std::vector<uint8_t> envelope_;
  ClientTables tables_;
  RequestHandler handler_;
};

}  // namespace comm
