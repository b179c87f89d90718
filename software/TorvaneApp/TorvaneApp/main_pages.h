// The three pages of the main window, made by its control factory from the skin's custom
// element names "MainInfo", "ChannelInfo" and "ProjectManagerInfo". They hold what their skins
// put in them; the main and channel pages know the main window. User-interface thread.
#pragma once

#include "platform/skin/container.h"

class MainDlg;

class MainInfo : public skin::CVerticalLayoutUI {
 public:
  explicit MainInfo(MainDlg* main_dlg) : main_dlg_(main_dlg) {}
  std::string GetClass() const override { return "MainInfoUI"; }

 protected:
  MainDlg* main_dlg_;
};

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
