// Command routing: objects that answer command ids, the idle pass's update requests and control
// notifications through handler tables filled in their constructors.
//
// A frame offers each command, update request and notification to its active view first, then
// to itself (frame.h); the first object with a handler for the id takes it. Owner thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/gdi_types.h"

namespace toolkit {

class RibbonControl;

// What WM_NOTIFY carries.
struct NMHDR {
  HWND hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};

// Notification codes of the ribbon's controls.
constexpr UINT CBN_XTP_EXECUTE = 100;   // a combo selection or an edit was confirmed
constexpr UINT XTP_FN_KILLFOCUS = 512;  // a control lost the keyboard focus

// A ribbon control's notification.
struct NMXTPCONTROL {
  NMHDR hdr;
  RibbonControl* pControl = nullptr;
};

// One control's state asked for by the idle pass; a handler changes what it needs.
class CCmdUI {
 public:
  CCmdUI(UINT id, RibbonControl* control) : m_nID(id), m_pOther(control) {}
  virtual ~CCmdUI() = default;

  virtual void Enable(BOOL on = 1);
  virtual void SetCheck(int check = 1);
  virtual void SetText(const std::string& text);

  const UINT m_nID;
  RibbonControl* const m_pOther;  // the control asked about; null for other items
  bool handled = false;           // set by the router when a handler ran
};

enum class CmdKind { kCommand, kUpdate, kNotify };

class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;

  // True when a handler of this object took it. `extra`: the CCmdUI of an update, the
  // NMHDR of a notification (`result` receives its answer).
  virtual BOOL OnCmdMsg(UINT id, CmdKind kind, UINT code, void* extra, LRESULT* result);

 protected:
  void OnCommandRange(UINT first, UINT last, std::function<void(UINT id)> handler);
  void OnCommandId(UINT id, std::function<void()> handler) {
    OnCommandRange(id, id, [h = std::move(handler)](UINT) { h(); });
  }
  void OnUpdateRange(UINT first, UINT last, std::function<void(CCmdUI*)> handler);
  void OnUpdateId(UINT id, std::function<void(CCmdUI*)> handler) { OnUpdateRange(id, id, std::move(handler)); }
  void OnNotifyRange(UINT code, UINT first, UINT last, std::function<void(UINT id, NMHDR*, LRESULT*)> handler);

 private:
  struct Entry {
    CmdKind kind;
    UINT code;
    UINT first;
    UINT last;
    std::function<void(UINT, void*, LRESULT*)> handler;
  };
  std::vector<Entry> entries_;
};

}  // namespace toolkit
