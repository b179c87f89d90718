/*
 * Loads dialog layouts from an XML file in the program folder, converts dialog units to pixels,
 * and runs dialogs built from those layouts. SetDialogFile must come before any template is
 * loaded. CreateDialogWindow loads the template and creates the window. Its OnCreate makes and
 * places the controls, chooses the default push button and then calls OnInitDialog. DoModal
 * creates, centres and shows the dialog and runs the modal loop, returning what EndDialog set;
 * EndDialog destroys a modal dialog and only hides a modeless one. WindowProc and OnCommand route
 * close requests, the keys the controls forward, focus changes, system commands and clicks on the
 * title band's close box.
 */
#include "platform/toolkit/dialog.h"

#include <cctype>
#include <pugixml.hpp>
#include <sstream>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "platform/skin/modal_loop.h"

namespace toolkit {
namespace {

// Guards the template file name; the string is made on first use and never deleted.
base::Lock g_file_mu;
std::string& DialogFile() EXCLUSIVE_LOCKS_REQUIRED(g_file_mu) {
  static auto* file = new std::string;
  return *file;
}

// Turns "x,y,w,h" into a rectangle with right = x + w and bottom = y + h, with missing parts read
// as 0: "7,10,50,14" gives {7, 10, 57, 24}.
RECT ParseRect(const std::string& text) {
  RECT r{};
  int v[4] = {0, 0, 0, 0};
  std::stringstream in(text);
  std::string part;
  for (int i = 0; i < 4 && std::getline(in, part, ','); ++i) v[i] = std::atoi(part.c_str());
  r.left = v[0];
  r.top = v[1];
  r.right = v[0] + v[2];
  r.bottom = v[1] + v[3];
  return r;
}

SIZE BaseUnits() {
  // Measured once, on the first call.
  static const SIZE units = [] {
    CDC measure;
    const SIZE alphabet = measure.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average width of the 52 letters, rounded: a total of 364 gives 364 / 26 = 14, then (14 +
    // 1) / 2 = 7.
    return SIZE{(alphabet.cx / 26 + 1) / 2, alphabet.cy};
  }();
  return units;
}

}  // namespace

void SetDialogFile(const std::string& file_name) {
  base::AutoLock lock(g_file_mu);
  DialogFile() = file_name;
}

bool LoadDialogTemplate(UINT id, DialogTemplate* out) {
  std::string file;
  {
    base::AutoLock lock(g_file_mu);
    // The name is copied under the lock and the file is read outside it.
    file = DialogFile();
  }
  const std::string path = os::GetProgramFolder() + "/" + file;
  pugi::xml_document doc;
  if (file.empty() || !doc.load_file(path.c_str())) {
    LOG(ERROR) << "Dialog templates " << path << " cannot be loaded";
    return false;
  }
  // The first dialog with a matching id is used; missing attributes read as 0 or empty, and the
  // list of controls is replaced, not appended to.
  for (pugi::xml_node node : doc.child("dialogs").children("dialog")) {
    if (node.attribute("id").as_uint() != id) continue;
    out->id = id;
    out->title = node.attribute("title").as_string();
    out->width = node.attribute("width").as_int();
    out->height = node.attribute("height").as_int();
    out->font = node.attribute("font").as_string();
    out->font_size = node.attribute("font-size").as_int();
    out->controls.clear();
    for (pugi::xml_node c : node.children("control")) {
      DialogControlTemplate entry;
      entry.id = c.attribute("id").as_uint();
      entry.kind = c.attribute("kind").as_string();
      entry.text = c.attribute("text").as_string();
      entry.rect = ParseRect(c.attribute("rect").as_string());
      entry.default_button = c.attribute("default").as_bool(false);
      entry.centred = c.attribute("centred").as_bool(false);
      out->controls.push_back(entry);
    }
    return true;
  }
  LOG(ERROR) << "Dialog template " << id << " not in " << path;
  return false;
}

RECT DialogUnitsToPixels(const RECT& units) {
  const SIZE base = BaseUnits();
  // Horizontal units are quarters of the base width and vertical ones eighths of the base height:
  // with base {7, 16}, {4, 8, 40, 24} becomes {7, 16, 70, 48}.
  return RECT{units.left * base.cx / 4, units.top * base.cy / 8, units.right * base.cx / 4, units.bottom * base.cy / 8};
}

SIZE DialogWindowSize(const DialogTemplate& dialog) {
  const RECT area = DialogUnitsToPixels(RECT{0, 0, dialog.width, dialog.height});
  // The converted client height plus the title band.
  return SIZE{area.right, area.bottom + CDialog::kTitleHeight};
}

CDialog::~CDialog() {
  // The controls' windows go with the dialog's, before their objects.
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CDialog::CreateDialogWindow(CWnd* parent) {
  // An existing window counts as success; otherwise the template is loaded again on each creation.
  if (m_hWnd != nullptr) return 1;
  if (!LoadDialogTemplate(template_id_, &template_)) return 0;
  const SIZE size = DialogWindowSize(template_);
  return CreateEx(0, nullptr, template_.title.c_str(), skin::WS_POPUP, CRect(0, 0, size.cx, size.cy),
                  parent != nullptr ? parent->m_hWnd : nullptr, 0);
}

int CDialog::DoModal(CWnd* parent) {
  // -1 when the template or the window cannot be made.
  if (!CreateDialogWindow(parent)) return -1;
  // modal_ is true only while the loop runs, so EndDialog destroys the window of a modal dialog
  // and only hides a modeless one.
  modal_ = true;
  CenterWindow(parent);
  ShowWindow(skin::SW_SHOW);
  skin::RunModalLoop(m_hWnd);
  modal_ = false;
  return result_;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  if (modal_) {
    DestroyWindow();
  } else {
    ShowWindow(skin::SW_HIDE);
  }
}

int CDialog::OnCreate(CREATESTRUCT* cs) {
  if (CWnd::OnCreate(cs) == -1) return -1;
  // A window made again has new buttons: none is marked yet, and a bound one loses the old mark.
  if (CButton* old = DefaultButton()) old->SetDefault(false);
  default_id_ = 0;
  for (const DialogControlTemplate& entry : template_.controls) {
    CWnd* control = MakeControl(entry);
    if (control == nullptr) continue;
    RECT r = DialogUnitsToPixels(entry.rect);
    // Every control moves down by the title band, so the template's coordinates start below it.
    r.top += kTitleHeight;
    r.bottom += kTitleHeight;
    // A control that already has a window is not created again; a new one gets the template's
    // text, rectangle and id.
    if (control->GetSafeHwnd() == nullptr) {
      if (auto* c = dynamic_cast<CControlWnd*>(control)) c->SetWindowText(entry.text);
      control->Create(nullptr, entry.text.c_str(), skin::WS_CHILD | skin::WS_VISIBLE, r, this, entry.id);
    }
    // With duplicate ids, the later control takes the slot.
    items_[entry.id] = control;
  }
  // The first push button marked default, else button 1.
  UINT first_default = 1;
  // If no push button is marked default, id 1 is tried; SetDefaultButton leaves no default when
  // control 1 is not a push button.
  for (const DialogControlTemplate& entry : template_.controls) {
    if (CButton* button = GetButton(entry.id);
        entry.default_button && button != nullptr && button->kind() == ButtonKind::kPush) {
      first_default = entry.id;
      break;
    }
  }
  SetDefaultButton(first_default);
  // Runs only after every control exists and the default button is set.
  OnInitDialog();
  return 0;
}

// Maps the template's kind to a control class; the objects stay in owned_ for as long as the
// dialog does.
CWnd* CDialog::MakeControl(const DialogControlTemplate& entry) {
  std::unique_ptr<CWnd> made;
  if (entry.kind == "button") {
    made = std::make_unique<CButton>(ButtonKind::kPush);
  } else if (entry.kind == "checkbox") {
    made = std::make_unique<CButton>(ButtonKind::kCheckBox);
  } else if (entry.kind == "groupbox") {
    made = std::make_unique<CButton>(ButtonKind::kGroupBox);
  } else if (entry.kind == "static") {
    made = std::make_unique<CStatic>(entry.centred);
  } else if (entry.kind == "icon") {
    made = std::make_unique<CStatic>(false, true);
  } else if (entry.kind == "listbox") {
    made = std::make_unique<CListBox>();
  } else {
    LOG(ERROR) << "Dialog " << template_id_ << ": unknown control kind \"" << entry.kind << "\" skipped";
    return nullptr;
  }
  owned_.push_back(std::move(made));
  return owned_.back().get();
}

CButton* CDialog::DefaultButton() const {
  CButton* button = default_id_ != 0 ? GetButton(default_id_) : nullptr;
  // Null when no id is set or when the control with that id is not a push button.
  return button != nullptr && button->kind() == ButtonKind::kPush ? button : nullptr;
}

void CDialog::SetDefaultButton(UINT id) {
  CButton* button = id != 0 ? GetButton(id) : nullptr;
  // Unknown ids and ids that are not push buttons become 0, meaning no default; the old mark is
  // cleared before the new one is set.
  if (button == nullptr || button->kind() != ButtonKind::kPush) id = 0;
  if (id == default_id_) return;
  if (CButton* old = DefaultButton()) old->SetDefault(false);
  default_id_ = id;
  if (CButton* now = DefaultButton()) now->SetDefault(true);
}

void CDialog::OnSetFocus(HWND old_focus) {
  CWnd::OnSetFocus(old_focus);
  // The focus goes on to the first visible, enabled list box in template order, so that its
  // scrolling keys work; without one, the dialog keeps the focus.
  for (const DialogControlTemplate& entry : template_.controls) {
    auto* list = dynamic_cast<CListBox*>(GetDlgItem(entry.id));
    if (list != nullptr && list->GetSafeHwnd() != nullptr && list->IsWindowVisible() && list->IsWindowEnabled()) {
      list->SetFocus();
      return;
    }
  }
}

CWnd* CDialog::GetDlgItem(UINT id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

void CDialog::SetDlgItemText(UINT id, const std::string& text) {
  if (auto* control = dynamic_cast<CControlWnd*>(GetDlgItem(id))) control->SetText(text);
}

void CDialog::CenterWindow(CWnd* over) {
  RECT mine, area{0, 0, skin::GetSystemMetrics(skin::SM_CXSCREEN), skin::GetSystemMetrics(skin::SM_CYSCREEN)};
  GetWindowRect(&mine);
  if (over != nullptr && over->GetSafeHwnd() != nullptr) over->GetWindowRect(&area);
  const int w = mine.right - mine.left, h = mine.bottom - mine.top;
  // Centres over `over`, or over the screen: a 400 by 300 dialog on a 1920 by 1080 screen lands at
  // (760, 390).
  MoveWindow(area.left + (area.right - area.left - w) / 2, area.top + (area.bottom - area.top - h) / 2, w, h);
}

// Extra system-menu items arrive here; the base does nothing with them.
void CDialog::OnSysCommand(UINT /*id*/, LPARAM /*lparam*/) {}

void CDialog::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
  CRect band(0, 0, client.right, kTitleHeight);
  dc.FillSolidRect(&band, RGB(255, 255, 255));
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  CRect title(8, 0, client.right - 30, kTitleHeight);
  dc.DrawText(GetWindowText(), &title, DT_VCENTER | DT_SINGLELINE);
  // The close box.
  CRect close(client.right - 26, 0, client.right, kTitleHeight);
  dc.DrawText("×", &close, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // Its edge, which keeps it apart from what lies under it (the controls keep clear of it).
  dc.Draw3dRect(&client, GetSysColor(COLOR_WINDOWFRAME), GetSysColor(COLOR_WINDOWFRAME));
}

BOOL CDialog::OnCommand(WPARAM wparam, LPARAM lparam) {
  // The low word is the control id and the high word the notification code; the handler table
  // comes first, then id 1 calls OnOK and IDCANCEL calls OnCancel.
  const UINT id = static_cast<UINT>(wparam & 0xFFFF);
  if (OnCmdMsg(id, CmdKind::kCommand, static_cast<UINT>(wparam >> 16), nullptr, nullptr)) return 1;
  (void)lparam;
  if (id == 1) {
    OnOK();
    return 1;
  }
  if (id == static_cast<UINT>(IDCANCEL)) {
    OnCancel();
    return 1;
  }
  return 0;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case skin::WM_CLOSE:
      OnCancel();
      return 0;
    case skin::WM_SYSCOMMAND: {
      // The low four bits are masked off only for the standard commands; the extra items are
      // compared with the full wParam.
      const UINT id = static_cast<UINT>(wparam & 0xFFF0);
      for (const auto& [item, text] : system_menu_) {
        if (item == static_cast<UINT>(wparam)) {
          OnSysCommand(item, lparam);
          return 0;
        }
      }
      if (id == skin::SC_CLOSE) {
        OnCancel();
        return 0;
      }
      return CWnd::WindowProc(message, wparam, lparam);
    }
    case skin::WM_SETFOCUS:
    case skin::WM_KILLFOCUS:
    case kControlFocusMoved: {
      // The default frame shows only while the focus is in the dialog.
      const LRESULT handled = message == kControlFocusMoved ? 0 : CWnd::WindowProc(message, wparam, lparam);
      if (CButton* button = DefaultButton()) button->Invalidate();
      return handled;
    }
    case skin::WM_KEYDOWN:
      if (wparam == skin::VK_RETURN) {
        if (CButton* button = DefaultButton()) button->Click();  // a disabled one does nothing
        return 0;
      }
      if (wparam == skin::VK_ESCAPE) {
        OnCancel();
        return 0;
      }
      return CWnd::WindowProc(message, wparam, lparam);
    case skin::WM_SYSKEYDOWN:
      // The host has no system menu to open: Alt and the mnemonic letter of one of its extra
      // items ("(&A)") choose that item.
      for (const auto& [item, text] : system_menu_) {
        // The letter after '&', upper-cased, is compared with the key code, since the codes of
        // letter keys are their upper-case letters; the command is posted so that it runs after
        // this key message is done.
        const size_t amp = text.find('&');
        if (amp + 1 < text.size() &&
            std::toupper(static_cast<unsigned char>(text[amp + 1])) == static_cast<int>(wparam)) {
          PostMessage(skin::WM_SYSCOMMAND, item, 0);
          return 0;
        }
      }
      return CWnd::WindowProc(message, wparam, lparam);
    case skin::WM_LBUTTONUP: {
      RECT client;
      GetClientRect(&client);
      // A release in the title band's rightmost 26 pixels, where OnPaint draws the close box,
      // cancels the dialog.
      if (skin::GET_Y_LPARAM(lparam) < kTitleHeight && skin::GET_X_LPARAM(lparam) >= client.right - 26) {
        OnCancel();
        return 0;
      }
      return CWnd::WindowProc(message, wparam, lparam);
    }
    default:
      return CWnd::WindowProc(message, wparam, lparam);
  }
}

}  // namespace toolkit
