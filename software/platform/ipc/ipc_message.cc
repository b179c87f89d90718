/*
 * Converts a message head to and from its 16 wire bytes, each field stored little-endian at the
 * offset the struct gives it, so the bytes do not depend on the host's byte order or layout.
 */
#include "platform/ipc/ipc_message.h"

#include "platform/os/endian.h"

namespace IPC {

void EncodeMessageHeader(const MessageHeader& header, char (&bytes)[kMessageHeaderSize]) {
  os::StoreLE32(bytes + offsetof(MessageHeader, payload_size), header.payload_size);
  os::StoreLE32(bytes + offsetof(MessageHeader, routing), static_cast<uint32_t>(header.routing));
  os::StoreLE32(bytes + offsetof(MessageHeader, type), header.type);
  os::StoreLE32(bytes + offsetof(MessageHeader, flags), header.flags);
}

MessageHeader DecodeMessageHeader(const char* bytes) {
  MessageHeader header;
  header.payload_size = os::LoadLE32(bytes + offsetof(MessageHeader, payload_size));
  // The routing id crosses as its unsigned bit pattern: MSG_ROUTING_NONE (-2) goes out as
  // 0xFFFFFFFE and is cast back to -2 here.
  header.routing = static_cast<int32_t>(os::LoadLE32(bytes + offsetof(MessageHeader, routing)));
  header.type = os::LoadLE32(bytes + offsetof(MessageHeader, type));
  header.flags = os::LoadLE32(bytes + offsetof(MessageHeader, flags));
  return header;
}

MessageHeader Message::header() const {
  return MessageHeader{static_cast<uint32_t>(payload_size()), routing_, type_, flags_};
}

}  // namespace IPC
