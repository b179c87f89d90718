// Building and reading framed messages: the payload field writer, the field reader, the
// header checks and the process-wide sequence counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "communication/large_block.h"
#include "communication/protocol.h"
#include "platform/base/export.h"

namespace comm {

// Next value of the process-wide request counter, never 0. Each process starts it at a random
// point, so that replies left for an earlier run meet none of its numbers. Any thread may call it.
TORVANE_EXPORT uint32_t NextSequenceNumber();
// Moves the counter ahead by a random distance and returns the number it lands on (never 0): no
// bytes written before the call hold it but by chance. Later numbers count on from it.
TORVANE_EXPORT uint32_t NextUnforeseeableSequenceNumber();

// One sender's message buffer. Owned by one sending object and used by one thread at a time.
// The bytes of a finished message stay valid until the next BeginMessage.
class TORVANE_EXPORT MessageBuffer {
 public:
  // `reserve`: bytes set aside up front; the buffer grows beyond them as messages need.
  explicit MessageBuffer(size_t reserve = kMessageBufferReserve);
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  // Resets to an empty header with no payload.
  void BeginMessage();

  // Appends the field {n, bytes}. Fails, appending nothing, when the payload would no longer
  // fit the header's 32-bit length.
  bool AppendField(const void* bytes, size_t n);
  bool AppendU32Field(uint32_t value);
  bool AppendU64Field(uint32_t low, uint32_t high);
  bool AppendU64Field(uint64_t value);
  bool AppendDoubleField(double value);
  bool AppendU8Field(uint8_t value);
  bool AppendU16Field(uint16_t value);
  // A UTF-8 text as UTF-16LE code units; an empty text appends no field. Invalid UTF-8 fails.
  bool AppendTextField(std::string_view utf8);
  // A data block; an empty block appends no field.
  bool AppendDataField(std::span<const uint8_t> data);
  // Only the byte count of a field whose n bytes are sent from elsewhere right after the
  // message: the `tail` of FinishMessage / FinishReply, so large data are never copied in.
  bool AppendFieldHead(size_t n);

  // Writes the header of a request. A sequence of 0 takes the next number of the process-wide
  // counter and returns it through `sequence`. Returns the whole message.
  std::span<const uint8_t> FinishMessage(uint32_t command, uint32_t* sequence);
  // Writes the header of a reply: the request's command and sequence as they stand, 0 included.
  std::span<const uint8_t> FinishReply(uint32_t command, uint32_t sequence);
  // The same for a message whose payload ends with `tail`, sent after the returned bytes; the
  // header's length and CRC cover it. An empty span when the payload would outgrow 32 bits.
  std::span<const uint8_t> FinishMessage(uint32_t command, uint32_t* sequence, std::span<const uint8_t> tail);
  std::span<const uint8_t> FinishReply(uint32_t command, uint32_t sequence, std::span<const uint8_t> tail);

  // Gives back what the buffer grew beyond `reserve` (after a large message), leaving an empty
  // message; true when memory was freed.
  bool ShrinkTo(size_t reserve);
  size_t capacity() const { return bytes_.capacity(); }

  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t, LargeBlockAllocator<uint8_t>> bytes_;
};

// A message accepted by a reader. The payload points into the reader's buffer.
struct Message {
  uint32_t command = 0;
  uint32_t sequence = 0;
  uint32_t length = 0;
  const uint8_t* payload = nullptr;

  std::span<const uint8_t> payload_span() const { return {payload, length}; }
};

// Outcome of reading a message.
enum class ReadStatus { kNoMessage, kBadMessage, kMessage };

struct ReadResult {
  ReadStatus status = ReadStatus::kNoMessage;
  Message message;
};

// Why a header was refused.
enum class HeaderStatus { kOk, kShort, kBadMagic, kBadCheck, kTooLong };

// Checks a received header: enough bytes, magic, check word, and a payload length within
// `max_payload`. Fills `header` when the bytes are long enough to hold one.
TORVANE_EXPORT HeaderStatus CheckHeader(const uint8_t* bytes, size_t n, uint32_t max_payload, MessageHeader* header);

// Whether the header's CRC matches the payload (always true for an empty payload).
TORVANE_EXPORT bool CheckPayloadCrc(const MessageHeader& header, const uint8_t* payload);

// Reads one whole message from a byte area as a TCP reader would: header checks, the length
// cap and the CRC. Never allocates; the payload points into `bytes`.
TORVANE_EXPORT ReadResult ParseMessage(const uint8_t* bytes, size_t n, uint32_t max_payload);

// Reads the message inside a USB envelope body (after the 8-byte head) as the USB link does:
// command, sequence and length as they stand, no magic, check or CRC test, the payload bounded
// by the bytes received. Fails only when fewer than 24 bytes are there.
TORVANE_EXPORT std::optional<Message> ParseUsbMessage(const uint8_t* bytes, size_t received);

// Envelope head of a USB transfer: the total when the magic is right.
TORVANE_EXPORT std::optional<uint32_t> ReadUsbEnvelopeHead(const uint8_t* head, size_t n);

// Wraps a message into one USB envelope: head, message, zero padding up to the total.
// Fails when the envelope would not fit its 32-bit total.
TORVANE_EXPORT bool WrapInUsbEnvelope(std::span<const uint8_t> message, std::vector<uint8_t>* envelope);
// The same for a message whose last payload bytes, `tail`, lie outside it (FinishReply's tail).
TORVANE_EXPORT bool WrapInUsbEnvelope(std::span<const uint8_t> message, std::span<const uint8_t> tail,
                                      std::vector<uint8_t>* envelope);

// One field of a payload. `data` is null when the field is absent.
struct Field {
  const uint8_t* data = nullptr;
  uint32_t length = 0;

  bool present() const { return data != nullptr; }
  std::span<const uint8_t> bytes() const { return {data, length}; }
};

// Walks the fields of a payload in order. The payload must outlive the reader.
// A field that would run past the payload is absent and the position stays where it was.
class TORVANE_EXPORT FieldReader {
 public:
  FieldReader() = default;
  FieldReader(const uint8_t* payload, uint64_t length) : payload_(payload), length_(length) {}
  explicit FieldReader(const Message& message) : FieldReader(message.payload, message.length) {}

  // The next field, consumed whatever its length; absent at the end or when it runs past.
  Field Next();

  // Typed reads: each consumes the next field and yields a value only when the field has
  // exactly the value's size.
  std::optional<uint32_t> NextU32();
  std::optional<uint64_t> NextU64();
  std::optional<double> NextDouble();
  std::optional<uint8_t> NextU8();
  std::optional<uint16_t> NextU16();
  // A block of exactly `size` bytes.
  std::optional<std::span<const uint8_t>> NextBlock(size_t size);
  // A text field as UTF-8: absent gives "", an odd length or invalid UTF-16 gives nullopt.
  std::optional<std::string> NextText();

  uint64_t offset() const { return offset_; }
  uint64_t length() const { return length_; }

 private:
  const uint8_t* payload_ = nullptr;
  uint64_t length_ = 0;
  uint64_t offset_ = 0;
};

}  // namespace comm
