/*
 * Holds one window's control tree and turns the window's paint, size and left-button messages into
 * layout, painting, press and click calls on it. The process-wide instance and resource folders
 * sit behind one lock, while the skin folder, root, focus, pressed control, notifiers, fonts and
 * image cache belong to the manager and its thread. An image spec that parses is resolved through
 * GetSkinFilePath under the resource path and cached by its text. Painting lays out first when
 * NeedUpdate was called, then draws the root with the manager's painter or into the screen's
 * surface for the window, and sends "windowinit" after the first such paint.
 */
#include "platform/skin/paint_manager.h"

#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "platform/skin/container.h"
#include "platform/skin/controls.h"
#include "platform/skin/internal/thread_queue.h"
#include "platform/skin/list.h"
#include "platform/skin/painter.h"
#include "platform/skin/screen.h"
#include "platform/skin/user.h"

namespace skin {
namespace {

// The process-wide folders; set at start-up, read by every window's thread.
struct Folders {
  base::Lock mu;
  // State below is protected by mu.
  std::string instance GUARDED_BY(mu);
  std::string resource GUARDED_BY(mu);
};

// Allocated once and never deleted, so no destructor runs on it at process exit.
Folders& TheFolders() {
  static Folders* folders = new Folders;
  return *folders;
}

// Turns backslashes into slashes and adds a trailing slash, so "skin\Torvane" becomes
// "skin/Torvane/"; an empty path stays empty.
std::string WithSlash(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool IsAncestor(const CControlUI* ancestor, const CControlUI* control) {
  for (const CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    if (c == ancestor) return true;
  }
  return false;
}

// Depth-first, visiting a control before what it holds, so options come out in tree order.
void CollectOptions(CControlUI* control, const std::string& group, std::vector<COptionUI*>* out) {
  if (auto* option = dynamic_cast<COptionUI*>(control)) {
    if (option->GetGroup() == group) out->push_back(option);
  }
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    // Through the base: a list's header is one of its items too.
    for (int i = 0; i < container->CContainerUI::GetCount(); ++i) {
      CollectOptions(container->CContainerUI::GetItemAt(i), group, out);
    }
  }
}

// "x.png" or "file='x.png' mask='0xAARRGGBB'" (other keys ignored).
bool ParseImageSpec(const std::string& spec, std::string* file, uint32_t* mask) {
  // Without any '=', the whole spec is the file name; an empty spec fails.
  if (spec.find('=') == std::string::npos) {
    *file = spec;
    return !spec.empty();
  }
  size_t at = 0;
  file->clear();
  *mask = 0;
  // Each pass reads one key='value' pair: "file='a.png' mask='...'" gives key file and value
  // a.png, then moves past the closing quote to the mask pair.
  while (at < spec.size()) {
    while (at < spec.size() && spec[at] == ' ') ++at;
    size_t eq = spec.find('=', at);
    if (eq == std::string::npos) break;
    std::string key = spec.substr(at, eq - at);
    // Values must be single-quoted; an unquoted or unterminated value rejects the whole spec.
    if (eq + 1 >= spec.size() || spec[eq + 1] != '\'') return false;
    size_t end = spec.find('\'', eq + 2);
    if (end == std::string::npos) return false;
    std::string value = spec.substr(eq + 2, end - eq - 2);
    if (key == "file") *file = value;
    if (key == "mask" && !ParseColorValue(value, mask)) return false;
    at = end + 1;
  }
  return !file->empty();
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

// Clears root_ before deleting the tree, so nothing reached during the deletion sees a
// half-destroyed root.
CPaintManagerUI::~CPaintManagerUI() {
  CControlUI* root = root_;
  root_ = nullptr;
  delete root;
}

std::string CPaintManagerUI::GetInstancePath() {
  Folders& f = TheFolders();
  {
    base::AutoLock lock(f.mu);
    if (!f.instance.empty()) return f.instance;
  }
  return WithSlash(os::GetProgramFolder());
}

void CPaintManagerUI::SetInstancePath(const std::string& path) {
  Folders& f = TheFolders();
  base::AutoLock lock(f.mu);
  // An empty path clears the setting, so GetInstancePath falls back to the program folder again.
  f.instance = path.empty() ? "" : WithSlash(path);
}

std::string CPaintManagerUI::GetResourcePath() {
  Folders& f = TheFolders();
  {
    base::AutoLock lock(f.mu);
    if (!f.resource.empty()) return f.resource;
  }
  return GetInstancePath();
}

void CPaintManagerUI::SetResourcePath(const std::string& path) {
  Folders& f = TheFolders();
  base::AutoLock lock(f.mu);
  f.resource = path.empty() ? "" : WithSlash(path);
}

void CPaintManagerUI::Init(HWND window) { window_ = window; }

std::string CPaintManagerUI::GetSkinFilePath(const std::string& file) const {
  std::string relative = WithSlash(skin_folder_) + file;
  // The file part may hold backslashes too, so the joined name is normalised again.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // Names stay inside the resource folder.
  bool inside = !relative.empty() && relative[0] != '/';
  for (size_t at = 0; inside && at <= relative.size();) {
    size_t next = relative.find('/', at);
    if (next == std::string::npos) next = relative.size();
    if (relative.compare(at, next - at, "..") == 0 && next - at == 2) inside = false;
    at = next + 1;
  }
  if (!inside) {
    LOG(ERROR) << "skin file name " << file << " leaves the skin folder";
    return "";
  }
  // Joined under the resource path, so SetResourcePath moves every skin.
  return GetResourcePath() + relative;
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (root == nullptr) return false;
  CControlUI* old = root_;
  root_ = nullptr;
  // Re-attaching the current root keeps it instead of deleting it.
  if (old != root) delete old;
  root_ = root;
  root_->SetManager(this, nullptr);
  // Invalidates the whole window so the next WM_PAINT lays the new tree out.
  NeedUpdate();
  return true;
}

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const {
  return root_ != nullptr && !name.empty() ? root_->FindControl(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(POINT point) const {
  return root_ != nullptr ? root_->FindClickableAt(point) : nullptr;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (notifier != nullptr && std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end()) {
    notifiers_.push_back(notifier);
  }
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) { std::erase(notifiers_, notifier); }

void CPaintManagerUI::SendNotify(CControlUI* sender, const std::string& type, WPARAM wparam, LPARAM lparam) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = sender;
  msg.wParam = wparam;
  msg.lParam = lparam;
  GetCursorPos(&msg.ptMouse);
  if (window_ != nullptr) ScreenToClient(window_, &msg.ptMouse);
  // A notifier may remove notifiers (or itself) while it runs.
  const std::vector<INotifyUI*> notifiers = notifiers_;
  for (INotifyUI* n : notifiers) {
    // Skips a notifier removed by one that ran earlier in this notification; notifiers added
    // meanwhile wait for the next one.
    if (std::find(notifiers_.begin(), notifiers_.end(), n) != notifiers_.end()) n->Notify(msg);
  }
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (focus_ == control) return;
  if (focus_ != nullptr) focus_->Invalidate();
  focus_ = control;
  if (focus_ != nullptr) focus_->Invalidate();
}

std::vector<COptionUI*> CPaintManagerUI::GetOptionGroup(const std::string& group) const {
  std::vector<COptionUI*> out;
  if (root_ != nullptr && !group.empty()) CollectOptions(root_, group, &out);
  return out;
}

void CPaintManagerUI::AddFont(int id, const TFontInfo& font, bool shared) {
  (shared ? shared_fonts_ : fonts_)[id] = font;
}

const TFontInfo& CPaintManagerUI::GetFont(int id) const {
  static const TFontInfo kDefault{"WenQuanYi Micro Hei", 12, false};
  // The window's own fonts win over shared ones with the same id; an unknown id gets the built-in
  // default.
  if (auto it = fonts_.find(id); it != fonts_.end()) return it->second;
  if (auto it = shared_fonts_.find(id); it != shared_fonts_.end()) return it->second;
  return kDefault;
}

const TImageInfo* CPaintManagerUI::GetImageEx(const std::string& spec) {
  // Cached by the exact spec text, so "a.png" and "file='a.png'" are separate entries.
  if (auto it = images_.find(spec); it != images_.end()) return &it->second;
  TImageInfo info;
  // Malformed specs are not cached, so they are parsed and logged again on every call; an empty
  // spec fails silently.
  if (!ParseImageSpec(spec, &info.file, &info.mask)) {
    if (!spec.empty()) LOG(WARNING) << "image " << spec << " is malformed";
    return nullptr;
  }
  info.path = GetSkinFilePath(info.file);
  if (info.path.empty()) return nullptr;
  struct stat st;
  // Existence is checked only on the first lookup; a file added later is not seen by this manager.
  info.exists = stat(info.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // std::map keeps element addresses across later insertions, so the returned pointer stays valid
  // while the manager lives.
  return &images_.emplace(spec, info).first->second;
}

void CPaintManagerUI::NeedUpdate() {
  update_needed_ = true;
  if (window_ != nullptr) InvalidateRect(window_, nullptr, 0);
}

void CPaintManagerUI::Invalidate(const RECT& rect) {
  if (window_ != nullptr) InvalidateRect(window_, &rect, 0);
}

void CPaintManagerUI::UpdateLayout() {
  update_needed_ = false;
  if (root_ == nullptr || window_ == nullptr) return;
  RECT client;
  GetClientRect(window_, &client);
  root_->SetPos(client);
}

bool CPaintManagerUI::MessageHandler(UINT message, WPARAM /*wparam*/, LPARAM lparam, LRESULT& result) {
  if (window_ == nullptr) return false;
  result = 0;
  switch (message) {
    case WM_PAINT: {
      if (update_needed_) UpdateLayout();
      RECT dirty;
      // Paints only the pending update area, or the whole client area when none is pending.
      if (!GetUpdateRect(window_, &dirty, 0)) GetClientRect(window_, &dirty);
      // Validated before painting, so an invalidation made while painting stays pending for
      // another WM_PAINT.
      ValidateRect(window_, nullptr);
      if (root_ != nullptr) PaintRoot(dirty);
      if (!init_sent_ && root_ != nullptr) {
        init_sent_ = true;
        SendNotify(root_, "windowinit");
      }
      return true;
    }
    case WM_SIZE:
      if (root_ != nullptr) UpdateLayout();
      // Returns false so the window procedure still sees WM_SIZE after the layout.
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (update_needed_) UpdateLayout();
      POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      CControlUI* control = FindControl(pt);
      if (control == nullptr || !control->IsEnabledInTree()) return false;
      // A double click on a list row activates it without pressing it; on any other control it
      // counts as another press.
      if (message == WM_LBUTTONDBLCLK && dynamic_cast<CListTextElementUI*>(control) != nullptr) {
        control->Activate();
        return true;
      }
      if (captured_ != nullptr) captured_->SetPushed(false);
      captured_ = control;
      control->SetPushed(true);
      return true;
    }
    case WM_LBUTTONUP: {
      CControlUI* control = captured_;
      if (control == nullptr) return false;
      // Capture is cleared before Click, so code run by the click starts with no pressed control.
      captured_ = nullptr;
      control->SetPushed(false);
      POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // Clicks only when released inside the pressed control: press a button, drag off it and
      // release, and it is unpressed with no click.
      if (RectContains(control->GetPos(), pt)) control->Click();
      return true;
    }
    default:
      return false;
  }
}

void CPaintManagerUI::PaintRoot(const RECT& dirty) {
  if (painter_ != nullptr) {
    root_->DoPaint(painter_, dirty);
    return;
  }
  // Without a painter of its own the window draws into its surface of the thread's screen.
  Screen* screen = CurrentThreadScreen();
  cairo_surface_t* surface = screen != nullptr ? screen->WindowSurface(window_) : nullptr;
  if (surface == nullptr) {
    root_->DoPaint(nullptr, dirty);
    return;
  }
  cairo_t* cr = cairo_create(surface);
  {
    // The painter's scope ends before cairo_destroy, so it restores the context's state while the
    // context still exists.
    Painter painter(cr, this);
    painter.Clip(dirty);
    // What lies under the dirty area is drawn anew.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    root_->DoPaint(&painter, dirty);
  }
  cairo_destroy(cr);
  screen->MarkDirty();
}

void CPaintManagerUI::ForgetInputWithin(CControlUI* control) {
  // Focus and press are dropped when they are `control` itself or lie anywhere inside it; the
  // pressed one is also unpressed.
  if (focus_ != nullptr && IsAncestor(control, focus_)) focus_ = nullptr;
  if (captured_ != nullptr && IsAncestor(control, captured_)) {
    captured_->SetPushed(false);
    captured_ = nullptr;
  }
}

void CPaintManagerUI::ReapObjects(CControlUI* control) {
  ForgetInputWithin(control);
  if (root_ == control) root_ = nullptr;
}

}  // namespace skin
