/*
 * Builds and reads the framed messages of the link. A MessageBuffer keeps a zeroed header slot at
 * its front; the append calls add length-prefixed little-endian fields after that slot.
 * FinishMessage or FinishReply fill the header last, once the payload length and CRC are known,
 * and can count a tail that is sent separately. Readers go the other way: ParseMessage applies
 * CheckHeader and CheckPayloadCrc to TCP bytes, ParseUsbMessage takes USB bytes as they stand, and
 * FieldReader walks the fields in the order they were appended. Request sequence numbers come from
 * one process-wide atomic counter that starts at an unforeseeable value.
 */
#include "communication/message.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <random>

#include "busforge/crc.h"
#include "platform/os/endian.h"
#include "platform/os/text.h"

namespace comm {

namespace {

// A word nobody could have foreseen: from the system's random source, or from the clock and the
// process id where it has none.
uint32_t UnforeseeableWord() {
  // std::random_device may throw where no random source exists. The catch then mixes the two
  // 32-bit halves of the clock count with the process id.
  try {
    std::random_device source;
    return static_cast<uint32_t>(source());
  } catch (const std::exception&) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<uint32_t>(now) ^ static_cast<uint32_t>(now >> 32) ^
           static_cast<uint32_t>(::getpid()) * 2654435761u;
  }
}

// Where this process's numbering starts: anywhere. A reply can outlive the program that asked
// for it (on the USB link it waits in the pipe for whoever reads next), so a new run must not
// count from where every run counts.
uint32_t FirstSequenceCount() { return UnforeseeableWord(); }

// A function-local static, seeded once on the first call from any thread. NextSequenceNumber and
// NextUnforeseeableSequenceNumber share it.
std::atomic<uint32_t>& SequenceCounter() {
  static std::atomic<uint32_t> counter{FirstSequenceCount()};
  return counter;
}

// Payload and field lengths travel as 32-bit values. The append checks compare 64-bit sums against
// this cap, so the sums cannot wrap.
constexpr uint64_t kMaxPayload = std::numeric_limits<uint32_t>::max();

// CRC of a payload received in one piece. An empty payload has CRC 0, the same value FinishReply
// writes for one.
uint32_t PayloadCrc(const uint8_t* payload, uint32_t length) {
  return length == 0 ? 0 : static_cast<uint32_t>(CRC32(payload, length));
}

// CRC over the built fields and then the tail, chained so the tail never has to be copied next to
// the fields.
uint32_t PayloadCrc(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  return Crc32Extend(Crc32Extend(0, head.data(), head.size()), tail.data(), tail.size());
}

}  // namespace

uint32_t NextSequenceNumber() {
  // 0 means "take a new number" to FinishMessage, so the counter skips it when it wraps.
  for (;;) {
    // fetch_add returns the old value, so adding 1 gives the number this call owns. With the
    // counter at 0xFFFFFFFF the result is 0, and the next turn of the loop yields 1.
    uint32_t value = SequenceCounter().fetch_add(1, std::memory_order_relaxed) + 1;
    if (value != 0) return value;
  }
}

uint32_t NextUnforeseeableSequenceNumber() {
  // Far enough to pass every number near the count, and less than half the way round, so that
  // no jump lands on the numbers just handed out.
  constexpr uint32_t kLeastJump = 1u << 16;
  // Jumps run from 65536 up to 65536 + (2^31 - 65536) - 1 = 2^31 - 1, because the modulo leaves at
  // most kJumps - 1.
  constexpr uint32_t kJumps = (1u << 31) - kLeastJump;
  const uint32_t jump = kLeastJump + UnforeseeableWord() % kJumps;
  const uint32_t value = SequenceCounter().fetch_add(jump, std::memory_order_relaxed) + jump;
  // A landing on 0 falls back to the plain next number, which keeps 0 free to mean "take a new
  // number" in FinishMessage.
  return value != 0 ? value : NextSequenceNumber();
}

MessageBuffer::MessageBuffer(size_t reserve) {
  bytes_.reserve(reserve);
  // The header slot must exist before any field is appended, because the append calls measure the
  // payload from its end.
  BeginMessage();
}

// The header bytes start as zeros of kMessageHeaderSize. FinishReply overwrites every one of them
// before the message is returned.
void MessageBuffer::BeginMessage() { bytes_.assign(kMessageHeaderSize, 0); }

