/*
 * Builds the rows of a property grid as a tree of items, and gives each item kind one text form
 * that `GetValue` writes and `SetValue` reads back. Each factory sets the field its kind uses and
 * then calls `KeepAsDefault`, so `IsValueChanged` compares against the text the item started with.
 * A choice item is the exception: it waits for `AddOption` to deliver the option whose number
 * matches, and only then records its default. `AddChildItem` links the child to its parent and
 * passes the parent's grid pointer down the child's whole subtree.
 */
#include "platform/toolkit/property_grid_item.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/skin/user.h"
#include "platform/toolkit/text_util.h"

namespace toolkit {
namespace {

// The leading "%d" of `text` (0 when it holds none), as sscanf reads it.
int LeadingInt(const std::string& text) {
  // sscanf skips leading whitespace and takes an optional sign, so "12px" gives 12, " -3" gives
  // -3, and "abc" or "" give 0.
  int v = 0;
  return std::sscanf(text.c_str(), "%d", &v) == 1 ? v : 0;
}

// At most `count` UTF-8 characters of `text`.
std::string CutCharacters(const std::string& text, size_t count) {
  size_t at = 0;
  // Each step moves past one lead byte and then past any continuation bytes (10xxxxxx); for
  // "héllo" with count 2, 'h' brings `at` to 1 and the two-byte é brings it to 3, giving "hé".
  for (size_t n = 0; at < text.size() && n < count; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace

COLORREF ParseColorText(const std::string& text) {
  int rgb[3] = {0, 0, 0};
  const std::vector<std::string> fields = SplitFields(text, ';');
  // Fields after the third are ignored; "255;128" gives RGB(255, 128, 0).
  for (size_t i = 0; i < 3 && i < fields.size(); ++i) rgb[i] = LeadingInt(fields[i]);
  return RGB(rgb[0], rgb[1], rgb[2]);
}

PropertyFont ParseFontText(const std::string& text, int pixels_per_inch) {
  const std::vector<std::string> fields = SplitFields(text, ';');
  PropertyFont font;
  font.face = CutCharacters(fields[0], kMaxFaceName);
  const int points = fields.size() > 1 ? LeadingInt(fields[1]) : 0;
  // Points become a negative pixel height; the int64 product cannot overflow, and the division
  // truncates toward zero, so 10 points at 96 ppi gives -960/72 = -13.
  font.height = static_cast<int>(-static_cast<int64_t>(points) * pixels_per_inch / 72);
  // Any non-empty third field makes the font bold, not just "b".
  font.weight = fields.size() > 2 && !fields[2].empty() ? 700 : 400;
  return font;
}

CPropertyGridItem::CPropertyGridItem(PropertyItemKind kind, std::string caption)
    : kind_(kind), caption_(std::move(caption)) {}

CPropertyGridItem::CPropertyGridItem(std::string caption, std::string value)
    : CPropertyGridItem(PropertyItemKind::kText, std::move(caption)) {
  text_ = std::move(value);
  KeepAsDefault();
}

CPropertyGridItem::~CPropertyGridItem() = default;

std::unique_ptr<CPropertyGridItem> CPropertyGridItem::Category(std::string caption) {
  std::unique_ptr<CPropertyGridItem> item(new CPropertyGridItem(PropertyItemKind::kCategory, std::move(caption)));
  item->KeepAsDefault();
  return item;
}

std::unique_ptr<CPropertyGridItem> CPropertyGridItem::Choice(std::string caption, int selected) {
  std::unique_ptr<CPropertyGridItem> item(new CPropertyGridItem(PropertyItemKind::kChoice, std::move(caption)));
  // The options come later; the number waits for its option.
  item->number_ = selected;
  // `KeepAsDefault` is not called here; `AddOption` calls it once the matching option arrives.
  // Until then `GetValue` returns empty text, which equals the still-empty default.
  item->flags_ = kItemFlagDropDown;
  return item;
}

std::unique_ptr<CPropertyGridItem> CPropertyGridItem::Check(std::string caption, bool checked) {
  std::unique_ptr<CPropertyGridItem> item(new CPropertyGridItem(PropertyItemKind::kCheck, std::move(caption)));
  item->checked_ = checked;
  item->KeepAsDefault();
  return item;
}

std::unique_ptr<CPropertyGridItem> CPropertyGridItem::Number(std::string caption, int value, bool slider, bool spin) {
  std::unique_ptr<CPropertyGridItem> item(new CPropertyGridItem(PropertyItemKind::kNumber, std::move(caption)));
  item->number_ = value;
  item->slider_ = slider;
  item->spin_ = spin;
  item->flags_ = kItemFlagEdit;
  item->KeepAsDefault();
  return item;
}

std::unique_ptr<CPropertyGridItem> CPropertyGridItem::Color(std::string caption, COLORREF color) {
  std::unique_ptr<CPropertyGridItem> item(new CPropertyGridItem(PropertyItemKind::kColor, std::move(caption)));
  item->color_ = color;
  item->flags_ = kItemFlagEdit;
  item->KeepAsDefault();
  return item;
}

std::unique_ptr<CPropertyGridItem> CPropertyGridItem::Font(std::string caption, const PropertyFont& font) {
  std::unique_ptr<CPropertyGridItem> item(new CPropertyGridItem(PropertyItemKind::kFont, std::move(caption)));
  item->font_ = font;
  // The face is cut here as `ParseFontText` cuts it, so the default text and a later read of
  // `GetValue` agree.
  item->font_.face = CutCharacters(font.face, kMaxFaceName);
  item->flags_ = kItemFlagEdit;
  item->KeepAsDefault();
  return item;
}

CPropertyGridItem* CPropertyGridItem::AddChildItem(std::unique_ptr<CPropertyGridItem> child) {
  child->parent_ = this;
  // A parent that is not yet in a grid passes null; a later `AttachTo` on an ancestor fills in the
  // whole subtree.
  child->AttachTo(grid_);
  children_.push_back(std::move(child));
  return children_.back().get();
}

void CPropertyGridItem::AttachTo(CPropertyGrid* grid) {
  grid_ = grid;
  for (auto& child : children_) child->AttachTo(grid);
}

int CPropertyGridItem::GetIndent() const {
  int n = 0;
  // Counts ancestors: a category without a parent gives 0, and an item directly under a category
  // gives 1.
  for (const CPropertyGridItem* p = parent_; p != nullptr; p = p->parent_) ++n;
  return n;
}

void CPropertyGridItem::AddOption(std::string text, int data) {
  options_.push_back({std::move(text), data});
  // Only the first option whose data equals `number_` is selected; later duplicates are ignored
  // because `selected_` is then non-negative. Text items keep their options but never select one.
  if (kind_ == PropertyItemKind::kChoice && selected_ < 0 && data == number_) {
    selected_ = static_cast<int>(options_.size()) - 1;
    KeepAsDefault();
  }
}

int CPropertyGridItem::GetEnum() const { return selected_ >= 0 ? options_[selected_].data : -1; }

std::string CPropertyGridItem::GetValue() const {
  switch (kind_) {
    case PropertyItemKind::kCategory:
    case PropertyItemKind::kText:
      return text_;
    case PropertyItemKind::kChoice:
      return selected_ >= 0 ? options_[selected_].text : std::string();
    case PropertyItemKind::kCheck:
      return checked_ ? "1" : "0";
    case PropertyItemKind::kNumber:
      return std::to_string(number_);
    case PropertyItemKind::kColor:
      return std::to_string(GetRValue(color_)) + ";" + std::to_string(GetGValue(color_)) + ";" +
             std::to_string(GetBValue(color_));
    case PropertyItemKind::kFont: {
      const int ppi = skin::GetScreenPixelsPerInch();
      // Rounding instead of truncating lets the text round-trip: -13 pixels at 96 ppi gives 9.75,
      // which becomes 10 points, and 10 points parses back to -13.
      const int points = static_cast<int>(std::lround(-static_cast<double>(font_.height) * 72 / ppi));
      return font_.face + ";" + std::to_string(points) + (font_.weight >= 700 ? ";b" : "");
    }
  }
  // Reached only for a kind value outside the enumeration.
  return text_;
}

void CPropertyGridItem::SetValue(const std::string& text) {
  switch (kind_) {
    case PropertyItemKind::kCategory:
    case PropertyItemKind::kText:
      text_ = text;
      break;
    case PropertyItemKind::kChoice:
      // The first option with equal text is chosen; with no match `selected_` keeps its old value.
      for (size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].text == text) {
          selected_ = static_cast<int>(i);
          break;
        }
      }
      break;
    case PropertyItemKind::kCheck:
      // "2" or "-1" reads as checked; "abc" or "" reads as unchecked.
      checked_ = LeadingInt(text) != 0;
      break;
    case PropertyItemKind::kNumber:
      number_ = LeadingInt(text);
      break;
    case PropertyItemKind::kColor:
      color_ = ParseColorText(text);
      break;
    case PropertyItemKind::kFont:
      font_ = ParseFontText(text, skin::GetScreenPixelsPerInch());
      break;
  }
}

}  // namespace toolkit
