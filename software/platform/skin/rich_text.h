// The rich-text markup of label texts: runs of text with a colour and a font index.
//
// Tags: <c #RRGGBB> or <c #AARRGGBB> (the alpha digits are ignored: colours are written as
// 0x00RRGGBB and mean opaque), <f n> (font index n), their closing tags </c> and </f>, and <n>
// (a line break). Tags nest; a closing tag ends the innermost open tag of its kind and one with
// no open tag is dropped; tags left open run to the end of the text. A "<" that does not start
// one of these tags is text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skin {

struct RichTextRun {
  std::string text;  // "\n" alone for a line break
  uint32_t color;    // 0xAARRGGBB
  int font;          // index into the window's fonts; the caller's default where no <f> applies

  bool operator==(const RichTextRun&) const = default;
};

// Adjacent text of the same colour and font forms one run; empty text gives no run.
std::vector<RichTextRun> ParseRichText(const std::string& markup, uint32_t default_color, int default_font);

}  // namespace skin
