/*
 * Implements the file-open dialog. When an answerer is installed, that function alone gives the
 * answer. Otherwise the dialog is a popup run by its own modal loop. DoModal picks the starting
 * folder and edit text from the proposed name, and List fills the entries from that folder and the
 * current filter. WindowProc turns keys and clicks into selection moves, edits of the name and
 * calls to Enter. Enter either moves into a folder and lists it again, or sets the path and calls
 * Finish, which stores the answer and destroys the window the loop runs on.
 */
#include "platform/toolkit/file_dialog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/base/lock.h"
#include "platform/skin/control.h"
#include "platform/skin/modal_loop.h"
#include "platform/toolkit/gdi.h"
#include "platform/toolkit/text_util.h"

namespace toolkit {
namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 320;
constexpr int kLineHeight = 18;
constexpr int kListTop = 54;
constexpr int kListBottom = kHeight - 44;
// The list spans y 54 to 276, so 222 / 18 gives 12 whole rows, and the 6 pixels left over stay
// blank.
constexpr int kListRows = (kListBottom - kListTop) / kLineHeight;

base::Lock g_answerer_mu;
// Made on the heap and never deleted, so the slot outlives static destruction. Callers read or
// assign it only while holding g_answerer_mu.
CFileDialog::Answerer& TheAnswerer() EXCLUSIVE_LOCKS_REQUIRED(g_answerer_mu) {
  static auto* answerer = new CFileDialog::Answerer;
  return *answerer;
}

// Matches recursively. A '*' tries every tail of the name, from the current position down to the
// empty one. Other characters compare without case, and '?' takes any one character. For example,
// "a.CCP" against "*.ccp" fails at tail "a.CCP" and matches at tail ".CCP".
bool Match(const char* name, const char* pattern) {
  for (; *pattern != '\0'; ++pattern, ++name) {
    if (*pattern == '*') {
      for (const char* rest = name;; ++rest) {
        if (Match(rest, pattern + 1)) return true;
        if (*rest == '\0') return false;
      }
    }
    // The name ran out while a non-'*' pattern character is still waiting.
    if (*name == '\0') return false;
    if (*pattern != '?' &&
        std::tolower(static_cast<unsigned char>(*pattern)) != std::tolower(static_cast<unsigned char>(*name))) {
      return false;
    }
  }
  // The pattern is used up, so only an exhausted name matches: "*.c" rejects "x.cc".
  return *name == '\0';
}

}  // namespace

std::vector<CFileDialog::Filter> ParseFileFilter(const std::string& filter) {
  std::vector<CFileDialog::Filter> out;
  const std::vector<std::string> parts = SplitFields(filter, '|');
  // Fields are taken two at a time, so an odd last field (a text without its pattern) falls
  // outside the i + 1 bound.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // An empty text with an empty pattern ends the list, and any fields after it are ignored.
    if (parts[i].empty() && parts[i + 1].empty()) break;  // the closing "||"
    CFileDialog::Filter f{parts[i], {}};
    for (const std::string& p : SplitFields(parts[i + 1], ';')) {
      // Empty pieces between semicolons add no pattern.
      if (!p.empty()) f.patterns.push_back(p);
    }
    out.push_back(std::move(f));
  }
  return out;
}

bool MatchesWildcard(const std::string& name, const std::string& pattern) {
  // "*.*" means every name, with or without a dot.
  if (pattern == "*.*") return true;
  // Match alone would demand a dot for "*.*", so "README" would fail without the case above.
  return Match(name.c_str(), pattern.c_str());
}

// The open flag and the parent are not used. Null pointers become empty strings, and the filter is
// parsed once here.
CFileDialog::CFileDialog(BOOL /*open*/, const char* default_ext, const char* file_name, DWORD flags, const char* filter,
                         CWnd* /*parent*/)
    : default_ext_(default_ext != nullptr ? default_ext : ""),
      file_name_(file_name != nullptr ? file_name : ""),
      flags_(flags),
      filters_(ParseFileFilter(filter != nullptr ? filter : "")) {}

CFileDialog::~CFileDialog() = default;

void CFileDialog::SetAnswerer(Answerer answerer) {
  base::AutoLock lock(g_answerer_mu);
  TheAnswerer() = std::move(answerer);
}

