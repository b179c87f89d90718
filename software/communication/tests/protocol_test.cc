/*
 * Tests for the message protocol. Each message has a 24-byte header: magic, sequence, command,
 * payload length, a check word and a CRC of the payload. The payload is a run of fields, each a
 * 4-byte little-endian length followed by that many bytes. Requests and replies are built into a
 * MessageBuffer, parsed back with ParseMessage, and decoded through FieldReader, ReadRequest and
 * ReadReply. The tests check that every request and reply survives that round trip, that sequence
 * numbers are unique, and how the USB envelope pads messages. They also check that damaged frames
 * and hostile fields are refused, or read as absent, without running past the bytes given.
 */
#include "communication/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "busforge/crc.h"
#include "communication/commands.h"
#include "communication/message.h"
#include "communication/net/request_handler.h"
#include "communication/tests/host_files.h"
#include "platform/os/endian.h"

namespace comm {
namespace {

using namespace protocol;

using test_files::TextBytes;

// Copies the built bytes into a vector the test owns, so they can be compared and patched after
// the buffer is reused.
std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// Fills every byte of a record with seed + 7·i, wrapping mod 256. With seed 3 the bytes are 3, 10,
// 17, and so on, so a byte moved or dropped by the framing changes the output. Record must be a
// type whose bytes may be written directly.
template <typename Record>
Record Patterned(uint8_t seed) {
  Record record;
  auto* p = reinterpret_cast<uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(Record); ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return record;
}

// A finished message is read back through the framing; the reader's result is written again
// and must give the very same bytes, so nothing the writer put in is lost or misread.
class RoundTripTest : public ::testing::Test {
 protected:
  // Builds the request, parses it, decodes it into a fresh Request, then builds that again. Any
  // value the reader lost or misplaced makes the second bytes differ from the first.
  template <typename Request>
  void ExpectRequestRoundTrip(uint32_t command, const Request& request) {
    SCOPED_TRACE(command);
    uint32_t sequence = 0;
    std::vector<uint8_t> sent = Bytes(BuildRequest(sent_, command, request, &sequence));
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sequence, 0u);
    ReadResult read = ParseMessage(sent.data(), sent.size(), kDefaultMaxPayloadLength);
    ASSERT_EQ(read.status, ReadStatus::kMessage);
    EXPECT_EQ(read.message.command, command);
    EXPECT_EQ(read.message.sequence, sequence);

    FieldReader fields(read.message);
    Request received;
    ASSERT_TRUE(ReadRequest(fields, &received));
    // All payload bytes must be consumed. Otherwise a field the writer emits but the reader skips
    // would go unnoticed.
    EXPECT_EQ(fields.offset(), fields.length()) << "fields left unread";
    uint32_t again_sequence = 0;
    // The second build draws a new sequence number, so the original is written over it before
    // comparing. The check word is computed from the command and length only, and the CRC covers
    // only the payload, so patching the sequence alone makes equal messages equal in bytes.
    std::vector<uint8_t> again = Bytes(BuildRequest(again_, command, received, &again_sequence));
    os::StoreLE32(&again[offsetof(MessageHeader, sequence)], sequence);
    EXPECT_EQ(again, sent);
  }

  // The reply is built for a request with sequence 77. It must come back carrying 77, decode to
  // the same result word, and rebuild to identical bytes. No patching is needed because the reply
  // echoes the request's sequence.
  template <typename Reply>
  void ExpectReplyRoundTrip(uint32_t command, const Reply& reply) {
    SCOPED_TRACE(command);
    // A request with no payload is enough here, since BuildReply only takes the command and
    // sequence from it.
    Message request{command, 77, 0, nullptr};
    std::vector<uint8_t> sent = Bytes(BuildReply(sent_, request, reply));
    ReadResult read = ParseMessage(sent.data(), sent.size(), kDefaultMaxPayloadLength);
    ASSERT_EQ(read.status, ReadStatus::kMessage);
    EXPECT_EQ(read.message.command, command);
    EXPECT_EQ(read.message.sequence, 77u);

    Reply received;
    // ReadReply returns the reply's result word, so a decoded 0 or 1 must match what was written.
    EXPECT_EQ(ReadReply(read.message, command, &received), reply.result);
    std::vector<uint8_t> again = Bytes(BuildReply(again_, request, received));
    EXPECT_EQ(again, sent);
  }

