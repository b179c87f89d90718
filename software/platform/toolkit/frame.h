// The application object, the single-document frame with its document and view, worker
// threads and message boxes.
//
// One application object per program, on the user-interface thread: `InitInstance` makes the
// main window (through a document template), `Run` dispatches messages and, whenever the queue
// is empty, runs the idle pass that asks every ribbon control for its state. A frame offers
// commands, update requests and notifications to its view first, then to itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/lock.h"
#include "platform/toolkit/dialog_ids.h"
#include "platform/toolkit/wnd.h"

namespace toolkit {

class CFrameWnd;
class CView;
class CXTPRibbonBar;
class CStatusBar;

// The control id of a frame's view.
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;

class CDocument : public CCmdTarget {
 public:
  virtual BOOL OnNewDocument() { return 1; }
  // Reads the document from `path`; a document without data only checks that the file can be
  // read. False when it cannot.
  virtual BOOL OnOpenDocument(const std::string& path);
  const std::string& GetPathName() const { return path_; }

 private:
  friend class CSingleDocTemplate;
  std::string path_;
};

class CView : public CWnd {
 public:
  CDocument* GetDocument() const { return document_; }
  // After the view's window exists and the frame is laid out.
  virtual void OnInitialUpdate() {}

 private:
  friend class CSingleDocTemplate;
  CDocument* document_ = nullptr;
};

class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Creates the frame's window as a top-level window (hidden until shown) from what
  // `PreCreateWindow` sets; false when it could not be made or `OnCreate` refused.
  virtual BOOL LoadFrame(UINT resource_id);
  // Class, size and style of the frame's window.
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);

  CView* GetActiveView() const { return view_; }
  void SetActiveView(CView* view) { view_ = view; }
  // Places the ribbon at the top, the status bar at the bottom and the view between them.
  virtual void RecalcLayout();
  // The idle pass: every ribbon control's update request through the routing.
  virtual void OnIdleUpdateCmdUI();

  // Bars the frame lays out (not owned).
  void SetRibbonBar(CXTPRibbonBar* bar) { ribbon_ = bar; }
  CXTPRibbonBar* GetRibbonBar() const { return ribbon_; }
  void SetStatusBar(CStatusBar* bar) { status_ = bar; }

  // The view first, then the frame's own handlers.
  BOOL OnCmdMsg(UINT id, CmdKind kind, UINT code, void* extra, LRESULT* result) override;

 protected:
  void OnSize(UINT type, int cx, int cy) override;
  BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
  BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result) override;
  void OnDestroy() override;

 private:
  CView* view_ = nullptr;
  CXTPRibbonBar* ribbon_ = nullptr;
  CStatusBar* status_ = nullptr;
};

// Makes the document, the frame and the view of a single-document program.
class CSingleDocTemplate {
 public:
  CSingleDocTemplate(UINT resource_id, std::string description, std::function<CDocument*()> make_document,
                     std::function<CFrameWnd*()> make_frame, std::function<CView*()> make_view);
  ~CSingleDocTemplate();

  // The frame, or null when any part could not be made (what was made is destroyed). With a
  // path the document is read from that file (`OnOpenDocument`), else it starts new.
  CFrameWnd* OpenDocumentFile(const std::string& path = "");
  CDocument* document() const { return document_.get(); }
  // "Sondrel\n\nSondrel\n\n\nSondrel.Document\nSondrel Document": the parts split at "\n".
  std::string GetDocString(int index) const;

 private:
  UINT resource_id_;
  std::string description_;
  std::function<CDocument*()> make_document_;
  std::function<CFrameWnd*()> make_frame_;
  std::function<CView*()> make_view_;
  std::unique_ptr<CDocument> document_;
  std::unique_ptr<CFrameWnd> frame_;
  std::unique_ptr<CView> view_;
};

// What a program's command line asks of it, by the framework's standard parameters: a
// document file to open, and the switches "p" (print it), "pt" (print it to a printer),
// "dde", "Automation", "Embedding", "Register"/"Regserver" and "Unregister"/"Unregserver"
// (written with "/", "-" or "--", in any case; a "/" followed by another "/" starts a host path,
// not a switch). Without a file name or switch: a new document.
class CCommandLineInfo {
 public:
  enum ShellCommand { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing };

