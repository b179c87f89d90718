/*
 * Tests UTF-8/UTF-16 conversion, little-endian loads and stores, and the program-folder lookup
 * with its test override.
 */
#include "platform/os/text.h"

#include <gtest/gtest.h>

#include "platform/os/endian.h"
#include "platform/os/program_folder.h"

namespace {

TEST(TextTest, RoundTripsChineseAndAstralText) {
  // Mixes CJK characters with a four-byte UTF-8 sequence, which needs a surrogate pair in UTF-16.
  const std::string text = "设备状态 \xF0\x9F\x98\x80 ok";
  std::string bytes = os::Utf8ToUtf16LEBytes(text);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(0u, bytes.size() % 2);
  EXPECT_EQ(text, os::Utf16LEBytesToUtf8(bytes.data(), bytes.size()).value());
}

TEST(TextTest, RejectsInvalidInput) {
  // Three bytes cannot form whole UTF-16 code units, so an odd length is refused.
  const char odd[] = {'a', 0, 'b'};
  EXPECT_FALSE(os::Utf16LEBytesToUtf8(odd, 3));
  EXPECT_FALSE(os::Utf16ToUtf8(std::u16string(1, u'\xD800')));  // lone high surrogate
  EXPECT_FALSE(os::Utf16ToUtf8(std::u16string(1, u'\xDC00')));  // lone low surrogate
  EXPECT_FALSE(os::Utf8ToUtf16("\xC0\xAF"));                    // overlong
  EXPECT_FALSE(os::Utf8ToUtf16("\xED\xA0\x80"));                // encoded surrogate
  EXPECT_FALSE(os::Utf8ToUtf16("\xE4\xB8"));                    // cut short
}

TEST(EndianTest, LoadsAndStoresLittleEndian) {
  uint8_t b[8];
  // Little-endian puts the lowest byte first, 0x08 in b[0], so the shorter loads read the
  // low-order bytes.
  os::StoreLE64(b, 0x0102030405060708ull);
  EXPECT_EQ(0x08, b[0]);
  EXPECT_EQ(0x01, b[7]);
  EXPECT_EQ(0x0708u, os::LoadLE16(b));
  EXPECT_EQ(0x05060708u, os::LoadLE32(b));
  EXPECT_EQ(0x0102030405060708ull, os::LoadLE64(b));
}

TEST(ProgramFolderTest, IsTheExecutablesFolderUnlessOverridden) {
  std::string real = os::GetProgramFolder();
  EXPECT_FALSE(real.empty());
  EXPECT_NE('/', real.back());
  // Setting an empty override restores the real executable folder.
  os::SetProgramFolderForTesting("/tmp/pf");
  EXPECT_EQ("/tmp/pf/PelmarDSP.bin", os::ProgramFolderPath("PelmarDSP.bin"));
  os::SetProgramFolderForTesting("");
  EXPECT_EQ(real, os::GetProgramFolder());
}

}  // namespace
