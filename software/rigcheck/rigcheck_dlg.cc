/*
 * Turns the main dialog's buttons into program starts. Each command builds an argv (the program
 * folder's path to the program plus fixed arguments, or the factory tool's path) and passes it to
 * Launch. Launch uses the test launcher when one is set and otherwise starts the program through
 * the platform's shell-execute call. The factory button shows a message box when no removable
 * drive holds the tool. The about box and the message box are reachable through dialog pointers
 * that are set only while each runs modally.
 */
#include "rigcheck/rigcheck_dlg.h"

#include <unistd.h>

#include "platform/base/lock.h"
#include "platform/os/drives.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
#include "platform/os/program_folder.h"
#include "platform/skin/backend.h"

namespace rigcheck {
namespace {

constexpr char kLauncherDialogFile[] = "rigcheck_dialogs.xml";

base::Lock g_launcher_mu;
// The launcher is allocated once and never destroyed, so it outlives static destruction; it is
// read and written only under g_launcher_mu.
Launcher& TestingLauncher() EXCLUSIVE_LOCKS_REQUIRED(g_launcher_mu) {
  static auto* launcher = new Launcher;
  return *launcher;
}

void Launch(const std::vector<std::string>& argv) {
  // The launcher is copied under the lock and called after the lock is released, so the lock is
  // not held while a program starts.
  Launcher launcher;
  {
    base::AutoLock lock(g_launcher_mu);
    launcher = TestingLauncher();
  }
  if (launcher) {
    launcher(argv);
    return;
  }
  std::string parameters;
  // Arguments after argv[0] are joined with single spaces, e.g. {"app", "--init=a.xml", "--esc"}
  // gives "--init=a.xml --esc"; with no arguments the string stays empty and null is passed.
  for (size_t i = 1; i < argv.size(); ++i) parameters += (i > 1 ? " " : "") + argv[i];
  os::SHELLEXECUTEINFO info;
  info.fMask = os::SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = "open";
  info.lpFile = argv[0].c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = os::SW_HIDE_WINDOW;
  // A start that fails is not reported; a started child is not waited for (the platform reaps it).
  if (os::ShellExecuteEx(&info) && info.hProcess != nullptr) os::CloseHandle(info.hProcess);
}

}  // namespace

void SetLauncherForTesting(Launcher launcher) {
  base::AutoLock lock(g_launcher_mu);
  TestingLauncher() = std::move(launcher);
}

std::string FindFactoryTool() {
  // A: and B: are never searched; the first removable drive holding the tool wins, so F: is found
  // before G:.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    if (os::GetDriveType(root) != os::DRIVE_REMOVABLE) continue;
    const std::string tool = root + kFactoryTool;
    const std::optional<std::string> host = os::ToHostPath(tool);
    // A drive path with no host mapping is skipped like a drive without the file.
    if (host && ::access(host->c_str(), F_OK) == 0) return tool;
  }
  return "";
}

skin::SIZE LauncherHostSize() {
  toolkit::SetDialogFile(kLauncherDialogFile);
  toolkit::DialogTemplate main;
  // Without the main dialog's template the host falls back to the default screen size.
  if (!toolkit::LoadDialogTemplate(kMainDialog, &main)) return skin::NullBackend::kDefaultScreen;
  return toolkit::DialogWindowSize(main);
}

toolkit::BOOL CMyMessageBox::OnInitDialog() {
  SetDlgItemText(1004, text_);
  return 1;
}

CRigcheckDlg::CRigcheckDlg() : CDialog(kMainDialog) {
  OnCommandId(ID_TEST_ONE, [this] { StartProgram("TorvaneApp.exe", {"--init=init_config13.xml", "--esc"}); });
  OnCommandId(ID_TEST_TWO, [this] { StartProgram("TorvaneApp.exe", {"--init=init_config24.xml", "--esc"}); });
  OnCommandId(ID_TEST_THREE, [this] { StartProgram("TorvaneApp.exe", {"--init=init_config1234.xml", "--esc"}); });
  OnCommandId(ID_CALIBRATE, [this] { StartProgram("Sondrel.exe", {}); });
  OnCommandId(ID_FACTORY, [this] { StartFactoryTool(); });
}

toolkit::BOOL CRigcheckDlg::OnInitDialog() {
  AppendSystemMenuItem(IDM_ABOUTBOX, "关于 Rigcheck(&A)...");
  return 1;
}

void CRigcheckDlg::OnSysCommand(toolkit::UINT id, toolkit::LPARAM lparam) {
  if (id != IDM_ABOUTBOX) return CDialog::OnSysCommand(id, lparam);
  CAboutDlg about;
  // The pointer is valid only while DoModal runs, since the box is a local; it is nulled before
  // the box is destroyed.
  about_box_ = &about;
  about.DoModal(this);
  about_box_ = nullptr;
}

void CRigcheckDlg::StartProgram(const std::string& name, const std::vector<std::string>& arguments) {
  // argv[0] is the program's full path in the program folder, e.g. "<folder>/Sondrel.exe".
  std::vector<std::string> argv{os::GetProgramFolder() + "/" + name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Launch(argv);
}

void CRigcheckDlg::StartFactoryTool() {
  const std::string tool = FindFactoryTool();
  if (!tool.empty()) {
    Launch({tool});
    return;
  }
  CMyMessageBox box(kNoFactoryTool);
  // Set only while the box is modal, like about_box_.
  message_box_ = &box;
  box.DoModal(this);  // its answer is not used
  message_box_ = nullptr;
}

toolkit::BOOL CRigcheckApp::InitInstance() {
  toolkit::AfxEnableControlContainer();
  toolkit::SetDialogFile(kLauncherDialogFile);
  SetRegistryKey("应用程序向导生成的本地应用程序");
  CRigcheckDlg dialog;
  dialog.DoModal();
  return 0;
}

}  // namespace rigcheck