  virtual ~CCommandLineInfo() = default;
  // One parameter: `flag` when it was a switch (`param` then without its "/" or dashes).
  virtual void ParseParam(const std::string& param, BOOL flag, BOOL last);

  ShellCommand m_nShellCommand = FileNew;
  std::string m_strFileName;  // the first plain parameter ("pt"'s printer names after it are not kept)
  BOOL m_bRunEmbedded = 0;
  BOOL m_bRunAutomated = 0;
};

class CWinApp : public CCmdTarget {
 public:
  // `app_name`: the program's title, the caption of its message boxes.
  explicit CWinApp(std::string app_name);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return 1; }
  // Dispatches until WM_QUIT; returns `ExitInstance`'s code.
  virtual int Run();
  virtual int ExitInstance() { return exit_code_; }
  // The idle pass; false when there is nothing more to do until the next message.
  virtual BOOL OnIdle(long count);

  void AddDocTemplate(CSingleDocTemplate* doc_template);  // owned
  // A new document: the template's frame becomes the main window. False when it failed.
  BOOL OnFileNew();
  // The document read from `path`, as for `OnFileNew`.
  BOOL OpenDocumentFile(const std::string& path);
  // Every parameter of the process's command line (base::CommandLine), in order.
  void ParseCommandLine(CCommandLineInfo& info);
  // Does what the command line asks: a new or opened document (true when its frame was made),
  // nothing for "Embedding" and "Automation" (true, no window). This program prints nothing,
  // serves no DDE and registers nothing with the shell, so printing, "dde" and the
  // registrations end the program (false) without a window.
  BOOL ProcessShellCommand(CCommandLineInfo& info);
  // Kept for the programs' start-up; there is one registry per machine folder.
  void SetRegistryKey(const std::string& key) { registry_key_ = key; }
  void LoadStdProfileSettings(UINT recent_files) { recent_files_ = recent_files; }
  const std::string& registry_key() const { return registry_key_; }
  const std::string& app_name() const { return app_name_; }

  CFrameWnd* m_pMainWnd = nullptr;

 private:
  std::unique_ptr<CSingleDocTemplate> template_;
  std::string app_name_;
  std::string registry_key_;
  UINT recent_files_ = 0;
  int exit_code_ = 0;
};

CWinApp* AfxGetApp();

// Start-up steps of the platform that have nothing to do here; each keeps its failure answer for
// the callers' failure paths (tests make them fail).
BOOL AfxOleInit();
BOOL AfxSocketInit();
void AfxEnableControlContainer();
BOOL SetProcessDPIAware();
void SetStartupFailuresForTesting(bool ole_fails, bool sockets_fail);

// Message boxes: the text, the caption and the MB_* style. Shown by the installed presenter
// (tests install one); without one the text is logged and, where the thread draws on a screen,
// shown in a modal box with an OK button. The answer is IDOK.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
using MessageBoxPresenter = std::function<int(const std::string& text, const std::string& caption, UINT type)>;
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

// A worker thread: made suspended or running; an auto-deleting one deletes itself when its
// procedure returns, any other is joined by its owner.
class CWinThread {
 public:
  using Proc = UINT (*)(void* param);
  CWinThread(Proc proc, void* param);
  // Joins a thread that was started and is not auto-deleting.
  ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  BOOL CreateThread(DWORD flags);
  // Lets a suspended thread run; the previous suspend count.
  DWORD ResumeThread();
  // Waits for the procedure's end (not for an auto-deleting thread).
  void Join();
  UINT exit_code() const { return exit_code_; }

  BOOL m_bAutoDelete = 1;

 private:
  void Body();

  Proc proc_;
  void* param_;
  // Stored under mu_ (the body waits for it) and detached under it by an auto-deleting body;
  // joined by the owner's thread only.
  std::thread thread_;
  base::Lock mu_;
  base::ConditionVariable resumed_cv_{&mu_};
  bool resumed_ GUARDED_BY(mu_) = false;
  std::atomic<UINT> exit_code_{0};
};

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr int THREAD_PRIORITY_NORMAL = 0;
// Null when the thread cannot be made.
CWinThread* AfxBeginThread(CWinThread::Proc proc, void* param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stack_size = 0, DWORD flags = 0);

}  // namespace toolkit
