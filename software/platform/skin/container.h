// Containers and layouts. Same rules as control.h; a container owns its children.
//
// Layout: floating children sit at their `pos` inside the container. The others, each inside
// its padding: a plain container gives each the whole area (at the fixed size where one is
// set); a vertical layout stacks them from the top, fixed heights first and the rest of the
// height shared equally by the children without one; a horizontal layout does the same from
// the left with widths; a tab layout shows only its selected child, over the whole area.
#pragma once

#include <vector>

#include "platform/skin/control.h"

namespace skin {

class CContainerUI : public CControlUI {
 public:
  ~CContainerUI() override;
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;

  // Takes ownership; false for null.
  virtual bool Add(CControlUI* control);
  virtual bool AddAt(CControlUI* control, int index);
  // Deletes the child; false when it is not one.
  virtual bool Remove(CControlUI* control);
  virtual void RemoveAll();
  virtual int GetCount() const { return static_cast<int>(items_.size()); }
  virtual CControlUI* GetItemAt(int index) const;
  virtual int GetItemIndex(CControlUI* control) const;

  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
  void SetPos(const RECT& pos) override;
  CControlUI* FindClickableAt(POINT point) override;
  CControlUI* FindControl(const std::string& name) override;
  // The container's own look, then each visible child that meets `dirty`.
  void DoPaint(Painter* painter, const RECT& dirty) override;

 protected:
  // Places the non-floating visible children in `area`.
  virtual void LayoutChildren(const RECT& area);
  void PlaceFloat(CControlUI* child, const RECT& area);
  std::vector<CControlUI*> items_;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;

 protected:
  void LayoutChildren(const RECT& area) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;

 protected:
  void LayoutChildren(const RECT& area) override;
};

class CTabLayoutUI : public CContainerUI {
 public:
  std::string GetClass() const override;
  void* GetInterface(const std::string& name) override;
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;

  // Shows item `index` and hides the others; false for an index out of range.
  bool SelectItem(int index);
  int GetCurSel() const { return cur_sel_; }

 private:
  int cur_sel_ = 0;
};

}  // namespace skin
