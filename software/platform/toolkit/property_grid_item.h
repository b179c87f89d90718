// The rows of a property grid (property_grid.h): a tree of items, categories at the top, each
// item with a caption, a value of its kind and its own children.
//
// Every kind writes its value as text in one form and reads that same form back, so a value
// handed on to somebody else reads the way it was given:
//   text     the text itself
//   choice   the chosen option's text (`GetEnum` gives the option's number)
//   check    "1" or "0" (any number but 0 reads as checked)
//   number   "%d"
//   colour   "red;green;blue" in decimal, missing fields 0
//   font     "face;points" with ";b" when bold; points from the height at the screen's
//            pixels per inch
//
// Items belong to their parent (categories to the grid) and live until the grid is emptied.
// They are used on the grid's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/gdi_types.h"

namespace toolkit {

class CPropertyGrid;

// What an item shows and how it is edited.
enum class PropertyItemKind { kCategory, kText, kChoice, kCheck, kNumber, kColor, kFont };

// Item flags: an in-place edit field, an in-place button (the grid tells its parent when it is
// pressed) and a drop-down list of the item's options.
constexpr unsigned kItemFlagEdit = 1;
constexpr unsigned kItemFlagButton = 2;
constexpr unsigned kItemFlagDropDown = 4;

// The face name of a font item holds at most this many characters.
constexpr size_t kMaxFaceName = 31;

struct PropertyFont {
  int height = 0;  // pixels, negative for the character height
  int weight = 400;
  std::string face;
};

class CPropertyGridItem {
 public:
  struct Option {
    std::string text;
    int data;
  };

  // A text item.
  CPropertyGridItem(std::string caption, std::string value);
  virtual ~CPropertyGridItem();
  CPropertyGridItem(const CPropertyGridItem&) = delete;
  CPropertyGridItem& operator=(const CPropertyGridItem&) = delete;

  static std::unique_ptr<CPropertyGridItem> Category(std::string caption);
  // A choice whose options are added with `AddOption`; `selected` is an option's number.
  static std::unique_ptr<CPropertyGridItem> Choice(std::string caption, int selected);
  static std::unique_ptr<CPropertyGridItem> Check(std::string caption, bool checked);
  // A number; `slider` and `spin` add those controls to its value.
  static std::unique_ptr<CPropertyGridItem> Number(std::string caption, int value, bool slider, bool spin);
  static std::unique_ptr<CPropertyGridItem> Color(std::string caption, COLORREF color);
  static std::unique_ptr<CPropertyGridItem> Font(std::string caption, const PropertyFont& font);

  PropertyItemKind kind() const { return kind_; }
  const std::string& GetCaption() const { return caption_; }

  // The tree. `AddChildItem` returns the child it now owns.
  CPropertyGridItem* AddChildItem(std::unique_ptr<CPropertyGridItem> child);
  CPropertyGridItem* GetParentItem() const { return parent_; }
  const std::vector<std::unique_ptr<CPropertyGridItem>>& children() const { return children_; }
  bool HasChildren() const { return !children_.empty(); }
  CPropertyGrid* GetGrid() const { return grid_; }
  // Levels below its category (a category is 0).
  int GetIndent() const;

  // The value in the kind's text form; setting it reads that form (an unknown option text
  // leaves a choice as it was).
  std::string GetValue() const;
  void SetValue(const std::string& text);
  // Whether the value differs from the one the item was made with.
  bool IsValueChanged() const { return GetValue() != default_value_; }

  unsigned GetFlags() const { return flags_; }
  void SetFlags(unsigned flags) { flags_ = flags; }
  bool GetReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  const std::string& GetDescription() const { return description_; }
  void SetDescription(std::string text) { description_ = std::move(text); }
  // Only the options may be chosen: the in-place edit takes no typing.
  bool GetConstraintEdit() const { return constraint_edit_; }
  void SetConstraintEdit(bool on) { constraint_edit_ = on; }
  bool IsExpanded() const { return expanded_; }
  void Expand() { expanded_ = true; }
  void Collapse() { expanded_ = false; }

  // Options of text and choice items.
  void AddOption(std::string text, int data);
  const std::vector<Option>& options() const { return options_; }

  // Typed values (each meaningful for its kind only).
  int GetEnum() const;  // the chosen option's number, -1 when none is chosen
  bool GetBool() const { return checked_; }
  int GetNumber() const { return number_; }
  bool HasSlider() const { return slider_; }
  bool HasSpin() const { return spin_; }
  COLORREF GetColor() const { return color_; }
  const PropertyFont& GetFont() const { return font_; }

 private:
  friend class CPropertyGrid;
  explicit CPropertyGridItem(PropertyItemKind kind, std::string caption);
  // Called once the item has its value: what "changed" is measured against.
  void KeepAsDefault() { default_value_ = GetValue(); }
  void AttachTo(CPropertyGrid* grid);

  PropertyItemKind kind_;
  std::string caption_;
  std::string text_;
  std::string default_value_;
  std::string description_;
  unsigned flags_ = 0;
  bool read_only_ = false;
  bool constraint_edit_ = false;
  bool expanded_ = false;
  std::vector<Option> options_;
  int selected_ = -1;  // index into options_
  bool checked_ = false;
  int number_ = 0;
  bool slider_ = false;
  bool spin_ = false;
  COLORREF color_ = 0;
  PropertyFont font_;
  CPropertyGridItem* parent_ = nullptr;
  CPropertyGrid* grid_ = nullptr;
  std::vector<std::unique_ptr<CPropertyGridItem>> children_;
};

// The colour read from "red;green;blue" (missing or unreadable fields 0).
COLORREF ParseColorText(const std::string& text);
// The font read from "face;points[;anything]" at `pixels_per_inch`: the face cut to
// kMaxFaceName characters, height -points * ppi / 72, weight 700 when a third field is there.
PropertyFont ParseFontText(const std::string& text, int pixels_per_inch);

}  // namespace toolkit
