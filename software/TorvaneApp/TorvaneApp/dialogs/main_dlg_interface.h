// What the dialogs ask of the main window that opened them. The main window implements it;
// dialogs hold a plain pointer (`main_dlg_ptr_`) that the opener sets, and the main window
// outlives every dialog. User-interface thread only.
#pragma once

class IMainDlg {
 public:
  // Whether a visible, enabled soft-key entry exists at `slot` (0 for F1 .. 4 for F5): a dialog
  // closes on a soft key only when the main window would carry it out.
  virtual bool IsSoftKeyEnabled(int slot) const = 0;
  // A stop of the recording is in progress (the device still drains).
  virtual bool IsStopping() const = 0;

 protected:
  ~IMainDlg() = default;
};
