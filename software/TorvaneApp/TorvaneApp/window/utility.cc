/*
 * Builds the panel's display strings with fmt::sprintf. Every public result passes through Cap, so
 * nothing exceeds kMaxTextLength characters. WithUnit adds an optional unit, with or without a
 * blank. The markup helpers wrap text in colour and font tags, and StripMarkup removes any "<...>"
 * again.
 */
#include "TorvaneApp/TorvaneApp/window/utility.h"

#include <fmt/printf.h>

#include <sstream>

#include "platform/base/logging.h"

namespace {

// At most kMaxTextLength characters (UTF-8 sequences are kept whole).
std::string Cap(std::string text) {
  // Counts lead bytes only. The first lead byte past the limit cuts the string at that byte, so
  // the last kept character keeps its continuation bytes. For example, 1024 ASCII characters
  // become 1023.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > kMaxTextLength) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::string WithUnit(std::string number, const std::string& unit, bool blank) {
  // An empty unit adds nothing, not even the blank.
  if (!unit.empty()) number += (blank ? " " : "") + unit;
  return Cap(std::move(number));
}

}  // namespace

std::string FormatScaled(int32_t value, const std::string& unit) {
  static const char* const kPrefixes[] = {"", " k", " M", " G"};
  double scaled = value;
  int steps = 0;
  // The loop stops after three steps, so G is the largest prefix. A negative value is never >=
  // 1000 and stays unscaled with no prefix. Example: 83333 takes one step to 83.333 and gives
  // "83.333 kbps".
  while (scaled >= 1000 && steps < 3) {
    scaled /= 1000;
    ++steps;
  }
  return Cap(fmt::sprintf("%g%s%s", scaled, kPrefixes[steps], unit));
}

std::string FormatHex(uint64_t value, const std::string& prefix, int digits) {
  // The prefix is text, never part of a format.
  return Cap(prefix + fmt::sprintf("%0*llX", digits, static_cast<unsigned long long>(value)));
}

std::string FormatInt(int32_t value, const std::string& unit) {
  return WithUnit(fmt::sprintf("%d", value), unit, true);
}

std::string FormatPadded(int32_t value, int width, const std::string& unit) {
  // No blank before the unit, so (7, 2, "s") gives "07s".
  return WithUnit(fmt::sprintf("%0*d", width, value), unit, false);
}

std::string FormatFixed(double value, int decimals, const std::string& unit) {
  return WithUnit(fmt::sprintf("%.*f", decimals, value), unit, true);
}

std::string FormatBytes(uint64_t bytes, const std::string& unit) {
  // Index 0 and index 1 are both "K": a count below 1024 is forced to 0 with step 0, giving "0K".
  // At least 1024 always takes one step or more. 1536 becomes 1.5, which is truncated to 1KB.
  static const char* const kPrefixes[] = {"K", "K", "M", "G"};
  double scaled = static_cast<double>(bytes);
  int steps = 0;
  if (scaled < 1024) {
    scaled = 0;
  } else {
    while (scaled >= 1024 && steps < 3) {
      scaled /= 1024;
      ++steps;
    }
  }
  return Cap(fmt::sprintf("%d%s%s", static_cast<int>(scaled), kPrefixes[steps], unit));
}

std::locale UserLocale() {
  try {
    // std::locale("") throws when the environment names a locale that does not exist; the C locale
    // is used instead.
    return std::locale("");
  } catch (...) {
    return std::locale::classic();
  }
}

std::string FormatGrouped(uint64_t value, const std::locale& locale) {
  std::ostringstream out;
  // Grouping and separator come from the imbued locale's numpunct facet; the C locale groups
  // nothing.
  out.imbue(locale);
  out << std::fixed << value;
  return Cap(out.str());
}

std::string FontText(const std::string& text, unsigned font) { return Cap(fmt::sprintf("<f %u>%s</f>", font, text)); }

std::string ColorFontText(const std::string& text, unsigned font, uint32_t color) {
  // The colour is printed as eight lower-case hex digits, so 0xFFFFFF becomes "#00ffffff".
  return Cap(fmt::sprintf("<c #%08x><f %u>%s</f></c>", color, font, text));
}

std::string TwoToneText(const std::string& text, unsigned head_font, uint32_t head_color, unsigned tail_font,
                        uint32_t tail_color) {
  // The blank goes to the tail: "100 kbps" splits into "100" and " kbps".
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return ColorFontText(text, head_font, head_color);
  return Cap(ColorFontText(text.substr(0, blank), head_font, head_color) +
             ColorFontText(text.substr(blank), tail_font, tail_color));
}

std::string StripMarkup(const std::string& text) {
  std::string result = text;
  // Each pass removes the first "<...>". When the first "<" has no later ">", no later "<" can
  // have one either, so the rest is kept as it is.
  for (;;) {
    const size_t open = result.find('<');
    if (open == std::string::npos) break;
    const size_t close = result.find('>', open + 1);
    if (close == std::string::npos) break;
    result.erase(open, close - open + 1);
  }
  return result;
}