  // Two buffers, one for the first build and one for the rebuild.
  MessageBuffer sent_;
  MessageBuffer again_;
};

TEST_F(RoundTripTest, EveryRequest) {
  const std::string data = "frame bytes \x01\x02";
  const std::string filter = "0123456789abcdef";
  const std::string name = "20261214_101010\\can3.frame";
  ExpectRequestRoundTrip(kGetDirectoryXML, EmptyRequest{});
  ExpectRequestRoundTrip(kCreateDirectory, NameRequest{"20261214_101010"});
  ExpectRequestRoundTrip(kDeleteDirectory, NameRequest{"记录 01"});
  ExpectRequestRoundTrip(kOpenFile, OpenFileRequest{name, 4});
  ExpectRequestRoundTrip(kCloseFile, NameRequest{name});
  ExpectRequestRoundTrip(kGetFileSize, NameRequest{name});
  ExpectRequestRoundTrip(kSetFileSize, SetFileSizeRequest{name, int64_t{0x123456789}});
  // kAppendOffset is used as the offset here.
  ExpectRequestRoundTrip(kWriteFile, WriteFileRequest{name, kAppendOffset, TextBytes(data)});
  // Empty data appends no field, so reading it back gives empty data again and the bytes still
  // match.
  ExpectRequestRoundTrip(kWriteFile, WriteFileRequest{name, 4096, {}});
  ExpectRequestRoundTrip(kReadFile, ReadFileRequest{name, int64_t{5} << 32, 0x100000});
  ExpectRequestRoundTrip(kCloseAllFiles, EmptyRequest{});
  ExpectRequestRoundTrip(kGetDeviceStatus, EmptyRequest{});
  ExpectRequestRoundTrip(kGetDeviceInfo, EmptyRequest{});
  ExpectRequestRoundTrip(kSetConfig, SetConfigRequest{Patterned<_PELMAR_CONFIG>(3)});
  ExpectRequestRoundTrip(kGetConfig, EmptyRequest{});
  ExpectRequestRoundTrip(kStartRecord, EmptyRequest{});
  ExpectRequestRoundTrip(kStopRecord, EmptyRequest{});
  ExpectRequestRoundTrip(kGetChannelStatistics, EmptyRequest{});
  ExpectRequestRoundTrip(kReadFrames, ReadFramesRequest{5, uint16_t{300}, uint64_t{1} << 40});
  // Both optional fields absent: the round trip must not invent them.
  ExpectRequestRoundTrip(kReadFrames, ReadFramesRequest{5, std::nullopt, std::nullopt});
  ExpectRequestRoundTrip(kReadEvent, ReadEventRequest{2});
  const std::string prefix = "20261214_101010\\can3.";
  ExpectRequestRoundTrip(kCreateIndexBuilder, CreateIndexBuilderRequest{3, prefix});
  ExpectRequestRoundTrip(kReleaseIndexBuilder, NameRequest{prefix});
  ExpectRequestRoundTrip(kGetProgress, NameRequest{prefix});
  ExpectRequestRoundTrip(kSetFilter, SetFilterRequest{prefix, 1, 16, TextBytes(filter)});
  // A disabled filter with kNoFilterSize and no data, which are also the defaults a reader takes
  // when these fields are missing.
  ExpectRequestRoundTrip(kSetFilter, SetFilterRequest{prefix, 0, kNoFilterSize, {}});
  ExpectRequestRoundTrip(kGetFilter, NameRequest{prefix});
  ExpectRequestRoundTrip(kStartIndexBuild, NameRequest{prefix});
  ExpectRequestRoundTrip(kStopIndexBuild, NameRequest{prefix});
  ExpectRequestRoundTrip(kAuthChallenge, EmptyRequest{});
  const std::string answer(32, '\xA5');
  ExpectRequestRoundTrip(kAuthenticate, AuthenticateRequest{TextBytes(answer)});
}

TEST_F(RoundTripTest, EveryReply) {
  const std::string data(3000, 'd');
  const std::string records(3 * sizeof(_CAN_RECORD), 'r');
  const std::string head(sizeof(ADCRecordHead), 'h');
  const std::string samples = "samples";
  std::array<ChannelStatistics, 8> statistics;
  // Counts from 2^30 up to 2^37, so from i = 2 on they need more than 32 bits to survive.
  for (uint32_t i = 0; i < 8; ++i) statistics[i] = {uint64_t{1} << (i + 30), i};

  ExpectReplyRoundTrip(kGetDirectoryXML, DirectoryReply{1, "<Directory Name=\"根\"/>"});
  // An empty directory text appends no field, and it must still read back as empty.
  ExpectReplyRoundTrip(kGetDirectoryXML, DirectoryReply{1, ""});
  // Commands whose reply is a bare result word; each is checked with success 1 and refusal 0.
  for (uint32_t command : {kCreateDirectory, kDeleteDirectory, kOpenFile, kCloseFile, kSetFileSize, kWriteFile,
                           kCloseAllFiles, kSetConfig, kStartRecord, kStopRecord, kCreateIndexBuilder,
                           kReleaseIndexBuilder, kSetFilter, kStartIndexBuild, kStopIndexBuild}) {
    ExpectReplyRoundTrip(command, ResultReply{1});
    ExpectReplyRoundTrip(command, ResultReply{0});
  }
  ExpectReplyRoundTrip(kGetFileSize, FileSizeReply{1, int64_t{0x7FFFFFFF12}});
  ExpectReplyRoundTrip(kReadFile, ReadFileReply{1, TextBytes(data)});
  ExpectReplyRoundTrip(kGetDeviceStatus, DeviceStatusReply{1, 0x4u});
  ExpectReplyRoundTrip(kGetDeviceInfo, DeviceInfoReply{1, Patterned<_DEVICE_INFO>(9)});
  ExpectReplyRoundTrip(kGetConfig, ConfigReply{1, Patterned<_PELMAR_CONFIG>(1)});
  ExpectReplyRoundTrip(kGetChannelStatistics, ChannelStatisticsReply{1, statistics});
  ExpectReplyRoundTrip(kGetProgress, ProgressReply{1, 42.5});
  ExpectReplyRoundTrip(kGetFilter, FilterReply{1, 1, 3000, TextBytes(data)});
  ExpectReplyRoundTrip(kGetFilter, FilterReply{1, 0, kNoFilterSize, {}});
  ExpectReplyRoundTrip(kReadFrames, FramesReply{1, TextBytes(records)});
  // The same command has a second reply form carrying two counts instead of records.
  ExpectReplyRoundTrip(kReadFrames, FrameCountsReply{1, uint64_t{123456789012}, uint64_t{7}});
  ExpectReplyRoundTrip(
      kReadEvent,
      WaveEventReply{1, TextBytes(head), TextBytes(samples), TextBytes(head), {}, std::array<uint32_t, 2>{17, 3}});
  // Command 150 is not listed among the known commands; its reply is still one result field.
  ExpectReplyRoundTrip(150, ResultReply{0});
  const std::string salt(16, 's');
  const std::string nonce(32, 'n');
  ExpectReplyRoundTrip(kAuthChallenge, AuthChallengeReply{1, 100000, TextBytes(salt), TextBytes(nonce)});
  // A refused challenge with no salt and no nonce.
  ExpectReplyRoundTrip(kAuthChallenge, AuthChallengeReply{0, 0, {}, {}});
  ExpectReplyRoundTrip(kAuthenticate, ResultReply{1});
}

// The round trips prove the bytes are stable; here the decoded values are compared with the inputs
// themselves. The file size of -2 shows the size travels as a signed 64-bit value.
TEST_F(RoundTripTest, ValuesSurviveTheFraming) {
  uint32_t sequence = 0;
  const std::string filter(16, 'f');
  auto bytes = BuildRequest(sent_, kSetFilter, SetFilterRequest{"p\\can1.", 1, 16, TextBytes(filter)}, &sequence);
  ReadResult read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  ASSERT_EQ(read.status, ReadStatus::kMessage);
  FieldReader fields(read.message);
  SetFilterRequest request;
  ASSERT_TRUE(ReadRequest(fields, &request));
  EXPECT_EQ(request.prefix, "p\\can1.");
  EXPECT_EQ(request.enable, 1u);
  EXPECT_EQ(request.size, 16u);
  EXPECT_EQ(std::string(request.data.begin(), request.data.end()), filter);

  Message request_message{kGetFileSize, sequence, 0, nullptr};
  bytes = BuildReply(sent_, request_message, FileSizeReply{1, int64_t{-2}});
  read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  FileSizeReply size;
  EXPECT_EQ(ReadReply(read.message, kGetFileSize, &size), 1u);
  EXPECT_EQ(size.size, -2);
}

// Length 0 and no CRC input leave the check word as command ^ 0xAABBCCDD, here 200 ^ 0xAABBCCDD.
TEST(MessageBufferTest, EmptyRequestHasLengthZeroAndPlainCheckWord) {
  MessageBuffer buffer;
  uint32_t sequence = 0;
  auto bytes = BuildRequest(buffer, kGetDeviceStatus, EmptyRequest{}, &sequence);
  ASSERT_EQ(bytes.size(), kMessageHeaderSize);
  EXPECT_EQ(os::LoadLE32(&bytes[0]), kMessageMagic);
  EXPECT_EQ(os::LoadLE32(&bytes[4]), sequence);
  EXPECT_EQ(os::LoadLE32(&bytes[8]), 200u);
  EXPECT_EQ(os::LoadLE32(&bytes[12]), 0u);
  EXPECT_EQ(os::LoadLE32(&bytes[16]), 200u ^ 0xAABBCCDDu);

  // The crc word of an empty message is never looked at.
  std::vector<uint8_t> any_crc = Bytes(bytes);
  os::StoreLE32(&any_crc[20], 0x12345678);
  // A cap of 0 still accepts the message, since its payload is empty.
  EXPECT_EQ(ParseMessage(any_crc.data(), any_crc.size(), 0).status, ReadStatus::kMessage);
}

// A U32 field takes 4 + 4 bytes and the U64 field 4 + 8, so the payload is 20 bytes and the
// message is 24 + 20.
TEST(MessageBufferTest, HeaderCarriesLengthCheckAndPayloadCrc) {
  MessageBuffer buffer;
  buffer.BeginMessage();
  buffer.AppendU32Field(0x01020304);
  buffer.AppendU64Field(5, 6);
  uint32_t sequence = 1234;
  auto bytes = buffer.FinishMessage(kSetFileSize, &sequence);
  EXPECT_EQ(sequence, 1234u) << "a given sequence is kept";
  ASSERT_EQ(bytes.size(), 24u + 8 + 12);
  // The field length 4, then 0x01020304 little-endian, then the length 8 with the two words 5 and
  // 6 in the order given.
  const uint8_t expected_payload[] = {4, 0, 0, 0, 4, 3, 2, 1, 8, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&bytes[24], expected_payload, sizeof(expected_payload)), 0);
  EXPECT_EQ(os::LoadLE32(&bytes[4]), 1234u);
  EXPECT_EQ(os::LoadLE32(&bytes[12]), 20u);
  // The check word is the command (106 here) xor the payload length (20) xor 0xAABBCCDD.
  EXPECT_EQ(os::LoadLE32(&bytes[16]), 106u ^ 20u ^ 0xAABBCCDDu);
  EXPECT_EQ(os::LoadLE32(&bytes[20]), CRC32(expected_payload, sizeof(expected_payload)));
}