bool MessageBuffer::ShrinkTo(size_t reserve) {
  // Returns false and leaves the current message untouched when nothing would be freed.
  if (bytes_.capacity() <= reserve) return false;
  std::vector<uint8_t, LargeBlockAllocator<uint8_t>> fresh;
  fresh.reserve(reserve);
  // After the swap the old storage sits in `fresh` and is released when `fresh` goes out of scope.
  // Through LargeBlockAllocator, a block of kLargeBlockBytes or more is unmapped.
  bytes_.swap(fresh);
  // The new vector is empty, so the header slot has to be laid down again.
  BeginMessage();
  return true;
}

bool MessageBuffer::AppendField(const void* bytes, size_t n) {
  uint64_t payload = bytes_.size() - kMessageHeaderSize;
  // Checks both the field alone and the running payload, each in 64 bits. For example, a payload
  // of 100 bytes plus a field with n = 10 grows the payload to 114, well under the cap.
  if ((bytes == nullptr && n != 0) || n > kMaxPayload || payload + 4 + n > kMaxPayload) {
    return false;
  }
  size_t at = bytes_.size();
  // One resize covers both the 4-byte little-endian length prefix and the data.
  bytes_.resize(at + 4 + n);
  os::StoreLE32(&bytes_[at], static_cast<uint32_t>(n));
  // memcpy is skipped for n = 0, so a null pointer with no bytes never reaches it.
  if (n != 0) std::memcpy(&bytes_[at + 4], bytes, n);
  return true;
}

bool MessageBuffer::AppendFieldHead(size_t n) {
  uint64_t payload = bytes_.size() - kMessageHeaderSize;
  // The cap counts the n bytes that the tail will bring later. That way the header's length still
  // fits 32 bits once the tail is added in FinishReply.
  if (n > kMaxPayload || payload + 4 + n > kMaxPayload) return false;
  size_t at = bytes_.size();
  bytes_.resize(at + 4);
  os::StoreLE32(&bytes_[at], static_cast<uint32_t>(n));
  return true;
}

bool MessageBuffer::AppendU32Field(uint32_t value) {
  uint8_t b[4];
  os::StoreLE32(b, value);
  return AppendField(b, sizeof(b));
}

bool MessageBuffer::AppendU64Field(uint32_t low, uint32_t high) {
  uint8_t b[8];
  os::StoreLE32(b, low);
  // The low word goes first, so a reader's LoadLE64 gets back the value that
  // AppendU64Field(uint64_t) split.
  os::StoreLE32(b + 4, high);
  return AppendField(b, sizeof(b));
}

