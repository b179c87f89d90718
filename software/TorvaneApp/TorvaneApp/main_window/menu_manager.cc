/*
 * Shows an XML menu tree as pages of soft-key items and turns key presses back into navigation.
 * MenuManager owns the parsed document and keeps the current node and the index of its first child
 * shown. BuildPage turns these into MenuItems whose observers call Enter, PageForward, PageBack or
 * Up. Those calls only move the position, and the page changes at the next BuildPage. SetUp must
 * run first, because the paging and back items it creates are owned by unique_ptr and reused,
 * while entries are allocated per page.
 */
#include "TorvaneApp/TorvaneApp/main_window/menu_manager.h"

#include <tinyxml.h>

#include "platform/base/logging.h"

namespace {

// A missing attribute reads as the empty string, so absent flags compare false.
std::string Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value != nullptr ? value : "";
}

}  // namespace

MenuItem::MenuItem(std::string id, std::string name, Kind kind, const TiXmlElement* element, int slot)
    : id_(std::move(id)), name_(std::move(name)), kind_(kind), element_(element), slot_(slot) {}

// A callback already held, whether added by AddObserver or by an earlier AddOnce, is neither added
// again nor made one-shot.
void MenuItem::AddOnce(Observers::Callback callback) {
  if (observers_.HasCallback(callback)) return;
  once_.push_back(callback);
  observers_.Add(std::move(callback));
}

void MenuItem::Execute() {
  // Taken first: a callback may hand over new ones, which wait for the next execution.
  std::vector<Observers::Callback> once;
  once.swap(once_);
  observers_.Notify(this);
  // Only the callbacks taken before notifying are removed; ones added by AddOnce meanwhile stay in
  // once_ until a later Execute ends.
  for (const Observers::Callback& callback : once) observers_.Remove(callback);
}

MenuManager::MenuManager() = default;

MenuManager::~MenuManager() { ClearVisible(); }

void MenuManager::SetUp() {
  // The page may show the entries being replaced.
  ClearVisible();
  previous_ = std::make_unique<MenuItem>("prev", "前一页", MenuItem::kPrevious, nullptr, 0);
  previous_->AddObserver(MenuItem::Observers::Make([this](MenuItem*) { PageBack(); }));
  next_ = std::make_unique<MenuItem>("next", "后一页", MenuItem::kNext, nullptr, page_size_ - 2);
  next_->AddObserver(MenuItem::Observers::Make([this](MenuItem*) { PageForward(); }));
  back_ = std::make_unique<MenuItem>("back", "返回", MenuItem::kBack, nullptr, page_size_ - 1);
  back_->AddObserver(MenuItem::Observers::Make([this](MenuItem*) { Up(); }));
}

bool MenuManager::TakeDocument(std::unique_ptr<TiXmlDocument> document) {
  // Entries point at elements of the old document, which is freed on the next line, so they go
  // first.
  ClearVisible();
  document_ = std::move(document);
  root_ = document_ != nullptr ? document_->RootElement() : nullptr;
  current_node_ = root_;
  page_start_ = 0;
  shown_count_ = 0;
  // A document that parses but has no root element is kept, yet the result is false.
  return root_ != nullptr;
}

bool MenuManager::Load(const std::string& path) {
  auto document = std::make_unique<TiXmlDocument>();
  if (!document->LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) {
    LOG(WARNING) << "menu not loaded: " << path;
    TakeDocument(nullptr);
    return false;
  }
  return TakeDocument(std::move(document));
}

bool MenuManager::LoadText(const std::string& xml) {
  auto document = std::make_unique<TiXmlDocument>();
  document->Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document->Error()) {
    TakeDocument(nullptr);
    return false;
  }
  return TakeDocument(std::move(document));
}

int MenuManager::ChildCount(const TiXmlElement* element) {
  const TiXmlElement* node = element;
  CHECK_OR_RETURN(node, 0);
  int count = 0;
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    ++count;
  }
  return count;
}