// Data sent behind the buffer make the same bytes on the wire as data copied into it.
TEST(MessageBufferTest, TailSentBehindTheBufferFramesLikeAnInlineField) {
  const std::vector<uint8_t> data = {9, 8, 7, 6, 5};
  MessageBuffer inline_buffer, tail_buffer;
  inline_buffer.BeginMessage();
  inline_buffer.AppendU32Field(1);
  inline_buffer.AppendDataField(data);
  auto whole = inline_buffer.FinishReply(kReadFile, 77);
  tail_buffer.BeginMessage();
  tail_buffer.AppendU32Field(1);
  // Writes only the length word of a data field; the data themselves are passed to FinishReply.
  ASSERT_TRUE(tail_buffer.AppendFieldHead(data.size()));
  // The data still count toward the length and CRC in the header, though they are not in the
  // buffer. That is why head plus data equals the inline message.
  auto head = tail_buffer.FinishReply(kReadFile, 77, data);
  std::vector<uint8_t> joined(head.begin(), head.end());
  joined.insert(joined.end(), data.begin(), data.end());
  EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.end()), joined);
  EXPECT_EQ(ReadStatus::kMessage, ParseMessage(joined.data(), joined.size(), kDefaultMaxPayloadLength).status);
}

TEST(MessageBufferTest, EmptyTextAndDataAppendNoField) {
  MessageBuffer buffer;
  uint32_t sequence = 0;
  // An empty name writes no text field, leaving 24 bytes of header and one 8-byte U32 field.
  auto bytes = BuildRequest(buffer, kOpenFile, OpenFileRequest{"", 3}, &sequence);
  EXPECT_EQ(bytes.size(), 24u + 8) << "only the disposition field";

  bytes = BuildRequest(buffer, kCloseFile, NameRequest{""}, &sequence);
  ReadResult read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  ASSERT_EQ(read.status, ReadStatus::kMessage);
  EXPECT_EQ(read.message.length, 0u);
  FieldReader fields(read.message);
  NameRequest request{"stale"};
  ASSERT_TRUE(ReadRequest(fields, &request));
  // The missing name field overwrites the stale value instead of leaving it.
  EXPECT_EQ(request.name, "") << "the server reads a missing name as empty";
}

