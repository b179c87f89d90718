// The file-open dialog: its filter text, its window driven by keys, and the answerer that
// stands in for the window.
#include "platform/toolkit/file_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/skin/tests/drawing_fixture.h"

namespace toolkit {
namespace {

namespace fs = std::filesystem;

TEST(FileDialogTest, FilterTextAndWildcards) {
  // A filter text alternates a display text and a semicolon-separated pattern list and ends in a
  // double bar; the patterns keep their case.
  const auto filters = ParseFileFilter("Config (*.ccp)|*.ccp|Logs|*.log;*.TXT||");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].text, "Config (*.ccp)");
  EXPECT_EQ(filters[0].patterns, std::vector<std::string>{"*.ccp"});
  EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.log", "*.TXT"}));
  EXPECT_TRUE(ParseFileFilter("").empty());
  // A trailing display text with no pattern list after it yields no filter.
  EXPECT_EQ(ParseFileFilter("All|*.*|Half").size(), 1u);

  const struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a.ccp", "*.ccp", true}, {"A.CCP", "*.ccp", true}, {"a.ccpx", "*.ccp", false}, {"noext", "*.*", true},
      {"ab.c", "a?.c", true},   {"abc.c", "a?.c", false}, {"x", "*", true},           {"", "?", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST(FileDialogTest, AnswererStandsInForTheWindow) {
  skin::TestDriver driver;
  std::string seen_name;
  // The answerer stands in for the window: DoModal returns its result and takes the path it writes
  // as the chosen path.
  CFileDialog::SetAnswerer([&](const CFileDialog& d, std::string* path) {
    seen_name = d.file_name();
    *path = "/chosen.ccp";
    return IDOK;
  });
  CFileDialog dialog(1, nullptr, "/x/default.ccp", OFN_HIDEREADONLY, "C|*.ccp||", nullptr);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.GetPathName(), "/chosen.ccp");
  // The answerer sees the default name as passed, folder included.
  EXPECT_EQ(seen_name, "/x/default.ccp");
  EXPECT_FALSE(dialog.ShowsReadOnlyBox());
  CFileDialog::SetAnswerer([](const CFileDialog&, std::string*) { return IDCANCEL; });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  // A cancel clears the path the earlier answer chose.
  EXPECT_EQ(dialog.GetPathName(), "");
  // With no answerer, the next test gets the real window.
  CFileDialog::SetAnswerer(nullptr);
}

TEST(FileDialogTest, WindowListsTheFolderAndAnswersWithTheTypedFile) {
  SKIP_DRAWING_UNDER_TSAN();  // the window paints its text
  // A folder of this process: another run of the tests at the same time has its own.
  const fs::path dir = fs::path(::testing::TempDir()) / ("file_dialog_test_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a.ccp") << "x";
  std::ofstream(dir / "b.txt") << "x";

  skin::TestDriver driver;
  CFileDialog dialog(1, nullptr, (dir / "missing.ccp").c_str(), OFN_HIDEREADONLY, "Config|*.ccp|All|*.*||", nullptr);
  int answer = 0;
  auto key = [&](WPARAM k) { dialog.SendMessage(skin::WM_KEYDOWN, k); };
  // DoModal blocks inside this step, so the keys are sent from a later step, once the window
  // exists.
  driver.Then([&] { answer = dialog.DoModal(); });
  driver.ThenWhen([&] { return dialog.GetSafeHwnd() != nullptr; }, "the dialog's window",
                  [&] {
                    EXPECT_EQ(dialog.folder(), dir.string());
                    EXPECT_EQ(dialog.edit_text(), "missing.ccp");
                    // Folders come first, then only the files matching the first filter; the
                    // missing default file leaves its name in the edit while its folder opens.
                    EXPECT_EQ(dialog.entries(), (std::vector<std::string>{"../", "sub/", "a.ccp"}));
                    // F4 moves to the next filter.
                    key(skin::VK_F4);  // all files
                    EXPECT_EQ(dialog.entries(), (std::vector<std::string>{"../", "sub/", "a.ccp", "b.txt"}));
                    key(skin::VK_DOWN);
                    key(skin::VK_DOWN);  // "sub/"
                    // Enter on a folder entry opens that folder instead of answering.
                    key(skin::VK_RETURN);
                    EXPECT_EQ(dialog.folder(), (dir / "sub").string());
                    // Typed characters replace the edit's text, and Enter then answers IDOK with
                    // the name joined to the current folder.
                    for (char c : std::string("new.ccp"))
                      dialog.SendMessage(skin::WM_CHAR, static_cast<unsigned char>(c));
                    key(skin::VK_RETURN);
                  });
  ASSERT_TRUE(driver.Run());
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(dialog.GetPathName(), (dir / "sub" / "new.ccp").string());

  // A null filter and an existing default file; Escape closes the window with IDCANCEL.
  CFileDialog cancelled(1, nullptr, (dir / "a.ccp").c_str(), OFN_HIDEREADONLY, nullptr, nullptr);
  driver.Then([&] { answer = cancelled.DoModal(); });
  driver.ThenWhen([&] { return cancelled.GetSafeHwnd() != nullptr; }, "the second dialog",
                  [&] { cancelled.SendMessage(skin::WM_KEYDOWN, skin::VK_ESCAPE); });
  ASSERT_TRUE(driver.Run());
  EXPECT_EQ(answer, IDCANCEL);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace toolkit
