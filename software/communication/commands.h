// Requests and replies of every command, with their writers and readers.
//
// Writers append a command's fields to a message buffer after BeginMessage; the caller then
// finishes the message with the command (BuildRequest / BuildReply do all three steps).
// Request readers apply the defaults of the command table to missing fields and fail only
// when a text field is malformed (odd length or invalid UTF-16). Reply readers follow the
// reply convention: the result is taken only from a reply with the request's command, a
// payload longer than 4 bytes and a 4-byte first field; a fixed-size value only from a field
// of exactly its size. Spans in read structs point into the message they were read from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "busforge/filter_checker.h"
#include "communication/message.h"
#include "communication/protocol.h"
#include "platform/base/export.h"
#include "torvane/device/pelmar_interface.h"

namespace comm {

namespace protocol {

// ---- Requests ----

// 100, 109, 200, 201, 203, 204, 205, 206: no fields.
struct EmptyRequest {};

// 101, 102, 104, 105, 301, 302, 304, 305, 306: a name or index-builder name prefix.
struct NameRequest {
  std::string name;
};

// 103: disposition is the first 4 bytes of its field when it has at least 4, else 0.
struct OpenFileRequest {
  std::string name;
  uint32_t disposition = 0;
};

// 106: the size counts only as an 8-byte field.
struct SetFileSizeRequest {
  std::string name;
  std::optional<int64_t> size;
};

// 107: offset kAppendOffset appends; an offset field of another length reads as 0.
struct WriteFileRequest {
  std::string name;
  int64_t offset = 0;
  std::span<const uint8_t> data;
};

// 108.
struct ReadFileRequest {
  std::string name;
  int64_t offset = 0;
  uint32_t count = 0;
};

// 202: the record counts only as a field of exactly 428 bytes.
struct SetConfigRequest {
  std::optional<_PELMAR_CONFIG> config;
};

// 207: a frame read carries count and first record number; a count query only the channel.
struct ReadFramesRequest {
  uint8_t channel = 0;
  std::optional<uint16_t> count;
  std::optional<uint64_t> first;
};

// 208.
struct ReadEventRequest {
  uint8_t channel = 0;
};

// 300: the channel comes first; without a 4-byte channel field nothing is created.
struct CreateIndexBuilderRequest {
  std::optional<uint32_t> channel;
  std::string prefix;
};

// 303: the data go with the request when enable and size are both non-zero.
struct SetFilterRequest {
  std::string prefix;
  uint32_t enable = 0;
  uint32_t size = kNoFilterSize;
  std::span<const uint8_t> data;
};

// 401: the HMAC-SHA256 answer to the last challenge.
struct AuthenticateRequest {
  std::span<const uint8_t> answer;
};

// ---- Replies: the u32 result opens each ----

// 101-104, 106, 107, 109, 202, 204, 205, 300, 301, 303, 305, 306 and unlisted commands.
struct ResultReply {
  uint32_t result = 0;
};

// 100: the directory document; no field when empty.
struct DirectoryReply {
  uint32_t result = 0;
  std::string text;
};

// 105.
struct FileSizeReply {
  uint32_t result = 0;
  std::optional<int64_t> size;
};

// 108: data follow a non-zero result; an empty block sends no field.
struct ReadFileReply {
  uint32_t result = 0;
  std::span<const uint8_t> data;
};

// 200.
struct DeviceStatusReply {
  uint32_t result = 0;
  std::optional<uint32_t> status;
};

// 201.
struct DeviceInfoReply {
  uint32_t result = 0;
  std::optional<_DEVICE_INFO> info;
};

// 203.
struct ConfigReply {
  uint32_t result = 0;
  std::optional<_PELMAR_CONFIG> config;
};

// 206.
struct ChannelStatisticsReply {
  uint32_t result = 0;
  std::optional<std::array<ChannelStatistics, kChannelStatisticsCount>> statistics;
};

// 302: the progress follows whatever the result; a reader takes it only after a non-zero one.
struct ProgressReply {
  uint32_t result = 0;
  double progress = 0.0;
};

// 304: enable and size follow a non-zero result, the data when both are non-zero.
struct FilterReply {
  uint32_t result = 0;
  uint32_t enable = 0;
  uint32_t size = kNoFilterSize;
  std::span<const uint8_t> data;
};

// 207 frame read: one field of whole 40-byte frame records.
struct FramesReply {
  uint32_t result = 0;
  std::span<const uint8_t> records;
};

// 207 count query: frames, then error frames.
struct FrameCountsReply {
  uint32_t result = 0;
  std::optional<uint64_t> frames;
  std::optional<uint64_t> error_frames;
};

// 208: the newest waveform event of a channel: two 64-byte record heads with their samples
// and the position of the frame in the event.
struct WaveEventReply {
  uint32_t result = 0;
  std::span<const uint8_t> head1;
  std::span<const uint8_t> samples1;
  std::span<const uint8_t> head2;
  std::span<const uint8_t> samples2;
  std::optional<std::array<uint32_t, 2>> position;
};

// 400: result 0 when the service has no access control; else the PBKDF2-HMAC-SHA256
// iteration count and salt of the key, and a fresh nonce to answer.
struct AuthChallengeReply {
  uint32_t result = 0;
  uint32_t iterations = 0;
  std::span<const uint8_t> salt;
  std::span<const uint8_t> nonce;
};

// Writers: false when a text is not valid UTF-8 or the message would outgrow 32 bits.
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const EmptyRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const NameRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const OpenFileRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const SetFileSizeRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const WriteFileRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const ReadFileRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const SetConfigRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const ReadFramesRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const ReadEventRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const CreateIndexBuilderRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const SetFilterRequest& request);
TORVANE_EXPORT bool WriteRequest(MessageBuffer& buffer, const AuthenticateRequest& request);

TORVANE_EXPORT bool ReadRequest(FieldReader& fields, EmptyRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, NameRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, OpenFileRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, SetFileSizeRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, WriteFileRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, ReadFileRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, SetConfigRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, ReadFramesRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, ReadEventRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, CreateIndexBuilderRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, SetFilterRequest* request);
TORVANE_EXPORT bool ReadRequest(FieldReader& fields, AuthenticateRequest* request);

TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const ResultReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const DirectoryReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const FileSizeReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const ReadFileReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const DeviceStatusReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const DeviceInfoReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const ConfigReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const ChannelStatisticsReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const ProgressReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const FilterReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const FramesReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const FrameCountsReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const WaveEventReply& reply);
TORVANE_EXPORT bool WriteReply(MessageBuffer& buffer, const AuthChallengeReply& reply);

