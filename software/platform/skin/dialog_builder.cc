/*
 * Turns a skin XML file into a tree of controls attached to a paint manager. Create resolves the
 * path through the manager and parses it with pugixml. When the root is a Window element, Create
 * applies its size, loads the shared fonts, adds the window's own Font elements and takes the
 * first other element as the top control; otherwise the root itself is the top control.
 * TreeBuilder then walks that element depth-first, making each node with the built-in factory or
 * the callback, joining it to its parent before its attributes are set, then building its element
 * children into it. LoadSharedFonts reads fonts.xml once per manager.
 */
#include "platform/skin/dialog_builder.h"

#include <strings.h>

#include <pugixml.hpp>

#include "platform/base/logging.h"
#include "platform/skin/container.h"
#include "platform/skin/paint_manager.h"
#include "platform/skin/skin_format.h"

namespace skin {
namespace {

// Skins are ours, but a runaway nesting must not exhaust the stack.
constexpr int kMaxDepth = 64;

// Names match without regard to case, so "window" counts as Window; text and comment nodes never
// match.
bool IsElement(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && strcasecmp(node.name(), name) == 0;
}

// The id must come out of ParseIntList as one value and be non-negative, or the font is dropped
// with a warning. A missing name gives an empty string, a missing size 12, a missing bold false.
// `shared` goes to the manager unchanged.
void AddFont(CPaintManagerUI* manager, const pugi::xml_node& node, bool shared) {
  int id = 0;
  if (!ParseIntList(node.attribute("id").as_string(""), &id, 1) || id < 0) {
    LOG(WARNING) << "skin font without a valid id ignored";
    return;
  }
  TFontInfo font;
  font.name = node.attribute("name").as_string("");
  font.size = node.attribute("size").as_int(12);
  font.bold = ParseBoolValue(node.attribute("bold").as_string("false"));
  manager->AddFont(id, font, shared);
}

// Holds what every node of one build shares: the callback for unknown names, the manager, and the
// file path, which is used only in log lines.
class TreeBuilder {
 public:
  TreeBuilder(IDialogBuilderCallback* callback, CPaintManagerUI* manager, const std::string& file)
      : callback_(callback), manager_(manager), file_(file) {}

  // A control for `node` with its attributes and children; null when the name is unknown.
  CControlUI* Build(const pugi::xml_node& node, CControlUI* parent, int depth) {
    // Depth is 0 at the top control, so 65 levels are allowed. A node past the limit gives null
    // and is skipped with its subtree, while its siblings are still built.
    if (depth > kMaxDepth) {
      LOG(ERROR) << "skin file " << file_ << ": controls nested too deep";
      return nullptr;
    }
    // Built-in names are tried first, so a callback cannot replace a built-in control of the same
    // name.
    CControlUI* control = CreateBuiltinControl(node.name());
    if (control == nullptr && callback_ != nullptr) control = callback_->CreateControl(node.name());
    if (control == nullptr) {
      LOG(WARNING) << "skin file " << file_ << ": unknown element " << node.name() << " skipped";
      return nullptr;
    }
    // Join the tree first, so that attributes (option groups, focus) see the manager.
    if (auto* container = dynamic_cast<CContainerUI*>(parent)) {
      container->Add(control);
    } else {
      // With a parent that is no container, or none, the control only learns the manager and
      // parent; nothing adds it anywhere, and the caller holds it.
      control->SetManager(manager_, parent);
    }
    // Attributes are applied in the order the file gives them, after the control has joined the
    // tree.
    for (const pugi::xml_attribute& a : node.attributes()) control->SetAttribute(a.name(), a.value());
    auto* container = dynamic_cast<CContainerUI*>(control);
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      // The first element child of a non-container logs once and ends the loop, so none of its
      // element children are built.
      if (container == nullptr) {
        LOG(WARNING) << "skin file " << file_ << ": " << node.name() << " holds no controls";
        break;
      }
      // The result is not needed, since a built child has already joined the container; a failed
      // child is logged inside Build and does not stop its siblings.
      Build(child, container, depth + 1);
    }
    // Returned even when some descendants could not be made.
    return control;
  }

 private:
  IDialogBuilderCallback* callback_;
  CPaintManagerUI* manager_;
  std::string file_;
};

}  // namespace

CControlUI* CDialogBuilder::Create(const std::string& file, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                   CControlUI* parent) {
  if (manager == nullptr) {
    LOG(ERROR) << "skin file " << file << " built without a window";
    return nullptr;
  }
  const std::string path = manager->GetSkinFilePath(file);
  // An empty path ends the build with no log line of its own.
  if (path.empty()) return nullptr;
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  // A file that cannot be read and a malformed one differ only in the log text; both give null.
  if (parsed.status == pugi::status_file_not_found || parsed.status == pugi::status_io_error) {
    LOG(ERROR) << "skin file " << path << " cannot be read";
    return nullptr;
  }
  if (!parsed) {
    LOG(ERROR) << "skin file " << path << " is malformed: " << parsed.description() << " at offset " << parsed.offset;
    return nullptr;
  }
  pugi::xml_node top = doc.document_element();
  pugi::xml_node control_node = top;
  if (IsElement(top, "Window")) {
    int size[2] = {0, 0};
    // The size is applied only when both numbers parse and nothing is being built into a parent,
    // so a Window file built into a container never resizes the window.
    if (ParseIntList(top.attribute("size").as_string(""), size, 2) && parent == nullptr) {
      manager->SetInitSize(size[0], size[1]);
    }
    // Called for every Window file, but the manager's flag lets only the first call read
    // fonts.xml; shared fonts are added before the window's own.
    manager->LoadSharedFonts();
    // Reset so that a Window holding only Font elements ends in the "holds no control" error
    // rather than building the Window element itself.
    control_node = pugi::xml_node();
    for (const pugi::xml_node& child : top.children()) {
      if (child.type() != pugi::node_element) continue;
      if (IsElement(child, "Font")) {
        AddFont(manager, child, false);
      } else if (!control_node) {
        control_node = child;
      }
    }
  }
  if (!control_node) {
    LOG(ERROR) << "skin file " << path << " holds no control";
    return nullptr;
  }
  CControlUI* control = TreeBuilder(callback, manager, path).Build(control_node, parent, 0);
  if (control == nullptr) LOG(ERROR) << "skin file " << path << ": its top control cannot be made";
  return control;
}

bool CPaintManagerUI::LoadSharedFonts() {
  // The flag is set before reading, so a malformed fonts.xml is reported once and later calls
  // return true without retrying.
  if (shared_fonts_loaded_) return true;
  shared_fonts_loaded_ = true;
  const std::string path = GetSkinFilePath("fonts.xml");
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  // A missing fonts.xml is not an error.
  if (parsed.status == pugi::status_file_not_found) return true;
  if (!parsed) {
    LOG(ERROR) << "font file " << path << " is malformed: " << parsed.description();
    return false;
  }
  // Only the root's direct Font children are read, and only as shared fonts.
  for (const pugi::xml_node& node : doc.document_element().children()) {
    if (IsElement(node, "Font")) skin::AddFont(this, node, true);
  }
  return true;
}

}  // namespace skin
