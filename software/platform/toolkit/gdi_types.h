// Colours, rectangles and numbers of the GDI layer (gdi.h) and of the window classes (wnd.h).
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/skin/control.h"
#include "platform/skin/user_types.h"

namespace toolkit {

using skin::BOOL;
using skin::DWORD;
using skin::HWND;
using skin::LONG;
using skin::LPARAM;
using skin::LRESULT;
using skin::POINT;
using skin::RECT;
using skin::SIZE;
using skin::UINT;
using skin::UINT_PTR;
using skin::WPARAM;

// 0x00BBGGRR.
using COLORREF = uint32_t;

constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }
// The same colour as the skin layer writes it (0xAARRGGBB, opaque).
constexpr uint32_t ToArgb(COLORREF c) {
  return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         static_cast<uint32_t>(GetBValue(c));
}

// A rectangle with the helpers the windows use; right and bottom lie outside it.
struct CRect : RECT {
  CRect() = default;
  CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}  // NOLINT: converts as the framework's does
  LONG Width() const { return right - left; }
  LONG Height() const { return bottom - top; }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  void DeflateRect(LONG x, LONG y) {
    left += x;
    right -= x;
    top += y;
    bottom -= y;
  }
  bool operator==(const CRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// GetDeviceCaps indexes.
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
// The screen's resolution: 96 dots per inch.
constexpr int kScreenDpi = 96;

// Raster operation of BitBlt (the only one drawn).
constexpr DWORD SRCCOPY = 0x00CC0020;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Pen styles.
constexpr int PS_SOLID = 0;

// DrawText formats: the skin's (left, centre, right, vertical centre, bottom, word break,
// single line) and a few more.
using skin::DT_BOTTOM;
using skin::DT_CENTER;
using skin::DT_LEFT;
using skin::DT_RIGHT;
using skin::DT_SINGLELINE;
using skin::DT_VCENTER;
using skin::DT_WORDBREAK;
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;

// System colours.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWFRAME = 6;  // the edge of dialogs and boxes
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
// The colour of one of the above (black for any other index).
COLORREF GetSysColor(int index);

}  // namespace toolkit
