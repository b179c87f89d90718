/*
 * Builds a tree of grid rows from the source's XML and remembers each row's NAME and CTYPE by row
 * pointer. Grid notifications become SetValue calls on the source. A counter, bumped by every
 * Reset and every Build, stamps which set of rows a running notification or a posted rebuild
 * belongs to. Work stamped with an older count is dropped. A refused value is rebuilt through a
 * message posted to the window itself, so the row the grid is notifying about survives the grid's
 * call.
 */
#include "property/property_wnd.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "platform/toolkit/file_dialog.h"
#include "platform/toolkit/gdi.h"
#include "platform/toolkit/text_util.h"

namespace property {
namespace {

using toolkit::CPropertyGridItem;

// Posted to itself when a refused value needs the rows rebuilt; wParam: the build it refers to.
constexpr toolkit::UINT kRebuildMsg = skin::WM_USER + 1;
constexpr unsigned kGridId = 100;

struct Attributes {
  std::string caption, ctype, name, value, tips, vtype, read_only, options, expand, editable;
};

// Applied to CTYPE only, so "Combox" and "combox" make the same row.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The leading "%d" of a VALUE; 0 when it holds none.
int IntValue(const std::string& text) {
  int v = 0;
  // "%d" skips leading blanks and reads "12abc" as 12. "" and "abc" give 0.
  return std::sscanf(text.c_str(), "%d", &v) == 1 ? v : 0;
}

// The ";"-separated choices; empty pieces are no choice.
std::vector<std::string> Options(const std::string& text) {
  std::vector<std::string> out = toolkit::SplitFields(text, ';');
  // Option indexes count only the kept pieces, so a select row's index is its position among the
  // non-empty choices.
  out.erase(std::remove(out.begin(), out.end(), std::string()), out.end());
  return out;
}

// The row of one CTYPE (below the root); null for a CTYPE that makes none.
std::unique_ptr<CPropertyGridItem> MakeItem(const Attributes& a) {
  std::unique_ptr<CPropertyGridItem> item;
  // A category below the root is built like an input row.
  if (a.ctype == "category" || a.ctype == "input") {
    item = std::make_unique<CPropertyGridItem>(a.caption, a.value);
  } else if (a.ctype == "combox") {
    item = std::make_unique<CPropertyGridItem>(a.caption, a.value);
    const std::vector<std::string> options = Options(a.options);
    for (size_t i = 0; i < options.size(); ++i) item->AddOption(options[i], static_cast<int>(i));
    item->SetFlags(toolkit::kItemFlagDropDown);
  } else if (a.ctype == "select") {
    // A select row takes VALUE as the index of its initial choice. A combox row keeps VALUE as
    // text.
    item = CPropertyGridItem::Choice(a.caption, IntValue(a.value));
    const std::vector<std::string> options = Options(a.options);
    for (size_t i = 0; i < options.size(); ++i) item->AddOption(options[i], static_cast<int>(i));
    item->SetFlags(toolkit::kItemFlagDropDown);
  } else if (a.ctype == "checkbox") {
    item = CPropertyGridItem::Check(a.caption, IntValue(a.value) != 0);
  } else if (a.ctype == "slider") {
    item = CPropertyGridItem::Number(a.caption, IntValue(a.value), true, true);
  } else if (a.ctype == "color") {
    item = CPropertyGridItem::Color(a.caption, toolkit::ParseColorText(a.value));
  } else if (a.ctype == "font") {
    // The font text is read against the screen's vertical pixel density.
    toolkit::CDC screen;
    item =
        CPropertyGridItem::Font(a.caption, toolkit::ParseFontText(a.value, screen.GetDeviceCaps(toolkit::LOGPIXELSY)));
  } else if (a.ctype == "file") {
    item = std::make_unique<CPropertyGridItem>(a.caption, a.value);
    item->SetFlags(toolkit::kItemFlagEdit | toolkit::kItemFlagButton);
  }
  // Null for an unknown CTYPE: AddElement then leaves out the element and its whole subtree.
  return item;
}

}  // namespace

CPropertyWnd::CPropertyWnd() = default;

CPropertyWnd::~CPropertyWnd() {
  // Nothing reaches the source while the windows go.
  Reset();
  DestroyWindow();
}

void CPropertyWnd::Release() {
  AFX_MANAGE_STATE(toolkit::AfxGetStaticModuleState());
  delete this;
}

skin::HWND CPropertyWnd::Create(skin::HWND parent) {
  AFX_MANAGE_STATE(toolkit::AfxGetStaticModuleState());
  // A second Create only returns the existing window.
  if (m_hWnd == nullptr) {
    CreateEx(0, nullptr, nullptr, skin::WS_CHILD | skin::WS_VISIBLE, toolkit::CRect(0, 0, 0, 0), parent,
             kPropertyWindowId);
  }
  return m_hWnd;
}

int CPropertyWnd::SetSource(IPropertySource* source) {
  // The old source is detached first, even when the new one turns out unusable.
  Reset();
  if (source == nullptr) return 0;
  std::string xml;
  if (!source->GetXml(xml)) {
    Reset();
    return 0;
  }
  source_ = source;
  // Set before Build so the rows are live as soon as they exist.
  active_ = true;
  Build(xml);
  return 1;
}

int CPropertyWnd::Reset() {
  active_ = false;
  // Bumping the counter voids any rebuild already posted and any notification still running.
  ++build_;
  grid_.ResetContent();
  items_.clear();
  source_ = nullptr;
  return 1;
}

const CPropertyWnd::ItemInfo* CPropertyWnd::Lookup(const CPropertyGridItem* item) const {
  auto it = items_.find(item);
  return it == items_.end() ? nullptr : &it->second;
}

void CPropertyWnd::Build(const std::string& xml) {
  // Build bumps the counter too, so a rebuild also voids older posted rebuilds.
  ++build_;
  grid_.ResetContent();
  items_.clear();
  CXMLAccess doc;
  // The source stays attached with no rows, and SetSource still answers 1.
  if (!doc.LoadXml(xml)) {
    LOG(ERROR) << "Property rows: the source's XML text does not parse (" << xml.size() << " bytes); no rows shown";
    return;
  }
  XmlNode root = doc.SelectSingleNode("*");
  if (root) AddElement(doc, root, nullptr);
}

void CPropertyWnd::AddElement(CXMLAccess& doc, XmlNode element, CPropertyGridItem* parent) {
  Attributes a;
  const std::pair<const char*, std::string*> names[] = {
      {"CAPTION", &a.caption}, {"CTYPE", &a.ctype},       {"NAME", &a.name},          {"VALUE", &a.value},
      {"TIPS", &a.tips},       {"VTYPE", &a.vtype},       {"READONLY", &a.read_only}, {"OPTIONS", &a.options},
      {"EXPAND", &a.expand},   {"EDITABLE", &a.editable},
  };
  for (const auto& [name, out] : names) doc.GetAttribute(element, name, XML_STRING, out);
  a.ctype = Lower(a.ctype);

  CPropertyGridItem* item = nullptr;
  // The root element always becomes a top-level category, whatever its CTYPE.
  if (parent == nullptr) {
    item = grid_.AddCategory(a.caption);
  } else {
    std::unique_ptr<CPropertyGridItem> made = MakeItem(a);
    if (made == nullptr) return;
    item = parent->AddChildItem(std::move(made));
  }
  // Cleared together with the grid, so a pointer to a row that is gone is never found by Lookup.
  items_[item] = ItemInfo{a.name, a.ctype};
  // Any EXPAND text other than "0" expands the row. READONLY must be exactly "1", and EDITABLE
  // exactly "0".
  if (a.expand != "0") item->Expand();
  if (a.read_only == "1") item->SetReadOnly(true);
  item->SetDescription(a.tips);
  if (a.editable == "0") item->SetConstraintEdit(true);

  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    // Only element children become rows; text and other nodes are skipped.
    if (child.type() == pugi::node_element) AddElement(doc, child, item);
  }
}