TEST(MessageBufferTest, TextIsUtf16LittleEndianWithoutTerminator) {
  MessageBuffer buffer;
  buffer.BeginMessage();
  ASSERT_TRUE(buffer.AppendTextField("a\\通"));
  // Six bytes of UTF-16LE: 'a', the backslash, then U+901A as 0x1A 0x90. The length word counts
  // bytes, not characters.
  const uint8_t expected[] = {6, 0, 0, 0, 'a', 0, '\\', 0, 0x1A, 0x90};
  ASSERT_EQ(buffer.size(), 24u + sizeof(expected));
  EXPECT_EQ(std::memcmp(buffer.data() + 24, expected, sizeof(expected)), 0);
  // A refused text leaves the buffer exactly as it was.
  EXPECT_FALSE(buffer.AppendTextField("\xff\xfe")) << "invalid UTF-8 is refused";
  EXPECT_EQ(buffer.size(), 24u + sizeof(expected));
}

// Four threads each finish 5000 messages with sequence 0, asking for a new number. All 20000
// numbers must differ, none may be 0, and each thread's numbers must rise.
TEST(SequenceTest, NumbersAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      MessageBuffer buffer;
      for (int i = 0; i < kEach; ++i) {
        uint32_t sequence = 0;
        buffer.BeginMessage();
        // Passing 0 asks FinishMessage to assign a number; a nonzero sequence is kept, as
        // HeaderCarriesLengthCheckAndPayloadCrc shows.
        buffer.FinishMessage(kGetDeviceStatus, &sequence);
        seen[t].push_back(sequence);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> all;
  for (const auto& numbers : seen) {
    for (uint32_t n : numbers) {
      EXPECT_NE(n, 0u);
      all.insert(n);
    }
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  }
  EXPECT_EQ(all.size(), size_t{kThreads} * kEach);
}

// ReadReply gives result 0 whenever the reply is not what the command expects. Output records are
// only filled when their field is exactly right.
TEST(ReplyConventionTest, RefusedRepliesGiveResultZeroAndLeaveOutputs) {
  MessageBuffer buffer;
  Message request{kGetDeviceInfo, 9, 0, nullptr};
  auto bytes = BuildReply(buffer, request, DeviceInfoReply{1, Patterned<_DEVICE_INFO>(1)});
  ReadResult read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  ASSERT_EQ(read.status, ReadStatus::kMessage);

  DeviceInfoReply info;
  // The reply was built for kGetDeviceInfo but is read as kGetConfig, so it is refused and the
  // record is left unset.
  EXPECT_EQ(ReadReply(read.message, kGetConfig, &info), 0u) << "another command";
  EXPECT_FALSE(info.info.has_value());

  // First field of 8 bytes: no result.
  buffer.BeginMessage();
  // The result word must be a 4-byte field, so an 8-byte first field gives no result at all.
  buffer.AppendU64Field(1, 0);
  uint32_t sequence = 9;
  bytes = buffer.FinishMessage(kGetDeviceStatus, &sequence);
  read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  DeviceStatusReply status;
  EXPECT_EQ(ReadReply(read.message, kGetDeviceStatus, &status), 0u);

  // A record of the wrong length keeps the result but leaves the record out.
  buffer.BeginMessage();
  buffer.AppendU32Field(1);
  std::vector<uint8_t> short_info(100, 1);
  // 100 bytes do not match the device info record, so only the result 1 is taken.
  buffer.AppendDataField(short_info);
  bytes = buffer.FinishMessage(kGetDeviceInfo, &sequence);
  read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  EXPECT_EQ(ReadReply(read.message, kGetDeviceInfo, &info), 1u);
  EXPECT_FALSE(info.info.has_value());

  // Frames and counts need their fields: the bare result of an unlisted command is a failure.
  bytes = BuildReply(buffer, Message{kReadFrames, 1, 0, nullptr}, ResultReply{0});
  read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  FramesReply frames;
  EXPECT_EQ(ReadReply(read.message, kReadFrames, &frames), 0u);
  FrameCountsReply counts;
  EXPECT_EQ(ReadReply(read.message, kReadFrames, &counts), 0u);
}

TEST(ReplyConventionTest, UnlistedCommandReplyIsOneZeroField) {
  MessageBuffer buffer;
  // 150 is a command with no listed reply form; the reply keeps the request's command and sequence
  // 4711.
  auto bytes = BuildReply(buffer, Message{150, 4711, 0, nullptr}, ResultReply{0});
  ReadResult read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  ASSERT_EQ(read.status, ReadStatus::kMessage);
  EXPECT_EQ(read.message.command, 150u);
  EXPECT_EQ(read.message.sequence, 4711u);
  ASSERT_EQ(read.message.length, 8u);
  // One field: the length word 4, then the result 0.
  EXPECT_EQ(os::LoadLE32(read.message.payload), 4u);
  EXPECT_EQ(os::LoadLE32(read.message.payload + 4), 0u);
}

// The envelope is an 8-byte head, the message, then zeros up to a multiple of 8192. A 24-byte or
// 8184-byte message fits in 8192, while 8185 bytes need 16384.
TEST(UsbEnvelopeTest, SizesRoundUpTo8192) {
  MessageBuffer buffer;
  std::vector<uint8_t> envelope;
  for (size_t message_length : {size_t{24}, size_t{8184}, size_t{8185}, size_t{16376}}) {
    buffer.BeginMessage();
    // 28 is the 24-byte header plus the data field's 4-byte length word, so the message comes out
    // at exactly message_length bytes.
    if (message_length > 24) buffer.AppendDataField(std::vector<uint8_t>(message_length - 28, 0x5A));
    uint32_t sequence = 0;
    auto message = buffer.FinishMessage(kWriteFile, &sequence);
    ASSERT_EQ(message.size(), message_length);
    ASSERT_TRUE(WrapInUsbEnvelope(message, &envelope));
    size_t expected = message_length <= 8184 ? 8192 : 16384;
    ASSERT_EQ(envelope.size(), expected) << message_length;
    EXPECT_EQ(ReadUsbEnvelopeHead(envelope.data(), envelope.size()), expected);
    // Everything after the head and the message is zero padding.
    EXPECT_TRUE(std::all_of(envelope.begin() + 8 + message.size(), envelope.end(), [](uint8_t b) { return b == 0; }));
    std::optional<Message> inner = ParseUsbMessage(envelope.data() + 8, envelope.size() - 8);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->sequence, sequence);
    EXPECT_EQ(inner->length, message.size() - 24);
  }
  // One changed bit in the head makes it unreadable, so no size is returned.
  envelope[0] ^= 1;
  EXPECT_FALSE(ReadUsbEnvelopeHead(envelope.data(), envelope.size()).has_value());
}