int CFileDialog::DoModal() {
  Answerer answerer;
  {
    base::AutoLock lock(g_answerer_mu);
    // Copied under the lock and called after it is released, so the answerer runs without
    // g_answerer_mu held.
    answerer = TheAnswerer();
  }
  // Cleared so that a cancel leaves GetPathName empty, not holding a previous run's path.
  path_.clear();
  if (answerer) {
    std::string path;
    const int answer = answerer(*this, &path);
    if (answer == IDOK) path_ = path;
    // Any answer other than IDOK, such as IDNO or -1, becomes IDCANCEL, and the path is kept only
    // with IDOK.
    return answer == IDOK ? IDOK : IDCANCEL;
  }

  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path proposed(file_name_);
  if (!file_name_.empty() && fs::is_directory(proposed, ec)) {
    folder_ = proposed.string();
  } else {
    const fs::path parent = proposed.parent_path();
    // Falls back to the proposed name's parent folder, else the working directory. For example,
    // "/tmp/notes.txt" opens /tmp with "notes.txt" in the edit line, and "notes.txt" alone opens
    // the working directory. Filesystem errors only make is_directory false.
    folder_ = !parent.empty() && fs::is_directory(parent, ec) ? parent.string() : fs::current_path(ec).string();
    edit_ = proposed.filename().string();
  }
  List();
  // The default answer, so a window ended any way but Enter reports a cancel.
  answer_ = IDCANCEL;
  // Centred, and clamped at 0 so that a screen smaller than 440x320 puts the window at the
  // top-left corner.
  const int x = std::max(0, (skin::GetSystemMetrics(skin::SM_CXSCREEN) - kWidth) / 2);
  const int y = std::max(0, (skin::GetSystemMetrics(skin::SM_CYSCREEN) - kHeight) / 2);
  if (!CreateEx(0, nullptr, "Open", skin::WS_POPUP | skin::WS_VISIBLE, CRect(x, y, x + kWidth, y + kHeight), nullptr,
                0)) {
    return IDCANCEL;
  }
  // Keyboard messages must reach WindowProc from the start.
  SetFocus();
  skin::RunModalLoop(m_hWnd);
  return answer_;
}

void CFileDialog::List() {
  namespace fs = std::filesystem;
  std::vector<std::string> folders, files;
  std::error_code ec;
  // Iteration stops at the first error, so a folder that cannot be read lists at most "../".
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    // Folders show whatever the filter is. The "/" marks them in the list and survives the join in
    // Enter.
    if (it->is_directory(kind_ec)) {
      folders.push_back(name + "/");
      continue;
    }
    // With no filters every file shows. Otherwise a file shows when any pattern of the current
    // filter matches it.
    bool match = filters_.empty();
    if (filter_index_ < filters_.size()) {
      for (const std::string& p : filters_[filter_index_].patterns) match = match || MatchesWildcard(name, p);
    }
    if (match) files.push_back(name);
  }
  // Sorted by bytes, so upper-case names come before lower-case ones.
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  entries_.clear();
  // The root "/" has no relative part, so only the root lacks a "../" entry.
  if (fs::path(folder_).has_relative_path()) entries_.push_back("../");
  entries_.insert(entries_.end(), folders.begin(), folders.end());
  entries_.insert(entries_.end(), files.begin(), files.end());
  // Old indices no longer fit the new list.
  selected_ = -1;
  Invalidate(0);
}

// Keeps the selection on the last visible row once it passes row 12. For example, selected_ 15
// gives first 4 (rows 4 to 15), and -1 gives 0.
int CFileDialog::FirstShown() const { return std::max(0, selected_ - kListRows + 1); }

void CFileDialog::Select(int index) {
  // Out-of-range indices are ignored, so Up at entry 0 and Down at the last entry do nothing.
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  selected_ = index;
  edit_ = entries_[index];
  Invalidate(0);
}

void CFileDialog::Enter() {
  namespace fs = std::filesystem;
  if (edit_.empty()) return;
  const fs::path typed(edit_);
  // Relative names are joined to the folder and normalised. For example, "../" typed in /home/a
  // gives "/home/".
  const fs::path target = (typed.is_absolute() ? typed : fs::path(folder_) / typed).lexically_normal();
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    folder_ = target.string();
    // Drops the trailing "/" from a result like "/home/", but the size check keeps the root "/"
    // whole.
    if (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    edit_.clear();
    List();
    return;
  }
  fs::path chosen = target;
  // The default extension is added only when there is none: with "txt", "notes" becomes
  // "notes.txt" but "notes.md" stays. The file need not exist.
  if (!default_ext_.empty() && !chosen.has_extension()) chosen += "." + default_ext_;
  path_ = chosen.string();
  Finish(IDOK);
}

