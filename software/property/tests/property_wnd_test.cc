// The property-grid window: rows built from a source's XML, edited values handed back, a
// refusal that rebuilds the rows, the file row's dialog, and a picture of every kind.
#include "property/property_wnd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/program_folder.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/toolkit/file_dialog.h"

// The font library keeps its caches for the life of the process; only it is excused from the
// leak check.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace property {
namespace {

using toolkit::CPropertyGridItem;
using toolkit::PropertyItemKind;

// The fixture's XML exercises the rules the tests check: mixed-case CTYPE values ("Category",
// "SELECT"), a gauge row whose child must vanish with it, a colour with only two parts, a font
// face longer than a row keeps, and a file row with its filter in TIPS and EXPAND="0".
const char kXml[] = R"(<ROOT CAPTION="Settings" CTYPE="input" NAME="root" TIPS="All settings">
  <G CAPTION="Group" CTYPE="Category" NAME="group" VALUE="g">
    <I CAPTION="Name" CTYPE="input" NAME="name" VALUE="abc" TIPS="The name" VTYPE="string"/>
  </G>
  <X CAPTION="Gauge" CTYPE="gauge" NAME="gauge"><I CAPTION="Hidden" CTYPE="input"/></X>
  <S CAPTION="Mode" CTYPE="SELECT" NAME="mode" OPTIONS="a;b;c" VALUE="1"/>
  <C CAPTION="Kind" CTYPE="combox" NAME="kind" OPTIONS="x;y" VALUE="x" EDITABLE="0"/>
  <K0 CAPTION="Off" CTYPE="checkbox" NAME="off" VALUE="0"/>
  <K1 CAPTION="On" CTYPE="checkbox" NAME="on" VALUE="1" READONLY="1"/>
  <L CAPTION="Level" CTYPE="slider" NAME="level" VALUE="30"/>
  <R CAPTION="Red" CTYPE="color" NAME="red" VALUE="255;0;0"/>
  <R2 CAPTION="Short" CTYPE="color" NAME="short" VALUE="255;0"/>
  <F CAPTION="Font" CTYPE="font" NAME="font" VALUE="Arial;12;b"/>
  <F2 CAPTION="Long" CTYPE="font" NAME="long" VALUE="ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij;10"/>
  <P CAPTION="Path" CTYPE="file" NAME="path" VALUE="/nonexistent/cfg.ccp" TIPS="Config (*.ccp)|*.ccp||" EXPAND="0">
    <I CAPTION="Under" CTYPE="input" NAME="under"/>
  </P>
</ROOT>)";

// The host's side: gives its text, notes what it is handed and accepts or refuses it.
class FakeSource : public IPropertySource {
 public:
  explicit FakeSource(std::string xml) : xml(std::move(xml)) {}
  // Every call is counted, refused ones too, so a test can tell whether a rebuild asked for the
  // text again; with has_text false it answers false.
  bool GetXml(std::string& out) override {
    ++get_xml_calls;
    if (!has_text) return false;
    out = xml;
    return true;
  }
  // The call is recorded before on_set runs, so a hook already sees its own call; returning
  // accept=false is the refusal that posts a rebuild.
  bool SetValue(const std::string& name, const char* value) override {
    calls.emplace_back(name, value);
    if (on_set) on_set();
    return accept;
  }

  std::string xml;
  bool has_text = true;
  bool accept = true;
  int get_xml_calls = 0;
  std::vector<std::pair<std::string, std::string>> calls;
  // Runs inside SetValue while the window is still handling the edit: tests use it to inspect the
  // row, change the text a rebuild will read, or detach the window.
  std::function<void()> on_set;
};

// Depth-first in row order; the first row with the caption wins, and a row that was never built
// (Gauge) gives null.
CPropertyGridItem* FindIn(const std::vector<std::unique_ptr<CPropertyGridItem>>& items, const std::string& caption) {
  for (const auto& item : items) {
    if (item->GetCaption() == caption) return item.get();
    if (CPropertyGridItem* found = FindIn(item->children(), caption)) return found;
  }
  return nullptr;
}