void CPropertyWnd::OnGridNotify(toolkit::WPARAM code, CPropertyGridItem* item) {
  if (!active_ || source_ == nullptr) return;
  if (code != toolkit::kGridNotifyValueChanged && code != toolkit::kGridNotifyInplaceButton) return;
  const ItemInfo* found = Lookup(item);
  if (found == nullptr) return;
  // Copied because SetValue may rebuild the rows and clear `items_`.
  const ItemInfo info = *found;
  // The stamp against which every later step checks whether this row still exists.
  const uint64_t build = build_;
  std::string value = item->GetValue();
  // The source is told a select row's choice as its decimal index, not its text.
  if (info.ctype == "select") value = fmt::sprintf("%d", item->GetEnum());
  if (info.ctype == "file" && code == toolkit::kGridNotifyInplaceButton) {
    std::error_code ec;
    // An empty or missing path falls back to the default file in the program folder. The
    // error_code form keeps `exists` from throwing.
    if (value.empty() || !std::filesystem::exists(value, ec)) value = os::ProgramFolderPath(kDefaultFileName);
    // The row's TIPS text is passed as the dialog's filter argument.
    toolkit::CFileDialog dialog(1, nullptr, value.c_str(), toolkit::OFN_HIDEREADONLY, item->GetDescription().c_str(),
                                this);
    // Cancelling the dialog sends nothing to the source.
    if (dialog.DoModal() != toolkit::IDOK) return;
    value = dialog.GetPathName();
    // The dialog's loop ran other messages: the row may be gone.
    if (!active_ || build != build_) return;
  }
  const bool accepted = source_->SetValue(info.name, value.c_str());
  // The source may have detached itself or rebuilt the rows while it was called.
  if (!active_ || build != build_) return;
  if (accepted) {
    // A select row shows its option already; the index is only what the source is told.
    if (info.ctype != "select") item->SetValue(value);
    grid_.Invalidate(0);
    return;
  }
  // The row being notified must outlive the grid's call: rebuild after it.
  if (!PostMessage(kRebuildMsg, static_cast<toolkit::WPARAM>(build))) {
    LOG(ERROR) << "Property rows: the rebuild after a refused value could not be posted";
  }
}

