/*
 * Turns a skin element's name into a newly allocated built-in control, so the dialog builder can
 * make each element the format lists. Names are matched without case against a fixed table of name
 * and maker pairs. Any name outside the table gives null, and the format then asks the window's
 * CreateControl about it instead.
 */
#include "platform/skin/skin_format.h"

#include <strings.h>

#include "platform/skin/container.h"
#include "platform/skin/controls.h"
#include "platform/skin/list.h"

namespace skin {

CControlUI* CreateBuiltinControl(const std::string& element) {
  struct Entry {
    const char* name;
    CControlUI* (*make)();
  };
  // Each captureless lambda converts to a plain function pointer, so the table is a constant array
  // built once. Nothing here keeps the new control, so the caller takes the pointer.
  static const Entry kEntries[] = {
      {"VerticalLayout", []() -> CControlUI* { return new CVerticalLayoutUI; }},
      {"HorizontalLayout", []() -> CControlUI* { return new CHorizontalLayoutUI; }},
      {"TabLayout", []() -> CControlUI* { return new CTabLayoutUI; }},
      {"Container", []() -> CControlUI* { return new CContainerUI; }},
      {"Control", []() -> CControlUI* { return new CControlUI; }},
      {"Label", []() -> CControlUI* { return new CLabelUI; }},
      {"Button", []() -> CControlUI* { return new CButtonUI; }},
      {"Option", []() -> CControlUI* { return new COptionUI; }},
      {"CheckBox", []() -> CControlUI* { return new CCheckBoxUI; }},
      {"Edit", []() -> CControlUI* { return new CEditUI; }},
      {"RichEdit", []() -> CControlUI* { return new CRichEditUI; }},
      {"Progress", []() -> CControlUI* { return new CProgressUI; }},
      {"List", []() -> CControlUI* { return new CListUI; }},
      {"ListHeader", []() -> CControlUI* { return new CListHeaderUI; }},
      {"ListHeaderItem", []() -> CControlUI* { return new CListHeaderItemUI; }},
      {"ListTextElement", []() -> CControlUI* { return new CListTextElementUI; }},
  };
  // strcasecmp ignores ASCII case, so "label" and "LABEL" both make a CLabelUI. No name appears
  // twice, so at most one entry can match.
  for (const Entry& e : kEntries) {
    if (strcasecmp(e.name, element.c_str()) == 0) return e.make();
  }
  return nullptr;
}

}  // namespace skin
