#include "communication/usb_service.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "communication/net/usb_service_impl.h"
#include "platform/base/logging.h"
#include "platform/os/debug_output.h"
#include "platform/os/endian.h"

namespace comm {

namespace {

// Reply buffers start small and grow to the largest reply.
constexpr size_t kReplyReserve = 64 * 1024;
constexpr auto kPollPause = std::chrono::milliseconds(1);
constexpr auto kReservedPause = std::chrono::milliseconds(100);

// An envelope head the service reads a body for: room for a message header, whole 8-byte
// words, and no more than the receive buffer holds.
bool EnvelopeTotalFits(uint32_t total) {
  return total >= sizeof(UsbEnvelope) + kMessageHeaderSize && total % 8 == 0 &&
         total <= uint64_t{kUsbReceiveBuffer} + sizeof(UsbEnvelope);
}

}  // namespace

CUSBService::CUSBService(AdapterFactory factory)
    : factory_(factory ? std::move(factory) : AdapterFactory([] { return GetUSBAdapter(); })),
      receive_(kUsbReceiveBuffer),
      reply_(kReplyReserve),
      handler_("USB") {}

CUSBService::~CUSBService() { Release(); }

void CUSBService::Release() {
  Stop();
  if (adapter_ != nullptr) adapter_->Release();
  adapter_ = nullptr;
}

os::BOOL CUSBService::Start(IComm* store) {
  if (adapter_ == nullptr) adapter_ = factory_();
  if (thread_.joinable()) return 1;
  if (adapter_ == nullptr || !receive_) {
    LOG(ERROR) << "USB: no link to serve";
    return 0;
  }
  store_ = store;
  running_ = true;
  thread_ = std::thread([this] { ServiceLoop(); });
  return 1;
}

os::BOOL CUSBService::Stop() {
  if (!thread_.joinable()) return 1;
  running_ = false;
  thread_.join();
  return 1;
}

void CUSBService::Pause() { std::this_thread::sleep_for(kPollPause); }

void CUSBService::ServiceLoop() {
  std::string listing;
  if (store_ != nullptr) store_->GetDirectoryXML(listing);
  adapter_->WaitConnect(&running_, 0);
  while (running_) {
    if (adapter_->IsConnected()) {
      if (ProcessRequest() == 0) Pause();
      continue;
    }
    if (adapter_->IsAttached() && !adapter_->HasError()) {
      Pause();
      continue;
    }
    // The link is lost: the peer's files and builders go back to the store.
    if (!adapter_->WaitConnect(&running_, 30)) ReleaseTables(store_, tables_);
    adapter_->WaitConnect(&running_, 0);
  }
  ReleaseTables(store_, tables_);
}

void CUSBService::DropWaiting() {
  int waiting = 0;
  if (!adapter_->GetReadSize(&waiting) || waiting <= 0) return;
  unsigned n = std::min<unsigned>(static_cast<unsigned>(waiting), kUsbReceiveBuffer) & ~7u;
  if (n != 0) adapter_->Read(receive_.get(), n);
}

int CUSBService::ProcessRequest() {
  int waiting = 0;
  if (!adapter_->GetReadSize(&waiting) || waiting < static_cast<int>(sizeof(UsbEnvelope))) return 0;
  uint8_t head[sizeof(UsbEnvelope)];
  if (!adapter_->Read(head, sizeof(head))) {
    os::OutputDebugStringA("USB读取数据失败！\r\n");
    return 0;
  }
  // The head is checked before anything is read into the buffer.
  std::optional<uint32_t> total = ReadUsbEnvelopeHead(head, sizeof(head));
  if (!total || !EnvelopeTotalFits(*total)) {
    os::OutputDebugStringA("USB报文头错误！\r\n");
    DropWaiting();
    return 0;
  }
  const uint32_t rest = *total - sizeof(UsbEnvelope);
  uint32_t received = 0;
  const auto t0 = std::chrono::steady_clock::now();
  while (received < rest) {
    if (!running_) return 0;
    int available = 0;
    adapter_->GetReadSize(&available);
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::max(available, 0)), rest - received) & ~7u;
    if (n != 0) {
      if (!adapter_->Read(receive_.get() + received, n)) {
        os::OutputDebugStringA("USB报文数据错误！\r\n");
        return 0;
      }
      received += n;
      continue;
    }
    if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(kUsbBodyWaitMs)) {
      os::OutputDebugStringA("USB报文超时！\r\n");
      return 0;
    }
    Pause();
  }

  std::optional<Message> request = ParseUsbMessage(receive_.get(), received);
  const uint32_t announced = os::LoadLE32(receive_.get() + offsetof(MessageHeader, length));
  if (!request || announced > rest - kMessageHeaderSize) {
    os::OutputDebugStringA("USB报文头错误！\r\n");
    return 0;
  }
  if (request->command == kCommandNone) return 0;
  if (request->command == kCommandReserved) {
    std::this_thread::sleep_for(kReservedPause);
    return 1;
  }
  std::span<const uint8_t> reply = handler_.Handle(store_, tables_, *request, reply_);
  if (!WrapInUsbEnvelope(reply, handler_.tail(), &envelope_)) return 0;
  return adapter_->Write(envelope_.data(), static_cast<unsigned>(envelope_.size()));
}

}  // namespace comm

IUSBService* GetUSBService() {
  // Destroyed when the library unloads: its thread stopped and its adapter released, if the
  // program has not done so.
  static comm::CUSBService service;
  return &service;
}
