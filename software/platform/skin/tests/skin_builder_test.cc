// Skin files into control trees: loading, custom elements, layouts, fonts and images.
#include <gtest/gtest.h>

#include "platform/base/logging.h"
#include "platform/skin/controls.h"
#include "platform/skin/list.h"
#include "platform/skin/tests/skin_fixture.h"

namespace skin::testing {
namespace {

// Page skin written into the folder by several tests: the fixture builds it for a "PageInfo"
// element in any letter case, and one test builds it into an existing container.
constexpr char kPage[] =
    R"(<VerticalLayout name="page_root"><Label name="page_label" text="in page"/></VerticalLayout>)";

// One row of the loading table: the skin text, whether Create must succeed, a log fragment that
// must be captured, and a control name that must be findable afterwards.
struct LoadCase {
  const char* name;
  const char* file;  // written as "dlg.xml" unless null
  bool created;
  const char* log;       // a log line part that must appear ("" none)
  const char* findable;  // a control that must be found after creation ("" none)
};

// Each case gets its own driver, folder, log capture and window, so no case sees another's files,
// log lines or controls.
TEST(SkinBuilderTest, LoadingTable) {
  const LoadCase cases[] = {
      {"valid", R"(<Window size="300,200"><VerticalLayout><Label name="title" text="t"/></VerticalLayout></Window>)",
       true, "", "title"},
      {"missing", nullptr, false, "cannot be read", ""},
      {"malformed", R"(<Window size="300,200"><VerticalLayout></Window>)", false, "is malformed", ""},
      {"not xml at all", "\x01\x02garbage", false, "is malformed", ""},
      {"no control", R"(<Window size="300,200"><Font id="1" name="x" size="10"/></Window>)", false, "holds no control",
       ""},
      {"unknown attribute ignored",
       R"(<Window size="300,200"><VerticalLayout><Label name="title" sparkle="yes" text="t"/></VerticalLayout></Window>)",
       true, "", "title"},
      {"custom element in another case, built into its container",
       R"(<Window size="300,200"><TabLayout name="tabs"><pageINFO name="page"/></TabLayout></Window>)", true, "",
       "page_label"},
      {"unknown element skipped with its children, the rest kept",
       R"(<Window size="300,200"><VerticalLayout><Gadget><Label name="lost"/></Gadget><Label name="kept"/></VerticalLayout></Window>)",
       true, "unknown element Gadget", "kept"},
      {"unknown top element", R"(<Window size="300,200"><Gadget/></Window>)", false, "cannot be built", ""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDriver driver;
    SkinFolder folder;
    folder.Write("page.xml", kPage);
    // A null file leaves dlg.xml unwritten, which is how the "missing" case reaches the
    // unreadable-file path.
    if (c.file != nullptr) folder.Write("dlg.xml", c.file);
    // Capture starts before Create so that messages the builder logs while loading are seen.
    logging::ScopedLogCapture log;
    TestSkinWindow window("dlg.xml");
    HWND hwnd = window.Create(nullptr, "SkinTestDlg", WS_POPUP, 0);
    // Create's HWND is the only success signal compared with the table; a null HWND means the skin
    // was rejected.
    EXPECT_EQ(hwnd != nullptr, c.created);
    // An empty fragment means no log expectation, tested by its first character rather than by
    // searching for "".
    if (*c.log != '\0') {
      EXPECT_TRUE(log.Contains(c.log));
    }
    // A failed build must leave the window without a handle, and there is nothing to find or
    // measure, so the case ends here.
    if (hwnd == nullptr) {
      EXPECT_EQ(window.GetHWND(), nullptr);
      continue;
    }
    if (*c.findable != '\0') {
      EXPECT_NE(window.Find(c.findable), nullptr);
    }
    // "lost" only occurs inside the unknown Gadget, so checking every successful case confirms
    // that the children of an unknown element are never built.
    EXPECT_EQ(window.Find("lost"), nullptr);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.right - rect.left, 300);  // the skin's size for a window created with none
    EXPECT_EQ(rect.bottom - rect.top, 200);
    // Each case destroys its window before the next case creates another from the same class name.
    DestroyWindow(hwnd);
  }
}

TEST(SkinBuilderTest, AttributesAndLayout) {
  TestDriver driver;
  SkinFolder folder;
  folder.Write("dlg.xml", R"(<Window size="400,300">
    <VerticalLayout name="root">
      <HorizontalLayout height="50">
        <Button name="a" width="100" text="A"/>
        <Button name="b" padding="10,5,10,5"/>
        <Button name="c" width="90"/>
      </HorizontalLayout>
      <Container name="body">
        <Label name="float" float="true" pos="20,30,120,60" textcolor="#FF00FF00" font="8" align="center"
               bkimage="file='x.png' mask='0xffff00ff'" showhtml="true" text="&lt;c #FFFFFF&gt;hi"/>
        <Label name="hidden" visible="false" enabled="false"/>
      </Container>
      <Label name="foot" height="20"/>
    </VerticalLayout></Window>)");
  TestSkinWindow window("dlg.xml");
  ASSERT_NE(window.Create(nullptr, "SkinTestDlg", WS_POPUP, 0), nullptr);
  // Turns a control's RECT into a vector so that one EXPECT_EQ compares and prints all four edges;
  // the named control must exist or this dereferences null.
  auto pos = [&](const char* name) {
    const RECT& r = window.Find(name)->GetPos();
    return std::vector<LONG>{r.left, r.top, r.right, r.bottom};
  };
  EXPECT_EQ(pos("a"), (std::vector<LONG>{0, 0, 100, 50}));
  // Traced: b's left is 100 (a) plus its left padding 10, so 110, and 110 + 190 = 300; top and
  // bottom padding 5 shrink the 50 high row to 5..45.
  EXPECT_EQ(pos("b"), (std::vector<LONG>{110, 5, 300, 45}));  // what is left of 400 after 100 + 90 + 20
  // c starts after b's right edge 300 plus b's right padding 10.
  EXPECT_EQ(pos("c"), (std::vector<LONG>{310, 0, 400, 50}));
  // Root height 300 minus the 50 high row and the 20 high foot leaves body the band from 50 to
  // 280.
  EXPECT_EQ(pos("body"), (std::vector<LONG>{0, 50, 400, 280}));
  // A floating control's pos is relative to its parent: 20,30,120,60 offset by body's top 50 gives
  // 20,80,120,110.
  EXPECT_EQ(pos("float"), (std::vector<LONG>{20, 80, 120, 110}));
  EXPECT_EQ(pos("foot"), (std::vector<LONG>{0, 280, 400, 300}));

  auto* label = static_cast<CLabelUI*>(window.Find("float"));
  EXPECT_EQ(label->GetTextColor(), 0xFF00FF00u);
  EXPECT_EQ(label->GetFont(), 8);
  EXPECT_EQ(label->GetTextStyle() & DT_CENTER, DT_CENTER);
  // With showhtml, the escaped "<c #FFFFFF>hi" becomes a single run coloured white that carries
  // the label's font 8.
  EXPECT_EQ(label->GetTextRuns(), (std::vector<RichTextRun>{{"hi", 0xFFFFFFFF, 8}}));
  // The bkimage attribute string itself is the key that GetImageEx parses into file and mask.
  const TImageInfo* image = window.GetPaintManager().GetImageEx(label->GetBkImage());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->file, "x.png");
  EXPECT_EQ(image->mask, 0xFFFF00FFu);
  // x.png was never written to the folder, yet the image entry is still made.
  EXPECT_FALSE(image->exists);
  EXPECT_EQ(window.GetPaintManager().GetImageEx("file='../../etc/passwd'"), nullptr);  // stays in the skin folder
  EXPECT_FALSE(window.Find("hidden")->IsVisible());
  EXPECT_FALSE(window.Find("hidden")->IsEnabled());