void CPropertyWnd::OnRebuild(uint64_t build) {
  if (!active_ || source_ == nullptr || build != build_) return;
  std::string xml;
  // A source that gives no text leads Build to a failed parse and an empty grid.
  if (!source_->GetXml(xml)) xml.clear();
  Build(xml);
}

toolkit::LRESULT CPropertyWnd::WindowProc(toolkit::UINT message, toolkit::WPARAM wparam, toolkit::LPARAM lparam) {
  if (message == toolkit::kPropertyGridNotify) {
    // The grid passes the notified row's pointer in lParam.
    OnGridNotify(wparam, reinterpret_cast<CPropertyGridItem*>(lparam));
    return 0;
  }
  if (message == kRebuildMsg) {
    OnRebuild(static_cast<uint64_t>(wparam));
    return 0;
  }
  return CWnd::WindowProc(message, wparam, lparam);
}

int CPropertyWnd::OnCreate(toolkit::CREATESTRUCT* cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  // The grid starts with an empty rectangle, and OnSize stretches it over the window.
  if (!grid_.Create(toolkit::CRect(0, 0, 0, 0), this, kGridId)) return -1;
  grid_.SetTheme(kGridTheme);
  grid_.HighlightChangedItems(true);
  return 0;
}

void CPropertyWnd::OnSize(toolkit::UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // A size message can arrive before the grid exists.
  if (grid_.GetSafeHwnd() == nullptr) return;
  grid_.MoveWindow(0, 0, cx, cy, 0);
  grid_.Invalidate(0);
}

void CPropertyWnd::OnSetFocus(toolkit::HWND /*old_focus*/) {
  if (grid_.GetSafeHwnd() != nullptr) grid_.SetFocus();
}

}  // namespace property

extern "C" IPropertyWnd* CreatePropertyWnd() {
  AFX_MANAGE_STATE(toolkit::AfxGetStaticModuleState());
  // Allocation failure gives null instead of throwing. No window exists until Create.
  return new (std::nothrow) property::CPropertyWnd();
}
