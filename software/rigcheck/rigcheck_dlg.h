// The bench launcher's dialogs: the main dialog with the five bench steps, the about box and
// the launcher's own message box.
//
// The steps only start programs (no shell; the children are not waited for and are reaped by
// the platform); a start that fails gives no message. On the user-interface thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/frame.h"

namespace rigcheck {

enum : unsigned {
  kMainDialog = 102,
  kAboutDialog = 100,
  kMessageDialog = 129,
  ID_TEST_ONE = 1000,
  ID_TEST_TWO = 1001,
  ID_CALIBRATE = 1002,
  ID_FACTORY = 1003,
  ID_TEST_THREE = 1004,
  IDM_ABOUTBOX = 16,
};

// The factory tool's place on a removable drive, and what is said when no drive holds it.
inline constexpr char kFactoryTool[] = "Plateward\\Plateward.exe";
inline constexpr char kNoFactoryTool[] =
    "程序找不到 Plateward.exe！\r\n请手动打开U盘的 Plateward.exe，执行序列号写入操作！";

// The host window's size for the launcher: its main dialog's, so the host shows the dialog and
// nothing around it (800 x 480 when the dialog file is missing).
skin::SIZE LauncherHostSize();

// Starts a program: its file and arguments. Tests replace it (null: the platform's start).
using Launcher = std::function<void(const std::vector<std::string>& argv)>;
void SetLauncherForTesting(Launcher launcher);
// The first removable drive from C: to Z: holding the factory tool, as "E:\Plateward\...";
// empty when none does.
std::string FindFactoryTool();

class CMyMessageBox : public toolkit::CDialog {
 public:
  explicit CMyMessageBox(std::string text) : CDialog(kMessageDialog), text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 protected:
  toolkit::BOOL OnInitDialog() override;

 private:
  std::string text_;
};

class CAboutDlg : public toolkit::CDialog {
 public:
  CAboutDlg() : CDialog(kAboutDialog) {}
};

class CRigcheckDlg : public toolkit::CDialog {
 public:
  CRigcheckDlg();
  // The message box that is up (tests), or null.
  CMyMessageBox* message_box() const { return message_box_; }
  CAboutDlg* about_box() const { return about_box_; }

 protected:
  toolkit::BOOL OnInitDialog() override;
  void OnSysCommand(toolkit::UINT id, toolkit::LPARAM lparam) override;

 private:
  void StartProgram(const std::string& name, const std::vector<std::string>& arguments);
  void StartFactoryTool();

  CMyMessageBox* message_box_ = nullptr;
  CAboutDlg* about_box_ = nullptr;
};

class CRigcheckApp : public toolkit::CWinApp {
 public:
  CRigcheckApp() : CWinApp("Rigcheck") {}
  // Shows the main dialog modally; false: the program ends after it.
  toolkit::BOOL InitInstance() override;
};

}  // namespace rigcheck
