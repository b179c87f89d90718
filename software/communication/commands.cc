/*
 * Turns the store protocol's request and reply structures into message fields and back. Each
 * structure has a writer that appends its fields to a MessageBuffer in a fixed order and a reader
 * that takes them from a FieldReader in the same order. Optional trailing fields are left out when
 * absent, and readers give nullopt or a default for a missing one. Every reply starts with a
 * 32-bit result. Reply readers go through AcceptReply, which checks the command and length, and
 * they stop parsing on a zero result.
 */
#include "communication/commands.h"

#include <cstring>

#include "platform/os/endian.h"

namespace comm {

namespace protocol {

// Records travel as raw bytes, so each struct's size must equal its wire size; a layout change
// fails here at compile time.
static_assert(sizeof(_PELMAR_CONFIG) == kPelmarConfigSize);
static_assert(sizeof(_DEVICE_INFO) == kDeviceInfoSize);

namespace {

template <typename Record>
std::span<const uint8_t> RecordBytes(const Record& record) {
  // Views the record's own bytes with no byte-order conversion, so the span is valid only while
  // the record lives.
  return {reinterpret_cast<const uint8_t*>(&record), sizeof(Record)};
}

// A record from a field of exactly its size.
template <typename Record>
std::optional<Record> NextRecord(FieldReader& fields) {
  // A field of any other length gives nullopt; memcpy copies the bytes out without relying on the
  // alignment of the message data.
  std::optional<std::span<const uint8_t>> block = fields.NextBlock(sizeof(Record));
  if (!block) return std::nullopt;
  Record record;
  std::memcpy(&record, block->data(), sizeof(Record));
  return record;
}

// On failure *name is left unchanged.
bool NextName(FieldReader& fields, std::string* name) {
  std::optional<std::string> text = fields.NextText();
  if (!text) return false;
  *name = std::move(*text);
  return true;
}

// Sizes and offsets travel as unsigned 64-bit words holding signed values.
std::optional<int64_t> NextSigned64(FieldReader& fields) {
  std::optional<uint64_t> value = fields.NextU64();
  if (!value) return std::nullopt;
  // The cast keeps the two's complement bits, so -1 travels as all ones and comes back as -1.
  return static_cast<int64_t>(*value);
}

}  // namespace

// ---- Request writers ----

bool WriteRequest(MessageBuffer&, const EmptyRequest&) { return true; }

bool WriteRequest(MessageBuffer& buffer, const NameRequest& request) { return buffer.AppendTextField(request.name); }

bool WriteRequest(MessageBuffer& buffer, const OpenFileRequest& request) {
  // Name, then the disposition as a 32-bit field.
  return buffer.AppendTextField(request.name) && buffer.AppendU32Field(request.disposition);
}

bool WriteRequest(MessageBuffer& buffer, const SetFileSizeRequest& request) {
  if (!buffer.AppendTextField(request.name)) return false;
  // When size is absent only the name is sent, and the reader then gives nullopt.
  return !request.size || buffer.AppendU64Field(static_cast<uint64_t>(*request.size));
}

bool WriteRequest(MessageBuffer& buffer, const WriteFileRequest& request) {
  return buffer.AppendTextField(request.name) && buffer.AppendU64Field(static_cast<uint64_t>(request.offset)) &&
         buffer.AppendDataField(request.data);
}

bool WriteRequest(MessageBuffer& buffer, const ReadFileRequest& request) {
  return buffer.AppendTextField(request.name) && buffer.AppendU64Field(static_cast<uint64_t>(request.offset)) &&
         buffer.AppendU32Field(request.count);
}

bool WriteRequest(MessageBuffer& buffer, const SetConfigRequest& request) {
  // Without a config no field is written, and the reader then gives nullopt.
  return !request.config || buffer.AppendDataField(RecordBytes(*request.config));
}

bool WriteRequest(MessageBuffer& buffer, const ReadFramesRequest& request) {
  if (!buffer.AppendU8Field(request.channel)) return false;
  if (!request.count) return true;
  // count and first are sent only as a pair; a count without first sends first as 0.
  return buffer.AppendU16Field(*request.count) && buffer.AppendU64Field(request.first.value_or(0));
}

bool WriteRequest(MessageBuffer& buffer, const ReadEventRequest& request) {
  return buffer.AppendU8Field(request.channel);
}

bool WriteRequest(MessageBuffer& buffer, const CreateIndexBuilderRequest& request) {
  // The optional channel precedes the prefix, the order ReadRequest expects.
  if (request.channel && !buffer.AppendU32Field(*request.channel)) return false;
  return buffer.AppendTextField(request.prefix);
}

bool WriteRequest(MessageBuffer& buffer, const SetFilterRequest& request) {
  if (!buffer.AppendTextField(request.prefix) || !buffer.AppendU32Field(request.enable) ||
      !buffer.AppendU32Field(request.size)) {
    return false;
  }
  // Data follow only for an enabled filter with a non-zero size; a disabled filter's size is the
  // identifier mask.
  if (request.enable == 0 || request.size == 0) return true;
  return buffer.AppendDataField(request.data);
}

// ---- Request readers ----

bool ReadRequest(FieldReader&, EmptyRequest*) { return true; }

bool ReadRequest(FieldReader& fields, NameRequest* request) { return NextName(fields, &request->name); }

bool ReadRequest(FieldReader& fields, OpenFileRequest* request) {
  if (!NextName(fields, &request->name)) return false;
  Field f = fields.Next();
  // A field shorter than four bytes gives disposition 0; longer ones use only their first four
  // bytes.
  request->disposition = f.length >= 4 ? os::LoadLE32(f.data) : 0;
  return true;
}

bool ReadRequest(FieldReader& fields, SetFileSizeRequest* request) {
  if (!NextName(fields, &request->name)) return false;
  // A missing size stays nullopt, which WriteRequest would send as a name alone.
  request->size = NextSigned64(fields);
  return true;
}

bool ReadRequest(FieldReader& fields, WriteFileRequest* request) {
  if (!NextName(fields, &request->name)) return false;
  // A missing offset reads as 0 and missing data as an empty span; the request is still accepted.
  request->offset = NextSigned64(fields).value_or(0);
  Field data = fields.Next();
  request->data = data.present() ? data.bytes() : std::span<const uint8_t>();
  return true;
}

bool ReadRequest(FieldReader& fields, ReadFileRequest* request) {
  if (!NextName(fields, &request->name)) return false;
  request->offset = NextSigned64(fields).value_or(0);
  // A missing count reads as 0.
  request->count = fields.NextU32().value_or(0);
  return true;
}

bool ReadRequest(FieldReader& fields, SetConfigRequest* request) {
  // Always accepted; a field of the wrong size leaves config as nullopt.
  request->config = NextRecord<_PELMAR_CONFIG>(fields);
  return true;
}

bool ReadRequest(FieldReader& fields, ReadFramesRequest* request) {
  // A missing channel reads as 0; count and first stay nullopt when absent.
  request->channel = fields.NextU8().value_or(0);
  request->count = fields.NextU16();
  request->first = fields.NextU64();
  return true;
}

bool ReadRequest(FieldReader& fields, ReadEventRequest* request) {
  request->channel = fields.NextU8().value_or(0);
  return true;
}

bool ReadRequest(FieldReader& fields, CreateIndexBuilderRequest* request) {
  request->channel = fields.NextU32();
  return NextName(fields, &request->prefix);
}

bool ReadRequest(FieldReader& fields, SetFilterRequest* request) {
  if (!NextName(fields, &request->prefix)) return false;
  request->enable = fields.NextU32().value_or(0);
  // A missing size defaults to kNoFilterSize, as a fresh IndexFilter does.
  request->size = fields.NextU32().value_or(kNoFilterSize);
  request->data = {};
  if (request->enable != 0) {
    Field data = fields.Next();
    // Data whose length differs from size are dropped and the request stays accepted, with empty
    // data.
    if (data.present() && data.length == request->size) request->data = data.bytes();
  }
  return true;
}

// ---- Reply writers ----

bool WriteReply(MessageBuffer& buffer, const ResultReply& reply) { return buffer.AppendU32Field(reply.result); }

bool WriteReply(MessageBuffer& buffer, const DirectoryReply& reply) {
  return buffer.AppendU32Field(reply.result) && buffer.AppendTextField(reply.text);
}

bool WriteReply(MessageBuffer& buffer, const FileSizeReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  // The size is sent only with a non-zero result, and only when it is known.
  if (reply.result == 0 || !reply.size) return true;
  return buffer.AppendU64Field(static_cast<uint64_t>(*reply.size));
}

bool WriteReply(MessageBuffer& buffer, const ReadFileReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  // The data field follows only a non-zero result.
  return reply.result == 0 || buffer.AppendDataField(reply.data);
}

bool WriteReply(MessageBuffer& buffer, const DeviceStatusReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  return reply.result == 0 || !reply.status || buffer.AppendU32Field(*reply.status);
}

bool WriteReply(MessageBuffer& buffer, const DeviceInfoReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  // The record is sent as raw host-layout bytes, as RecordBytes gives them.
  return reply.result == 0 || !reply.info || buffer.AppendDataField(RecordBytes(*reply.info));
}

bool WriteReply(MessageBuffer& buffer, const ConfigReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  return reply.result == 0 || !reply.config || buffer.AppendDataField(RecordBytes(*reply.config));
}

bool WriteReply(MessageBuffer& buffer, const ChannelStatisticsReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  if (reply.result == 0 || !reply.statistics) return true;
  // Each record is sent as two explicit little-endian words at offsets 0 and 8 of its slot, so
  // this block does not depend on host byte order.
  uint8_t bytes[kChannelStatisticsCount * sizeof(ChannelStatistics)];
  for (uint32_t i = 0; i < kChannelStatisticsCount; ++i) {
    os::StoreLE64(bytes + i * sizeof(ChannelStatistics), (*reply.statistics)[i].frames);
    os::StoreLE64(bytes + i * sizeof(ChannelStatistics) + 8, (*reply.statistics)[i].error_frames);
  }
  return buffer.AppendField(bytes, sizeof(bytes));
}

bool WriteReply(MessageBuffer& buffer, const ProgressReply& reply) {
  // The progress is written even with a zero result.
  return buffer.AppendU32Field(reply.result) && buffer.AppendDoubleField(reply.progress);
}

bool WriteReply(MessageBuffer& buffer, const FilterReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  if (reply.result == 0) return true;
  if (!buffer.AppendU32Field(reply.enable) || !buffer.AppendU32Field(reply.size)) return false;
  if (reply.enable == 0 || reply.size == 0) return true;
  return buffer.AppendDataField(reply.data);
}

bool WriteReply(MessageBuffer& buffer, const FramesReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  return reply.result == 0 || buffer.AppendDataField(reply.records);
}

bool WriteReply(MessageBuffer& buffer, const FrameCountsReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  // Counts are sent only as a pair.
  if (reply.result == 0 || !reply.frames || !reply.error_frames) return true;
  return buffer.AppendU64Field(*reply.frames) && buffer.AppendU64Field(*reply.error_frames);
}

bool WriteReply(MessageBuffer& buffer, const WaveEventReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  if (reply.result == 0) return true;
  // Every field is written, empty ones included, so the reader finds each in its place.
  if (!buffer.AppendField(reply.head1.data(), reply.head1.size()) ||
      !buffer.AppendField(reply.samples1.data(), reply.samples1.size()) ||
      !buffer.AppendField(reply.head2.data(), reply.head2.size()) ||
      !buffer.AppendField(reply.samples2.data(), reply.samples2.size())) {
    return false;
  }
  if (!reply.position) return true;
  // Word [0] is the low half and [1] the high half, the order in which ReadReply splits the
  // position.
  return buffer.AppendU64Field((*reply.position)[0], (*reply.position)[1]);
}

// ---- Reply readers ----

namespace {

// The result of an accepted reply; nullopt when the reply is refused.
std::optional<uint32_t> AcceptReply(const Message& message, uint32_t command, FieldReader* fields) {
  *fields = FieldReader(message);
  // fields is reset to the message start even on refusal; a reply of another command or of at most
  // four bytes is refused, and a missing result word also gives nullopt.
  if (message.command != command || message.length <= 4) return std::nullopt;
  return fields->NextU32();
}

}  // namespace

uint32_t ReadReplyResult(const Message& message, uint32_t command, FieldReader* fields) {
  // A refused reply and a missing result both come out as 0, which every reader treats as failure;
  // fields is left after the result.
  return AcceptReply(message, command, fields).value_or(0);
}

uint32_t ReadReply(const Message& message, uint32_t command, ResultReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, DirectoryReply* reply) {
  FieldReader fields;
  std::optional<uint32_t> result = AcceptReply(message, command, &fields);
  reply->result = result.value_or(0);
  // The text is not tied to the result; a malformed one reads as no text, like an absent one.
  if (result) reply->text = fields.NextText().value_or(std::string());
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, FileSizeReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  // A missing size stays nullopt while the result stays non-zero.
  if (reply->result != 0) reply->size = NextSigned64(fields);
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, ReadFileReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  if (reply->result == 0) return 0;
  Field data = fields.Next();
  // Without a data field, reply->data keeps its previous value.
  if (data.present()) reply->data = data.bytes();
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, DeviceStatusReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  // A missing status stays nullopt with the result kept.
  if (reply->result != 0) reply->status = fields.NextU32();
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, DeviceInfoReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  // A block of the wrong size leaves info as nullopt with the result kept.
  if (reply->result != 0) reply->info = NextRecord<_DEVICE_INFO>(fields);
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, ConfigReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  // A block of the wrong size leaves config as nullopt with the result kept.
  if (reply->result != 0) reply->config = NextRecord<_PELMAR_CONFIG>(fields);
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, ChannelStatisticsReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  if (reply->result == 0) return 0;
  constexpr size_t kSize = kChannelStatisticsCount * sizeof(ChannelStatistics);
  std::optional<std::span<const uint8_t>> block = fields.NextBlock(kSize);
  // A block of another length leaves statistics unset but keeps the result.
  if (!block) return reply->result;
  std::array<ChannelStatistics, kChannelStatisticsCount> statistics;
  for (uint32_t i = 0; i < kChannelStatisticsCount; ++i) {
    statistics[i].frames = os::LoadLE64(block->data() + i * sizeof(ChannelStatistics));
    statistics[i].error_frames = os::LoadLE64(block->data() + i * sizeof(ChannelStatistics) + 8);
  }
  // The words are read at the same offsets WriteReply stored them.
  reply->statistics = statistics;
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, ProgressReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  // A missing progress reads as 0.0.
  if (reply->result != 0) reply->progress = fields.NextDouble().value_or(0.0);
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, FilterReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  if (reply->result == 0) return 0;
  reply->enable = fields.NextU32().value_or(0);
  reply->size = fields.NextU32().value_or(kNoFilterSize);
  if (reply->enable != 0) {
    Field data = fields.Next();
    // As in the request reader, data whose length differs from size are dropped.
    if (data.present() && data.length == reply->size) reply->data = data.bytes();
  }
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, FramesReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  if (reply->result == 0) return 0;
  Field records = fields.Next();
  // With 40-byte records, a 120-byte field is accepted and a 100-byte one is refused.
  if (!records.present() || records.length % sizeof(_CAN_RECORD) != 0) {
    // Only whole frame records count; a reply without them is a failure.
    reply->result = 0;
    return 0;
  }
  reply->records = records.bytes();
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, FrameCountsReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  if (reply->result == 0) return 0;
  reply->frames = fields.NextU64();
  reply->error_frames = fields.NextU64();
  // Both counts or neither: one missing count clears both and turns the reply into a failure.
  if (!reply->frames || !reply->error_frames) {
    reply->frames.reset();
    reply->error_frames.reset();
    reply->result = 0;
  }
  return reply->result;
}

uint32_t ReadReply(const Message& message, uint32_t command, WaveEventReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  if (reply->result == 0) return 0;
  // Each head must be exactly one ADCRecordHead; the sample fields may be empty but must be
  // present.
  std::optional<std::span<const uint8_t>> head1 = fields.NextBlock(sizeof(ADCRecordHead));
  Field samples1 = fields.Next();
  std::optional<std::span<const uint8_t>> head2 = fields.NextBlock(sizeof(ADCRecordHead));
  Field samples2 = fields.Next();
  std::optional<uint64_t> position = fields.NextU64();
  // On any missing part only the result changes; the other reply fields keep their previous
  // values.
  if (!head1 || !samples1.present() || !head2 || !samples2.present() || !position) {
    reply->result = 0;
    return 0;
  }
  reply->head1 = *head1;
  reply->samples1 = samples1.bytes();
  reply->head2 = *head2;
  reply->samples2 = samples2.bytes();
  // The low 32 bits go to [0] and the high 32 bits to [1].
  reply->position = std::array<uint32_t, 2>{static_cast<uint32_t>(*position), static_cast<uint32_t>(*position >> 32)};
  return reply->result;
}

// ---- Access control ----

bool WriteRequest(MessageBuffer& buffer, const AuthenticateRequest& request) {
  // The answer is the request's only field.
  return buffer.AppendDataField(request.answer);
}

bool ReadRequest(FieldReader& fields, AuthenticateRequest* request) {
  Field answer = fields.Next();
  // A missing answer reads as an empty span, and the request is still accepted.
  request->answer = answer.present() ? answer.bytes() : std::span<const uint8_t>();
  return true;
}

bool WriteReply(MessageBuffer& buffer, const AuthChallengeReply& reply) {
  if (!buffer.AppendU32Field(reply.result)) return false;
  if (reply.result == 0) return true;
  // Iterations, salt and nonce follow only a non-zero result, in that order.
  return buffer.AppendU32Field(reply.iterations) && buffer.AppendField(reply.salt.data(), reply.salt.size()) &&
         buffer.AppendField(reply.nonce.data(), reply.nonce.size());
}

uint32_t ReadReply(const Message& message, uint32_t command, AuthChallengeReply* reply) {
  FieldReader fields;
  reply->result = ReadReplyResult(message, command, &fields);
  if (reply->result == 0) return 0;
  std::optional<uint32_t> iterations = fields.NextU32();
  Field salt = fields.Next();
  Field nonce = fields.Next();
  // All three challenge parts are required; a reply missing one counts as a failure.
  if (!iterations || !salt.present() || !nonce.present()) {
    reply->result = 0;
    return 0;
  }
  reply->iterations = *iterations;
  reply->salt = salt.bytes();
  reply->nonce = nonce.bytes();
  return reply->result;
}

}  // namespace protocol

}  // namespace comm
