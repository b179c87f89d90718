// The soft-key menu: a tree read from "menu.xml" whose current node is shown one page at a time
// on the five soft keys, with the built-in entries "前一页", "后一页" and "返回" where needed.
//
// menu.xml: any root element; every element below it is an entry and its child elements are its
// sub-menu (comments and text are not entries). Attributes: id, name, logo ("true": label and
// picture), path and pushed (pictures), direction ("up": picture above the label).
//
// Slots: an entry's slot is its position on the page, except "返回", which always takes the last
// key, so no two entries of a page share a key. User-interface thread; the menu owns its
// entries (the page's entries are deleted when the page is rebuilt).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TorvaneApp/TorvaneApp/main_window/observer_callback_list.h"

class TiXmlDocument;
class TiXmlElement;

class MenuItem {
 public:
  enum Kind { kEntry = 0, kPrevious = 1, kNext = 2, kBack = 3 };
  using Observers = ObserverCallbackList<MenuItem*>;

  MenuItem(std::string id, std::string name, Kind kind, const TiXmlElement* element, int slot);
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  // Notifies the observers in the order they were added; callbacks added with AddOnce are
  // removed afterwards.
  void Execute();
  void AddObserver(Observers::Callback callback) { observers_.Add(std::move(callback)); }
  void AddOnce(Observers::Callback callback);

  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  Kind kind() const { return kind_; }
  const TiXmlElement* element() const { return element_; }
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }
  int slot() const { return slot_; }
  void set_slot(int slot) { slot_ = slot; }
  bool logo() const { return logo_; }
  const std::string& path() const { return path_; }
  const std::string& pushed() const { return pushed_; }
  bool direction_up() const { return direction_up_; }
  const Observers& observers() const { return observers_; }

 private:
  friend class MenuManager;

  std::string id_;
  std::string name_;
  Kind kind_;
  const TiXmlElement* element_;
  bool enabled_ = true;
  int slot_;
  bool logo_ = false;
  std::string path_;
  std::string pushed_;
  bool direction_up_ = false;
  Observers observers_;
  std::vector<Observers::Callback> once_;
};

class MenuManager {
 public:
  MenuManager();
  ~MenuManager();
  MenuManager(const MenuManager&) = delete;
  MenuManager& operator=(const MenuManager&) = delete;

  void set_page_size(int size) { page_size_ = size; }
  int page_size() const { return page_size_; }
  // Makes the built-in entries for the page size.
  void SetUp();
  // Loads a host path; false (and an empty menu) when it is missing or does not parse.
  bool Load(const std::string& path);
  // Loads from text (tests).
  bool LoadText(const std::string& xml);
  // Rebuilds the visible entries of the current node.
  void BuildPage();
  std::vector<MenuItem*> GetVisible() const { return visible_; }

  const TiXmlElement* root() const { return root_; }
  const TiXmlElement* current_node() const { return current_node_; }
  int page_start() const { return page_start_; }
  MenuItem* back_item() { return back_.get(); }

  // Element children of `element`; 0 (check line) for null.
  static int ChildCount(const TiXmlElement* element);

 private:
  void ClearVisible();
  void AddChildren(int start, int count);
  void AddBuiltin(MenuItem* item);
  void Enter(MenuItem* item);
  void PageForward();
  void PageBack();
  void Up();
  bool TakeDocument(std::unique_ptr<TiXmlDocument> document);

  int page_size_ = 5;
  std::unique_ptr<TiXmlDocument> document_;
  const TiXmlElement* root_ = nullptr;
  const TiXmlElement* current_node_ = nullptr;
  std::unique_ptr<MenuItem> previous_;
  std::unique_ptr<MenuItem> next_;
  std::unique_ptr<MenuItem> back_;
  int page_start_ = 0;
  int shown_count_ = 0;
  std::vector<MenuItem*> visible_;
};
