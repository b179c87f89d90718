// The soft-key menu's pages, slots, paging and moves through the tree, the observer list under
// changes made while it notifies, and the shipped menu.xml.
#include "TorvaneApp/TorvaneApp/main_window/menu_manager.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/main_window/observer_callback_list.h"
#include "platform/os/program_folder.h"

namespace {

// A root with `root_children` entries "r0".., the first of which has `sub_children` entries
// "s0"...
std::string MenuXml(int root_children, int sub_children) {
  // Root entries are named R0, R1 and so on, while the sub entries under r0 have only an id.
  std::string xml = "<Menu>";
  for (int i = 0; i < root_children; ++i) {
    xml += "<E id='r" + std::to_string(i) + "' name='R" + std::to_string(i) + "'>";
    if (i == 0) {
      for (int j = 0; j < sub_children; ++j) xml += "<E id='s" + std::to_string(j) + "'/>";
    }
    xml += "</E>";
  }
  return xml + "</Menu>";
}

// "id@slot" of the visible entries, in list order.
std::vector<std::string> Shown(const MenuManager& menu) {
  std::vector<std::string> out;
  // The slot is the soft key, 0 to 4, that the entry occupies.
  for (const MenuItem* item : menu.GetVisible()) out.push_back(item->id() + "@" + std::to_string(item->slot()));
  return out;
}

MenuItem* Find(const MenuManager& menu, const std::string& id) {
  // Only entries on the current page are searched, so an entry on another page gives nullptr.
  for (MenuItem* item : menu.GetVisible()) {
    if (item->id() == id) return item;
  }
  return nullptr;
}

class MenuTest : public ::testing::Test {
 protected:
  // Loads the menu, builds its first page and, for `depth` 1, enters "r0".
  void Open(int root_children, int sub_children, int depth) {
    // There are five slots, one per soft key.
    menu_.set_page_size(5);
    menu_.SetUp();
    ASSERT_TRUE(menu_.LoadText(MenuXml(root_children, sub_children)));
    menu_.BuildPage();
    if (depth == 1) Press("r0");
  }
  void Press(const std::string& id) {
    MenuItem* item = Find(menu_, id);
    ASSERT_NE(item, nullptr) << id;
    item->Execute();
    // The page is rebuilt after each press, so GetVisible reflects the move.
    menu_.BuildPage();
  }
  MenuManager menu_;
};

struct PageCase {
  int children;
  int depth;
  int forward_presses;  // "后一页" pressed this often before the page is read
  std::vector<std::string> shown;
};

TEST_F(MenuTest, PagesShowEachEntryOnItsOwnKey) {
  // A sub-menu keeps slot 4 for "back". A paged sub-menu therefore shows three entries on its
  // first page and two on later ones, with "prev" in slot 0 and "next" in slot 3. The root has no
  // back, so there "next" takes slot 4.
  const PageCase cases[] = {
      {5, 0, 0, {"r0@0", "r1@1", "r2@2", "r3@3", "r4@4"}},
      {4, 1, 0, {"s0@0", "s1@1", "s2@2", "s3@3", "back@4"}},
      {7, 1, 0, {"s0@0", "s1@1", "s2@2", "next@3", "back@4"}},
      {7, 1, 1, {"prev@0", "s3@1", "s4@2", "next@3", "back@4"}},
      {7, 1, 2, {"prev@0", "s5@1", "s6@2", "back@4"}},
      // A paged root: "后一页" takes key 5, after four entries.
      {9, 0, 0, {"r0@0", "r1@1", "r2@2", "r3@3", "next@4"}},
      {9, 0, 1, {"prev@0", "r4@1", "r5@2", "r6@3", "next@4"}},
      {9, 0, 2, {"prev@0", "r7@1", "r8@2"}},
      {10, 0, 2, {"prev@0", "r7@1", "r8@2", "r9@3"}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.children << " children, depth " << c.depth << ", " << c.forward_presses
                                    << " pages on");
    if (c.depth == 0) {
      Open(c.children, 0, 0);
    } else {
      Open(1, c.children, 1);
    }
    for (int i = 0; i < c.forward_presses; ++i) Press("next");
    EXPECT_EQ(Shown(menu_), c.shown);
    std::set<int> slots;
    // No two visible entries may share a slot.
    for (const MenuItem* item : menu_.GetVisible()) EXPECT_TRUE(slots.insert(item->slot()).second) << item->id();
  }
}

TEST_F(MenuTest, PagingForwardAndBackRetracesThePageStarts) {
  struct Case {
    int root_children, sub_children, depth;
    std::vector<int> starts;
  };
  // Seven sub entries start pages at 0, 3 and 5. Ten root entries start them at 0, 4 and 7, since
  // four fit before "next" and three between "prev" and "next". Thirteen sub entries add a page
  // for every two.
  const Case cases[] = {
      {1, 7, 1, {0, 3, 5}},
      {10, 0, 0, {0, 4, 7}},
      {1, 13, 1, {0, 3, 5, 7, 9, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starts.size());
    Open(c.root_children, c.sub_children, c.depth);
    std::vector<int> forward{menu_.page_start()};
    // "next" is pressed until it no longer appears, and each page start is recorded.
    while (Find(menu_, "next") != nullptr) {
      Press("next");
      forward.push_back(menu_.page_start());
    }
    EXPECT_EQ(forward, c.starts);
    std::vector<int> back{menu_.page_start()};
    // Walking back, each start is put in front, so the list reads in forward order and must equal
    // the forward list.
    while (Find(menu_, "prev") != nullptr) {
      Press("prev");
      back.insert(back.begin(), menu_.page_start());
    }
    EXPECT_EQ(back, c.starts);
  }
}

TEST_F(MenuTest, EnteringAndBackMoveThroughTheTree) {
  Open(3, 2, 0);
  const TiXmlElement* root = menu_.current_node();
  Press("r1");  // no children: only its command would run
  EXPECT_EQ(menu_.current_node(), root);
  Press("r0");
  EXPECT_NE(menu_.current_node(), root);
  // The two sub entries take slots 0 and 1, and "back" keeps slot 4, leaving 2 and 3 empty.
  EXPECT_EQ(Shown(menu_), (std::vector<std::string>{"s0@0", "s1@1", "back@4"}));
  Press("back");
  EXPECT_EQ(menu_.current_node(), root);
  EXPECT_EQ(Shown(menu_), (std::vector<std::string>{"r0@0", "r1@1", "r2@2"}));
}

TEST_F(MenuTest, CommentsAndTextAreNotEntries) {
  menu_.SetUp();
  // The comment node and the text inside "a" are skipped, so the two elements take slots 0 and 1.
  ASSERT_TRUE(
      menu_.LoadText("<Menu><!-- a note --><E id='a'>text only</E><E id='b' logo='true' direction='up' "
                     "path='p.png' pushed='q.png'/></Menu>"));
  menu_.BuildPage();
  EXPECT_EQ(Shown(menu_), (std::vector<std::string>{"a@0", "b@1"}));
  MenuItem* b = Find(menu_, "b");
  // The logo, direction, path and pushed attributes are read from b. Entry a has no logo attribute
  // and reads as false.
  EXPECT_TRUE(b->logo());
  EXPECT_TRUE(b->direction_up());
  EXPECT_EQ(b->path(), "p.png");
  EXPECT_EQ(b->pushed(), "q.png");
  EXPECT_FALSE(Find(menu_, "a")->logo());
  const TiXmlElement* root = menu_.current_node();
  Press("a");  // text is no sub-menu
  EXPECT_EQ(menu_.current_node(), root);
}

TEST_F(MenuTest, AMissingMenuLeavesNoEntries) {
  menu_.SetUp();
  // A failed load leaves an empty page, and unclosed XML makes LoadText fail.
  EXPECT_FALSE(menu_.Load("/nonexistent/menu.xml"));
  menu_.BuildPage();
  EXPECT_TRUE(menu_.GetVisible().empty());
  EXPECT_FALSE(menu_.LoadText("<Menu><E></Menu>"));
}

TEST_F(MenuTest, OneShotCallbacksRunAtTheNextBackOnly) {
  Open(2, 1, 1);
  int runs = 0;
  MenuItem* back = Find(menu_, "back");
  // The one-shot callback is added beside the back entry's own callback.
  back->AddOnce(MenuItem::Observers::Make([&](MenuItem*) { ++runs; }));
  Press("back");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(back->observers().size(), 1u) << "its own move up stays";
  Press("r0");
  Press("back");
  // After the first back the one-shot callback is gone, so a later back does not run it.
  EXPECT_EQ(runs, 1);
}

// The shipped menu reaches every command and runs the recording from the first page.
TEST(ShippedMenuTest, EveryCommandIsReachable) {
  MenuManager menu;
  menu.SetUp();
  // The shipped menu.xml is read from the program folder.
  ASSERT_TRUE(menu.Load(os::ProgramFolderPath("menu.xml")));
  menu.BuildPage();
  EXPECT_NE(Find(menu, "device_run"), nullptr);
  std::set<std::string> ids;
  // Every element of the tree is visited using a stack, and each id found is collected.
  std::vector<const TiXmlElement*> open{menu.root()};
  while (!open.empty()) {
    const TiXmlElement* element = open.back();
    open.pop_back();
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (child->Attribute("id") != nullptr) ids.insert(child->Attribute("id"));
      open.push_back(child);
    }
  }
  for (const char* id : {"main", "channel", "device_run", "config", "prev_channel", "next_channel", "configenable",
                         "baudrate", "samplerate", "oscconfig", "projectmanager", "delproject", "delallprojects",
                         "networkservice", "ipconfig", "datetime", "rtinfo", "about", "aboutcompany"}) {
    // Each command must appear exactly once.
    EXPECT_EQ(ids.count(id), 1u) << id;
  }
}

// The observer list.

using List = ObserverCallbackList<int>;

TEST(ObserverCallbackListTest, ACallbackIsAddedOnce) {
  List list;
  int calls = 0;
  // Adding the same callback object twice keeps one copy. A second Make with the same code is a
  // distinct object, so two calls result.
  List::Callback callback = List::Make([&](int) { ++calls; });
  list.Add(callback);
  list.Add(callback);
  list.Add(List::Make([&](int) { ++calls; }));  // another object, though the same code
  list.Notify(0);
  EXPECT_EQ(calls, 2);
}

TEST(ObserverCallbackListTest, ClearDuringNotificationStopsTheRest) {
  List list;
  std::vector<int> order;
  list.Add(List::Make([&](int) {
    order.push_back(1);
    // Clearing from inside the first callback stops the notification before the second callback.
    list.Clear();
  }));
  list.Add(List::Make([&](int) { order.push_back(2); }));
  list.Notify(0);
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_TRUE(list.empty());
  list.Add(List::Make([&](int) { order.push_back(3); }));
  list.Notify(0);
  EXPECT_EQ(order, (std::vector<int>{1, 3})) << "nulls compacted, new entries work";
}

TEST(ObserverCallbackListTest, AddedDuringNotificationReachedOnlyInNotifyAll) {
  for (List::NotificationType type : {List::NOTIFY_ALL, List::NOTIFY_EXISTING_ONLY}) {
    // The added flag makes the first callback add only one late callback.
    List list(type);
    int late = 0;
    bool added = false;
    list.Add(List::Make([&](int) {
      if (added) return;
      added = true;
      list.Add(List::Make([&](int) { ++late; }));
    }));
    list.Notify(0);
    // NOTIFY_ALL reaches the late callback in the same pass; NOTIFY_EXISTING_ONLY reaches it only
    // from the next pass on.
    EXPECT_EQ(late, type == List::NOTIFY_ALL ? 1 : 0);
    list.Notify(0);
    EXPECT_EQ(late, type == List::NOTIFY_ALL ? 2 : 1);
  }
}

TEST(ObserverCallbackListTest, DestroyedInsideACallback) {
  auto list = std::make_unique<List>();
  int later = 0;
  // The first callback destroys the list it belongs to.
  list->Add(List::Make([&](int) { list.reset(); }));
  list->Add(List::Make([&](int) { ++later; }));
  // Notify is called through a raw pointer because the unique_ptr is reset during the call.
  List* raw = list.get();
  raw->Notify(0);
  EXPECT_EQ(list, nullptr);
  // Notification stops once the list is destroyed, so the second callback never runs.
  EXPECT_EQ(later, 0);
}

}  // namespace
