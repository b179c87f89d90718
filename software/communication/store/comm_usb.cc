#include "communication/store/comm_usb.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <thread>

#include "platform/base/logging.h"
#include "platform/os/endian.h"
#include "platform/os/program_folder.h"

namespace comm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFirstPiece = kUsbEnvelopeUnit;
constexpr size_t kLaterPiece = 0x100000;
constexpr size_t kReplyHead = sizeof(UsbEnvelope) + kMessageHeaderSize;
constexpr unsigned kEnumerationPauseMs = 1000;
// How long the pipe must stay empty on connecting before it counts as drained: what waits in
// it comes at once.
constexpr unsigned kDrainWaitMs = 50;
// Largest reply envelope taken: a reply of the largest payload a reader accepts.
constexpr uint64_t kMaxReplyEnvelope = UsbEnvelopeTotal(uint64_t{kDefaultMaxPayloadLength} + kMessageHeaderSize);
// No controller image is larger.
constexpr std::streamsize kMaxFirmwareSize = 4 << 20;

}  // namespace

CCommUSB::CCommUSB(int index, Options options) : index_(index), options_(std::move(options)) {
  if (options_.host == nullptr) options_.host = usb::GetDefaultHost();
  if (!options_.sleep) {
    options_.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  if (options_.firmware_path.empty()) options_.firmware_path = os::GetProgramFolder() + "/" + kFirmwareFile;
}

CCommUSB::~CCommUSB() { EndSession(); }

void CCommUSB::Release() { delete this; }

os::BOOL CCommUSB::IsConnected() { return connected_ ? 1 : 0; }

ICANController* CCommUSB::GetCANController() { return nullptr; }

os::BOOL CCommUSB::SetDisks(os::BOOL, const std::string[4]) { return 0; }

bool CCommUSB::LoadFirmware() {
  std::ifstream file(options_.firmware_path, std::ios::binary);
  std::vector<uint8_t> image;
  if (file) {
    image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  if (image.empty() || image.size() > static_cast<size_t>(kMaxFirmwareSize)) {
    LOG(ERROR) << "USB store: no usable controller firmware at " << options_.firmware_path;
    return false;
  }
  return device_->LoadRamFirmware(image);
}

os::BOOL CCommUSB::Connect() {
  base::AutoRecursiveLock lock(this->lock());
  device_.reset();
  transmit_ = receive_ = 0;
  connected_ = false;
  device_ = options_.host->Open(index_);
  if (!device_) return 0;
  // Only the controller's loader takes the image: another device of the vendor is left alone.
  if (device_->vendor_id() == usb::kRecorderVendorId && device_->product_id() == usb::kLoaderProductId &&
      LoadFirmware()) {
    options_.sleep(kEnumerationPauseMs);
    device_.reset();
    device_ = options_.host->Open(index_);
    if (!device_) return 0;
  }
  std::vector<uint8_t> endpoints = device_->endpoints();
  if (device_->vendor_id() == usb::kRecorderVendorId && device_->product_id() == usb::kRecorderProductId &&
      endpoints.size() > 2) {
    transmit_ = endpoints[1];
    receive_ = endpoints[2];
    connected_ = true;
    DrainReceivePipe();
  }
  return connected_ ? 1 : 0;
}

void CCommUSB::DrainReceivePipe() {
  // What waits now answers requests of an earlier run (killed, or given up on its wait) whose
  // numbers this run may meet. A pipe kept full is given up on at the reply's deadline.
  cut_rest_ = 0;
  place_lost_ = false;
  const uint64_t dropped = DropArriving(std::numeric_limits<uint64_t>::max(),
                                        Clock::now() + std::chrono::milliseconds(options_.reply_timeout_ms));
  if (dropped != 0) LOG(WARNING) << "USB store: " << dropped << " bytes left on the link before connecting dropped";
}

uint64_t CCommUSB::DropArriving(uint64_t limit, Clock::time_point deadline) {
  const unsigned wait = std::min(options_.transfer_timeout_ms, kDrainWaitMs);
  transfer_.resize(kLaterPiece);
  uint64_t dropped = 0;
  while (dropped < limit) {
    size_t moved = static_cast<size_t>(std::min<uint64_t>(limit - dropped, kLaterPiece));
    device_->BulkTransfer(receive_, transfer_.data(), &moved, wait);
    if (moved == 0) break;
    dropped += moved;
    if (Clock::now() >= deadline) break;
  }
  return dropped;
}

bool CCommUSB::Transfer(uint8_t endpoint, uint8_t* data, size_t length) {
  size_t moved = length;
  return device_->BulkTransfer(endpoint, data, &moved, options_.transfer_timeout_ms) && moved == length;
}

bool CCommUSB::SendEnvelope(std::span<const uint8_t> message, std::span<const uint8_t> tail, uint32_t sequence) {
  if (!device_ || transmit_ == 0) return false;
  if (!WrapInUsbEnvelope(message, tail, &transfer_)) return false;
  // The number is outside the header's check word and the payload's CRC.
  os::StoreLE32(transfer_.data() + sizeof(UsbEnvelope) + offsetof(MessageHeader, sequence), sequence);
  connected_ = Transfer(transmit_, transfer_.data(), transfer_.size());
  return connected_;
}

std::optional<uint32_t> CCommUSB::ReplyEnvelopeTotal(const uint8_t* head, size_t n) {
  std::optional<uint32_t> total = ReadUsbEnvelopeHead(head, n);
  // The peer's total sizes the buffer only when it is an envelope this side could have sent.
  if (!total || *total < kFirstPiece || *total % kUsbEnvelopeUnit != 0 || *total > kMaxReplyEnvelope) {
    return std::nullopt;
  }
  return total;
}

std::optional<uint32_t> CCommUSB::ReadReplyHead(const uint8_t* head, size_t n, MessageHeader* header) {
  std::optional<uint32_t> total = ReplyEnvelopeTotal(head, n);
  if (!total || n < kReplyHead) return std::nullopt;
  // The message header inside, its payload within the envelope, tells a head from file data
  // that looks like one.
  if (CheckHeader(head + sizeof(UsbEnvelope), n - sizeof(UsbEnvelope), *total - kReplyHead, header) !=
      HeaderStatus::kOk) {
    return std::nullopt;
  }
  return total;
}

bool CCommUSB::ReceiveUntil(uint8_t* data, size_t length, Clock::time_point deadline, size_t* got) {
  *got = 0;
  const auto timeout = std::chrono::milliseconds(options_.transfer_timeout_ms);
  while (*got < length) {
    size_t moved = std::min(length - *got, kLaterPiece);
    const auto started = Clock::now();
    const bool done = device_->BulkTransfer(receive_, data + *got, &moved, options_.transfer_timeout_ms);
    *got += std::min(moved, length - *got);
    if (*got == length) break;
    // Failed before its time-out passed: the link is gone, not slow.
    if (!done && Clock::now() - started < timeout) return false;
    if (Clock::now() >= deadline) break;
  }
  return true;
}

std::optional<Message> CCommUSB::ReceiveEnvelope(uint32_t sequence, Clock::time_point deadline) {
  if (!device_ || receive_ == 0) return std::nullopt;
  // The reply is awaited as long as the service may take for a request, not just one
  // transfer's time-out: a request that runs long still reports what it did, and a reply that
  // comes in pieces is read whole. Replies to earlier requests (given up on, or sent by
  // another store) are read and skipped. The service writes whole envelopes of 8192-byte
  // units: what is not an envelope head when the pipe pauses (after a reset of the link) is
  // dropped until it does.
  const auto timeout = std::chrono::milliseconds(options_.transfer_timeout_ms);
  do {
    transfer_.resize(kFirstPiece);
    size_t got = 0;
    while (got < kFirstPiece) {
      // A deadline already passed: one transfer, so that what came is looked at before the next.
      size_t moved = 0;
      const bool alive = ReceiveUntil(transfer_.data() + got, kFirstPiece - got, Clock::time_point::min(), &moved);
      got += moved;
      if (got == kFirstPiece) break;
      if (!alive) return std::nullopt;
      std::optional<uint32_t> total = ReplyEnvelopeTotal(transfer_.data(), got);
      if (Clock::now() >= deadline) {
        // A head that came in part: the next exchange drops its rest.
        if (total) cut_rest_ = *total - got;
        return std::nullopt;
      }
      // The pipe paused in the piece: a head coming slowly goes on, the last bytes of
      // something else are dropped and the next byte starts an envelope.
      if (!total) got = 0;
    }
    MessageHeader header;
    const std::optional<uint32_t> total = ReadReplyHead(transfer_.data(), kFirstPiece, &header);
    if (!total) {
      LOG_RATE_LIMITED(WARNING) << "USB store: data outside a reply envelope dropped";
      continue;
    }
    transfer_.resize(*total);
    // The rest has the reply's deadline, and one transfer's time at least.
    const auto rest_deadline = std::max(deadline, Clock::now() + timeout);
    size_t rest = 0;
    ReceiveUntil(transfer_.data() + kFirstPiece, *total - kFirstPiece, rest_deadline, &rest);
    if (kFirstPiece + rest < *total) {
      cut_rest_ = *total - kFirstPiece - rest;
      LOG_RATE_LIMITED(WARNING) << "USB store: a reply cut short after " << kFirstPiece + rest << " of " << *total
                                << " bytes";
      return std::nullopt;
    }
    std::optional<Message> reply =
        ParseUsbMessage(transfer_.data() + sizeof(UsbEnvelope), *total - sizeof(UsbEnvelope));
    if (reply && reply->sequence == sequence) return reply;
  } while (Clock::now() < deadline);
  return std::nullopt;
}

std::optional<Message> CCommUSB::FindReply(uint32_t sequence, Clock::time_point deadline) {
  if (!device_ || receive_ == 0) return std::nullopt;
  uint8_t magic[4];
  os::StoreLE32(magic, kUsbEnvelopeMagic);
  size_t held = 0;  // bytes kept in transfer_
  size_t from = 0;  // where among them the next envelope head is looked for
  uint64_t dropped = 0;
  // A deadline already passed (the drop left next to none of the wait): one transfer still, so
  // that what came is looked at.
  bool received = false;
  for (;;) {
    // What lies before the next envelope magic is dropped; without one, all but the bytes that
    // may begin it.
    const uint8_t* at = std::search(transfer_.data() + from, transfer_.data() + held, magic, magic + sizeof(magic));
    const bool head = at != transfer_.data() + held;
    const size_t drop =
        head ? static_cast<size_t>(at - transfer_.data()) : std::max(from, held - std::min<size_t>(held, 3));
    std::memmove(transfer_.data(), transfer_.data() + drop, held - drop);
    held -= drop;
    dropped += drop;
    from = 0;
    size_t wanted = kFirstPiece;  // bytes to hold before looking again
    if (head && held >= kReplyHead) {
      MessageHeader header;
      const std::optional<uint32_t> total = ReadReplyHead(transfer_.data(), held, &header);
      if (!total || header.sequence != sequence) {
        from = 1;
        continue;
      }
      if (held >= *total) {
        // A whole message whose payload checks: not file data that holds a head of this number.
        ReadResult read =
            ParseMessage(transfer_.data() + sizeof(UsbEnvelope), *total - sizeof(UsbEnvelope), *total - kReplyHead);
        if (read.status != ReadStatus::kMessage) {
          from = 1;
          continue;
        }
        if (dropped != 0) LOG_RATE_LIMITED(WARNING) << "USB store: " << dropped << " bytes before the reply dropped";
        place_lost_ = false;
        return read.message;
      }
      wanted = *total;
    }
    if (received && Clock::now() >= deadline) return std::nullopt;
    transfer_.resize(std::max(wanted, held + 1));
    size_t got = 0;
    // One transfer at a time, so that what came is looked at before the next.
    if (!ReceiveUntil(transfer_.data() + held, std::min(transfer_.size() - held, kLaterPiece), Clock::time_point::min(),
                      &got)) {
      return std::nullopt;
    }
    held += got;
    received = true;
  }
}

std::optional<Message> CCommUSB::Exchange(std::span<const uint8_t> message, std::span<const uint8_t> tail,
                                          uint32_t sequence) {
  // Dropping the rest of a cut reply and awaiting this one share the reply wait; sending the
  // request is not waiting and takes none of it.
  Clock::duration wait = std::chrono::milliseconds(options_.reply_timeout_ms);
  if (cut_rest_ != 0 && device_ && receive_ != 0) {
    // The rest of a reply cut short: what of it is on its way is dropped before the request
    // goes out. What has not come when the pipe goes quiet or the wait ends may be lost (the
    // appliance resets the link after a failed transfer, which empties the pipe) or only slow;
    // this side cannot tell which, so the place of the next reply in what comes is no longer
    // known.
    const uint64_t rest = cut_rest_;
    cut_rest_ = 0;
    const auto started = Clock::now();
    if (DropArriving(rest, started + wait) < rest) {
      LOG_RATE_LIMITED(WARNING) << "USB store: the rest of a cut reply did not come; the next reply is searched for";
      place_lost_ = true;
    }
    wait -= Clock::now() - started;
    // The drop took the whole wait: a request sent now would be done with no reply awaited,
    // and reported failed. Not sent, nothing is done.
    if (wait <= Clock::duration::zero()) {
      LOG_RATE_LIMITED(WARNING) << "USB store: the rest of a cut reply took the reply wait; the request is not sent";
      return std::nullopt;
    }
  }
  // The reply is then searched for in what comes, by a number drawn now: the data of the rest,
  // written before, cannot hold it.
  if (place_lost_) sequence = NextUnforeseeableSequenceNumber();
  if (!SendEnvelope(message, tail, sequence)) return std::nullopt;
  const auto deadline = Clock::now() + wait;
  return place_lost_ ? FindReply(sequence, deadline) : ReceiveEnvelope(sequence, deadline);
}

CFileRemote* CCommUSB::NewFile(const std::string& name, os::DWORD disposition) {
  return new (std::nothrow) CFileUsb(this, name, disposition);
}

CIndexBuilderRemote* CCommUSB::NewBuilder(const std::string& prefix, int channel) {
  return new (std::nothrow) CIndexBuilderUSB(this, prefix, channel);
}

}  // namespace comm
