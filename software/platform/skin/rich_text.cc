/*
 * Turns label markup into a list of runs, each with its own text, colour and font index. ReadTag
 * looks at one "<" and, when it starts a recognised tag, reports the tag's kind, value and length
 * in characters. ParseRichText moves from one "<" to the next and adds the text before each
 * recognised tag as runs. It keeps a stack of colours and a stack of fonts, and the top of each
 * stack gives the current style. A "<" that starts no tag stays part of the text, because
 * text_start only moves past recognised tags.
 */
#include "platform/skin/rich_text.h"

#include <cctype>
#include <optional>

namespace skin {
namespace {

struct Tag {
  enum Kind { kColor, kFont, kEndColor, kEndFont, kBreak } kind;
  uint32_t value = 0;
  size_t length = 0;  // characters of the tag, "<" through ">"
};

// At most 8 digits, so the value always fits in 32 bits; for example "FF8000" gives 0xFF8000.
std::optional<uint32_t> ParseHex(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 +
            static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return value;
}

std::optional<uint32_t> ParseDecimal(std::string_view digits) {
  // At most 9 digits keeps the value below 10^9, which fits in uint32_t and stays below INT_MAX,
  // so the later cast to int never turns negative.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// The tag starting at markup[at] (a "<"), when it is one of ours.
std::optional<Tag> ReadTag(const std::string& markup, size_t at) {
  size_t close = markup.find('>', at);
  if (close == std::string::npos) return std::nullopt;
  std::string_view body(markup.data() + at + 1, close - at - 1);
  // The length counts both "<" and ">": "<n>" found at 0 closes at 2 and gives 3.
  const size_t length = close - at + 1;
  if (body == "/c") return Tag{Tag::kEndColor, 0, length};
  if (body == "/f") return Tag{Tag::kEndFont, 0, length};
  if (body == "n") return Tag{Tag::kBreak, 0, length};
  // An argument tag needs a letter, then one space, then the argument, as in "c #FF0000" or "f 2".
  if (body.size() > 2 && body[1] == ' ') {
    std::string_view arg = body.substr(2);
    // The sizes 7 and 9 include the "#", so this allows 6 or 8 hex digits.
    if (body[0] == 'c' && arg.size() > 1 && arg[0] == '#' && (arg.size() == 7 || arg.size() == 9)) {
      // The mask drops any alpha digits and the tag always sets an opaque alpha: "#80FF0000" gives
      // 0xFFFF0000.
      if (auto rgb = ParseHex(arg.substr(1))) return Tag{Tag::kColor, 0xFF000000u | (*rgb & 0x00FFFFFFu), length};
    }
    if (body[0] == 'f') {
      if (auto font = ParseDecimal(arg)) return Tag{Tag::kFont, *font, length};
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<RichTextRun> ParseRichText(const std::string& markup, uint32_t default_color, int default_font) {
  std::vector<RichTextRun> runs;
  std::vector<uint32_t> colors;
  std::vector<int> fonts;
  auto color = [&] { return colors.empty() ? default_color : colors.back(); };
  auto font = [&] { return fonts.empty() ? default_font : fonts.back(); };
  auto append = [&](std::string_view text) {
    if (text.empty()) return;
    // A line-break run never merges with its neighbours, so a "\n" run always stands alone.
    if (!runs.empty() && runs.back().text != "\n" && text != "\n" && runs.back().color == color() &&
        runs.back().font == font()) {
      runs.back().text.append(text);
    } else {
      runs.push_back({std::string(text), color(), font()});
    }
  };
  size_t text_start = 0;
  size_t at = 0;
  while ((at = markup.find('<', at)) != std::string::npos) {
    std::optional<Tag> tag = ReadTag(markup, at);
    if (!tag) {
      // Moving on by only one character lets a later "<" still start a tag: in "<<n>" the body
      // "<n" is no tag, and the search from 1 then reads "<n>".
      ++at;  // an ordinary "<"
      continue;
    }
    // The text before a tag is added before the tag changes the style, so it keeps the style that
    // was open.
    append(std::string_view(markup).substr(text_start, at - text_start));
    switch (tag->kind) {
      case Tag::kColor:
        colors.push_back(tag->value);
        break;
      case Tag::kFont:
        fonts.push_back(static_cast<int>(tag->value));
        break;
      case Tag::kEndColor:
        if (!colors.empty()) colors.pop_back();
        break;
      case Tag::kEndFont:
        if (!fonts.empty()) fonts.pop_back();
        break;
      case Tag::kBreak:
        append("\n");
        break;
    }
    at += tag->length;
    text_start = at;
  }
  // The text after the last tag, with any "<" that started no tag, runs to the end of the markup.
  append(std::string_view(markup).substr(text_start));
  return runs;
}

}  // namespace skin