// The header claims 0xFFFFFFF0 payload bytes, but only 10 follow the 24-byte header, so the
// payload is cut to 10. The magic and check words stay zero, yet the message is accepted.
TEST(UsbEnvelopeTest, PayloadIsBoundedByTheBytesReceived) {
  uint8_t bytes[24 + 10] = {};
  os::StoreLE32(bytes + 8, kReadFile);
  os::StoreLE32(bytes + 12, 0xFFFFFFF0);  // claims far more than arrived; no check word test
  std::optional<Message> message = ParseUsbMessage(bytes, sizeof(bytes));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->command, uint32_t{kReadFile});
  EXPECT_EQ(message->length, 10u);
  // Fewer than 24 bytes cannot hold a header, so nothing is returned.
  EXPECT_FALSE(ParseUsbMessage(bytes, 23).has_value());
}

// ---- Hostile input ----

struct MalformedMessage {
  const char* name;
  std::vector<uint8_t> bytes;
};

// A valid read-file request that each malformed case below damages in a single way.
std::vector<uint8_t> GoodMessage() {
  MessageBuffer buffer;
  uint32_t sequence = 0;
  auto bytes = BuildRequest(buffer, kReadFile, ReadFileRequest{"a\\b", 0, 10}, &sequence);
  return Bytes(bytes);
}