bool MessageBuffer::AppendU64Field(uint64_t value) {
  return AppendU64Field(static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
}

// The double is sent as its raw bit pattern, and NextDouble reverses it with the same bit_cast.
bool MessageBuffer::AppendDoubleField(double value) { return AppendU64Field(std::bit_cast<uint64_t>(value)); }

bool MessageBuffer::AppendU8Field(uint8_t value) { return AppendField(&value, 1); }

bool MessageBuffer::AppendU16Field(uint16_t value) {
  uint8_t b[2];
  os::StoreLE16(b, value);
  return AppendField(b, sizeof(b));
}

bool MessageBuffer::AppendTextField(std::string_view utf8) {
  if (utf8.empty()) return true;
  std::string units = os::Utf8ToUtf16LEBytes(utf8);
  // Empty input already returned above, so an empty conversion here means the UTF-8 was refused.
  if (units.empty()) return false;
  return AppendField(units.data(), units.size());
}

bool MessageBuffer::AppendDataField(std::span<const uint8_t> data) {
  if (data.empty()) return true;
  return AppendField(data.data(), data.size());
}

std::span<const uint8_t> MessageBuffer::FinishMessage(uint32_t command, uint32_t* sequence) {
  return FinishMessage(command, sequence, {});
}

std::span<const uint8_t> MessageBuffer::FinishMessage(uint32_t command, uint32_t* sequence,
                                                      std::span<const uint8_t> tail) {
  // A null `sequence` behaves like a 0 that the caller cannot read back.
  uint32_t seq = sequence != nullptr ? *sequence : 0;
  if (seq == 0) {
    seq = NextSequenceNumber();
    if (sequence != nullptr) *sequence = seq;
  }
  return FinishReply(command, seq, tail);
}

std::span<const uint8_t> MessageBuffer::FinishReply(uint32_t command, uint32_t seq) {
  return FinishReply(command, seq, {});
}

std::span<const uint8_t> MessageBuffer::FinishReply(uint32_t command, uint32_t seq, std::span<const uint8_t> tail) {
  uint64_t total = bytes_.size() - kMessageHeaderSize + tail.size();
  // The tail counts in the header length, so this check covers it too. An empty span tells the
  // caller that nothing was finished.
  if (total > kMaxPayload) return {};
  uint32_t length = static_cast<uint32_t>(total);
  uint8_t* h = bytes_.data();
  // The CRC covers only the payload fields and the tail, never the header bytes written below.
  std::span<const uint8_t> fields(h + kMessageHeaderSize, bytes_.size() - kMessageHeaderSize);
  os::StoreLE32(h + offsetof(MessageHeader, magic), kMessageMagic);
  os::StoreLE32(h + offsetof(MessageHeader, sequence), seq);
  os::StoreLE32(h + offsetof(MessageHeader, command), command);
  os::StoreLE32(h + offsetof(MessageHeader, length), length);
  // The check word depends only on command and length, so CheckHeader can test it before any
  // payload arrives.
  os::StoreLE32(h + offsetof(MessageHeader, check), MessageCheckWord(command, length));
  os::StoreLE32(h + offsetof(MessageHeader, crc), length == 0 ? 0 : PayloadCrc(fields, tail));
  return {bytes_.data(), bytes_.size()};
}

namespace {

MessageHeader LoadHeader(const uint8_t* b) {
  MessageHeader h;
  h.magic = os::LoadLE32(b + offsetof(MessageHeader, magic));
  h.sequence = os::LoadLE32(b + offsetof(MessageHeader, sequence));
  h.command = os::LoadLE32(b + offsetof(MessageHeader, command));
  h.length = os::LoadLE32(b + offsetof(MessageHeader, length));
  h.check = os::LoadLE32(b + offsetof(MessageHeader, check));
  h.crc = os::LoadLE32(b + offsetof(MessageHeader, crc));
  return h;
}

}  // namespace

HeaderStatus CheckHeader(const uint8_t* bytes, size_t n, uint32_t max_payload, MessageHeader* header) {
  if (bytes == nullptr || n < kMessageHeaderSize) return HeaderStatus::kShort;
  MessageHeader h = LoadHeader(bytes);
  // The header is filled before the magic test, so a caller can still see the raw fields of a
  // refused header.
  if (header != nullptr) *header = h;
  if (h.magic != kMessageMagic) return HeaderStatus::kBadMagic;
  if (h.check != MessageCheckWord(h.command, h.length)) return HeaderStatus::kBadCheck;
  if (h.length > max_payload) return HeaderStatus::kTooLong;
  return HeaderStatus::kOk;
}

bool CheckPayloadCrc(const MessageHeader& header, const uint8_t* payload) {
  return header.length == 0 || PayloadCrc(payload, header.length) == header.crc;
}

ReadResult ParseMessage(const uint8_t* bytes, size_t n, uint32_t max_payload) {
  ReadResult result;
  // No bytes yet counts as no message rather than a bad one. A short but non-empty area fails as
  // kShort in CheckHeader and becomes kBadMessage.
  if (bytes == nullptr || n == 0) return result;
  MessageHeader h;
  if (CheckHeader(bytes, n, max_payload, &h) != HeaderStatus::kOk) {
    result.status = ReadStatus::kBadMessage;
    return result;
  }
  const uint8_t* payload = bytes + kMessageHeaderSize;
  // CheckHeader already ensured that n is at least the header size, so this subtraction cannot
  // wrap.
  if (n - kMessageHeaderSize < h.length || !CheckPayloadCrc(h, payload)) {
    result.status = ReadStatus::kBadMessage;
    return result;
  }
  result.status = ReadStatus::kMessage;
  // A zero-length message gets a null payload, so callers never receive a pointer just past the
  // header.
  result.message = {h.command, h.sequence, h.length, h.length != 0 ? payload : nullptr};
  return result;
}

std::optional<Message> ParseUsbMessage(const uint8_t* bytes, size_t received) {
  if (bytes == nullptr || received < kMessageHeaderSize) return std::nullopt;
  MessageHeader h = LoadHeader(bytes);
  uint64_t available = received - kMessageHeaderSize;
  // A header that claims more than arrived is cut to what arrived. For example, a declared length
  // of 200 with only 76 bytes after the header gives a length of 76.
  uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(h.length, available));
  return Message{h.command, h.sequence, length, length != 0 ? bytes + kMessageHeaderSize : nullptr};
}

