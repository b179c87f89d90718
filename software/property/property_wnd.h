// The object behind `IPropertyWnd`.
//
// Lives on the thread that creates its window; the source is called on that thread only. The
// item map names every row built from the XML; it and the rows are replaced together by each
// build, so a row pointer is only looked up while its build stands.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pelmar/xml_access.h"
#include "platform/toolkit/property_grid.h"
#include "platform/toolkit/wnd.h"
#include "property/property.h"

namespace property {

// The window's control id in its parent, and the grid's look.
constexpr unsigned kPropertyWindowId = 0xE900;
constexpr int kGridTheme = 6;
// The default file a "file" row proposes when its path names nothing, in the program folder.
constexpr char kDefaultFileName[] = "default.ccp";

class CPropertyWnd : public toolkit::CWnd, public IPropertyWnd {
 public:
  struct ItemInfo {
    std::string name;
    std::string ctype;  // lower case
  };

  CPropertyWnd();
  ~CPropertyWnd() override;

  // IPropertyWnd.
  void Release() override;
  using toolkit::CWnd::Create;
  skin::HWND Create(skin::HWND parent) override;
  skin::HWND GetHwnd() override { return m_hWnd; }
  int SetSource(IPropertySource* source) override;
  int Reset() override;

  toolkit::CPropertyGrid& grid() { return grid_; }
  // The NAME and CTYPE of a row of the current build; null for any other.
  const ItemInfo* Lookup(const toolkit::CPropertyGridItem* item) const;
  bool active() const { return active_; }

 protected:
  toolkit::LRESULT WindowProc(toolkit::UINT message, toolkit::WPARAM wparam, toolkit::LPARAM lparam) override;
  int OnCreate(toolkit::CREATESTRUCT* cs) override;
  void OnSize(toolkit::UINT type, int cx, int cy) override;
  void OnSetFocus(toolkit::HWND old_focus) override;

 private:
  // Empties the grid and builds it from `xml` (nothing when it does not parse).
  void Build(const std::string& xml);
  void AddElement(CXMLAccess& doc, XmlNode element, toolkit::CPropertyGridItem* parent);
  void OnGridNotify(toolkit::WPARAM code, toolkit::CPropertyGridItem* item);
  // Runs on the posted message of a refusal: the rows are rebuilt once the notice is over.
  void OnRebuild(uint64_t build);

  IPropertySource* source_ = nullptr;
  bool active_ = false;
  toolkit::CPropertyGrid grid_;
  std::map<const toolkit::CPropertyGridItem*, ItemInfo> items_;
  // Counts builds and resets: a step that called out learns whether its rows are still there.
  uint64_t build_ = 0;
};

}  // namespace property