class PropertyWndTest : public ::testing::Test {
 protected:
  // With `offscreen` the windows are drawn into a screen in memory.
  explicit PropertyWndTest(bool offscreen = false)
      : offscreen_(offscreen ? std::make_shared<skin::OffscreenBackend>(skin::SIZE{420, 520}) : nullptr),
        driver_(offscreen_ ? std::shared_ptr<skin::Backend>(offscreen_) : std::make_shared<skin::NullBackend>()) {}
  // The parent is as large as the offscreen screen (420 x 520); the interface is cast back so
  // tests can reach grid() and Lookup.
  void SetUp() override {
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, nullptr, skin::WS_VISIBLE, toolkit::CRect(0, 0, 420, 520), nullptr, 0));
    IPropertyWnd* made = CreatePropertyWnd();
    ASSERT_NE(made, nullptr);
    wnd_ = static_cast<CPropertyWnd*>(made);
    ASSERT_NE(wnd_->Create(parent_.GetSafeHwnd()), nullptr);
    // The window fills its parent so rows sit at fixed positions, which the picture test's swatch
    // rectangle relies on.
    skin::MoveWindow(wnd_->GetHwnd(), 0, 0, 420, 520, 1);
  }
  // The answerer captures a test body's locals by reference, so it must be cleared before they go;
  // wnd_ stays null when SetUp failed before creating it.
  void TearDown() override {
    toolkit::CFileDialog::SetAnswerer(nullptr);
    if (wnd_ != nullptr) wnd_->Release();
  }

  // Searches only the rows of the current build, so rows replaced by a rebuild are never returned.
  CPropertyGridItem* Find(const std::string& caption) { return FindIn(wnd_->grid().categories(), caption); }
  void Key(toolkit::WPARAM key) { wnd_->grid().SendMessage(skin::WM_KEYDOWN, key); }
  // Each byte goes through unsigned char so bytes above 127 do not reach WM_CHAR as negative
  // values.
  void Type(const std::string& text) {
    for (unsigned char c : text) wnd_->grid().SendMessage(skin::WM_CHAR, c);
  }
  // Selects the row and types a new value into it.
  void Edit(const std::string& caption, const std::string& text) {
    // Return commits the typed text; that commit is what hands the value to the source.
    wnd_->grid().SetSelectedItem(Find(caption));
    Type(text);
    Key(skin::VK_RETURN);
  }

  // offscreen_ must stay declared before driver_: driver_ is initialised from it, and members are
  // initialised in declaration order.
  std::shared_ptr<skin::OffscreenBackend> offscreen_;
  skin::TestDriver driver_;
  toolkit::CWnd parent_;
  CPropertyWnd* wnd_ = nullptr;
  FakeSource source_{kXml};
};

