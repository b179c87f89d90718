// Wire layout of the framed request protocol, shared by every sender and reader (TCP and USB).
//
// A message is a 24-byte header followed by a payload of fields; each field is a u32
// little-endian byte count n followed by n bytes. On the USB link every message travels inside
// one envelope padded to a multiple of 8192 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Six little-endian u32 words at the start of every message.
struct MessageHeader {
  uint32_t magic;     // kMessageMagic
  uint32_t sequence;  // request number; a reply repeats its request's
  uint32_t command;   // a CommandId; a reply repeats its request's
  uint32_t length;    // payload bytes after the header
  uint32_t check;     // command ^ length ^ kMessageMagic
  uint32_t crc;       // CRC-32 of the payload; meaningless when length is 0
};
static_assert(sizeof(MessageHeader) == 24);
static_assert(offsetof(MessageHeader, sequence) == 4);
static_assert(offsetof(MessageHeader, command) == 8);
static_assert(offsetof(MessageHeader, length) == 12);
static_assert(offsetof(MessageHeader, check) == 16);
static_assert(offsetof(MessageHeader, crc) == 20);

// Head of the envelope a message travels in over USB; the message and zero padding follow.
struct UsbEnvelope {
  uint32_t magic;  // kUsbEnvelopeMagic
  uint32_t total;  // envelope bytes including this head: (message + 8) rounded up to 8192
};
static_assert(sizeof(UsbEnvelope) == 8);
static_assert(offsetof(UsbEnvelope, total) == 4);

// Counters of one CAN channel, eight of them in channel order in a statistics reply.
struct ChannelStatistics {
  uint64_t frames;
  uint64_t error_frames;
};
static_assert(sizeof(ChannelStatistics) == 16);
static_assert(offsetof(ChannelStatistics, error_frames) == 8);

#pragma pack(pop)

constexpr uint32_t kMessageMagic = 0xAABBCCDD;
constexpr size_t kMessageHeaderSize = sizeof(MessageHeader);
constexpr uint32_t kUsbEnvelopeMagic = 0x55534200;
constexpr uint32_t kUsbEnvelopeUnit = 8192;

// Commands of the three groups: store and files, CAN controller, index builder.
enum CommandId : uint32_t {
  // Reserved: never answered (0 counts as no message, 1 as a bad one on TCP).
  kCommandNone = 0,
  kCommandReserved = 1,

  kGetDirectoryXML = 100,
  kCreateDirectory = 101,
  kDeleteDirectory = 102,
  kOpenFile = 103,
  kCloseFile = 104,
  kGetFileSize = 105,
  kSetFileSize = 106,
  kWriteFile = 107,
  kReadFile = 108,
  kCloseAllFiles = 109,

  kGetDeviceStatus = 200,
  kGetDeviceInfo = 201,
  kSetConfig = 202,
  kGetConfig = 203,
  kStartRecord = 204,
  kStopRecord = 205,
  kGetChannelStatistics = 206,
  kReadFrames = 207,
  kReadEvent = 208,

  kCreateIndexBuilder = 300,
  kReleaseIndexBuilder = 301,
  kGetProgress = 302,
  kSetFilter = 303,
  kGetFilter = 304,
  kStartIndexBuild = 305,
  kStopIndexBuild = 306,

  // Access control of the network service (challenge-response); unused by older peers.
  kAuthChallenge = 400,
  kAuthenticate = 401,
};

// Fixed sizes of the records some fields carry.
constexpr uint32_t kPelmarConfigSize = 428;
constexpr uint32_t kDeviceInfoSize = 112;
constexpr uint32_t kChannelStatisticsCount = 8;

// A write at this offset appends (all bits set).
constexpr int64_t kAppendOffset = -1;

// Each sender's message buffer starts this large and grows when a message needs more.
constexpr size_t kMessageBufferReserve = 0xA00000;
// Largest payload a reader accepts by default; a longer announced length is a bad message.
constexpr uint32_t kDefaultMaxPayloadLength = 20u * 1024 * 1024;

constexpr uint32_t MessageCheckWord(uint32_t command, uint32_t length) { return command ^ length ^ kMessageMagic; }

// Envelope size for a message of `message_length` bytes; 64-bit so no length can wrap.
constexpr uint64_t UsbEnvelopeTotal(uint64_t message_length) {
  return (message_length + sizeof(UsbEnvelope) + kUsbEnvelopeUnit - 1) / kUsbEnvelopeUnit * kUsbEnvelopeUnit;
}
static_assert(UsbEnvelopeTotal(8184) == 8192);
static_assert(UsbEnvelopeTotal(8185) == 16384);