void MenuManager::ClearVisible() {
  for (MenuItem* item : visible_) {
    // Built-in items also sit in visible_ but belong to the unique_ptr members, so only entries
    // are deleted.
    if (item->kind() == MenuItem::kEntry) delete item;
  }
  visible_.clear();
}

void MenuManager::AddBuiltin(MenuItem* item) {
  CHECK_OR_RETURN(item, );
  // "返回" keeps the last key; the paging entries sit where they stand on the page.
  item->set_slot(item->kind() == MenuItem::kBack ? page_size_ - 1 : static_cast<int>(visible_.size()));
  visible_.push_back(item);
}

void MenuManager::AddChildren(int start, int count) {
  int index = 0;
  for (const TiXmlElement* element = current_node_->FirstChildElement(); element != nullptr;
       element = element->NextSiblingElement(), ++index) {
    if (index < start) continue;
    if (index >= start + count) break;
    auto* item = new MenuItem(Attribute(element, "id"), Attribute(element, "name"), MenuItem::kEntry, element,
                              static_cast<int>(visible_.size()));
    item->logo_ = Attribute(element, "logo") == "true";
    item->path_ = Attribute(element, "path");
    item->pushed_ = Attribute(element, "pushed");
    item->direction_up_ = Attribute(element, "direction") == "up";
    item->AddObserver(MenuItem::Observers::Make([this](MenuItem* entered) { Enter(entered); }));
    visible_.push_back(item);
  }
}

void MenuManager::BuildPage() {
  CHECK_OR_RETURN(current_node_, );
  ClearVisible();
  const int page = page_size_;
  const int children = ChildCount(current_node_);
  // In a sub-menu, one key is kept for 返回. Example with 5 keys, a sub-menu and 10 children (room
  // 4): start 0 shows children 0 to 2 and 后一页. Start 3 shows 前一页, children 3 and 4, and 后一页. Start
  // 5 shows children 5 and 6. At start 7 the 3 remaining children fit beside 前一页, so 7 to 9 show
  // with no 后一页.
  const int depth = current_node_ == root_ ? 0 : 1;
  const int room = page - depth;
  const int start = page_start_;
  const size_t before = visible_.size();
  if (children <= room) {
    AddChildren(0, children);
  } else if (start == 0) {
    AddChildren(0, room - 1);
    AddBuiltin(next_.get());
  } else {
    AddBuiltin(previous_.get());
    if (room - 1 < children - start) {
      AddChildren(start, room - 2);
      AddBuiltin(next_.get());
    } else {
      AddChildren(start, children - start);
    }
  }
  // Only entries count, so PageForward skips exactly the children this page showed; 返回 is added
  // after counting.
  shown_count_ = 0;
  for (size_t i = before; i < visible_.size(); ++i) shown_count_ += visible_[i]->kind() == MenuItem::kEntry;
  if (depth == 1) AddBuiltin(back_.get());
}

void MenuManager::Enter(MenuItem* item) {
  if (item == nullptr || item->element() == nullptr) return;
  // A leaf entry does not open, and the position stays the same.
  if (ChildCount(item->element()) == 0) return;
  current_node_ = item->element();
  page_start_ = 0;
}

void MenuManager::PageForward() { page_start_ += shown_count_; }

void MenuManager::PageBack() {
  const int depth = current_node_ == root_ ? 0 : 1;
  const int first_page = page_size_ - depth - 1;
  // This assumes the previous page was a middle page of room-2 entries, unless that would reach
  // into the first page. With 5 keys in a sub-menu, first_page is 3: start 7 goes to 5, 5 goes to
  // 3, and 3 goes to 0.
  page_start_ = page_start_ > first_page ? page_start_ - first_page + 1 : page_start_ - first_page;
  if (page_start_ < 0) page_start_ = 0;
}

void MenuManager::Up() {
  if (current_node_ == nullptr || current_node_ == root_) return;
  const TiXmlNode* parent = current_node_->Parent();
  // A parent that is not an element falls back to the root.
  current_node_ = parent != nullptr ? parent->ToElement() : root_;
  if (current_node_ == nullptr) current_node_ = root_;
  page_start_ = 0;
}
