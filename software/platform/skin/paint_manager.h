// The controls of one window: the tree, notifications, focus, option groups, fonts, images, the
// layout and the mouse.
//
// One paint manager per skinned window, on the window's thread. It owns the root control.
// Skin files and images are found under the resource path (by default the program folder) in
// the window's skin folder ("skin\Torvane\" style, either separator).
//
// Notifications go, in order, to every notifier added, at once (a notifier may open a modal
// dialog or close the window from inside one). "windowinit" is sent once, when the window is
// first painted: after the first layout, when its queue has nothing else to do.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/skin/control.h"

namespace skin {

class CContainerUI;
class COptionUI;

struct TNotifyUI {
  std::string sType;  // "windowinit", "click", "selectchanged", "itemselect", "itemactivate"
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual void Notify(TNotifyUI& msg) = 0;

 protected:
  ~INotifyUI() = default;
};

struct TFontInfo {
  std::string name;
  int size = 12;
  bool bold = false;
};

// An image named by a file or by "file='x.png' mask='0xAARRGGBB'" (the mask colour is drawn
// transparent).
struct TImageInfo {
  std::string file;  // as named, inside the skin folder
  std::string path;  // host path
  uint32_t mask = 0;
  bool exists = false;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Process-wide folders, with a trailing "/". The instance path is the program folder; the
  // resource path (where skin folders are) defaults to it.
  static std::string GetInstancePath();
  static void SetInstancePath(const std::string& path);
  static std::string GetResourcePath();
  static void SetResourcePath(const std::string& path);

  void Init(HWND window);
  HWND GetPaintWindow() const { return window_; }
  // The window's skin folder below the resource path ("skin\Torvane\").
  void SetSkinFolder(const std::string& folder) { skin_folder_ = folder; }
  const std::string& GetSkinFolder() const { return skin_folder_; }
  // The host path of `file` in the skin folder; empty (and logged) for a name that would leave
  // the folder.
  std::string GetSkinFilePath(const std::string& file) const;

  // Takes ownership of `root` (the previous root is deleted).
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return root_; }
  // The first control named `name` anywhere in the window; null when none.
  CControlUI* FindControl(const std::string& name) const;
  // The topmost clickable control at a client point.
  CControlUI* FindControl(POINT point) const;

  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* sender, const std::string& type, WPARAM wparam = 0, LPARAM lparam = 0);

  CControlUI* GetFocus() const { return focus_; }
  void SetFocus(CControlUI* control);

  // The options of a group, in tree order.
  std::vector<COptionUI*> GetOptionGroup(const std::string& group) const;

  // Fonts by index: the window's own, then the shared ones ("fonts.xml" of the skin folder),
  // then the default font.
  void AddFont(int id, const TFontInfo& font, bool shared);
  const TFontInfo& GetFont(int id) const;
  // Loads the shared fonts of the skin folder once; false when the file exists but is broken.
  bool LoadSharedFonts();

  // The image of a background or foreground attribute; null for an empty or malformed one.
  const TImageInfo* GetImageEx(const std::string& spec);

  // Layout and painting.
  void NeedUpdate();
  bool IsUpdateNeeded() const { return update_needed_; }
  void Invalidate(const RECT& rect);
  // Lays the root out over the client area.
  void UpdateLayout();
  void SetPainter(Painter* painter) { painter_ = painter; }
  bool IsInitSent() const { return init_sent_; }

  // Size from the skin's Window element (0: none).
  SIZE GetInitSize() const { return init_size_; }
  void SetInitSize(int cx, int cy) { init_size_ = {cx, cy}; }

  // The window's messages for its controls: WM_PAINT, WM_SIZE and the left mouse button.
  // True when handled (`result` set).
  bool MessageHandler(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

  // A control is deleted: forget it.
  void ReapObjects(CControlUI* control);
  // A control is hidden or leaves the window: the focus and the pressed state leave it and
  // what it holds.
  void ForgetInputWithin(CControlUI* control);

 private:
  // Paints the root with the window's painter, or into the window's surface of the screen.
  void PaintRoot(const RECT& dirty);

  HWND window_ = nullptr;
  std::string skin_folder_;
  CControlUI* root_ = nullptr;
  CControlUI* focus_ = nullptr;
  CControlUI* captured_ = nullptr;
  std::vector<INotifyUI*> notifiers_;
  std::map<int, TFontInfo> fonts_;
  std::map<int, TFontInfo> shared_fonts_;
  bool shared_fonts_loaded_ = false;
  std::map<std::string, TImageInfo> images_;
  Painter* painter_ = nullptr;
  SIZE init_size_;
  bool update_needed_ = true;
  bool init_sent_ = false;
};

}  // namespace skin
