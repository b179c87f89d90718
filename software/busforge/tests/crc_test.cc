/*
 * Checks CRC15 and CRC32 on fixed, empty and missing buffers. CRC15 is compared with a bit-serial
 * reference and CRC32 with zlib's crc32 over the same inputs. Crc32Extend must continue a running
 * CRC across any split, and both functions must be found by unmangled name in the built shared
 * library.
 */
#include "busforge/crc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "busforge/tests/built_library.h"

namespace {

// CAN CRC-15 one bit at a time, most significant bit of each byte first.
uint16_t Crc15BitSerial(const std::vector<uint8_t>& bytes) {
  // The register starts at zero and keeps 15 bits. For each input bit, its XOR with register bit
  // 14 decides whether polynomial 0x4599 is applied after the shift.
  uint16_t reg = 0;
  for (uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool next = ((byte >> bit) & 1) ^ ((reg >> 14) & 1);
      reg = static_cast<uint16_t>((reg << 1) & 0x7FFF);
      if (next) reg ^= 0x4599;
    }
  }
  return reg;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::vector<uint8_t>> Inputs() {
  std::vector<std::vector<uint8_t>> inputs = {
      {},
      {0x00},
      {0xFF},
      {0x80},
      {0x01},
      {0x00, 0x00, 0x00},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      Bytes("123456789"),
      Bytes("The quick brown fox jumps over the lazy dog"),
  };
  // Every byte value, and a longer pseudo-random run that walks the whole table.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  inputs.push_back(all);
  std::vector<uint8_t> noise(4099);
  uint32_t x = 12345;
  for (auto& b : noise) {
    // A linear congruential step; bits 16 to 23 of the state become each byte.
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  inputs.push_back(noise);
  return inputs;
}

TEST(CrcTest, CheckValues) {
  const std::string check = "123456789";
  EXPECT_EQ(CRC15(check.data(), check.size()), 0x059E);
  EXPECT_EQ(CRC32(check.data(), check.size()), 0xCBF43926u);
}

TEST(CrcTest, EmptyAndMissingBuffersGiveZero) {
  const uint8_t byte = 0x5A;
  EXPECT_EQ(CRC15(&byte, 0), 0);
  EXPECT_EQ(CRC32(&byte, 0), 0u);
  // A null pointer with a non-zero length gives 0, like an empty buffer.
  EXPECT_EQ(CRC15(nullptr, 10), 0);
  EXPECT_EQ(CRC32(nullptr, 10), 0u);
}

TEST(CrcTest, Crc15MatchesBitSerialReference) {
  for (const auto& input : Inputs()) {
    SCOPED_TRACE(input.size());
    const uint16_t crc = CRC15(input.data(), input.size());
    EXPECT_EQ(crc, Crc15BitSerial(input));
    EXPECT_LE(crc, 0x7FFF);
  }
}

TEST(CrcTest, Crc15IgnoresLeadingZeroBytes) {
  // With a zero start and zero input bits the feedback stays 0, so leading zero bytes leave the
  // register at 0 and change nothing.
  const std::vector<uint8_t> bits = {0x12, 0x34, 0x56};
  const std::vector<uint8_t> padded = {0x00, 0x00, 0x12, 0x34, 0x56};
  EXPECT_EQ(CRC15(bits.data(), bits.size()), CRC15(padded.data(), padded.size()));
}

TEST(CrcTest, Crc32MatchesZlib) {
  for (const auto& input : Inputs()) {
    SCOPED_TRACE(input.size());
    const uint32_t expected = static_cast<uint32_t>(crc32(0L, input.data(), input.size()));
    EXPECT_EQ(CRC32(input.data(), input.size()), expected);
  }
}

TEST(CrcTest, Crc32ExtendContinuesOverAnySplit) {
  for (const auto& input : Inputs()) {
    SCOPED_TRACE(input.size());
    const uint32_t whole = CRC32(input.data(), input.size());
    for (size_t split : {size_t{0}, input.size() / 3, input.size()}) {
      // Seed 0 starts the CRC as CRC32 does, and passing the head's result continues it. The
      // splits fall at the start, at a third and at the end (empty tail).
      const uint32_t head = Crc32Extend(0, input.data(), split);
      EXPECT_EQ(whole, Crc32Extend(head, input.data() + split, input.size() - split)) << "split " << split;
    }
  }
}

// Importers bind to the checksums by their plain names.
TEST(CrcTest, ExportedByUnmangledNames) {
  // dlsym finds the plain names only if the library exports them without C++ name mangling.
  void* library = test_library::OpenBuiltLibrary("libBusforge.so");
  ASSERT_NE(nullptr, library) << dlerror();
  auto crc15 = reinterpret_cast<uint16_t (*)(const void*, uint32_t)>(dlsym(library, "CRC15"));
  auto crc32 = reinterpret_cast<uint32_t (*)(const void*, uint32_t)>(dlsym(library, "CRC32"));
  ASSERT_NE(nullptr, crc15);
  ASSERT_NE(nullptr, crc32);
  const std::string text = "123456789";
  EXPECT_EQ(crc15(text.data(), 9), CRC15(text.data(), 9));
  EXPECT_EQ(crc32(text.data(), 9), CRC32(text.data(), 9));
  dlclose(library);
}

}  // namespace
