// The FPGA image update: OK starts the outside updater Gatewright (the program folder's
// "Gatewright.exe", hidden, without arguments) and the dialog then waits for it with a moving
// row of dots; Esc leaves with 2 before the start. It closes with 1 once the updater ended with
// exit code 0, and with 3 when it could not be started or ended with another code. While it
// runs every key is ignored. Centred. User-interface thread.
#pragma once

#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"
#include "platform/os/handle.h"

class WaitModalMessageDlg : public ModalDialogBase<WaitModalMessageDlg> {
 public:
  static constexpr unsigned kAnimationTimer = 10080;
  static constexpr int kFailed = 3;

  WaitModalMessageDlg();
  ~WaitModalMessageDlg() override;

  std::string GetWindowClassName() const override { return "WaitModalMessageDlg"; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;
  void OnWindowInit() override;
  void OnOkKey() override;

  // Lines in rich-text markup, shown unchanged; filled by the opener.
  std::string current_version_line;
  std::string new_version_line;
  std::string prompt_line;

  // The running updater's process; null before the start and after its end.
  os::HANDLE updater_process() const { return process_; }

 protected:
  std::string GetSkinFile() const override { return "modal_message_wait_dlg.xml"; }
  skin::LRESULT HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                    bool& handled) override;
  // The PC keyboard: Esc as the Esc key; nothing else.
  skin::LRESULT OnKeyDown(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam, bool& handled) override;
  void OnCancelKey() override;
  void OnFunctionKeyUp(int /*key*/) override {}
  void OnTimer(unsigned timer_id) override;

 private:
  void StartUpdater();
  void CloseProcess();

  bool running_ = false;
  os::HANDLE process_ = nullptr;
  int result_ = 1;
  int ticks_ = 0;
};

// Shows the update dialog over `parent` and, when the update failed, the notice "FPGA升级失败".
// The dialog's result.
int RunFpgaUpdate(skin::HWND parent, const std::string& current_version_line, const std::string& new_version_line,
                  const std::string& prompt_line);