TEST_F(PropertyWndTest, XmlBecomesRowsOfTheirKinds) {
  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  EXPECT_EQ(wnd_->GetDlgCtrlID(), kPropertyWindowId);
  EXPECT_EQ(wnd_->grid().GetTheme(), kGridTheme);
  EXPECT_TRUE(wnd_->grid().IsHighlightChangedItems());
  // The only top-level row is the root element.
  ASSERT_EQ(wnd_->grid().categories().size(), 1u);
  CPropertyGridItem* root = wnd_->grid().categories()[0].get();
  EXPECT_EQ(root->kind(), PropertyItemKind::kCategory);  // whatever its CTYPE
  EXPECT_EQ(root->GetDescription(), "All settings");
  EXPECT_EQ(wnd_->Lookup(root)->name, "root");

  CPropertyGridItem* group = Find("Group");
  EXPECT_EQ(group->kind(), PropertyItemKind::kText);  // a category below the root is a plain row
  EXPECT_EQ(group->GetValue(), "g");
  EXPECT_EQ(Find("Name")->GetParentItem(), group);
  // A gauge is dropped with its whole subtree, so its child row is absent as well.
  EXPECT_EQ(Find("Gauge"), nullptr);
  EXPECT_EQ(Find("Hidden"), nullptr);
  // ROOT has 12 child elements; without the gauge, 11 rows remain.
  EXPECT_EQ(root->children().size(), 11u);  // Gauge left out

  CPropertyGridItem* mode = Find("Mode");
  EXPECT_EQ(mode->kind(), PropertyItemKind::kChoice);
  // A select's VALUE is a zero-based index into OPTIONS: 1 in "a;b;c" shows "b".
  EXPECT_EQ(mode->GetValue(), "b");
  EXPECT_EQ(mode->GetFlags(), toolkit::kItemFlagDropDown);
  // The stored CTYPE is lower-cased: "SELECT" becomes "select".
  EXPECT_EQ(wnd_->Lookup(mode)->ctype, "select");
  EXPECT_EQ(Find("Kind")->options().size(), 2u);
  EXPECT_EQ(Find("Kind")->GetFlags(), toolkit::kItemFlagDropDown);
  EXPECT_FALSE(Find("Off")->GetBool());
  EXPECT_TRUE(Find("On")->GetBool());
  EXPECT_TRUE(Find("Level")->HasSlider());
  EXPECT_TRUE(Find("Level")->HasSpin());
  EXPECT_EQ(Find("Level")->GetNumber(), 30);
  // "255;0;0" puts red in the low byte, 0x0000FF; with "255;0" the missing blue part reads as 0,
  // giving the same value.
  EXPECT_EQ(Find("Red")->GetColor(), 0x0000FFu);
  EXPECT_EQ(Find("Short")->GetColor(), 0x0000FFu);
  // The "b" part gives weight 700 and the size 12 arrives as height -16; Long, with no third part,
  // keeps weight 400.
  EXPECT_EQ(Find("Font")->GetFont().weight, 700);
  EXPECT_EQ(Find("Font")->GetFont().height, -16);
  EXPECT_EQ(Find("Font")->GetFont().face, "Arial");
  // The 36-character face is cut to its first 31 characters.
  EXPECT_EQ(Find("Long")->GetFont().face, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
  EXPECT_EQ(Find("Long")->GetFont().weight, 400);
  // A file row is both typed into and given a button.
  EXPECT_EQ(Find("Path")->GetFlags(), toolkit::kItemFlagEdit | toolkit::kItemFlagButton);

  const struct {
    const char* caption;
    bool read_only, expanded, constraint;
  } rows[] = {
      {"Name", false, true, false},   // none of the three attributes
      {"On", true, true, false},      // READONLY="1"
      {"Kind", false, true, true},    // EDITABLE="0"
      {"Path", false, false, false},  // EXPAND="0"
  };
  // The trace names the row when one of its three flags is wrong.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.caption);
    CPropertyGridItem* item = Find(r.caption);
    EXPECT_EQ(item->GetReadOnly(), r.read_only);
    EXPECT_EQ(item->IsExpanded(), r.expanded);
    EXPECT_EQ(item->GetConstraintEdit(), r.constraint);
  }
  EXPECT_EQ(Find("Name")->GetDescription(), "The name");
}

TEST_F(PropertyWndTest, AcceptedValueStaysAndSelectPassesItsIndex) {
  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  Edit("Name", "new");
  EXPECT_EQ(Find("Name")->GetValue(), "new");
  EXPECT_TRUE(wnd_->grid().IsValueBold(Find("Name")));

  // F4 opens the list, Down moves from b to c, and Return picks it; the source receives the index
  // "2", not the text.
  wnd_->grid().SetSelectedItem(Find("Mode"));
  Key(skin::VK_F4);
  Key(skin::VK_DOWN);
  Key(skin::VK_RETURN);
  EXPECT_EQ(Find("Mode")->GetValue(), "c");

  // Space toggles the checkbox and the source receives "1".
  wnd_->grid().SetSelectedItem(Find("Off"));
  Key(skin::VK_SPACE);
  // Any posted rebuild would run here and show up as a second GetXml call.
  driver_.RunUntilIdle();
  EXPECT_EQ(source_.calls,
            (std::vector<std::pair<std::string, std::string>>{{"name", "new"}, {"mode", "2"}, {"off", "1"}}));
  EXPECT_TRUE(Find("Off")->GetBool());
  EXPECT_EQ(source_.get_xml_calls, 1);  // nothing rebuilt
}

