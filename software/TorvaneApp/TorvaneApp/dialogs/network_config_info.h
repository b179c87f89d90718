// The network settings dialog: automatic (DHCP) or static address, mask and gateway, and
// automatic or fixed name servers of the first Ethernet adapter, edited with the keys.
//
// OK copies the settings and hands the copy to an apply thread of its own (network_adapter_info.h),
// which closes the dialog with kCloseDialogMsg before it writes and restarts the adapter; the
// thread never touches the dialog, so an Esc that frees the dialog meanwhile does no harm.
// User-interface thread only, like every dialog.
#pragma once

#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"
#include "TorvaneApp/TorvaneApp/system/network_adapter_info.h"

class NetworkConfigInfo : public ModalDialogBase<NetworkConfigInfo> {
 public:
  // The dialog's top lies this far above the anchor's vertical centre.
  static constexpr int kPlacementOffset = 110;

  NetworkConfigInfo();
  ~NetworkConfigInfo() override;

  std::string GetWindowClassName() const override { return "NetworkConfigInfo"; }
  int GetRefreshFlags() const override;
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;

  // What the dialog holds: the adapter as loaded (as read, after OK) and the option choices.
  const NetworkAdapterInfo& adapter() const { return adapter_; }
  bool dhcp() const { return dhcp_; }
  bool dns_auto() const { return dns_auto_; }

  // The four fields "<prefix>1" to "<prefix>4" of a dotted address; a text that is not four
  // parts shows "0" in each.
  void SetAddressFields(const std::string& prefix, const std::string& text);
  std::string GetAddressFields(const std::string& prefix);

 protected:
  std::string GetSkinFile() const override { return "ip_config_info.xml"; }
  void OnWindowInit() override;
  void OnOkKey() override;
  void Notify(skin::TNotifyUI& msg) override;
  skin::LRESULT HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                    bool& handled) override;

 private:
  void BuildControlGroups();
  void LoadSettings();
  void ShowSettings();
  void ReadSettings();
  void UpdateOptionState();
  void OnDhcpAuto();
  void OnDhcpNonAuto();
  void OnDnsAuto();
  void OnDnsNonAuto();
  void StepOctet(ControlType type, const std::string& name, bool up);

  bool dhcp_ = false;
  bool dns_auto_ = false;
  std::string opened_address_;
  NetworkAdapterInfo adapter_;
  // Set by the first OK: one apply per dialog.
  bool apply_started_ = false;
};