std::optional<uint32_t> ReadUsbEnvelopeHead(const uint8_t* head, size_t n) {
  if (head == nullptr || n < sizeof(UsbEnvelope)) return std::nullopt;
  if (os::LoadLE32(head + offsetof(UsbEnvelope, magic)) != kUsbEnvelopeMagic) return std::nullopt;
  return os::LoadLE32(head + offsetof(UsbEnvelope, total));
}

bool WrapInUsbEnvelope(std::span<const uint8_t> message, std::vector<uint8_t>* envelope) {
  return WrapInUsbEnvelope(message, {}, envelope);
}

bool WrapInUsbEnvelope(std::span<const uint8_t> message, std::span<const uint8_t> tail,
                       std::vector<uint8_t>* envelope) {
  // The total is computed in 64 bits from both parts, so a message plus tail near 4 GiB is refused
  // instead of wrapping.
  uint64_t total = UsbEnvelopeTotal(uint64_t{message.size()} + tail.size());
  if (total > std::numeric_limits<uint32_t>::max()) return false;
  envelope->resize(total);
  uint8_t* at = envelope->data();
  os::StoreLE32(at + offsetof(UsbEnvelope, magic), kUsbEnvelopeMagic);
  os::StoreLE32(at + offsetof(UsbEnvelope, total), static_cast<uint32_t>(total));
  at += sizeof(UsbEnvelope);
  if (!message.empty()) std::memcpy(at, message.data(), message.size());
  at += message.size();
  if (!tail.empty()) std::memcpy(at, tail.data(), tail.size());
  at += tail.size();
  // Every byte after the message and tail, up to the total, is zero padding.
  std::fill(at, envelope->data() + total, uint8_t{0});
  return true;
}

Field FieldReader::Next() {
  // All bounds in 64 bits: a declared length near 4 GiB cannot wrap past the payload end.
  if (payload_ == nullptr || offset_ + 4 >= length_) return {};
  // The length is read into 64 bits, so offset_ + 4 + n below is exact.
  uint64_t n = os::LoadLE32(payload_ + offset_);
  // A field that runs past the end leaves offset_ unchanged, so every later read fails at the same
  // place.
  if (offset_ + 4 + n > length_) return {};
  Field field{payload_ + offset_ + 4, static_cast<uint32_t>(n)};
  offset_ += 4 + n;
  return field;
}

std::optional<uint32_t> FieldReader::NextU32() {
  Field f = Next();
  // The field is consumed even on a size mismatch, so the caller cannot retry it as another type.
  if (f.length != 4) return std::nullopt;
  return os::LoadLE32(f.data);
}

std::optional<uint64_t> FieldReader::NextU64() {
  Field f = Next();
  if (f.length != 8) return std::nullopt;
  return os::LoadLE64(f.data);
}

std::optional<double> FieldReader::NextDouble() {
  std::optional<uint64_t> bits = NextU64();
  if (!bits) return std::nullopt;
  return std::bit_cast<double>(*bits);
}

std::optional<uint8_t> FieldReader::NextU8() {
  Field f = Next();
  if (f.length != 1) return std::nullopt;
  return f.data[0];
}

std::optional<uint16_t> FieldReader::NextU16() {
  Field f = Next();
  if (f.length != 2) return std::nullopt;
  return os::LoadLE16(f.data);
}

std::optional<std::span<const uint8_t>> FieldReader::NextBlock(size_t size) {
  Field f = Next();
  if (!f.present() || f.length != size) return std::nullopt;
  return f.bytes();
}

std::optional<std::string> FieldReader::NextText() {
  Field f = Next();
  // An absent field and an empty field both read as empty text. This matches AppendTextField,
  // which writes no field for empty text.
  if (!f.present() || f.length == 0) return std::string();
  return os::Utf16LEBytesToUtf8(f.data, f.length);
}

}  // namespace comm
