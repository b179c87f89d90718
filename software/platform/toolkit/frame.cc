/*
 * Implements the single-document application shell. CWinApp owns one CSingleDocTemplate, which
 * makes a document, a frame and a view in that order and releases them in reverse. CWinApp::Run
 * pumps messages and calls OnIdle to update the main window's command UI. The command line is
 * parsed into a CCommandLineInfo, and ProcessShellCommand acts on it. Message boxes come from a
 * replaceable presenter, else a modal popup, else only a log line. CWinThread runs a worker that
 * may start suspended. The current app is a process-wide pointer read by AfxGetApp, the frame's
 * OnDestroy and AfxMessageBox.
 */
#include "platform/toolkit/frame.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <utility>

#include "platform/base/command_line.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/skin/modal_loop.h"
#include "platform/skin/screen.h"
#include "platform/toolkit/gdi.h"

namespace toolkit {
namespace {

// The last CWinApp constructed; only that same object's destructor clears it.
CWinApp* g_app = nullptr;
std::atomic<bool> g_ole_fails{false};
std::atomic<bool> g_sockets_fail{false};
base::Lock g_presenter_mu;
// Made on the heap and never deleted, and touched only under g_presenter_mu.
MessageBoxPresenter& Presenter() EXCLUSIVE_LOCKS_REQUIRED(g_presenter_mu) {
  static auto* presenter = new MessageBoxPresenter;
  return *presenter;
}

}  // namespace

// ---- frame ----

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  // 800x600 applies only to sizes PreCreateWindow left at zero.
  if (cs.cx == 0) cs.cx = 800;
  if (cs.cy == 0) cs.cy = 600;
  return 1;
}

BOOL CFrameWnd::LoadFrame(UINT /*resource_id*/) {
  CREATESTRUCT cs;
  cs.lpszClass = kDefaultWindowClass;
  if (!PreCreateWindow(cs)) return 0;
  // WS_VISIBLE is stripped, so the frame is made hidden even if PreCreateWindow asked for a
  // visible one. The resource id is not used.
  return CreateEx(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style) & ~skin::WS_VISIBLE,
                  CRect(cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy), nullptr, 0);
}

BOOL CFrameWnd::OnCmdMsg(UINT id, CmdKind kind, UINT code, void* extra, LRESULT* result) {
  // The active view gets each command first; the frame's own handlers see only what it leaves.
  if (view_ != nullptr && view_->OnCmdMsg(id, kind, code, extra, result)) return 1;
  return CWnd::OnCmdMsg(id, kind, code, extra, result);
}

void CFrameWnd::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  RecalcLayout();
}

BOOL CFrameWnd::OnCommand(WPARAM wparam, LPARAM /*lparam*/) {
  // The low word of wparam is the command id, and no notification code is passed.
  return OnCmdMsg(static_cast<UINT>(wparam & 0xFFFF), CmdKind::kCommand, 0, nullptr, nullptr);
}

BOOL CFrameWnd::OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  // A null header is reported as unhandled.
  if (header == nullptr) return 0;
  return OnCmdMsg(static_cast<UINT>(wparam), CmdKind::kNotify, header->code, header, result);
}

void CFrameWnd::OnDestroy() {
  CWnd::OnDestroy();
  // The main window's end is the program's.
  if (g_app != nullptr && g_app->m_pMainWnd == this) skin::PostQuitMessage(0);
}

// ---- document template ----

CSingleDocTemplate::CSingleDocTemplate(UINT resource_id, std::string description,
                                       std::function<CDocument*()> make_document,
                                       std::function<CFrameWnd*()> make_frame, std::function<CView*()> make_view)
    : resource_id_(resource_id),
      description_(std::move(description)),
      make_document_(std::move(make_document)),
      make_frame_(std::move(make_frame)),
      make_view_(std::move(make_view)) {}

CSingleDocTemplate::~CSingleDocTemplate() {
  // The view goes before the frame that holds its window, the document last.
  view_.reset();
  frame_.reset();
  document_.reset();
}