void CFileDialog::Finish(int answer) {
  // Stored before the window goes, because DoModal returns answer_ once the loop ends.
  answer_ = answer;
  DestroyWindow();
}

LRESULT CFileDialog::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case skin::WM_KEYDOWN:
      if (wparam == skin::VK_ESCAPE) {
        Finish(IDCANCEL);
      } else if (wparam == skin::VK_RETURN) {
        Enter();
      } else if (wparam == skin::VK_UP || wparam == skin::VK_DOWN) {
        // With nothing selected, either arrow selects the first entry.
        Select(selected_ < 0 ? 0 : selected_ + (wparam == skin::VK_UP ? -1 : 1));
      } else if (wparam == skin::VK_BACK && !edit_.empty()) {
        PopCharacter(edit_);
        Invalidate(0);
      } else if (wparam == skin::VK_F4 && !filters_.empty()) {
        // F4 steps through the filters and wraps to the first; List then clears the selection.
        filter_index_ = (filter_index_ + 1) % filters_.size();
        List();
      }
      // Every key-down is consumed, handled or not.
      return 0;
    case skin::WM_CHAR:
      if (IsTypedCharacter(static_cast<unsigned>(wparam))) {
        AppendCodePoint(edit_, static_cast<unsigned>(wparam));
        Invalidate(0);
      }
      return 0;
    case skin::WM_LBUTTONDOWN:
    case skin::WM_LBUTTONDBLCLK: {
      // Only y counts: the high word read as signed. A click anywhere across the list band picks a
      // row. For example, y 90 gives row (90 - 54) / 18 = 2 below the first shown.
      const int y = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
      if (y >= kListTop && y < kListBottom) {
        Select(FirstShown() + (y - kListTop) / kLineHeight);
        if (message == skin::WM_LBUTTONDBLCLK) Enter();
      }
      return 0;
    }
    case skin::WM_CLOSE:
      Finish(IDCANCEL);
      return 0;
    default:
      return CWnd::WindowProc(message, wparam, lparam);
  }
}

void CFileDialog::OnPaint() {
  // Drawing goes through the public Paint, which tests can call with their own DC.
  CPaintDC dc(this);
  RECT client;
  GetClientRect(&client);
  Paint(&dc, CRect(client));
}

void CFileDialog::Paint(CDC* dc, const CRect& client) {
  dc->FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
  // Rows from the top: folder line at y 6, name line at 28, list from 54 to 276, filter line at
  // 284.
  RECT line{8, 6, client.right - 8, 6 + kLineHeight};
  dc->DrawText("Look in: " + folder_, &line, skin::DT_SINGLELINE);
  line = {8, 28, client.right - 8, 28 + kLineHeight};
  dc->DrawText("File name: " + edit_, &line, skin::DT_SINGLELINE);
  RECT list{8, kListTop, client.right - 8, kListBottom};
  dc->FillSolidRect(&list, GetSysColor(COLOR_WINDOW));
  const int first = FirstShown();
  for (int i = first; i < static_cast<int>(entries_.size()) && i < first + kListRows; ++i) {
    RECT row{10, kListTop + (i - first) * kLineHeight, client.right - 10, kListTop + (i - first + 1) * kLineHeight};
    if (i == selected_) dc->FillSolidRect(&row, GetSysColor(COLOR_HIGHLIGHT));
    dc->SetTextColor(GetSysColor(i == selected_ ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    dc->DrawText(entries_[i], &row, skin::DT_SINGLELINE);
  }
  dc->SetTextColor(GetSysColor(COLOR_BTNTEXT));
  line = {8, kListBottom + 8, client.right - 8, kListBottom + 8 + kLineHeight};
  // Shows "*" when the dialog has no filters.
  const std::string filter = filter_index_ < filters_.size() ? filters_[filter_index_].text : std::string("*");
  dc->DrawText("Files of type: " + filter + "    (F4 next type, Enter open, Esc cancel)", &line, skin::DT_SINGLELINE);
  dc->Draw3dRect(&client, GetSysColor(COLOR_WINDOWFRAME), GetSysColor(COLOR_WINDOWFRAME));
}

}  // namespace toolkit
