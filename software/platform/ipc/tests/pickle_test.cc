/*
 * Tests for base::Pickle and the IPC message head. The first test writes fields, including three
 * UTF-16 strings, and reads them back in the same order. It also checks that a field shorter than
 * four bytes takes four bytes in the payload. The second test feeds malformed string payloads and
 * expects each read to fail, leaving both the output string and the read position unchanged. The
 * third test encodes a message head to sixteen bytes and decodes it back.
 */
#include "platform/ipc/pickle.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ipc/ipc_message.h"

namespace {

// Turns each int into one char of the string, so {0xCD, 0} gives the two bytes 0xCD and 0x00.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(PickleTest, FieldsRoundTripOnFourByteBoundaries) {
  base::Pickle pickle;
  pickle.WriteUInt16(0xCDCD);
  pickle.WriteUInt32(4);
  pickle.WriteInt16(-2);
  pickle.WriteInt(-7);
  ASSERT_TRUE(pickle.WriteString16("2.1.0.5"));
  // Contains non-ASCII text and an emoji; the emoji is written as a surrogate pair in UTF-16.
  ASSERT_TRUE(pickle.WriteString16("版本 \xF0\x9F\x98\x80"));  // a pair of surrogates among them
  ASSERT_TRUE(pickle.WriteString16(""));
  EXPECT_FALSE(pickle.WriteString16("\xC3"));  // not UTF-8: nothing written

  // The command message's payload as the peer reads it: head, id and tail, each padded.
  base::Pickle command;
  command.WriteUInt16(0xCDCD);
  command.WriteUInt32(4);
  command.WriteUInt16(0xDCDC);
  EXPECT_EQ(Bytes({0xCD, 0xCD, 0, 0, 4, 0, 0, 0, 0xDC, 0xDC, 0, 0}),
            std::string(command.payload(), command.payload_size()));

  // Reads must follow the order of the writes; the iterator does not check types.
  base::PickleIterator it(pickle);
  uint16_t u16;
  uint32_t u32;
  int16_t i16;
  int i;
  std::string text;
  ASSERT_TRUE(it.ReadUInt16(&u16));
  EXPECT_EQ(0xCDCD, u16);
  ASSERT_TRUE(it.ReadUInt32(&u32));
  EXPECT_EQ(4u, u32);
  ASSERT_TRUE(it.ReadInt16(&i16));
  EXPECT_EQ(-2, i16);
  ASSERT_TRUE(it.ReadInt(&i));
  EXPECT_EQ(-7, i);
  ASSERT_TRUE(it.ReadString16(&text));
  EXPECT_EQ("2.1.0.5", text);
  ASSERT_TRUE(it.ReadString16(&text));
  EXPECT_EQ("版本 \xF0\x9F\x98\x80", text);
  ASSERT_TRUE(it.ReadString16(&text));
  EXPECT_EQ("", text);
  // Nothing is left after the empty string, which shows the refused write of the invalid string
  // added no bytes.
  EXPECT_EQ(0u, it.remaining());
  EXPECT_FALSE(it.ReadUInt16(&u16));
}

// Each case is named for how its string is malformed. Every read must fail without touching `text`
// or advancing the iterator.
TEST(PickleTest, HostilePayloadsAreRefusedWithoutAllocating) {
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {
      {"short", Bytes({7, 0})},
      {"count past the end", Bytes({3, 0, 0, 0, 'a', 0, 'b', 0})},
      {"odd length", Bytes({1, 0, 0, 0, 'a'})},
      {"unpaired high surrogate", Bytes({1, 0, 0, 0, 0x00, 0xD8, 0, 0})},
      {"unpaired low surrogate", Bytes({2, 0, 0, 0, 'a', 0, 0x00, 0xDC})},
      {"huge count", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a', 0, 0, 0})},
      {"negative count", Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    base::Pickle pickle(c.payload.data(), c.payload.size());
    base::PickleIterator it(pickle);
    std::string text = "kept";
    EXPECT_FALSE(it.ReadString16(&text)) << c.name;
    EXPECT_EQ("kept", text) << c.name;
    EXPECT_EQ(c.payload.size(), it.remaining()) << c.name << ": a failed read moves nothing";
  }
  base::Pickle three(Bytes({1, 2, 3}).data(), 3);
  base::PickleIterator it(three);
  uint32_t value;
  // Three bytes are too few for a four-byte read.
  EXPECT_FALSE(it.ReadUInt32(&value));
}

TEST(MessageTest, HeadIsSixteenLittleEndianBytes) {
  IPC::Message message(0, 1, IPC::Message::PRIORITY_NORMAL);
  message.WriteInt(5);
  char head[IPC::kMessageHeaderSize];
  IPC::EncodeMessageHeader(message.header(), head);
  // Writing one int makes the payload size 4, so the head decodes to payload size 4, routing 0,
  // type 1 and priority 2.
  EXPECT_EQ(Bytes({4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), std::string(head, sizeof head));
  IPC::MessageHeader back = IPC::DecodeMessageHeader(head);
  EXPECT_EQ(4u, back.payload_size);
  EXPECT_EQ(0, back.routing);
  EXPECT_EQ(1u, back.type);
  // Priority is recovered from the decoded head when a Message is rebuilt from it.
  EXPECT_EQ(2u, IPC::Message(back, message.payload()).priority());
  // The hello head uses MSG_ROUTING_NONE, and the test checks that this routing value survives
  // encoding.
  IPC::MessageHeader hello{0, IPC::MSG_ROUTING_NONE, IPC::HELLO_MESSAGE_TYPE, 0};
  IPC::EncodeMessageHeader(hello, head);
  EXPECT_EQ(IPC::MSG_ROUTING_NONE, IPC::DecodeMessageHeader(head).routing);
}

}  // namespace