// Fields of the description are separated by '\n'. For example, with "Title\nDoc\nExt", index 0
// gives "Title", 1 gives "Doc", and 5 gives "".
std::string CSingleDocTemplate::GetDocString(int index) const {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = description_.find('\n', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  const size_t end = description_.find('\n', start);
  return description_.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

BOOL CDocument::OnOpenDocument(const std::string& path) {
  // Only checks that the file opens; nothing is read from it.
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    LOG(ERROR) << "document " << path << " cannot be opened";
    return 0;
  }
  return 1;
}

CFrameWnd* CSingleDocTemplate::OpenDocumentFile(const std::string& path) {
  // Once a frame exists, later calls return it and ignore the new path.
  if (frame_ != nullptr) return frame_.get();
  document_.reset(make_document_());
  // An empty path asks for a new document. On failure the document is dropped and null returned.
  if (document_ == nullptr || !(path.empty() ? document_->OnNewDocument() : document_->OnOpenDocument(path))) {
    document_.reset();
    return nullptr;
  }
  // The path is stored only after the document accepted it.
  document_->path_ = path;
  frame_.reset(make_frame_());
  if (frame_ == nullptr || !frame_->LoadFrame(resource_id_)) {
    frame_.reset();
    document_.reset();
    return nullptr;
  }
  frame_->SetWindowText(GetDocString(0));
  view_.reset(make_view_());
  // The document is attached before Create, so the view's creation handlers already reach it.
  if (view_ != nullptr) view_->document_ = document_.get();
  if (view_ == nullptr || !view_->Create(nullptr, nullptr, skin::WS_CHILD | skin::WS_VISIBLE, CRect(0, 0, 0, 0),
                                         frame_.get(), AFX_IDW_PANE_FIRST)) {
    view_.reset();
    // On failure the frame's window is destroyed before the frame object is released.
    frame_->DestroyWindow();
    frame_.reset();
    document_.reset();
    return nullptr;
  }
  frame_->SetActiveView(view_.get());
  frame_->RecalcLayout();
  // Runs last, once the view is active and laid out.
  view_->OnInitialUpdate();
  return frame_.get();
}

// ---- application ----

CWinApp::CWinApp(std::string app_name) : app_name_(std::move(app_name)) { g_app = this; }

CWinApp::~CWinApp() {
  // The template, and with it the document, frame and view, goes while g_app still points here.
  template_.reset();
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

// Takes ownership and deletes any earlier template.
void CWinApp::AddDocTemplate(CSingleDocTemplate* doc_template) { template_.reset(doc_template); }

BOOL CWinApp::OnFileNew() {
  if (template_ == nullptr) return 0;
  m_pMainWnd = template_->OpenDocumentFile();
  return m_pMainWnd != nullptr;
}

BOOL CWinApp::OpenDocumentFile(const std::string& path) {
  if (template_ == nullptr) return 0;
  m_pMainWnd = template_->OpenDocumentFile(path);
  return m_pMainWnd != nullptr;
}

void CCommandLineInfo::ParseParam(const std::string& param, BOOL flag, BOOL /*last*/) {
  if (!flag) {
    // Only the first file name counts. It turns FileNew into FileOpen, but leaves a command set by
    // an earlier switch such as "/p".
    if (!m_strFileName.empty()) return;
    m_strFileName = param;
    if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
    return;
  }
  std::string name = param;
  // Switches match without case, and unknown ones are ignored. For example, "/Automation" sets
  // m_bRunAutomated and FileNothing.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "p") {
    m_nShellCommand = FilePrint;
  } else if (name == "pt") {
    m_nShellCommand = FilePrintTo;
  } else if (name == "dde") {
    m_nShellCommand = FileDDE;
  } else if (name == "automation") {
    m_bRunAutomated = 1;
    m_nShellCommand = FileNothing;
  } else if (name == "embedding") {
    m_bRunEmbedded = 1;
    m_nShellCommand = FileNothing;
  } else if (name == "register" || name == "regserver") {
    m_nShellCommand = AppRegister;
  } else if (name == "unregister" || name == "unregserver") {
    m_nShellCommand = AppUnregister;
  }
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  const std::vector<std::string>& argv = command_line->argv();
  // argv[0], the program, is skipped.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& param = argv[i];
    // "/" starts a switch only when no other "/" follows: "/home/..." is a host path.
    const bool flag =
        param.size() > 1 && (param[0] == '-' || (param[0] == '/' && param.find('/', 1) == std::string::npos));
    // Skips every leading marker, so "--dde" gives "dde". An all-marker switch such as "--" gives
    // an empty name that matches nothing. A lone "-" or "/" is shorter than 2 and counts as a file
    // name.
    const size_t skip = flag ? param.find_first_not_of(param[0] == '/' ? "/" : "-") : 0;
    info.ParseParam(flag ? param.substr(skip == std::string::npos ? param.size() : skip) : param, flag,
                    i + 1 == argv.size());
  }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
  switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
      return OnFileNew();
    case CCommandLineInfo::FileOpen:
      return OpenDocumentFile(info.m_strFileName);
    case CCommandLineInfo::FileNothing:
      return 1;
    // Print, DDE and (un)registration requests end up here with a warning and 0.
    default:
      LOG(WARNING) << app_name_ << ": the command line asks for what the program does not offer";
      return 0;
  }
}