// Each case breaks one part of the frame. All must be rejected as kBadMessage, not merely reported
// as incomplete.
std::vector<MalformedMessage> MalformedMessages() {
  std::vector<MalformedMessage> cases;
  std::vector<uint8_t> good = GoodMessage();
  cases.push_back({"short header", {good.begin(), good.begin() + 10}});
  auto bad_magic = good;
  bad_magic[0] ^= 0xFF;
  cases.push_back({"bad magic", bad_magic});
  auto bad_check = good;
  // Flipping the low bit of the check word, with the command and length unchanged.
  bad_check[16] ^= 0x01;
  cases.push_back({"wrong check field", bad_check});
  auto bad_crc = good;
  bad_crc[20] ^= 0x01;
  cases.push_back({"bad CRC", bad_crc});
  auto bad_payload = good;
  // The last payload byte changes but the CRC word does not, so the CRC no longer matches.
  bad_payload.back() ^= 0x80;
  cases.push_back({"damaged payload", bad_payload});
  auto short_payload = good;
  short_payload.pop_back();
  // One byte fewer than the header's length promises.
  cases.push_back({"payload shorter than its length", short_payload});
  auto over_cap = good;
  uint32_t length = 0xFFFFFF00;
  os::StoreLE32(&over_cap[12], length);
  // The check word is recomputed for the huge length, so only the payload cap can reject this
  // message.
  os::StoreLE32(&over_cap[16], MessageCheckWord(kReadFile, length));
  cases.push_back({"length over the cap", over_cap});
  return cases;
}