TEST_F(PropertyWndTest, RefusedValueRebuildsFromTheSourcesNewTextAfterTheNotice) {
  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  source_.accept = false;
  CPropertyGridItem* name = Find("Name");
  source_.on_set = [&] {
    // The row being told about is alive and still in the grid throughout the call.
    EXPECT_EQ(Find("Name"), name);
    EXPECT_EQ(name->GetValue(), "typed");
    std::string fixed = kXml;
    // 11 is the length of VALUE="abc"; the next build will read "FIX" instead.
    fixed.replace(fixed.find("VALUE=\"abc\""), 11, "VALUE=\"FIX\"");
    source_.xml = fixed;
  };
  Edit("Name", "typed");
  ASSERT_EQ(source_.calls.size(), 1u);
  EXPECT_EQ(source_.calls[0].second, "typed");
  // The rebuild runs only from its posted message, so the new text is read here, not inside Edit.
  driver_.RunUntilIdle();
  EXPECT_EQ(source_.get_xml_calls, 2);
  EXPECT_EQ(Find("Name")->GetValue(), "FIX");
  // The rebuilt row is new and unchanged, so it is no longer drawn bold.
  EXPECT_FALSE(wnd_->grid().IsValueBold(Find("Name")));
}

TEST_F(PropertyWndTest, NothingReachesTheSourceAfterReset) {
  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  source_.accept = false;
  Edit("Name", "typed");  // a rebuild is posted
  // Reset before the posted rebuild runs; the build counter then makes that rebuild do nothing, so
  // GetXml stays at 1.
  EXPECT_EQ(wnd_->Reset(), 1);
  driver_.RunUntilIdle();
  EXPECT_EQ(source_.get_xml_calls, 1);
  EXPECT_TRUE(wnd_->grid().categories().empty());
  EXPECT_EQ(wnd_->Lookup(nullptr), nullptr);

  // A source that lets go of the window while it is handed a value.
  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  source_.accept = true;
  // Detaching inside SetValue empties the grid while the edit is still being handled; the window
  // must not touch the row once the call returns.
  source_.on_set = [&] { wnd_->SetSource(nullptr); };
  Edit("Name", "gone");
  driver_.RunUntilIdle();
  EXPECT_FALSE(wnd_->active());
  EXPECT_TRUE(wnd_->grid().categories().empty());
  // Two calls: the refused "typed" and this "gone".
  EXPECT_EQ(source_.calls.size(), 2u);
}

