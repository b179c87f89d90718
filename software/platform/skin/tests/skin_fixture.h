// A temporary resource folder with skin files and a skinned test window that records what it
// is told. Include only from GoogleTest tests.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/base/file_util.h"
#include "platform/skin/container.h"
#include "platform/skin/test_driver.h"
#include "platform/skin/window_impl_base.h"

namespace skin::testing {

constexpr char kSkinFolder[] = "skin\\Test\\";

class SkinFolder {
 public:
  SkinFolder() {
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    EXPECT_TRUE(base::CreateDirectory(base::JoinPath(dir_.path(), "skin/Test")));
    CPaintManagerUI::SetResourcePath(dir_.path());
  }
  ~SkinFolder() { CPaintManagerUI::SetResourcePath(""); }

  void Write(const std::string& file, const std::string& text) {
    const std::string path = base::JoinPath(dir_.path(), "skin/Test/" + file);
    ASSERT_EQ(base::WriteFile(path, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  }

 private:
  base::ScopedTempDir dir_;
};

// A skinned window; the element "PageInfo" (any case) makes a container that builds
// "page.xml" into itself, as the windows' page controls do.
class TestSkinWindow : public WindowImplBase {
 public:
  explicit TestSkinWindow(std::string skin_file) : skin_file_(std::move(skin_file)) {}

  // "type:sender name" of every notification, and "init" for InitWindow.
  std::vector<std::string> events;
  std::vector<UINT> keys_seen;
  std::string chars_seen;  // WM_CHAR code points below 0x80
  std::vector<int> wheel_seen;

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_CHAR) chars_seen += static_cast<char>(wparam < 0x80 ? wparam : '?');
    if (message == WM_MOUSEWHEEL) wheel_seen.push_back(static_cast<int16_t>((wparam >> 16) & 0xFFFF));
    return WindowImplBase::HandleMessage(message, wparam, lparam);
  }

  void Notify(TNotifyUI& msg) override {
    events.push_back(msg.sType + ":" + (msg.pSender != nullptr ? msg.pSender->GetName() : ""));
  }
  CControlUI* CreateControl(const std::string& name) override {
    if (strcasecmp(name.c_str(), "PageInfo") != 0) return nullptr;
    auto* page = new CContainerUI;
    CDialogBuilder builder;
    builder.Create("page.xml", this, &m_PaintManager, page);
    return page;
  }
  CControlUI* Find(const std::string& name) { return m_PaintManager.FindControl(name); }
  // A left button press and release at client points, as the windows send them for soft keys.
  void Press(POINT down, POINT up) {
    SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(down.x, down.y));
    SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(up.x, up.y));
  }
  void Click(CControlUI* control) {
    const RECT& r = control->GetPos();
    POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    Press(centre, centre);
  }
  std::string GetWindowClassName() const override { return "SkinTestDlg"; }

 protected:
  std::string GetSkinFolder() const override { return kSkinFolder; }
  std::string GetSkinFile() const override { return skin_file_; }
  void InitWindow() override { events.push_back("init"); }
  LRESULT OnKeyDown(UINT, WPARAM wparam, LPARAM, bool& handled) override {
    keys_seen.push_back(static_cast<UINT>(wparam));
    handled = false;
    return 0;
  }

 private:
  std::string skin_file_;
};

}  // namespace skin::testing