BOOL CWinApp::OnIdle(long count) {
  // Only the first idle call after a message updates command UI, and returning 0 ends the idle
  // pass at once.
  if (count == 0 && m_pMainWnd != nullptr && m_pMainWnd->GetSafeHwnd() != nullptr) m_pMainWnd->OnIdleUpdateCmdUI();
  return 0;
}

int CWinApp::Run() {
  skin::MSG msg;
  long idle_count = 0;
  for (;;) {
    // The queue is only peeked. When it is empty OnIdle runs, and since it returns 0, GetMessage
    // then blocks. PostQuitMessage from the main frame's OnDestroy makes GetMessage return false
    // here.
    while (!skin::PeekMessage(&msg, nullptr, 0, 0, skin::PM_NOREMOVE)) {
      if (!OnIdle(idle_count++)) break;
    }
    if (!skin::GetMessage(&msg, nullptr, 0, 0)) {
      exit_code_ = static_cast<int>(msg.wParam);
      return ExitInstance();
    }
    skin::DispatchMessage(&msg);
    // A paint alone changes nothing the controls show; a timer may (its handler changes state),
    // so it starts the idle pass like any other message.
    if (msg.message != skin::WM_PAINT) idle_count = 0;
  }
}

// Succeed unless SetStartupFailuresForTesting turned them off; the next two do nothing and report
// success.
BOOL AfxOleInit() { return g_ole_fails ? 0 : 1; }
BOOL AfxSocketInit() { return g_sockets_fail ? 0 : 1; }
void AfxEnableControlContainer() {}
BOOL SetProcessDPIAware() { return 1; }
void SetStartupFailuresForTesting(bool ole_fails, bool sockets_fail) {
  g_ole_fails = ole_fails;
  g_sockets_fail = sockets_fail;
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  base::AutoLock lock(g_presenter_mu);
  Presenter() = std::move(presenter);
}

namespace {

// The plain message box: caption, the icon of its type, text and an OK button, modal over the
// thread's windows.
class MessageBoxWindow : public CWnd {
 public:
  // Window 360x150, caption band 24 high, icon 32 square.
  static constexpr int kWidth = 360, kHeight = 150, kBand = 24, kIcon = 32;
  MessageBoxWindow(std::string text, std::string caption, UINT type)
      : text_(std::move(text)), caption_(std::move(caption)), type_(type) {}