TEST_F(PropertyWndTest, FileButtonProposesTheDefaultFileAndCancelSendsNothing) {
  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  std::vector<std::string> proposed;
  std::string answer_path = "/chosen/cfg.ccp";
  int answer = toolkit::IDOK;
  toolkit::CFileDialog::SetAnswerer([&](const toolkit::CFileDialog& d, std::string* path) {
    proposed.push_back(d.file_name());
    // TIPS "Config (*.ccp)|*.ccp||" yields one filter whose text is the part before the first bar;
    // no default extension and no read-only box are asked for.
    EXPECT_EQ(d.default_ext(), "");
    EXPECT_FALSE(d.ShowsReadOnlyBox());
    EXPECT_EQ(d.filters().size(), 1u);
    EXPECT_EQ(d.filters()[0].text, "Config (*.ccp)");
    *path = answer_path;
    return answer;
  });
  auto press = [&] {
    wnd_->grid().SetSelectedItem(Find("Path"));
    Key(skin::VK_F4);
  };
  // A cancelled dialog sends nothing and leaves the value as it was.
  answer = toolkit::IDCANCEL;
  press();
  EXPECT_TRUE(source_.calls.empty());
  answer = toolkit::IDOK;
  press();
  EXPECT_EQ(Find("Path")->GetValue(), "/chosen/cfg.ccp");

  // An existing path is proposed as it is. The file is this process's own: another run of the
  // tests at the same time must not remove it under this one.
  const std::string existing = ::testing::TempDir() + "property_existing_" + std::to_string(getpid()) + ".ccp";
  std::ofstream(existing) << "x";
  // Set on the row directly, so the source is not told; only the dialog's answer reaches it.
  Find("Path")->SetValue(existing);
  press();
  std::filesystem::remove(existing);

  // Neither "/nonexistent/cfg.ccp" nor "/chosen/cfg.ccp" exists, so the first two presses propose
  // the default file in the program folder; the third proposes the existing file.
  ASSERT_EQ(proposed.size(), 3u);
  EXPECT_EQ(proposed[0], os::ProgramFolderPath("default.ccp"));
  EXPECT_EQ(proposed[1], os::ProgramFolderPath("default.ccp"));
  EXPECT_EQ(proposed[2], existing);
  // Both OK answers send the chosen path, including the third press, which changes the value from
  // the existing file back to it.
  EXPECT_EQ(source_.calls, (std::vector<std::pair<std::string, std::string>>{{"path", "/chosen/cfg.ccp"},
                                                                             {"path", "/chosen/cfg.ccp"}}));
}

TEST_F(PropertyWndTest, SetSourceAnswers) {
  // Unparsable text still counts as a source: SetSource answers 1 and the window is active, but no
  // rows are built.
  FakeSource broken("<ROOT CAPTION='x'><unclosed></ROOT>");
  EXPECT_EQ(wnd_->SetSource(&broken), 1);
  EXPECT_TRUE(wnd_->active());
  EXPECT_TRUE(wnd_->grid().categories().empty());

  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  FakeSource silent("");
  silent.has_text = false;
  // A source without text answers 0, deactivates the window and clears the previous build's rows.
  EXPECT_EQ(wnd_->SetSource(&silent), 0);
  EXPECT_FALSE(wnd_->active());
  EXPECT_TRUE(wnd_->grid().categories().empty());

  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  EXPECT_EQ(wnd_->SetSource(nullptr), 0);
  EXPECT_FALSE(wnd_->active());
  EXPECT_TRUE(wnd_->grid().categories().empty());
}

class PropertyPictureTest : public PropertyWndTest {
 protected:
  PropertyPictureTest() : PropertyWndTest(true) {}
};

TEST_F(PropertyPictureTest, EveryKindDrawn) {
  SKIP_DRAWING_UNDER_TSAN();
  ASSERT_EQ(wnd_->SetSource(&source_), 1);
  // Expanded so the file row's child row is drawn too.
  Find("Path")->Expand();
  Edit("Name", "changed");                     // drawn bold
  wnd_->grid().SetSelectedItem(Find("Path"));  // its button shown, its tips below
  driver_.RunUntilIdle();
  // The process id keeps parallel runs from writing the same picture.
  const std::string png = ::testing::TempDir() + "property_grid_kinds_" + std::to_string(getpid()) + ".png";
  EXPECT_TRUE(offscreen_->SaveScreenPng(png));
  std::cout << "property grid picture: " << png << "\n";
  // Rows: 0 Settings, 1 Group, 2 Name, 3 Mode, 4 Kind, 5 Off, 6 On, 7 Level, 8 Red.
  const skin::RECT red_swatch{214, 8 * 20 + 4, 224, 8 * 20 + 15};
  // More than 50 of the 110 pixels must be red.
  EXPECT_GT(skin::testing::CountPixels(offscreen_->GetScreen(), red_swatch, skin::testing::IsRed), 50);
}

}  // namespace
}  // namespace property