TEST(MalformedInputTest, MessagesAreRejected) {
  for (const MalformedMessage& c : MalformedMessages()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseMessage(c.bytes.data(), c.bytes.size(), kDefaultMaxPayloadLength).status, ReadStatus::kBadMessage);
  }
  std::vector<uint8_t> good = GoodMessage();
  EXPECT_EQ(ParseMessage(good.data(), good.size(), kDefaultMaxPayloadLength).status, ReadStatus::kMessage);
  // The same good message is refused once its payload exceeds a cap of 4 bytes.
  EXPECT_EQ(ParseMessage(good.data(), good.size(), 4).status, ReadStatus::kBadMessage) << "the cap is a setting";
}

// A well-framed payload whose fields are hostile.
struct MalformedFields {
  const char* name;
  std::vector<uint8_t> payload;
};

// A field whose length word says `declared` no matter how many bytes follow.
std::vector<uint8_t> Field32(uint32_t declared, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(4 + bytes.size());
  os::StoreLE32(out.data(), declared);
  std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
  return out;
}

TEST(MalformedInputTest, FieldsRunningPastThePayloadAreAbsent) {
  // 0xFFFFFFFC plus the 4-byte length word wraps to 0 in 32 bits, so the bounds check must not sum
  // in 32 bits. Two bytes cannot hold a length word. A zero-length field reads as absent, as empty
  // text does.
  const std::vector<MalformedFields> cases = {
      {"length past the end", Field32(9, {'a', 0, 'b', 0})},
      {"length near 4 GiB", Field32(0xFFFFFFFF, {'a', 0})},
      {"length wraps 32 bits with the offset", Field32(0xFFFFFFFC, {'a', 0, 'b', 0})},
      {"count word cut short", {2, 0}},
      {"count word alone", Field32(0, {})},
  };
  for (const MalformedFields& c : cases) {
    SCOPED_TRACE(c.name);
    FieldReader fields(c.payload.data(), c.payload.size());
    Field field = fields.Next();
    // A bad field is reported absent and the reader does not advance past it.
    EXPECT_FALSE(field.present());
    EXPECT_EQ(fields.offset(), 0u) << "the position stays";

    FieldReader again(c.payload.data(), c.payload.size());
    ReadFileRequest request;
    // The request is still read: its fields take their defaults, leaving an empty name and a count
    // of 0.
    ASSERT_TRUE(ReadRequest(again, &request));
    EXPECT_EQ(request.name, "");
    EXPECT_EQ(request.count, 0u);
  }
}

TEST(MalformedInputTest, MalformedTextIsRefused) {
  const std::vector<MalformedFields> cases = {
      {"odd text length", Field32(3, {'a', 0, 'b'})},
      {"unpaired high surrogate", Field32(4, {0x00, 0xD8, 'a', 0})},
      {"lone low surrogate", Field32(2, {0x00, 0xDC})},
  };
  for (const MalformedFields& c : cases) {
    SCOPED_TRACE(c.name);
    FieldReader fields(c.payload.data(), c.payload.size());
    NameRequest request;
    // Unlike a missing field, text that does not decode as UTF-16 makes the whole request fail.
    // That holds both for a name and for a filter's prefix.
    EXPECT_FALSE(ReadRequest(fields, &request));
    FieldReader prefix_fields(c.payload.data(), c.payload.size());
    SetFilterRequest filter;
    EXPECT_FALSE(ReadRequest(prefix_fields, &filter));
  }
}

