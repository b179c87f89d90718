// The program's command line: what each standard parameter asks for, and what the application
// object does about it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/command_line.h"
#include "platform/skin/test_driver.h"
#include "platform/toolkit/frame.h"

namespace toolkit {
namespace {

// The process's command line set to `args` after the program, for the test's life.
class ScopedCommandLine {
 public:
  // Prepends a program name so `args` become argv[1] onward. The argv pointers point into `args`,
  // which lives until `Init` returns; the reset first drops any command line left from before.
  explicit ScopedCommandLine(std::vector<std::string> args) {
    args.insert(args.begin(), "program");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    base::CommandLine::ResetForTesting();
    base::CommandLine::Init(static_cast<int>(argv.size()), argv.data());
  }
  // Resets again so the next case or test does not inherit this command line.
  ~ScopedCommandLine() { base::CommandLine::ResetForTesting(); }
};

TEST(ShellCommandTest, EachParameterAsksForItsCommand) {
  using Info = CCommandLineInfo;
  // Each case: the arguments, the shell command that parsing must pick, and the file name it must
  // record (empty where none).
  const struct {
    std::vector<std::string> args;
    Info::ShellCommand command;
    std::string file;
  } cases[] = {
      {{}, Info::FileNew, ""},
      {{"/home/bench/run.dat"}, Info::FileOpen, "/home/bench/run.dat"},  // a host path, no switch
      {{"a.dat", "b.dat"}, Info::FileOpen, "a.dat"},
      {{"/p", "a.dat"}, Info::FilePrint, "a.dat"},
      {{"-pt", "a.dat", "printer", "driver", "port"}, Info::FilePrintTo, "a.dat"},
      {{"/dde"}, Info::FileDDE, ""},
      {{"--Embedding"}, Info::FileNothing, ""},
      {{"/Automation"}, Info::FileNothing, ""},
      {{"/REGSERVER"}, Info::AppRegister, ""},
      {{"/Register"}, Info::AppRegister, ""},
      {{"/Unregister"}, Info::AppUnregister, ""},
      {{"-unregserver"}, Info::AppUnregister, ""},
      {{"/nosuch"}, Info::FileNew, ""},
  };
  // A fresh command line, application and info per case, so nothing carries over from one case to
  // the next.
  for (const auto& c : cases) {
    // The trace names a failing case by its first argument.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ScopedCommandLine command_line(c.args);
    CWinApp app("test");
    Info info;
    // Parsing reads the process command line set just above, not a list handed to it.
    app.ParseCommandLine(info);
    EXPECT_EQ(info.m_nShellCommand, c.command);
    EXPECT_EQ(info.m_strFileName, c.file);
  }
}

class Doc : public CDocument {};
class View : public CView {};

TEST(ShellCommandTest, TheApplicationMakesTheDocumentAskedForOrNone) {
  skin::TestDriver driver;
  // The process id in the name keeps parallel runs of the test from sharing one file. It gets
  // content so that the file exists for the cases that open it.
  const std::string file = ::testing::TempDir() + "shell_command_" + std::to_string(getpid()) + ".dat";
  std::ofstream(file) << "data";
  // `result` is what `ProcessShellCommand` reports, `window` whether a main window exists
  // afterwards, `path` the path of the document its active view shows.
  const struct {
    std::vector<std::string> args;
    bool result;
    bool window;
    std::string path;
  } cases[] = {
      {{}, true, true, ""},
      {{file}, true, true, file},
      {{file + ".missing"}, false, false, ""},
      {{"/Embedding"}, true, false, ""},
      {{"/p", file}, false, false, ""},
      {{"/Unregister"}, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ScopedCommandLine command_line(c.args);
    CWinApp app("test");
    // The template's three factories make the document, frame and view when a document is made or
    // opened.
    app.AddDocTemplate(new CSingleDocTemplate(
        128, "Test", [] { return new Doc; }, [] { return new CFrameWnd; }, [] { return new View; }));
    CCommandLineInfo info;
    app.ParseCommandLine(info);
    EXPECT_EQ(app.ProcessShellCommand(info) != 0, c.result);
    EXPECT_EQ(app.m_pMainWnd != nullptr, c.window);
    // Only checked with a window, since the document is reached through the frame's active view.
    if (app.m_pMainWnd != nullptr) {
      EXPECT_EQ(app.m_pMainWnd->GetActiveView()->GetDocument()->GetPathName(), c.path);
    }
  }
  // Removed once, after every case has run.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace toolkit
