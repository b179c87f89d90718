#include "communication/usb_service.h"

#include <algorithm>
#include <chrono>
#include <cstring>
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
// The wait for the link to come back up after the service reset it.
constexpr unsigned kRealignWaitMs = 30;

// An envelope head the service reads a body for: room for a message header, whole 8-byte
// words, and no more than the receive buffer holds.
bool EnvelopeTotalFits(uint32_t total) {
  return total >= sizeof(UsbEnvelope) + kMessageHeaderSize && total % 8 == 0 &&
         total <= uint64_t{kUsbReceiveBuffer} + sizeof(UsbEnvelope);
}

}  // namespace

CUSBService::CUSBService(AdapterFactory factory)
    : factory_(factory ? std::move(factory) : AdapterFactory([] { return GetUSBAdapter(); })),
      receive_(kUsbReceiveBuffer + kUsbReceiveSlack),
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
  DropAll();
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
    // The new link was reset: nothing held belongs to it.
    held_ = 0;
    padding_due_ = 0;
    resynced_ = false;
  }
  ReleaseTables(store_, tables_);
}

void CUSBService::Consume(size_t n) {
  n = std::min(n, held_);
  if (n < held_) std::memmove(receive_.get(), receive_.get() + n, held_ - n);
  held_ -= n;
}

int64_t CUSBService::Pull() {
  int waiting = 0;
  if (!adapter_->GetReadSize(&waiting) || waiting < 8) return 0;
  const size_t room = (kUsbReceiveBuffer + kUsbReceiveSlack - held_) & ~size_t{7};
  const unsigned n = static_cast<unsigned>(std::min<size_t>(static_cast<unsigned>(waiting), room)) & ~7u;
  if (n == 0) return 0;
  if (!adapter_->Read(receive_.get() + held_, n)) {
    // The adapter resets the link after a failed read: nothing held belongs to a request now.
    held_ = 0;
    padding_due_ = 0;
    return -1;
  }
  held_ += n;
  // What is left of the last envelope's padding came first.
  const size_t late = static_cast<size_t>(std::min<uint64_t>(padding_due_, n));
  if (late != 0) {
    std::memmove(receive_.get() + held_ - n, receive_.get() + held_ - n + late, n - late);
    held_ -= late;
    padding_due_ -= late;
  }
  return n;
}

bool CUSBService::OffWord() const {
  // What is held ends where the last read ended, on a word: the front is off a word by what
  // sticks out of whole words.
  return held_ % 8 != 0;
}

void CUSBService::Realign() {
  LOG_RATE_LIMITED(WARNING) << "USB: link reset, an envelope started off a word";
  adapter_->ResetLink();
  padding_due_ = 0;
  // A link that does not come back is left to the service loop, as after a failed transfer.
  if (!adapter_->WaitConnect(&running_, kRealignWaitMs)) adapter_->ResetLink();
}

bool CUSBService::FindHead() {
  static constexpr uint8_t kMagic[4] = {kUsbEnvelopeMagic & 0xFF, (kUsbEnvelopeMagic >> 8) & 0xFF,
                                        (kUsbEnvelopeMagic >> 16) & 0xFF, kUsbEnvelopeMagic >> 24};
  const uint8_t* bytes = receive_.get();
  size_t at = 0;
  while (at + sizeof(kMagic) <= held_ && std::memcmp(bytes + at, kMagic, sizeof(kMagic)) != 0) ++at;
  if (at + sizeof(kMagic) > held_) {
    // No head: keep only a tail that may begin one.
    size_t keep = std::min<size_t>(held_, sizeof(kMagic) - 1);
    while (keep > 0 && std::memcmp(bytes + held_ - keep, kMagic, keep) != 0) --keep;
    at = held_ - keep;
  }
  if (at != 0) {
    os::OutputDebugStringA("USB报文头错误！\r\n");
    Consume(at);
    resynced_ = true;
  }
  return held_ >= sizeof(UsbEnvelope);
}