TEST(FieldReaderTest, FieldsOfUnexpectedLengthAreConsumedAsAbsent) {
  MessageBuffer buffer;
  buffer.BeginMessage();
  buffer.AppendTextField("f");
  // The offset field expects 8 bytes, so this 4-byte field is skipped as absent, offset stays 0,
  // and the next field of 99 is taken as the count.
  buffer.AppendU32Field(7);  // offset field of the wrong size
  buffer.AppendU32Field(99);
  uint32_t sequence = 0;
  auto bytes = buffer.FinishMessage(kReadFile, &sequence);
  ReadResult read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  FieldReader fields(read.message);
  ReadFileRequest request;
  ASSERT_TRUE(ReadRequest(fields, &request));
  EXPECT_EQ(request.offset, 0);
  EXPECT_EQ(request.count, 99u);

  // 103 takes the first four bytes of a longer disposition field.
  buffer.BeginMessage();
  buffer.AppendTextField("f");
  // An 8-byte field where the disposition expects 4 bytes: the first word, 2, is used.
  buffer.AppendU64Field(2, 0xFFFF);
  bytes = buffer.FinishMessage(kOpenFile, &sequence);
  read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  FieldReader open_fields(read.message);
  OpenFileRequest open;
  ASSERT_TRUE(ReadRequest(open_fields, &open));
  EXPECT_EQ(open.disposition, 2u);

  // 303 keeps the data only when they are exactly size bytes.
  buffer.BeginMessage();
  buffer.AppendTextField("p");
  buffer.AppendU32Field(1);
  buffer.AppendU32Field(8);
  // The size says 8 but only 7 bytes come, so size is kept and the data are dropped.
  buffer.AppendDataField(std::vector<uint8_t>(7, 1));
  bytes = buffer.FinishMessage(kSetFilter, &sequence);
  read = ParseMessage(bytes.data(), bytes.size(), kDefaultMaxPayloadLength);
  FieldReader filter_fields(read.message);
  SetFilterRequest filter;
  ASSERT_TRUE(ReadRequest(filter_fields, &filter));
  EXPECT_EQ(filter.size, 8u);
  EXPECT_TRUE(filter.data.empty());
}

TEST(FieldReaderTest, MissingFieldsTakeTheTableDefaults) {
  // A reader with no payload at all: every field is missing and takes its default.
  FieldReader none;
  SetFilterRequest filter;
  ASSERT_TRUE(ReadRequest(none, &filter));
  EXPECT_EQ(filter.enable, 0u);
  EXPECT_EQ(filter.size, kNoFilterSize);
  CreateIndexBuilderRequest create;
  ASSERT_TRUE(ReadRequest(none, &create));
  EXPECT_FALSE(create.channel.has_value());
  SetConfigRequest config;
  ASSERT_TRUE(ReadRequest(none, &config));
  EXPECT_FALSE(config.config.has_value());
}

}  // namespace

TEST(MessageBufferTest, RepliesEchoTheRequestSequenceEvenZero) {
  // Numbering is for new requests only: a reply carries its request's sequence as it stands.
  MessageBuffer buffer;
  // Handled with a null store and empty client tables. The reply must still echo the request's
  // sequence and command, including 0 and 0xFFFFFFFF.
  RequestHandler handler("Test");
  ClientTables tables;
  for (uint32_t sequence : {0u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(sequence);
    Message request{kGetDeviceStatus, sequence, 0, nullptr};
    auto built = BuildReply(buffer, request, ResultReply{1});
    EXPECT_EQ(os::LoadLE32(&built[offsetof(MessageHeader, sequence)]), sequence);
    auto handled = handler.Handle(nullptr, tables, request, buffer);
    EXPECT_EQ(os::LoadLE32(&handled[offsetof(MessageHeader, sequence)]), sequence);
    EXPECT_EQ(os::LoadLE32(&handled[offsetof(MessageHeader, command)]), uint32_t{kGetDeviceStatus});
  }
}

}  // namespace comm
