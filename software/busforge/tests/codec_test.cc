/*
 * Tests the CAN bit encoder and decoder against each other. Frames are encoded into packed bit
 * sequences, unpacked least significant bit first, and decoded back after idle bits are added in
 * front. An encoded sequence starts with one idle bit and start of frame. It ends with ten
 * recessive bits, from the CRC delimiter through end of frame. Decoder records give half-open bit
 * ranges counted in the decoder's input, stuff bits included. Each helper creates a fresh encoder
 * or decoder, so no state carries between cases.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "busforge/can_decoder.h"
#include "busforge/can_encoder.h"
#include "wave_test_util.h"

namespace {

using wave_test::Bits;
using wave_test::Frame;

// Objects from GetCANEncoder and GetCANDecoder are freed through Release, not delete.
struct EncoderDeleter {
  void operator()(ICANEncoder* e) const { e->Release(); }
};
struct DecoderDeleter {
  void operator()(ICANDecoder* d) const { d->Release(); }
};
using EncoderPtr = std::unique_ptr<ICANEncoder, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<ICANDecoder, DecoderDeleter>;

// Bit i lives in byte i / 8 at bit i % 8, least significant first, matching the encoder's packing.
Bits Unpack(const std::vector<uint8_t>& bytes, uint32_t count) {
  Bits bits(count);
  for (uint32_t i = 0; i < count; ++i) bits[i] = (bytes[i / 8] >> (i % 8)) & 1;
  return bits;
}

std::vector<uint8_t> Pack(const Bits& bits) {
  // One spare zero byte follows the last bit.
  std::vector<uint8_t> bytes((bits.size() + 7) / 8 + 1, 0);
  for (size_t i = 0; i < bits.size(); ++i) bytes[i / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
  return bytes;
}

std::vector<uint8_t> PackedBytes(ICANEncoder* encoder) {
  // The 0xAA fill exposes any bit in the last byte that GetBits leaves unwritten.
  std::vector<uint8_t> bytes((encoder->GetBitCount() + 7) / 8, 0xAA);
  EXPECT_EQ(encoder->GetBits(bytes.data()), encoder->GetBitCount());
  return bytes;
}

Bits Encode(const CANFrameBody& body) {
  EncoderPtr encoder(GetCANEncoder());
  EXPECT_TRUE(encoder->Encode(&body));
  return Unpack(PackedBytes(encoder.get()), encoder->GetBitCount());
}

Bits Recessive(size_t n) { return Bits(n, 1); }

Bits Join(std::initializer_list<Bits> parts) {
  Bits out;
  for (const Bits& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Indexes of the stuff bits in [1, end) of an encoded sequence (start of frame at index 1).
std::vector<size_t> StuffBits(const Bits& bits, size_t end) {
  std::vector<size_t> out;
  int run = 0;
  uint8_t last = 1;
  for (size_t i = 0; i < end; ++i) {
    // Counting starts at the idle bit with last = 1. After five equal bits, the next index is
    // taken as a stuff bit without checking its value, and that bit starts a new run of one.
    if (run == 5) {
      out.push_back(i);
      last = bits[i];
      run = 1;
      continue;
    }
    run = bits[i] == last ? run + 1 : 1;
    last = bits[i];
  }
  return out;
}

struct Decoded {
  int result = 0;
  std::vector<CANFieldRecord> fields;
  CANFrameBody body{};
  int frame_result = 0;
  // -1 shows whether GetFrame wrote the flag at all.
  int acknowledged = -1;
};

Decoded Decode(const Bits& bits) {
  DecoderPtr decoder(GetCANDecoder());
  Decoded out;
  std::vector<uint8_t> bytes = Pack(bits);
  out.result = decoder->Decode(bytes.data(), static_cast<uint32_t>(bits.size()));
  decoder->GetFields(&out.fields);
  out.frame_result = decoder->GetFrame(&out.body, &out.acknowledged);
  return out;
}

// --- Encoder -------------------------------------------------------------------------

struct EncodeCase {
  const char* name;
  CANFrameBody body;
  uint32_t bit_count;
  uint16_t crc;
  std::vector<uint8_t> packed;  // empty: not checked
};

TEST(CANEncoderTest, WorkedExamples) {
  // Frame 0 with length code 0 has 45 bits before stuffing (idle, start of frame, 11 identifier, 3
  // control, 4 length, 15 CRC, 10 tail), plus 6 stuff bits from its long dominant runs, giving 51.
  const EncodeCase cases[] = {
      {"standard id 0 dlc 0", Frame(false, false, 0, 0), 51, 0, {0x41, 0x10, 0x04, 0x41, 0x10, 0xFE, 0x07}},
      {"standard 0x123 dlc 8",
       Frame(false, false, 8, 0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
       110,
       0x4237,
       {}},
      {"extended 0x1234567 zeros", Frame(true, false, 8, 0x1234567, {0, 0, 0, 0, 0, 0, 0, 0}), 144, 0x1BFB, {}},
      {"standard remote 0x7FF", Frame(false, true, 0, 0x7FF), 48, 0x54EA, {}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderPtr encoder(GetCANEncoder());
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->GetBitCount(), 0u);
    EXPECT_EQ(encoder->GetCrc(), 0u);
    ASSERT_TRUE(encoder->Encode(&c.body));
    EXPECT_EQ(encoder->GetBitCount(), c.bit_count);
    EXPECT_EQ(encoder->GetCrc(), c.crc);
    const std::vector<uint8_t> bytes = PackedBytes(encoder.get());
    if (!c.packed.empty()) {
      EXPECT_EQ(bytes, c.packed);
    }
    // The bits beyond the sequence in the last byte are cleared.
    EXPECT_EQ(bytes.back() >> (c.bit_count % 8 == 0 ? 8 : c.bit_count % 8), 0);
    // One idle bit, start of frame, and ten recessive tail bits.
    const Bits bits = Unpack(bytes, c.bit_count);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 0);
    EXPECT_EQ(Bits(bits.end() - 10, bits.end()), Recessive(10));
  }
}

TEST(CANEncoderTest, CodesAboveEightSendTheCodeAndEightBytes) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint8_t dlc = 9; dlc <= 15; ++dlc) {
    SCOPED_TRACE(dlc);
    // Six idle bits in front and two behind are what the decoder needs to find start of frame and
    // to finish the intermission with result 1.
    const Decoded d = Decode(Join({Recessive(6), Encode(Frame(false, false, dlc, 0x55, data)), Recessive(2)}));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.body.dlc, dlc);
    EXPECT_EQ(std::vector<uint8_t>(d.body.data, d.body.data + 8), data);
  }
}

TEST(CANEncoderTest, EncodingAgainKeepsOnlyTheLastFrame) {
  const CANFrameBody first = Frame(true, false, 8, 0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const CANFrameBody second = Frame(false, true, 0, 0x7FF);
  EncoderPtr encoder(GetCANEncoder());
  ASSERT_TRUE(encoder->Encode(&first));
  ASSERT_TRUE(encoder->Encode(&second));
  // 48 bits and CRC 0x54EA are the remote 0x7FF worked example, so nothing of the extended frame
  // remains.
  EXPECT_EQ(encoder->GetBitCount(), 48u);
  EXPECT_EQ(encoder->GetCrc(), 0x54EA);
  EXPECT_EQ(Unpack(PackedBytes(encoder.get()), 48), Encode(second));
}

TEST(CANEncoderTest, NullArgumentsFail) {
  EncoderPtr encoder(GetCANEncoder());
  EXPECT_FALSE(encoder->Encode(nullptr));
  EXPECT_EQ(encoder->GetBits(nullptr), 0u);
  EncoderPtr other(GetCANEncoder());
  // Each GetCANEncoder call returns a new object.
  EXPECT_NE(encoder.get(), other.get());
}

// Random frames: stuffed correctly from start of frame to the end of the CRC, and the
// decoder gives the same frame back.
TEST(CANCodecTest, RandomFramesRoundTrip) {
  // A fixed seed keeps the 2000 frames the same on every run.
  std::mt19937 rng(20240611);
  for (int n = 0; n < 2000; ++n) {
    CANFrameBody body{};
    body.extended = rng() & 1;
    body.remote = (rng() % 4) == 0;
    body.dlc = rng() % 16;
    body.identifier = static_cast<uint32_t>(rng()) & (body.extended ? 0x1FFFFFFF : 0x7FF);
    // Runs of equal bytes make long runs of equal bits, which is where stuffing matters.
    const uint8_t fill = (rng() & 1) ? 0x00 : 0xFF;
    for (uint8_t& byte : body.data) byte = (rng() % 3) ? fill : static_cast<uint8_t>(rng());
    SCOPED_TRACE(testing::Message() << "frame " << n << " id 0x" << std::hex << uint32_t{body.identifier});

    const Bits bits = Encode(body);
    // Stuffing is checked from the bit after start of frame up to, but not into, the ten recessive
    // tail bits, which carry no stuff bits.
    const size_t crc_end = bits.size() - 10;
    int run = 1;
    for (size_t i = 2; i < crc_end; ++i) {
      run = bits[i] == bits[i - 1] ? run + 1 : 1;
      ASSERT_LE(run, 5) << "at bit " << i;
    }

    Bits framed = Join({Recessive(6), bits, Recessive(2)});
    // Index size - 9 of the encoded bits is the acknowledge slot right after the CRC delimiter,
    // shifted here by the six idle bits.
    framed[6 + bits.size() - 9] = 0;  // a receiver acknowledges
    const Decoded d = Decode(framed);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.fields.front().flags, kFieldStartOfFrame);
    EXPECT_EQ(d.fields.back().flags, kFieldIntermission);
    // Outside kFieldIdMask lie the error flags (such as kFieldFormError), so no record may carry
    // one.
    for (const CANFieldRecord& f : d.fields) EXPECT_EQ(f.flags & ~kFieldIdMask, 0u);
    EXPECT_EQ(d.frame_result, 1);
    EXPECT_EQ(d.acknowledged, 1);

    // The decoder returns zero for data bytes that a remote frame or a short length code does not
    // carry; codes above 8 keep all eight bytes.
    CANFrameBody expected = body;
    if (body.remote)
      std::memset(expected.data, 0, 8);
    else if (body.dlc < 8)
      std::memset(expected.data + body.dlc, 0, 8 - body.dlc);
    EXPECT_EQ(std::memcmp(&d.body, &expected, sizeof expected), 0);
  }
}

// --- Decoder -------------------------------------------------------------------------

TEST(CANDecoderTest, FieldsOfTheIdentifierZeroFrame) {
  const Decoded d = Decode(Join({Recessive(6), Encode(Frame(false, false, 0, 0))}));
  EXPECT_EQ(d.result, 0);  // the bits end inside the intermission
  struct Expected {
    uint32_t flags, begin, end, value;
  };
  // Six idle bits plus the encoder's own idle bit put start of frame at 7. The identifier takes 13
  // bits (11 plus 2 stuff), the length code 5 and the CRC 18, so 6 stuff bits in all.
  const Expected expected[] = {
      {kFieldStartOfFrame, 7, 8, 0},
      {kFieldIdentifier, 8, 21, 0},
      {kFieldRtr, 21, 22, 0},
      {kFieldIde, 22, 23, 0},
      {kFieldR0, 23, 24, 0},
      {kFieldDlc, 24, 29, 0},
      {kFieldCrc, 29, 47, 0},
      {kFieldCrcDelimiter, 47, 48, 1},
      {kFieldAckSlot, 48, 49, 1},
      {kFieldAckDelimiter, 49, 50, 1},
      {kFieldEndOfFrame, 50, 57, 0x7F},
  };
  ASSERT_EQ(d.fields.size(), std::size(expected));
  for (size_t i = 0; i < d.fields.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.fields[i].flags, expected[i].flags);
    EXPECT_EQ(d.fields[i].begin, expected[i].begin);
    EXPECT_EQ(d.fields[i].end, expected[i].end);
    EXPECT_EQ(d.fields[i].value, expected[i].value);
  }
}

struct DecodeCase {
  const char* name;
  Bits bits;
  int result;
  size_t record_count;
  uint32_t last_flags;  // flags of the last record (when there is one)
  int frame_result;
  int acknowledged;
};

std::vector<DecodeCase> DecodeCases() {
  const Bits zero = Encode(Frame(false, false, 0, 0));  // 51 bits
  const size_t n = zero.size();
  const Bits data = Encode(Frame(false, false, 3, 0x7F0, {0, 0, 0}));
  // with copies the bits and sets one to a chosen value; acked makes the acknowledge slot, nine
  // bits from the end, dominant.
  auto with = [](Bits bits, size_t at, uint8_t value) {
    bits[at] = value;
    return bits;
  };
  auto acked = [](Bits frame) {
    frame[frame.size() - 9] = 0;
    return frame;
  };
  // First stuff bit of the identifier and the first one inside a data byte.
  const size_t id_stuff = StuffBits(zero, n)[0];
  // The data case copies the bit before this stuff bit into it, so six equal bits fall inside a
  // data byte and the data record ends with a stuff error.
  size_t data_stuff = 0;
  for (size_t s : StuffBits(data, data.size() - 10)) {
    if (s > 1 + 11 + 3 + 4 + 1 + 2) {  // past the control field and the stuff bits in it
      data_stuff = s;
      break;
    }
  }
  const Bits idle = Recessive(6);
  // Seven recessive bits before start of frame (six idle plus the frame's own) let the decoder
  // find it; six find nothing. Two recessive bits after end of frame close the intermission with
  // result 1, while a third leaves it searching and gives 0. The identifier stuff bit of the
  // all-zero frame is recessive, so setting it dominant gives a stuff error after two records. The
  // acked frame after it adds twelve more, hence 14. In these cases GetFrame returns 1 only for
  // acknowledged frames without a form error.
  return {
      {"one idle bit is not enough", zero, 0, 0, 0, 0, 0},
      {"six idle bits in front, bits end in intermission", Join({idle, zero}), 0, 11, kFieldEndOfFrame, 0, 0},
      {"clean intermission ends the input", Join({idle, zero, Recessive(2)}), 1, 12, kFieldIntermission, 0, 0},
      {"bits end while searching the next frame", Join({idle, zero, Recessive(3)}), 0, 12, kFieldIntermission, 0, 0},
      {"acknowledged frame", Join({idle, acked(zero), Recessive(2)}), 1, 12, kFieldIntermission, 1, 1},
      {"start of frame after six recessive bits only", Join({Recessive(5), zero}), 0, 0, 0, 0, 0},
      {"second frame right after the intermission", Join({idle, zero, Recessive(1), acked(zero), Recessive(2)}), 1, 24,
       kFieldIntermission, 0, 0},
      {"stuff error in the identifier, then a good frame",
       Join({with(Join({idle, zero}), 6 + id_stuff, 0), acked(zero), Recessive(2)}), 1, 14, kFieldIntermission, 1, 1},
      {"stuff error in a data byte stops the data field", Join({idle, with(data, data_stuff, data[data_stuff - 1])}), 0,
       7, kFieldData | kFieldStuffError, 0, 0},
      {"r0 recessive", Join({idle, with(zero, 17, 1)}), 0, 5, kFieldR0 | kFieldFormError, 0, 0},
      {"CRC delimiter dominant", Join({idle, with(zero, n - 10, 0)}), 0, 8, kFieldCrcDelimiter | kFieldFormError, 0, 0},
      {"acknowledge delimiter dominant", Join({idle, with(acked(zero), n - 8, 0)}), 0, 10,
       kFieldAckDelimiter | kFieldFormError, 0, 1},
      {"end of frame broken", Join({idle, with(zero, n - 3, 0)}), 1, 11, kFieldEndOfFrame | kFieldFormError, 0, 0},
      {"intermission broken", Join({idle, zero, Bits{1, 0}}), 1, 12, kFieldIntermission | kFieldFormError, 0, 0},
      {"empty input", Bits{}, 1, 0, 0, 0, 0},
  };
}

TEST(CANDecoderTest, ErrorsAndFrameBoundaries) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.bits);
    EXPECT_EQ(d.result, c.result);
    ASSERT_EQ(d.fields.size(), c.record_count);
    if (!d.fields.empty()) {
      EXPECT_EQ(d.fields.back().flags, c.last_flags);
    }
    EXPECT_EQ(d.frame_result, c.frame_result);
    EXPECT_EQ(d.acknowledged, c.acknowledged);
  }
}

TEST(CANDecoderTest, ExtendedFrameRelabelsSrrAndKeepsBodyExtras) {
  const CANFrameBody sent = Frame(true, true, 2, 0x0ABCDEF);
  Bits bits = Join({Recessive(6), Encode(sent), Recessive(2)});
  const Decoded d = Decode(bits);
  ASSERT_EQ(d.result, 1);
  ASSERT_GE(d.fields.size(), 5u);
  // With IDE recessive, the bit after the first eleven identifier bits is labelled SRR, and the
  // identifier extension follows IDE.
  EXPECT_EQ(d.fields[2].flags, kFieldSrr);
  EXPECT_EQ(d.fields[3].flags, kFieldIde);
  EXPECT_EQ(d.fields[4].flags, kFieldIdentifierExtension);

  // Bits the decoder does not own stay as the caller left them.
  DecoderPtr decoder(GetCANDecoder());
  std::vector<uint8_t> bytes = Pack(bits);
  ASSERT_EQ(decoder->Decode(bytes.data(), static_cast<uint32_t>(bits.size())), 1);
  CANFrameBody body{};
  body.transmitted = 1;
  body.error_code = 0x82;
  int ack = -1;
  // The frame is not acknowledged, so GetFrame returns 0 and writes ack 0, yet it still fills the
  // identifier, flags and length code.
  EXPECT_EQ(decoder->GetFrame(&body, &ack), 0);
  EXPECT_EQ(ack, 0);
  EXPECT_EQ(body.transmitted, 1);
  EXPECT_EQ(body.error_code, 0x82);
  EXPECT_EQ(body.extended, 1);
  EXPECT_EQ(body.remote, 1);
  EXPECT_EQ(body.dlc, 2);
  EXPECT_EQ(uint32_t{body.identifier}, 0x0ABCDEFu);

  // A null input decodes as empty; null outputs are refused.
  EXPECT_EQ(decoder->Decode(nullptr, 100), 1);
  EXPECT_FALSE(decoder->GetFields(nullptr));
  EXPECT_EQ(decoder->GetFrame(nullptr, nullptr), 0);
}

}  // namespace
