// IPC messages: a routing id, a type, a priority and a pickled payload.
//
// On the wire a message is its 16-byte head (MessageHeader, little-endian) followed by
// `payload_size` payload bytes, a multiple of 4. A Message is a plain value owned by one thread
// at a time; `Sender::Send` takes it over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipc/pickle.h"

namespace IPC {

// The head of every message on the wire.
struct MessageHeader {
  uint32_t payload_size;  // bytes after the head
  int32_t routing;        // routing id
  uint32_t type;          // message type
  uint32_t flags;         // low 2 bits: the priority
};
static_assert(sizeof(MessageHeader) == 16);
static_assert(offsetof(MessageHeader, routing) == 4 && offsetof(MessageHeader, type) == 8 &&
              offsetof(MessageHeader, flags) == 12);

constexpr size_t kMessageHeaderSize = sizeof(MessageHeader);

// Routing id and type of the hello each end sends first (its payload: the sender's pid).
constexpr int32_t MSG_ROUTING_NONE = -2;
constexpr uint32_t HELLO_MESSAGE_TYPE = 0xFFFF;

void EncodeMessageHeader(const MessageHeader& header, char (&bytes)[kMessageHeaderSize]);
MessageHeader DecodeMessageHeader(const char* bytes);

class Message : public base::Pickle {
 public:
  enum PriorityValue { PRIORITY_LOW = 1, PRIORITY_NORMAL = 2, PRIORITY_HIGH = 3 };
  static constexpr uint32_t kPriorityMask = 0x3;

  Message() : Message(0, 0, PRIORITY_NORMAL) {}
  Message(int32_t routing_id, uint32_t type, PriorityValue priority)
      : routing_(routing_id), type_(type), flags_(static_cast<uint32_t>(priority) & kPriorityMask) {}
  // A received message: its head and a copy of its payload.
  Message(const MessageHeader& header, const char* payload)
      : base::Pickle(payload, header.payload_size),
        routing_(header.routing),
        type_(header.type),
        flags_(header.flags) {}

  int32_t routing_id() const { return routing_; }
  uint32_t type() const { return type_; }
  uint32_t flags() const { return flags_; }
  // The priority bits; a received message may carry 0, which names no priority.
  uint32_t priority() const { return flags_ & kPriorityMask; }

  // The head this message goes out with.
  MessageHeader header() const;

 private:
  int32_t routing_;
  uint32_t type_;
  uint32_t flags_;
};

}  // namespace IPC
