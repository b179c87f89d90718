// The base of every skinned control: name, text, colours, images, position, state.
//
// Controls live on their window's thread and belong to the container that holds them (the
// root belongs to the window's paint manager); a container deletes its children. A control
// knows its paint manager once it is in a window's tree (or is built for one) and reports
// notifications, repaints and layout needs through it.
//
// Painting: `DoPaint` is where a control draws itself into the window's painter; containers
// paint themselves, then their children, then their border. The painter comes with the drawing back end; without
// one (`painter` null) nothing is drawn and only the layout is kept.
#pragma once

#include <cstdint>
#include <string>

#include "platform/skin/user_types.h"

namespace skin {

class CPaintManagerUI;
class CContainerUI;
class Painter;

// Text style bits of labels and list columns.
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // The class name ("ButtonUI") and the interfaces the control answers to ("Button" gives the
  // control itself, anything else null).
  virtual std::string GetClass() const;
  virtual void* GetInterface(const std::string& name);

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  virtual std::string GetText() const { return text_; }
  virtual void SetText(const std::string& text);

  // A skin attribute by name (the skin format's names); unknown names are ignored.
  virtual void SetAttribute(const std::string& name, const std::string& value);

  CPaintManagerUI* GetManager() const { return manager_; }
  CControlUI* GetParent() const { return parent_; }
  // Joins the control (and its children) to a window's tree.
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);

  // Position in the window's client coordinates, set by the layout of the parent. A floating
  // control placed by code keeps that place, relative to its parent, at later layouts.
  const RECT& GetPos() const { return pos_; }
  virtual void SetPos(const RECT& pos);
  // Size wishes for the layout (0: take what the layout gives).
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  // Floating controls sit at their fixed position inside the parent (`float` with `pos`).
  bool IsFloat() const { return float_; }
  void SetFloat(bool on);
  const RECT& GetFixedXY() const { return fixed_pos_; }
  const RECT& GetPadding() const { return padding_; }
  void SetPadding(const RECT& padding);

  virtual bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  // Visible itself and every parent.
  bool IsVisibleInTree() const;
  virtual bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsEnabledInTree() const;

  bool IsFocused() const;
  void SetFocus();

  const std::string& GetBkImage() const { return bk_image_; }
  void SetBkImage(const std::string& image);
  uint32_t GetBkColor() const { return bk_color_; }
  void SetBkColor(uint32_t argb);
  uint32_t GetTextColor() const { return text_color_; }
  void SetTextColor(uint32_t argb);
  int GetFont() const { return font_; }  // -1: the window's default font
  void SetFont(int index);
  UINT GetTextStyle() const { return text_style_; }
  void SetTextStyle(UINT style);
  bool IsShowHtml() const { return show_html_; }
  void SetShowHtml(bool on);

  // Mouse: a control that takes clicks looks pushed between button down and up and is
  // activated by an up inside it.
  virtual bool IsClickable() const { return false; }
  bool IsPushed() const { return pushed_; }
  void SetPushed(bool pushed);
  // What the control does for the user (buttons send "click"); false when it is hidden or
  // disabled.
  virtual bool Activate();
  // A click of the pointer: `Activate` unless the control says otherwise.
  virtual bool Click() { return Activate(); }

  // The topmost visible control at `point` in this subtree that takes clicks; null when none.
  virtual CControlUI* FindClickableAt(POINT point);
  // The first control named `name` in this subtree (this one included).
  virtual CControlUI* FindControl(const std::string& name);

  void Invalidate();
  // The control's size wishes changed: the window lays out again before its next paint.
  void NeedUpdate();

  // Background colour and image, the look of the state, the text, then the border, in that
  // order.
  virtual void DoPaint(Painter* painter, const RECT& dirty);

 protected:
  // What DoPaint draws before the border (a container draws its children in between).
  void PaintOwn(Painter* painter);
  // The image over the background that shows the state (pushed, selected, disabled...).
  virtual void PaintStatusImage(Painter* painter);
  virtual void PaintText(Painter* painter);
  // "bordercolor" and "bordersize": a frame inside the control's edges, over what it holds.
  void PaintBorder(Painter* painter);

  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  std::string name_;
  std::string text_;
  RECT pos_;
  RECT fixed_pos_;
  RECT padding_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  bool float_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  bool pushed_ = false;
  bool show_html_ = false;
  std::string bk_image_;
  uint32_t bk_color_ = 0;
  uint32_t border_color_ = 0;
  int border_size_ = 0;
  uint32_t text_color_ = 0xFF000000;
  int font_ = -1;
  UINT text_style_ = DT_VCENTER | DT_SINGLELINE;
};

// Attribute value forms shared by the controls and the skin builder.
bool ParseColorValue(const std::string& value, uint32_t* argb);    // "#AARRGGBB", "#RRGGBB", "0x..."
bool ParseIntList(const std::string& value, int* out, int count);  // "1,2,3,4"
bool ParseBoolValue(const std::string& value);                     // "true" or "1"
bool RectContains(const RECT& rect, POINT point);

}  // namespace skin
