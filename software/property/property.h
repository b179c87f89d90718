// The property-grid window: a child window whose rows are described by an XML text that a host
// supplies, and whose edited values go back to that host.
//
// The host makes it with `CreatePropertyWnd`, creates its window under one of its own
// (`Create`), and attaches its source (`SetSource`), all on that window's thread. The window
// asks the source for the XML text and builds its rows from it; each value the user changes is
// handed to `IPropertySource::SetValue` under the row's NAME. A source that refuses a value has
// the rows rebuilt from its XML text afterwards. The source must outlive its attachment (until
// `Reset`, another `SetSource` or `Release`). `Release` destroys the object and its window.
//
// The XML: the root element is a category; each element below it is one row under its parent
// element's row, described by the attributes CAPTION, CTYPE, NAME, VALUE, TIPS, VTYPE,
// READONLY, OPTIONS, EXPAND and EDITABLE (CTYPE: category, input, combox, select, checkbox,
// slider, color, font, file; any other CTYPE leaves the element and what lies below it out).
//
// Texts are UTF-8.
#pragma once

#include <string>

#include "platform/base/export.h"
#include "platform/skin/user_types.h"

class TORVANE_EXPORT IPropertySource {
 public:
  // False when the source has no text to give.
  virtual bool GetXml(std::string& xml) = 0;  // 0
  // False: the value is refused (or reshaped) and the rows are rebuilt from `GetXml`.
  virtual bool SetValue(const std::string& name, const char* value) = 0;  // 1

 protected:
  ~IPropertySource() = default;
};

class TORVANE_EXPORT IPropertyWnd {
 public:
  virtual void Release() = 0;  // 0
  // Creates the window (once) as visible child 0xE900 of `parent`, with an empty rectangle.
  virtual skin::HWND Create(skin::HWND parent) = 0;  // 1
  virtual skin::HWND GetHwnd() = 0;                  // 2
  // Detaches any source; then, with a source that gives a text, attaches it, builds the rows
  // and answers 1 (also when the text does not parse: no rows then); otherwise 0.
  virtual int SetSource(IPropertySource* source) = 0;  // 3
  // Detaches the source and removes every row; 1.
  virtual int Reset() = 0;  // 4

 protected:
  ~IPropertyWnd() = default;
};

// Null when it cannot be allocated. No window exists yet.
extern "C" TORVANE_EXPORT IPropertyWnd* CreatePropertyWnd();
