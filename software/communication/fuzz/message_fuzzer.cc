// Feeds arbitrary bytes to every reader of the framed request protocol: the TCP message
// checks, the USB envelope and inner message, the field reader and every command's request
// and reply reader. The same bytes are also read as a bare payload, so the readers are
// reached without the fuzzer having to forge a CRC.
#include <cstddef>
#include <cstdint>

#include "communication/commands.h"
#include "communication/message.h"

namespace comm {
namespace {

using namespace protocol;

constexpr uint32_t kFuzzMaxPayload = 1u << 20;

template <typename Request>
void ReadAs(const Message& message) {
  FieldReader fields(message);
  Request request;
  ReadRequest(fields, &request);
}

template <typename Reply>
void ReplyAs(const Message& message) {
  Reply reply;
  ReadReply(message, message.command, &reply);
  // What was read must be writable again.
  static MessageBuffer buffer;
  BuildReply(buffer, message, reply);
}

void ReadEverything(const Message& message) {
  FieldReader fields(message);
  while (fields.Next().present()) {
  }
  ReadAs<NameRequest>(message);
  ReadAs<OpenFileRequest>(message);
  ReadAs<SetFileSizeRequest>(message);
  ReadAs<WriteFileRequest>(message);
  ReadAs<ReadFileRequest>(message);
  ReadAs<SetConfigRequest>(message);
  ReadAs<ReadFramesRequest>(message);
  ReadAs<ReadEventRequest>(message);
  ReadAs<CreateIndexBuilderRequest>(message);
  ReadAs<SetFilterRequest>(message);
  ReadAs<AuthenticateRequest>(message);

  ReplyAs<ResultReply>(message);
  ReplyAs<DirectoryReply>(message);
  ReplyAs<FileSizeReply>(message);
  ReplyAs<ReadFileReply>(message);
  ReplyAs<DeviceStatusReply>(message);
  ReplyAs<DeviceInfoReply>(message);
  ReplyAs<ConfigReply>(message);
  ReplyAs<ChannelStatisticsReply>(message);
  ReplyAs<ProgressReply>(message);
  ReplyAs<FilterReply>(message);
  ReplyAs<FramesReply>(message);
  ReplyAs<FrameCountsReply>(message);
  ReplyAs<WaveEventReply>(message);
  ReplyAs<AuthChallengeReply>(message);
}

}  // namespace

int ReadAll(const uint8_t* data, size_t size) {
  ReadResult read = ParseMessage(data, size, kFuzzMaxPayload);
  if (read.status == ReadStatus::kMessage) ReadEverything(read.message);

  if (ReadUsbEnvelopeHead(data, size) && size > sizeof(UsbEnvelope)) {
    std::optional<Message> inner = ParseUsbMessage(data + sizeof(UsbEnvelope), size - sizeof(UsbEnvelope));
    if (inner) ReadEverything(*inner);
  }

  if (size <= kFuzzMaxPayload) {
    Message bare{kReadFile, 1, static_cast<uint32_t>(size), data};
    ReadEverything(bare);
  }
  return 0;
}

}  // namespace comm

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return comm::ReadAll(data, size); }
