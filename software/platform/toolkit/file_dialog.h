// The file-open dialog: a modal window that lets the user pick a file.
//
// It opens in the folder of the proposed file name with that name in its edit line, lists the
// folders and the files of the folder that match the current filter, and answers IDOK with the
// chosen host path or IDCANCEL. Keys: typing and Backspace edit the name; Up and Down pick from
// the list; F4 steps to the next filter; Enter opens a folder or answers IDOK with the file;
// Escape answers IDCANCEL. A click picks a list entry, a double click acts as Enter.
//
// The filter is "text|pattern|text|pattern||", each pattern ";"-separated wildcards ("*.ccp").
// Without a default extension a name is taken as typed.
//
// Tests and programs without a screen install an answerer, which then answers in place of the
// window. The dialog is used on its owner's thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/dialog_ids.h"
#include "platform/toolkit/gdi.h"
#include "platform/toolkit/wnd.h"

namespace toolkit {

// Flags of the dialog.
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;

class CFileDialog : public CWnd {
 public:
  struct Filter {
    std::string text;
    std::vector<std::string> patterns;
  };

  // `open` must be true (only opening is asked of it); any pointer may be null. The dialog is
  // modal for the whole thread, so the parent only names the owner.
  CFileDialog(BOOL open, const char* default_ext, const char* file_name, DWORD flags, const char* filter, CWnd* parent);
  ~CFileDialog() override;

  // IDOK or IDCANCEL.
  virtual int DoModal();
  // The chosen file's host path (after IDOK).
  std::string GetPathName() const { return path_; }

  const std::string& default_ext() const { return default_ext_; }
  const std::string& file_name() const { return file_name_; }
  DWORD flags() const { return flags_; }
  const std::vector<Filter>& filters() const { return filters_; }
  // Whether the read-only check box is shown (it is hidden with OFN_HIDEREADONLY).
  bool ShowsReadOnlyBox() const { return (flags_ & OFN_HIDEREADONLY) == 0; }

  // What the answerer returns: IDOK with `path` set, or IDCANCEL.
  using Answerer = std::function<int(const CFileDialog& dialog, std::string* path)>;
  // Null puts the window back.
  static void SetAnswerer(Answerer answerer);

  // The window's state, for the paint pass and tests.
  const std::string& folder() const { return folder_; }
  const std::string& edit_text() const { return edit_; }
  // Folders first (with a trailing "/"), then the matching files, each sorted by name.
  const std::vector<std::string>& entries() const { return entries_; }
  int selected_entry() const { return selected_; }
  size_t filter_index() const { return filter_index_; }

  void Paint(CDC* dc, const CRect& client);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnPaint() override;

 private:
  void List();
  void Enter();
  void Select(int index);
  // The first list entry shown: the list scrolls to keep the selection in view.
  int FirstShown() const;
  void Finish(int answer);

  std::string default_ext_;
  std::string file_name_;
  DWORD flags_;
  std::vector<Filter> filters_;
  std::string path_;
  std::string folder_;
  std::string edit_;
  std::vector<std::string> entries_;
  int selected_ = -1;
  size_t filter_index_ = 0;
  int answer_ = IDCANCEL;
};

// The filter text taken apart ("a|*.x;*.y|b|*.*||"); a last pair without its pattern is left out.
std::vector<CFileDialog::Filter> ParseFileFilter(const std::string& filter);
// Whether `name` matches the wildcard `pattern` ("*" any run, "?" one character), ignoring
// case as the names of a disk do.
bool MatchesWildcard(const std::string& name, const std::string& pattern);

}  // namespace toolkit
