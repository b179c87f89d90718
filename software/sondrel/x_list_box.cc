/*
 * Keeps a list control whose items carry two prefix bytes, the text and background colour indexes,
 * ahead of the text: AddLine writes them and DrawItem reads them back to paint each row. AddLine
 * also turns line breaks into spaces, appends each line with a timestamp and host name to an
 * optional UTF-16LE log file, and drops the oldest rows when the control runs out of room. The
 * clock and host name come from process-wide test overrides when these are set, guarded by one
 * lock. DrawItem widens the horizontal scroll extent, and ResetContent clears it.
 */
#include "sondrel/x_list_box.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/lock.h"
#include "platform/os/path.h"
#include "platform/os/text.h"

namespace sondrel {
namespace {

base::Lock g_testing_mu;
// Heap-allocated and never freed, so it stays usable during static destruction; an empty function
// means the real local time is used.
std::function<os::SYSTEMTIME()>& TestingClock() EXCLUSIVE_LOCKS_REQUIRED(g_testing_mu) {
  static auto* clock = new std::function<os::SYSTEMTIME()>;
  return *clock;
}
std::string& TestingComputerName() {
  static auto* name = new std::string;
  return *name;
}

os::SYSTEMTIME Now() {
  {
    base::AutoLock lock(g_testing_mu);
    if (TestingClock()) return TestingClock()();
  }
  os::SYSTEMTIME now{};
  os::GetLocalTime(&now);
  return now;
}

std::string ComputerName() {
  {
    base::AutoLock lock(g_testing_mu);
    if (!TestingComputerName().empty()) return TestingComputerName();
  }
  char name[256] = {};
  // One byte is held back so the zeroed buffer stays terminated even if the name is cut; on
  // failure the log line shows empty brackets.
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

}  // namespace

const toolkit::COLORREF CXListBox::kColours[16] = {
    0x000000, 0xFFFFFF, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000,
    0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00,
};

CXListBox::CXListBox()
    : window_(toolkit::GetSysColor(toolkit::COLOR_WINDOW)),
      highlight_(toolkit::GetSysColor(toolkit::COLOR_HIGHLIGHT)),
      window_text_(toolkit::GetSysColor(toolkit::COLOR_WINDOWTEXT)),
      highlight_text_(toolkit::GetSysColor(toolkit::COLOR_HIGHLIGHTTEXT)) {}

void CXListBox::SetClockForTesting(std::function<os::SYSTEMTIME()> clock) {
  base::AutoLock lock(g_testing_mu);
  TestingClock() = std::move(clock);
}

void CXListBox::SetComputerNameForTesting(std::string name) {
  base::AutoLock lock(g_testing_mu);
  TestingComputerName() = std::move(name);
}

int CXListBox::AddLine(int text_colour, int background, const std::string& text) {
  if (m_hWnd == nullptr || !skin::IsWindow(m_hWnd)) return -1;
  int fore = 0, back = 1;
  if (colours_enabled_) {
    // Out-of-range indexes fall back to 0 and 1, the same pair used when colours are disabled.
    fore = text_colour >= 0 && text_colour < 16 ? text_colour : 0;
    back = background >= 0 && background < 16 ? background : 1;  // callers pass 1
  }
  std::string line = text;
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  if (!line.empty() && !log_path_.empty()) AppendToLog(line);
  // Each index is stored one higher, so neither prefix byte is zero; DrawItem subtracts the one
  // again.
  const std::string item = std::string(1, static_cast<char>(fore + 1)) + static_cast<char>(back + 1) + line;
  // The new line is followed only while the end is in view: an operator who scrolled up to read
  // keeps the lines read in place.
  const bool follow = ShowsLastItem();
  int index = AddString(item);
  if (index == toolkit::LB_ERRSPACE) {
    const int count = GetCount();
    if (count < 2) return -1;
    SetRedraw(false);
    // Drops up to 20 of the oldest rows but always keeps one: with 5 rows, 4 go. Redraw is off so
    // the deletions repaint only once.
    const int dropped = std::min(20, count - 1);
    for (int i = 0; i < dropped; ++i) DeleteString(0);
    index = AddString(item);
    SetRedraw(true);
  }
  if (index < 0) return -1;
  if (follow) SetTopIndex(index);
  // Clears any selection so no row is painted in the highlight colours.
  SetCurSel(-1);
  return index;
}

void CXListBox::ResetContent() {
  CListBox::ResetContent();
  SetHorizontalExtent(0);
  widest_ = 0;
}

void CXListBox::AppendToLog(const std::string& text) {
  const os::SYSTEMTIME t = Now();
  const std::string line = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} [{}] {}\r\n", t.wYear, t.wMonth, t.wDay,
                                       t.wHour, t.wMinute, t.wSecond, ComputerName(), text);
  const std::optional<std::u16string> wide = os::Utf8ToUtf16(line);
  const std::optional<std::string> host = os::ToHostPath(log_path_);
  if (!wide || !host) return;  // the log is optional
  // Opened and closed for each line, so no handle is kept between calls.
  const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // UTF-16LE without a byte-order mark.
  std::string bytes;
  for (char16_t c : *wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  size_t done = 0;
  // Loops over short writes; a failed or zero-length write gives up and leaves the line cut.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void CXListBox::DrawItem(const DrawItemStruct& item) {
  const std::string& stored = items_[item.index];
  if (stored.size() < 2) return;
  const int fore = std::clamp(static_cast<int>(stored[0]) - 1, 0, 15);
  const int back = std::clamp(static_cast<int>(stored[1]) - 1, 0, 15);
  const toolkit::COLORREF text_colour = item.selected ? highlight_text_ : kColours[fore];
  const toolkit::COLORREF background = item.selected ? highlight_ : kColours[back];
  toolkit::CRect rect = item.rect;
  item.dc->FillSolidRect(&rect, background);
  item.dc->SetBkMode(toolkit::TRANSPARENT);
  item.dc->SetTextColor(text_colour);
  const std::string text = stored.substr(2);
  // Tab stops every 8 widths of "c".
  const int stop = 8 * std::max<int>(item.dc->GetTextExtent("c").cx, 1);
  item.dc->TabbedTextOut(rect.left + 2, rect.top, text, 1, &stop, rect.left);
  if (item.focused) item.dc->DrawFocusRect(&rect);
  const int width = item.dc->GetTabbedTextExtent(text, 1, &stop).cx + kScrollBarWidth;
  // The extent only grows until ResetContent: a 640-pixel row sets it to 660, leaving 1/32 to
  // spare.
  if (width > widest_) {
    widest_ = width;
    SetHorizontalExtent(width + width / 32);
  }
}

}  // namespace sondrel
