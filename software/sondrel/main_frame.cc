/*
 * Builds the program's main window. The constructor ties the ribbon's calibrator address, port and
 * connect controls to calibrator_ through update, command and notify handlers. PreCreateWindow
 * sizes the frame to the whole screen, and OnCreate adds the status bar and a ribbon loaded from
 * its layout file, whose failure fails the window's creation.
 */
#include "sondrel/main_frame.h"

#include "platform/os/program_folder.h"
#include "sondrel/calibrator_link.h"

namespace sondrel {
namespace {

using toolkit::CCmdUI;

constexpr int kPaintTheme = 6;

const toolkit::UINT kIndicators[] = {toolkit::ID_SEPARATOR, toolkit::ID_INDICATOR_CAPS, toolkit::ID_INDICATOR_NUM,
                                     toolkit::ID_INDICATOR_SCRL};

}  // namespace

CMainFrame::CMainFrame()
    : calibrator_(ConfiguredCalibratorAddress(), kDefaultCalibratorPort,
                  [this](const std::string& text, const std::string& caption) {
                    toolkit::MessageBox(m_hWnd, text, caption, toolkit::MB_ICONERROR);
                  }) {
  OnUpdateId(ID_CALIBRATOR_ADDRESS, [this](CCmdUI* ui) {
    ui->Enable();
    if (toolkit::RibbonControl* edit = ui->m_pOther) {
      // On every update pass the edit's text is replaced by what calibrator_ returns for the
      // current text and whether the edit has focus.
      edit->SetEditText(calibrator_.RefreshAddress(edit->HasFocus(), edit->GetEditText()));
    }
  });
  OnUpdateId(ID_CALIBRATOR_PORT, [this](CCmdUI* ui) {
    ui->Enable();
    if (toolkit::RibbonControl* edit = ui->m_pOther) {
      edit->SetEditText(calibrator_.RefreshPort(edit->HasFocus(), edit->GetEditText()));
    }
  });
  OnUpdateId(ID_CALIBRATOR_CONNECT, [this](CCmdUI* ui) {
    ui->Enable();
    ui->SetText(calibrator_.ButtonCaption());
  });
  OnCommandId(ID_CALIBRATOR_CONNECT, [this] { calibrator_.PressButton(); });
  // On an execute notification from the address or port edit, its text goes to calibrator_; a
  // notification without a control is ignored.
  auto execute = [this](toolkit::UINT id, toolkit::NMHDR* header, toolkit::LRESULT*) {
    toolkit::RibbonControl* edit = reinterpret_cast<toolkit::NMXTPCONTROL*>(header)->pControl;
    if (edit == nullptr) return;
    if (id == ID_CALIBRATOR_ADDRESS) calibrator_.ExecuteAddress(edit->GetEditText());
    if (id == ID_CALIBRATOR_PORT) calibrator_.ExecutePort(edit->GetEditText());
  };
  // The range 4001 to 4002 covers only the two edits; the connect button is handled as a command.
  OnNotifyRange(toolkit::CBN_XTP_EXECUTE, ID_CALIBRATOR_ADDRESS, ID_CALIBRATOR_PORT, execute);
}

CMainFrame::~CMainFrame() {
  if (LinkIsUp()) CalibratorLink().Close();
}

toolkit::BOOL CMainFrame::PreCreateWindow(toolkit::CREATESTRUCT& cs) {
  toolkit::RegisterWindowClass(kMainFrameClass);
  cs.lpszClass = kMainFrameClass;
  // The host shows one window of the screen's size and nothing else: the frame fills it, as a
  // maximised frame would, rather than leaving the rest of it black.
  cs.x = 0;
  cs.y = 0;
  cs.cx = skin::GetSystemMetrics(skin::SM_CXSCREEN);
  cs.cy = skin::GetSystemMetrics(skin::SM_CYSCREEN);
  return CFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(toolkit::CREATESTRUCT* cs) {
  if (CFrameWnd::OnCreate(cs) == -1) return -1;
  // The look number is only stored, for paint_theme() to report.
  paint_theme_ = kPaintTheme;
  // Any failure returns −1, which makes the frame's creation fail.
  if (!status_.Create(this) || !status_.SetIndicators(kIndicators, 4)) return -1;
  SetStatusBar(&status_);
  if (!ribbon_.Create(this)) return -1;
  // The layout is read from the program's folder, not the working directory.
  if (!ribbon_.LoadLayout(os::GetProgramFolder() + "/" + kRibbonLayoutFile)) {
    toolkit::AfxMessageBox("Can't load Layout");
    return -1;
  }
  ribbon_.EnableCustomization(false);
  toolkit::RibbonTooltipStyle tooltips;
  tooltips.title_and_description = true;
  tooltips.show_images = true;
  tooltips.margin = 2;
  tooltips.max_width = 180;
  tooltips.initial_delay_ms = 900;
  ribbon_.SetTooltipStyle(tooltips);
  return 0;
}

}  // namespace sondrel
