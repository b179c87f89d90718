// The bench dialogs' coloured log list: each line in one of sixteen colours on one of sixteen
// backgrounds, optionally appended to a log file.
//
// Lives on its dialog's thread; `AddLine` may be called from any thread (the list is reached
// by messages sent to that thread, the file written on the caller's).
#pragma once

#include <functional>
#include <string>

#include "platform/os/local_time.h"
#include "platform/toolkit/controls.h"

namespace sondrel {

class CXListBox : public toolkit::CListBox {
 public:
  static const toolkit::COLORREF kColours[16];

  CXListBox();

  // Adds a line (colour indexes into kColours; a text colour of 16 or more is black; line
  // breaks become spaces) and logs it; the new line's index, or -1 when the list has no window
  // or no room even after dropping old lines.
  int AddLine(int text_colour, int background, const std::string& text);
  void ResetContent() override;
  // "C:\calibration.log" style; empty: no file.
  void SetLogFile(const std::string& path) { log_path_ = path; }
  int widest() const { return widest_; }

  // The log line's time and computer name (tests fix them).
  static void SetClockForTesting(std::function<os::SYSTEMTIME()> clock);
  static void SetComputerNameForTesting(std::string name);

 protected:
  void DrawItem(const DrawItemStruct& item) override;

 private:
  void AppendToLog(const std::string& text);

  bool colours_enabled_ = true;
  std::string log_path_;
  int widest_ = 0;
  toolkit::COLORREF window_, highlight_, window_text_, highlight_text_;
};

}  // namespace sondrel
