/*
 * Checks ParseRichText against a table of markup strings, each paired with the runs of text, ARGB
 * colour and font it must become, starting from the caller's colour and font. Colour tags set the
 * colour and font tags set the font. Each <n> gives a run of its own holding a newline, and
 * anything that is not a well-formed known tag stays text.
 */
#include "platform/skin/rich_text.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

// Equal to none of the table's colours, so a run that keeps the caller's colour can be told apart.
constexpr uint32_t kBase = 0xFF123456;  // the caller's colour
// No tag in the table sets font -1.
constexpr int kFont = -1;               // the caller's font

struct MarkupCase {
  const char* name;
  std::string markup;
  std::vector<RichTextRun> runs;
};

TEST(RichTextTest, MarkupTable) {
  const MarkupCase cases[] = {
      {"plain text", "CH1", {{"CH1", kBase, kFont}}},
      {"empty", "", {}},
      // What the formatting helper writes for white: alpha 00 still means opaque.
      {"colour and font as the helpers write them", "<c #00ffffff><f 15>(CH1)</f></c>", {{"(CH1)", 0xFFFFFFFF, 15}}},
      {"six-digit colour", "<c #FF0000>err</c>", {{"err", 0xFFFF0000, kFont}}},
      {"nesting restores the outer style",
       "<f 4><c #BBBBBB>当前版本：</c></f><f 6><c #FFFFFF>1.2</c></f>",
       {{"当前版本：", 0xFFBBBBBB, 4}, {"1.2", 0xFFFFFFFF, 6}}},
      {"inner tags override, closing pops only their kind",
       "<f 20><c #FFFFFF>按</c><c #00C0FF> ESC </c><c #FFFFFF>关闭</c></f>",
       {{"按", 0xFFFFFFFF, 20}, {" ESC ", 0xFF00C0FF, 20}, {"关闭", 0xFFFFFFFF, 20}}},
      {"unclosed tags run to the end", "<c #FFFFFF><f 10>CAN-DIF</f>", {{"CAN-DIF", 0xFFFFFFFF, 10}}},
      {"closing tag without an open one is dropped", "a</c>b</f>", {{"ab", kBase, kFont}}},
      {"a lone < is text", "a < b", {{"a < b", kBase, kFont}}},
      {"a < without > is text", "x<c #FFFFFF", {{"x<c #FFFFFF", kBase, kFont}}},
      {"unknown tags are text", "<b>bold</b>", {{"<b>bold</b>", kBase, kFont}}},
      {"malformed colour is text", "<c #12345>x", {{"<c #12345>x", kBase, kFont}}},
      {"malformed font is text", "<f x>y", {{"<f x>y", kBase, kFont}}},
      {"line break",
       "配置<n><c #007fe939><f 15>(CH1)</f></c>",
       {{"配置", kBase, kFont}, {"\n", kBase, kFont}, {"(CH1)", 0xFF7FE939, 15}}},
      {"two breaks stay two runs",
       "a<n><n>b",
       {{"a", kBase, kFont}, {"\n", kBase, kFont}, {"\n", kBase, kFont}, {"b", kBase, kFont}}},
  };
  for (const MarkupCase& c : cases) {
    // Whole run lists are compared, so run boundaries matter: text of one style merges into one
    // run, as "a</c>b" gives "ab". Eight-digit colours get alpha FF as well, so #007fe939 gives
    // 0xFF7FE939.
    EXPECT_EQ(ParseRichText(c.markup, kBase, kFont), c.runs) << c.name;
  }
}

}  // namespace
}  // namespace skin