  // A fixed height set by code moves what follows at the next layout; a floating control
  // placed by code moves with its parent.
  window.Find("foot")->SetFixedHeight(40);
  // Coordinates given by code to a floating control are absolute, unlike the skin's pos.
  window.Find("float")->SetPos({10, 60, 50, 70});
  // Both changes only mark the layout dirty; positions move at the next UpdateLayout.
  EXPECT_TRUE(window.GetPaintManager().IsUpdateNeeded());
  window.GetPaintManager().UpdateLayout();
  // Foot grown to 40 shrinks body to 300 - 40 = 260 while its top stays at 50, so the floating
  // label stays where code put it.
  EXPECT_EQ(pos("body"), (std::vector<LONG>{0, 50, 400, 260}));
  EXPECT_EQ(pos("float"), (std::vector<LONG>{10, 60, 50, 70}));
  // A top padding of 5 moves body down by 5, and the floating child follows: 60..70 becomes
  // 65..75.
  window.Find("body")->SetPadding({0, 5, 0, 0});
  window.GetPaintManager().UpdateLayout();
  EXPECT_EQ(pos("float"), (std::vector<LONG>{10, 65, 50, 75}));
  DestroyWindow(window.GetHWND());
}

TEST(SkinBuilderTest, FontsSharedAndOwn) {
  TestDriver driver;
  SkinFolder folder;
  folder.Write(
      "fonts.xml",
      R"(<Fonts><Font id="1" name="Shared" size="10"/><Font id="2" name="Shared" size="20" bold="true"/></Fonts>)");
  // The window file needs a control; a file with only a Font fails to build, as the loading table
  // shows.
  folder.Write("dlg.xml", R"(<Window size="10,10"><Font id="2" name="Own" size="22"/><Control/></Window>)");
  TestSkinWindow window("dlg.xml");
  ASSERT_NE(window.Create(nullptr, "SkinTestDlg", WS_POPUP, 0), nullptr);
  CPaintManagerUI& pm = window.GetPaintManager();
  EXPECT_EQ(pm.GetFont(1).name, "Shared");
  EXPECT_EQ(pm.GetFont(2).name, "Own");  // the window's own font wins
  EXPECT_EQ(pm.GetFont(2).size, 22);
  // The own font replaces the whole entry for id 2, so the shared font's bold does not carry over.
  EXPECT_FALSE(pm.GetFont(2).bold);
  // An id defined nowhere falls back to the default font, whose size is 12.
  EXPECT_EQ(pm.GetFont(99).size, 12);  // the default font
  DestroyWindow(window.GetHWND());
}

TEST(SkinBuilderTest, FileBuiltIntoExistingContainer) {
  TestDriver driver;
  SkinFolder folder;
  folder.Write("page.xml", kPage);
  folder.Write("dlg.xml",
               R"(<Window size="200,100"><VerticalLayout><Container name="slot"/></VerticalLayout></Window>)");
  TestSkinWindow window("dlg.xml");
  ASSERT_NE(window.Create(nullptr, "SkinTestDlg", WS_POPUP, 0), nullptr);
  auto* slot = static_cast<CContainerUI*>(window.Find("slot"));
  CDialogBuilder builder;
  // Passing slot as the parent builds the page into it rather than returning a detached tree.
  CControlUI* built = builder.Create("page.xml", &window, &window.GetPaintManager(), slot);
  ASSERT_NE(built, nullptr);
  // The page root becomes slot's first item, and it is the same pointer that Create returned.
  EXPECT_EQ(slot->GetItemAt(0), built);
  // Controls built this way take the window's paint manager, so FindControl on the window reaches
  // them.
  EXPECT_EQ(window.Find("page_label")->GetManager(), &window.GetPaintManager());
  EXPECT_EQ(window.Find("page_label")->GetText(), "in page");
  // Capture starts after the first build so that only the refused path's messages are checked.
  logging::ScopedLogCapture log;
  // A relative path that climbs out of the skin folder is refused with null rather than loaded.
  EXPECT_EQ(builder.Create("..\\dlg.xml", &window, &window.GetPaintManager(), slot), nullptr);
  EXPECT_TRUE(log.Contains("leaves the skin folder"));
  DestroyWindow(window.GetHWND());
}

}  // namespace
}  // namespace skin::testing