// Reply readers: fill `reply` from `message` when it answers `command`; return the result
// (0 for a missing or refused reply). Fields the reply lacks keep their defaults.
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, ResultReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, DirectoryReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, FileSizeReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, ReadFileReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, DeviceStatusReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, DeviceInfoReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, ConfigReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, ChannelStatisticsReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, ProgressReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, FilterReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, FramesReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, FrameCountsReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, WaveEventReply* reply);
TORVANE_EXPORT uint32_t ReadReply(const Message& message, uint32_t command, AuthChallengeReply* reply);

// Reads the result per the reply convention and leaves `fields` after it; 0 when the reply is
// refused (another command, payload of 4 bytes or less, first field not 4 bytes).
TORVANE_EXPORT uint32_t ReadReplyResult(const Message& message, uint32_t command, FieldReader* fields);

// BeginMessage, the request's fields and FinishMessage with a new sequence number (returned
// through `sequence`). An empty span when the fields could not be written.
template <typename Request>
std::span<const uint8_t> BuildRequest(MessageBuffer& buffer, uint32_t command, const Request& request,
                                      uint32_t* sequence) {
  buffer.BeginMessage();
  if (!WriteRequest(buffer, request)) return {};
  *sequence = 0;
  return buffer.FinishMessage(command, sequence);
}

// BeginMessage, the reply's fields and FinishReply with the request's command and sequence.
// When the fields cannot be written the reply falls back to the result 0 alone.
template <typename Reply>
std::span<const uint8_t> BuildReply(MessageBuffer& buffer, const Message& request, const Reply& reply) {
  buffer.BeginMessage();
  if (!WriteReply(buffer, reply)) {
    buffer.BeginMessage();
    buffer.AppendU32Field(0);
  }
  return buffer.FinishReply(request.command, request.sequence);
}

}  // namespace protocol

}  // namespace comm
