// Dialogs made from descriptions: a program's dialog templates live in one XML file of the
// program folder (`SetDialogFile`), each a title, a size in dialog units, a font, and its
// controls with id, kind, text and rectangle:
//
//   <dialogs>
//     <dialog id="153" title="..." width="316" height="187" font="MS Shell Dlg" font-size="8">
//       <control id="1" kind="button" default="true" text="..." rect="x,y,w,h"/>
//       kinds: button, checkbox, groupbox, static (centred="true"), icon, listbox
//     </dialog>
//   </dialogs>
//
// Dialog units become pixels from the dialog font's average character width (x / 4) and height
// (y / 8); the stand-in draws every font as the default one. A dialog is a top-level window
// owned by its parent, with a title band above the template's area. Modeless dialogs are made
// with `Create` and hidden or destroyed by their owner; `DoModal` runs a modal loop until
// `EndDialog`. Owner thread only, except what the controls allow.
//
// Keys: Enter presses the default button when it is enabled; Esc cancels (`OnCancel`, as the
// close box does), wherever the dialog's focus is. The default button starts as the first one
// marked default (else button 1); a dialog moves it to the button its work waits on, or leaves
// none. Its frame shows only while the focus is in the dialog, so a box over a dialog shows the
// one default frame that Enter presses. A dialog with a list hands the focus to it, so the list's
// keys scroll it from the start.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit/controls.h"
#include "platform/toolkit/dialog_ids.h"
#include "platform/toolkit/wnd.h"

namespace toolkit {

// Where the program's dialog templates are (a file of the program folder).
void SetDialogFile(const std::string& file_name);

struct DialogControlTemplate {
  UINT id = 0;
  std::string kind;
  std::string text;
  RECT rect{};  // dialog units
  bool default_button = false;
  bool centred = false;
};

struct DialogTemplate {
  UINT id = 0;
  std::string title;
  int width = 0;  // dialog units
  int height = 0;
  std::string font;
  int font_size = 0;
  std::vector<DialogControlTemplate> controls;
};

// The template `id` from the program's dialog file; false with a log line when missing.
bool LoadDialogTemplate(UINT id, DialogTemplate* out);
// Dialog units to pixels with the default font's base units.
RECT DialogUnitsToPixels(const RECT& units);
// The size in pixels of the window of a dialog made from `dialog`: its controls' area under the
// title band.
SIZE DialogWindowSize(const DialogTemplate& dialog);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT template_id) : template_id_(template_id) {}
  ~CDialog() override;

  // A modeless dialog owned by `parent`, hidden until shown. False when the template is
  // missing or the window cannot be made.
  BOOL CreateDialogWindow(CWnd* parent);
  // A modal dialog: shown, then a loop until `EndDialog`; its result (-1 when it could not be
  // made).
  int DoModal(CWnd* parent = nullptr);
  void EndDialog(int result);
  // The button Enter presses; null when none.
  CButton* DefaultButton() const;
  // Makes push button `id` the default one (0: none). Owner thread.
  void SetDefaultButton(UINT id);

  CWnd* GetDlgItem(UINT id) const;
  CButton* GetButton(UINT id) const { return dynamic_cast<CButton*>(GetDlgItem(id)); }
  void SetDlgItemText(UINT id, const std::string& text);
  // Centred over `over` (or the screen).
  void CenterWindow(CWnd* over = nullptr);
  const DialogTemplate& dialog_template() const { return template_; }
  // The system menu's extra items (id, text); WM_SYSCOMMAND with such an id reaches
  // `OnSysCommand`, and so does Alt with the item's mnemonic letter (the "&X" of its text).
  void AppendSystemMenuItem(UINT id, const std::string& text) { system_menu_.push_back({id, text}); }
  const std::vector<std::pair<UINT, std::string>>& system_menu() const { return system_menu_; }

  static constexpr int kTitleHeight = 24;

 protected:
  // After the controls exist; return value unused.
  virtual BOOL OnInitDialog() { return 1; }
  virtual void OnOK() { EndDialog(1); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  virtual void OnSysCommand(UINT id, LPARAM lparam);
  // Makes the control of a template entry; a dialog may bind its own objects (the default
  // makes one of the kind's class, owned by the dialog).
  virtual CWnd* MakeControl(const DialogControlTemplate& entry);

  int OnCreate(CREATESTRUCT* cs) override;
  void OnPaint() override;
  // The focus goes on to the first list, whose keys scroll it.
  void OnSetFocus(HWND old_focus) override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  UINT template_id_;
  DialogTemplate template_;
  std::map<UINT, CWnd*> items_;
  std::vector<std::unique_ptr<CWnd>> owned_;
  std::vector<std::pair<UINT, std::string>> system_menu_;
  bool modal_ = false;
  int result_ = 0;
  UINT default_id_ = 0;
};

}  // namespace toolkit
