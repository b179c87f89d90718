/*
 * Brings the program up and takes it down. InitInstance starts GDI+, OLE and sockets, points the
 * toolkit at the dialog file, sets DPI awareness and the profile key, and registers one
 * single-document template whose factories make the empty document, the main frame and the ribbon
 * view. It then runs the command line and shows the main window, returning 0 at the first step
 * that fails. ExitInstance shuts GDI+ down only if start-up succeeded.
 */
#include "sondrel/ribbon_controls_app.h"

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/gdiplus.h"
#include "sondrel/main_frame.h"
#include "sondrel/ribbon_controls_view.h"

namespace sondrel {
namespace {

constexpr toolkit::UINT kMainResource = 128;
constexpr char kDocumentStrings[] = "Sondrel\n\nSondrel\n\n\nSondrel.Document\nSondrel Document";

}  // namespace

toolkit::BOOL CRibbonControlsApp::InitInstance() {
  Gdiplus::GdiplusStartupInput input;
  // The flag, not the token, decides whether ExitInstance calls GdiplusShutdown, so a failed start
  // is never shut down.
  gdiplus_started_ = Gdiplus::GdiplusStartup(&gdiplus_token_, &input, nullptr) == Gdiplus::Ok;
  if (!toolkit::AfxOleInit()) {
    toolkit::AfxMessageBox("OLE初始化失败！");
    return 0;
  }
  if (!toolkit::AfxSocketInit()) return 0;
  toolkit::AfxEnableControlContainer();
  toolkit::SetDialogFile("sondrel_dialogs.xml");
  toolkit::SetProcessDPIAware();
  SetRegistryKey("Codejock Software Sample Applications");
  LoadStdProfileSettings(4);
  AddDocTemplate(new toolkit::CSingleDocTemplate(
      kMainResource, kDocumentStrings, [] { return new CRibbonControlsDoc; }, [] { return new CMainFrame; },
      [] { return new CRibbonControlsView; }));
  toolkit::CCommandLineInfo command_line;
  ParseCommandLine(command_line);
  // Without a main window (nothing asked for one) the program ends as well.
  if (!ProcessShellCommand(command_line) || m_pMainWnd == nullptr) return 0;
  m_pMainWnd->ShowWindow(skin::SW_SHOW);
  m_pMainWnd->UpdateWindow();
  return 1;
}

int CRibbonControlsApp::ExitInstance() {
  if (gdiplus_started_) Gdiplus::GdiplusShutdown(gdiplus_token_);
  gdiplus_started_ = false;
  return CWinApp::ExitInstance();
}

}  // namespace sondrel
