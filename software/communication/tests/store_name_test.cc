/*
 * Checks how names sent to the store are checked and shown. Canonical returns the name with
 * separators turned into backslashes when it fits the requested Shape. It returns nothing when the
 * name could climb out of the store or reach a drive, share or stream. It also refuses names that
 * carry control or invalid bytes, or that end a component in a space or dot. EscapeForLog,
 * IsChannelPrefix and EntryName get short checks of their own.
 */
#include "communication/store/store_name.h"

#include <gtest/gtest.h>

#include <string>

namespace comm {
namespace {

using store_name::Canonical;
using store_name::Shape;

TEST(StoreNameTest, AcceptsProjectsAndTheirFilesInCanonicalForm) {
  EXPECT_EQ(Canonical("CAN20131105093007", Shape::kDirectory), "CAN20131105093007");
  EXPECT_EQ(Canonical("P\\can0.frame", Shape::kFile), "P\\can0.frame");
  // A forward slash is accepted and turned into a backslash.
  EXPECT_EQ(Canonical("P/wave0.bin@disk0", Shape::kFile), "P\\wave0.bin@disk0");
  // A prefix is a project and the start of a file name ending in a dot.
  EXPECT_EQ(Canonical("P\\can3.", Shape::kPrefix), "P\\can3.");
  EXPECT_EQ(Canonical("P", Shape::kAny), "P");
  EXPECT_EQ(Canonical("P\\x.bin", Shape::kAny), "P\\x.bin");
  // Multi-byte characters pass through unchanged.
  EXPECT_EQ(Canonical("\xE9\xA1\xB9\xE7\x9B\xAE", Shape::kDirectory), "\xE9\xA1\xB9\xE7\x9B\xAE");
}

TEST(StoreNameTest, RefusesHostileAndMalformedNames) {
  struct Case {
    std::string name;
    Shape shape;
  };
  // Each name is either outside the store, badly formed, or has the wrong number of components for
  // its shape: one for a directory, two for a file.
  const Case cases[] = {
      {"", Shape::kDirectory},
      {".", Shape::kDirectory},
      {"..", Shape::kDirectory},
      {"P\\..", Shape::kFile},
      {"..\\P", Shape::kFile},
      {"P\\.", Shape::kFile},
      {"..\\..\\etc\\passwd", Shape::kAny},
      {"\\P", Shape::kDirectory},
      {"/etc", Shape::kDirectory},
      {"\\\\?\\C:\\x", Shape::kAny},
      {"\\\\server\\share", Shape::kAny},
      {"C:", Shape::kDirectory},
      {"C:\\Windows", Shape::kAny},
      {"c:x", Shape::kDirectory},
      {"P\\a.bin:stream", Shape::kFile},
      {"P\\\\a", Shape::kFile},
      {"P\\", Shape::kDirectory},
      {"P/", Shape::kAny},
      {std::string("P\0x", 3), Shape::kDirectory},
      {"P\\a\nb", Shape::kFile},
      {"P\x1b[2J", Shape::kDirectory},
      {"P\x7f", Shape::kDirectory},
      {"P\\\"a\"", Shape::kFile},
      {"\xff\xfe", Shape::kDirectory},
      {"P\\a", Shape::kDirectory},
      {"P", Shape::kFile},
      {"P\\a\\b", Shape::kFile},
      {"P\\a\\b", Shape::kAny},
      // Windows drops a trailing space or dot, which would turn ".. " into "..".
      {"proj\\.. ", Shape::kFile},
      {" ", Shape::kDirectory},
      {"P.", Shape::kDirectory},
      {"P \\a", Shape::kFile},
      {"P\\a.bin.", Shape::kFile},
      {"P\\a.bin ", Shape::kAny},
      {"P.\\can0.", Shape::kPrefix},
      {"P\\can0. ", Shape::kPrefix},
      {"P\\can3.", Shape::kFile},
  };
  for (const Case& c : cases) {
    // Escaped so a failing name with control bytes prints readably.
    EXPECT_FALSE(Canonical(c.name, c.shape).has_value()) << store_name::EscapeForLog(c.name);
  }
}

TEST(StoreNameTest, EscapesEverythingButPrintableAscii) {
  // A backslash is doubled.
  EXPECT_EQ(store_name::EscapeForLog("P\\can0.frame"), "P\\\\can0.frame");
  // Control bytes become \x with two upper-case hex digits, and the quote gets a backslash.
  EXPECT_EQ(store_name::EscapeForLog(std::string("a\nb\0\"", 5)), "a\\x0Ab\\x00\\\"");
  EXPECT_EQ(store_name::EscapeForLog("\xE9"), "\\xE9");
}

TEST(StoreNameTest, ChannelPrefixNamesItsOwnChannel) {
  EXPECT_TRUE(store_name::IsChannelPrefix("P\\can3.", 3));
  // Project and prefix letters match without regard to case.
  EXPECT_TRUE(store_name::IsChannelPrefix("p\\CAN0.", 0));
  EXPECT_FALSE(store_name::IsChannelPrefix("P\\can3.", 2));
  // Channel 8 is refused even when the digit matches.
  EXPECT_FALSE(store_name::IsChannelPrefix("P\\can8.", 8));
  EXPECT_FALSE(store_name::IsChannelPrefix("P\\can3", 3));
  // A project component is required in front of the channel.
  EXPECT_FALSE(store_name::IsChannelPrefix("can3.", 3));
  EXPECT_FALSE(store_name::IsChannelPrefix("P\\wav3.", 3));
}

TEST(StoreNameTest, EntryNameIsTheLastComponent) {
  EXPECT_EQ(store_name::EntryName("P\\wave0.bin@disk0"), "wave0.bin@disk0");
  EXPECT_EQ(store_name::EntryName("P"), "P");
}

}  // namespace
}  // namespace comm