 protected:
  void OnPaint() override {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
    CRect band(0, 0, client.right, kBand);
    dc.FillSolidRect(&band, GetSysColor(COLOR_WINDOW));
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
    CRect caption(8, 0, client.right - 8, kBand);
    dc.DrawText(caption_, &caption, DT_VCENTER | DT_SINGLELINE);
    const bool icon = DrawIcon(&dc, 16, kBand + 12);
    // With an icon the text starts at 16 + 32 + 12 = 60, else at 16, and stops 44 pixels above the
    // bottom for the button.
    CRect text(icon ? 16 + kIcon + 12 : 16, kBand + 12, client.right - 16, client.bottom - 44);
    dc.DrawText(text_, &text, DT_WORDBREAK);
    const CRect button = Button();
    dc.Draw3dRect(&button, GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHT));
    CRect label = button;
    dc.DrawText("确定", &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // Its edge, which keeps it apart from a white window under it.
    dc.Draw3dRect(&client, GetSysColor(COLOR_WINDOWFRAME), GetSysColor(COLOR_WINDOWFRAME));
  }
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
    // A click counts only when the button is released inside it. Enter, Esc and the close box end
    // the box the same way.
    const bool click = message == skin::WM_LBUTTONUP && skin::GET_X_LPARAM(lparam) >= Button().left &&
                       skin::GET_X_LPARAM(lparam) < Button().right && skin::GET_Y_LPARAM(lparam) >= Button().top &&
                       skin::GET_Y_LPARAM(lparam) < Button().bottom;
    const bool key = message == skin::WM_KEYDOWN && (wparam == skin::VK_RETURN || wparam == skin::VK_ESCAPE);
    if (click || key || message == skin::WM_CLOSE) {
      DestroyWindow();
      return 0;
    }
    return CWnd::WindowProc(message, wparam, lparam);
  }

 private:
  // 80x24 and centred: x 140 to 220, y 114 to 138.
  CRect Button() const { return CRect(kWidth / 2 - 40, kHeight - 36, kWidth / 2 + 40, kHeight - 12); }

  // The type's icon at (x, y): a red disc with a white cross for errors, an amber disc with "!"
  // for warnings, a blue disc with "i" for information. False for a type without one.
  bool DrawIcon(CDC* dc, int x, int y) const {
    // The icon kind is the 0xF0 bits of the type.
    const UINT icon = type_ & 0xF0;
    if (icon != MB_ICONERROR && icon != MB_ICONWARNING && icon != MB_ICONINFORMATION) return false;
    cairo_surface_t* target = dc->target();
    // Without a cairo target nothing is drawn, but true keeps the text's place beside the icon.
    if (target == nullptr) return true;
    cairo_t* cr = cairo_create(target);
    // Drawn at (16, 36) from OnPaint, the disc has radius 16 and centre (32, 52).
    const double r = kIcon / 2.0, cx = x + r, cy = y + r;
    if (icon == MB_ICONERROR) {
      cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    } else if (icon == MB_ICONWARNING) {
      cairo_set_source_rgb(cr, 0.95, 0.7, 0.0);
    } else {
      cairo_set_source_rgb(cr, 0.1, 0.35, 0.85);
    }
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (icon == MB_ICONERROR) {
      // The arms reach 6.4 pixels from the centre each way.
      const double d = r * 0.4;
      cairo_move_to(cr, cx - d, cy - d);
      cairo_line_to(cr, cx + d, cy + d);
      cairo_move_to(cr, cx + d, cy - d);
      cairo_line_to(cr, cx - d, cy + d);
      cairo_stroke(cr);
    } else {
      // "!" (stroke above, dot below) or "i" (dot above, stroke below).
      const bool warning = icon == MB_ICONWARNING;
      // For "!", the stroke runs from 8.8 above the centre to 2.4 below it, and the dot sits 8
      // below. For "i", the dot sits 7.2 above, and the stroke runs from 0.8 above to 8.8 below.
      cairo_move_to(cr, cx, cy + (warning ? -r * 0.55 : -r * 0.05));
      cairo_line_to(cr, cx, cy + (warning ? r * 0.15 : r * 0.55));
      cairo_stroke(cr);
      cairo_arc(cr, cx, cy + (warning ? r * 0.5 : -r * 0.45), 2.2, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    return true;
  }

  std::string text_;
  std::string caption_;
  UINT type_;
};

}  // namespace

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  MessageBoxPresenter presenter;
  {
    base::AutoLock lock(g_presenter_mu);
    // Copied under the lock and called after it is released.
    presenter = Presenter();
  }
  // A presenter's answer is returned as it is; every other path below returns IDOK, whatever
  // buttons the type asks for.
  if (presenter) return presenter(text, caption, type);
  LOG(WARNING) << "Message box \"" << caption << "\": " << text;
  // Shown where the thread draws somewhere; headless, the log line is all.
  if (skin::CurrentThreadScreen() == nullptr) return IDOK;
  MessageBoxWindow box(text, caption, type);
  // Centred on the screen without clamping.
  const int x = (skin::GetSystemMetrics(skin::SM_CXSCREEN) - MessageBoxWindow::kWidth) / 2;
  const int y = (skin::GetSystemMetrics(skin::SM_CYSCREEN) - MessageBoxWindow::kHeight) / 2;
  if (!box.CreateEx(skin::WS_EX_TOPMOST, nullptr, caption.c_str(), skin::WS_POPUP | skin::WS_VISIBLE,
                    CRect(x, y, x + MessageBoxWindow::kWidth, y + MessageBoxWindow::kHeight), owner, 0)) {
    return IDOK;
  }
  // The box lives on this stack, so the loop must end, with the window destroyed, before it goes
  // out of scope.
  skin::RunModalLoop(box.GetSafeHwnd());
  return IDOK;
}