void CUSBService::DropAll() {
  held_ = 0;
  padding_due_ = 0;
  resynced_ = false;
  // Bounded: what waits now, and no more than a few buffers full if the peer keeps sending.
  if (!adapter_->IsConnected()) return;
  for (int i = 0; i < 4 && Pull() > 0; ++i) held_ = 0;
  held_ = 0;
}

int CUSBService::ProcessRequest() {
  if (Pull() < 0) {
    os::OutputDebugStringA("USB读取数据失败！\r\n");
    return 0;
  }
  if (!FindHead()) return 0;
  // The head is checked before anything more is read for it.
  const uint32_t total = *ReadUsbEnvelopeHead(receive_.get(), held_);
  if (!EnvelopeTotalFits(total)) {
    os::OutputDebugStringA("USB报文头错误！\r\n");
    // Not a head after all: the search goes on behind its magic.
    Consume(4);
    resynced_ = true;
    return 0;
  }
  // The rest must come within 100 ms of the head. Behind a stray transfer the last bytes of
  // the padding may wait for the next transfer: a whole message is enough then.
  const auto t0 = std::chrono::steady_clock::now();
  auto message_in = [&] {
    if (held_ < sizeof(UsbEnvelope) + kMessageHeaderSize) return false;
    const uint32_t length = os::LoadLE32(receive_.get() + sizeof(UsbEnvelope) + offsetof(MessageHeader, length));
    return held_ >= sizeof(UsbEnvelope) + kMessageHeaderSize + uint64_t{length};
  };
  while (held_ < total) {
    if (!running_) return 0;
    const int64_t n = Pull();
    if (n < 0) {
      os::OutputDebugStringA("USB报文数据错误！\r\n");
      return 0;
    }
    if (n > 0) continue;
    if (message_in()) break;
    if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(kUsbBodyWaitMs)) {
      os::OutputDebugStringA("USB报文超时！\r\n");
      const bool off_word = OffWord();
      Consume(held_);
      if (off_word) Realign();
      return 0;
    }
    Pause();
  }
  // Behind a stray transfer of a length off the 8-byte words the link holds back the last
  // bytes of this envelope and of every later one, until more bytes come: a message ending
  // there would never be whole. The envelope is taken as it is (what may have come behind it
  // is cut off by the reset) and the link is reset, so that the next envelope starts on a word.
  const bool realigned = OffWord();
  if (realigned) {
    held_ = std::min<size_t>(held_, total);
    Realign();
  }
  const size_t in = std::min<size_t>(held_, total);
  const uint8_t* message = receive_.get() + sizeof(UsbEnvelope);
  std::optional<Message> request = ParseUsbMessage(message, in - sizeof(UsbEnvelope));
  const uint32_t announced = os::LoadLE32(message + offsetof(MessageHeader, length));
  MessageHeader header;
  // A head found by searching must prove itself a message before it is served.
  const bool trusted =
      !resynced_ || CheckHeader(message, kMessageHeaderSize, kUsbReceiveBuffer, &header) == HeaderStatus::kOk;
  if (!request || !trusted || announced > total - sizeof(UsbEnvelope) - kMessageHeaderSize) {
    os::OutputDebugStringA("USB报文头错误！\r\n");
    if (!trusted) {
      Consume(4);
      return 0;
    }
    Consume(in);
    padding_due_ = realigned ? 0 : total - in;
    resynced_ = false;
    return 0;
  }
  padding_due_ = realigned ? 0 : total - in;
  resynced_ = false;
  int result = 0;
  if (request->command == kCommandReserved) {
    std::this_thread::sleep_for(kReservedPause);
    result = 1;
  } else if (request->command != kCommandNone) {
    std::span<const uint8_t> reply = handler_.Handle(store_, tables_, *request, reply_);
    result = WrapInUsbEnvelope(reply, handler_.tail(), &envelope_) &&
                     adapter_->Write(envelope_.data(), static_cast<unsigned>(envelope_.size()))
                 ? 1
                 : 0;
  }
  // What followed the request moves to the front.
  Consume(in);
  return result;
}

}  // namespace comm

IUSBService* GetUSBService() {
  // Destroyed when the library unloads: its thread stopped and its adapter released, if the
  // program has not done so.
  static comm::CUSBService service;
  return &service;
}
