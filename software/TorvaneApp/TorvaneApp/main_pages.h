// The channel and project pages of the main window, made by its control factory from the
// skin's custom element names "ChannelInfo" and "ProjectManagerInfo" (the main page is
// main_info.h). They hold what their skins put in them; the channel page knows the main window.
// User-interface thread.
#pragma once

#include "platform/skin/container.h"

class MainDlg;

class ChannelInfo : public skin::CVerticalLayoutUI {
 public:
  explicit ChannelInfo(MainDlg* main_dlg) : main_dlg_(main_dlg) {}
  std::string GetClass() const override { return "ChannelInfoUI"; }

 protected:
  MainDlg* main_dlg_;
};

class ProjectManagerInfo : public skin::CVerticalLayoutUI {
 public:
  std::string GetClass() const override { return "ProjectManagerInfoUI"; }
};