int AfxMessageBox(const std::string& text, UINT type) {
  CWinApp* app = AfxGetApp();
  // Owned by the main window when there is one; the caption is the app name, or empty without an
  // app.
  HWND owner = app != nullptr && app->m_pMainWnd != nullptr ? app->m_pMainWnd->GetSafeHwnd() : nullptr;
  return MessageBox(owner, text, app != nullptr ? app->app_name() : "", type);
}

// ---- worker threads ----

CWinThread::CWinThread(Proc proc, void* param) : proc_(proc), param_(param) {}

// Deleting a thread object that is not auto-delete waits for its thread to end.
CWinThread::~CWinThread() { Join(); }

BOOL CWinThread::CreateThread(DWORD flags) {
  // Held until the thread object is stored, so the body never meets it half made.
  base::AutoLock lock(mu_);
  // A thread object runs at most one thread while the first is joinable; a second request returns
  // 0.
  if (thread_.joinable()) return 0;
  // With CREATE_SUSPENDED, Body waits until ResumeThread.
  resumed_ = (flags & CREATE_SUSPENDED) == 0;
  thread_ = std::thread([this] { Body(); });
  return 1;
}

DWORD CWinThread::ResumeThread() {
  base::AutoLock lock(mu_);
  // Reports the previous suspend count as 1 or 0; counts never go above 1.
  const DWORD previous = resumed_ ? 0 : 1;
  resumed_ = true;
  resumed_cv_.Broadcast();
  return previous;
}

void CWinThread::Body() {
  {
    base::AutoLock lock(mu_);
    while (!resumed_) resumed_cv_.Wait();
  }
  // The procedure runs without mu_ held, so it may call ResumeThread or CreateThread.
  exit_code_ = proc_(param_);
  if (m_bAutoDelete) {
    {
      base::AutoLock lock(mu_);
      // Detaching before delete this leaves nothing joinable, so the destructor's Join returns at
      // once.
      thread_.detach();
    }
    delete this;
  }
}

void CWinThread::Join() {
  // A thread that deletes its own object must not join itself.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  ResumeThread();  // a suspended thread would never end
  thread_.join();
}

// Priority and stack size are not used. On failure the object is deleted and null returned.
CWinThread* AfxBeginThread(CWinThread::Proc proc, void* param, int /*priority*/, UINT /*stack_size*/, DWORD flags) {
  auto* thread = new CWinThread(proc, param);
  if (!thread->CreateThread(flags)) {
    delete thread;
    return nullptr;
  }
  return thread;
}

}  // namespace toolkit
