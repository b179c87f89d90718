// Pop-up notices: a small window that shows one markup item (popup_markup.h) over a window
// for a while and then closes itself.
//
// The caller sets the control up, adds its item and calls `Show`, then goes on at once: the
// shown notice is a window of the calling thread with a copy of what it shows, so the control
// may be destroyed right after `Show`. The notice is top-most, takes neither keys nor the focus,
// is owned by the window it shows over (it goes with it) and closes after the show delay on
// the clock of the thread's loop. Each notice's text (its text blocks, one a line) is appended
// to the notice log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/skin/user_types.h"
#include "platform/toolkit/popup_markup.h"

namespace toolkit {

using skin::HWND;

// Where a notice is placed.
enum XTPPopupLocation {
  xtpPopupLocationNearTaskBar = 0,  // the screen's bottom-right corner
  xtpPopupLocationTopLeft = 1,      // the screen's top-left corner
  xtpPopupLocationCenter = 2,       // centred over the window it shows over
};

// The window class of shown notices.
constexpr char kPopupNoticeClass[] = "TorvanePopupNotice";

class CXTPPopupItem {
 public:
  // An item at `rect` (inside the pop-up) holding a markup text.
  CXTPPopupItem(const RECT& rect, const std::string& markup);

  const RECT& GetRect() const { return rect_; }
  void SetRect(const RECT& rect) { rect_ = rect; }
  const std::string& GetCaption() const { return markup_; }
  // Resizes the item to what its content needs, no wider than it is now.
  void FitToContent();
  const PopupMarkup& GetMarkup() const { return parsed_; }

 private:
  RECT rect_;
  std::string markup_;
  PopupMarkup parsed_;
};

class CXTPPopupControl {
 public:
  CXTPPopupControl();
  ~CXTPPopupControl();
  CXTPPopupControl(const CXTPPopupControl&) = delete;
  CXTPPopupControl& operator=(const CXTPPopupControl&) = delete;

  // The look's number and the animation are kept for the callers' sake: notices have one look
  // and appear at once.
  void SetTheme(int theme) { theme_ = theme; }
  void SetPopupAnimation(int animation) { animation_ = animation; }
  // 255 is opaque.
  void SetTransparency(int alpha) { alpha_ = alpha; }
  // How long the notice stays, in milliseconds.
  void SetShowDelay(int ms) { show_delay_ms_ = ms; }
  // Takes ownership; the item is returned.
  CXTPPopupItem* AddItem(CXTPPopupItem* item);
  void RemoveAllItems() { items_.clear(); }
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  void SetPopupSize(SIZE size) { size_ = size; }
  SIZE GetPopupSize() const { return size_; }
  void SetPopupLocation(int location) { location_ = location; }

  // Shows the notice over `parent` (null: over the screen); the notice's window, or null when
  // there is nothing to show or the window cannot be made.
  HWND Show(HWND parent);

 private:
  int theme_ = 0;
  int animation_ = 0;
  int alpha_ = 255;
  int show_delay_ms_ = 5000;
  int location_ = xtpPopupLocationNearTaskBar;
  SIZE size_;
  std::vector<std::unique_ptr<CXTPPopupItem>> items_;
};

// The notice log: the text of every notice shown in this process, oldest first.
std::vector<std::string> GetPopupNoticeLog();
void ClearPopupNoticeLog();

}  // namespace toolkit
