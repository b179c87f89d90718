/*
 * Builds navigation groups for the address options and the twenty octet fields, fills them from
 * the first Ethernet adapter and keeps dhcp_ and dns_auto_ in step with the chosen options by
 * enabling and disabling groups. Option choices arrive through the items' callbacks and through
 * Notify's selectchanged handling, and both lead to the same four handlers. OK reads the fields
 * back into adapter_ once and hands a copy, with the address seen on opening, to
 * StartNetworkApply. kCloseDialogMsg closes the dialog with 1.
 */
#include "TorvaneApp/TorvaneApp/dialogs/network_config_info.h"

#include <vector>

#include "TorvaneApp/TorvaneApp/window/window_messages.h"

namespace {

constexpr char kIpAddress[] = "ip_address_";
constexpr char kSubnetMask[] = "subnet_mask_";
constexpr char kDefaultGateway[] = "default_gateway_";
constexpr char kFirstDns[] = "first_dns_";
constexpr char kSecondDns[] = "second_dns_";

constexpr char kIpAutoGroup[] = "ip_auto_group";
constexpr char kIpAddressGroup[] = "ip_address_group";
constexpr char kDnsAutoGroup[] = "dns_auto_group";
constexpr char kDnsNonAutoGroup[] = "dns_non_auto_group";
constexpr char kDnsAddressGroup[] = "dns_address_group";

constexpr char kDhcpAuto[] = "dhcp_auto";
constexpr char kDhcpNonAuto[] = "dhcp_non_auto";
constexpr char kDnsServerAuto[] = "dns_server_auto";
constexpr char kDnsServerNonAuto[] = "dns_server_non_auto";

// A name server field set left at zeros means no server.
constexpr char kNoAddress[] = "0.0.0.0";

// Empty parts are kept: "10..1" gives "10", "" and "1", and an empty text gives one empty part,
// which SetAddressFields treats as not four parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

}  // namespace

NetworkConfigInfo::NetworkConfigInfo() = default;
NetworkConfigInfo::~NetworkConfigInfo() = default;

int NetworkConfigInfo::GetRefreshFlags() const { return static_cast<int>(kRefreshNetwork); }

skin::RECT NetworkConfigInfo::GetPlacement(skin::HWND parent, const skin::RECT& anchor) {
  return AnchoredPlacement(parent, anchor, kPlacementOffset);
}

void NetworkConfigInfo::OnWindowInit() {
  BuildControlGroups();
  LoadSettings();
  ModalDialogImpl::OnWindowInit();
}

void NetworkConfigInfo::BuildControlGroups() {
  // Wraps a member handler in an option item whose callback ignores the option name it is given.
  auto option = [this](const char* name, void (NetworkConfigInfo::*handler)()) {
    return MakeControlItem(kOptionCtrlType, name, [this, handler](const std::string&) { (this->*handler)(); });
  };
  // Adds four value items per prefix, named prefix plus 1 to 4, such as "ip_address_1" to
  // "ip_address_4", each stepped through StepOctet.
  auto fields = [this](ControlGroup* group, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
      for (int n = 1; n <= 4; ++n) {
        group->items.push_back(
            MakeValueItem(prefix + std::to_string(n), false,
                          [this](ControlType type, const std::string& name, bool up) { StepOctet(type, name, up); }));
      }
    }
  };

  ControlGroup ip_auto = MakeControlGroup(kIpAutoGroup);
  ip_auto.items.push_back(option(kDhcpAuto, &NetworkConfigInfo::OnDhcpAuto));
  ip_auto.items.push_back(option(kDhcpNonAuto, &NetworkConfigInfo::OnDhcpNonAuto));
  AddRowBreaks(&ip_auto, {1, 2});

  ControlGroup ip_address = MakeControlGroup(kIpAddressGroup);
  fields(&ip_address, {kIpAddress, kSubnetMask, kDefaultGateway});
  // The positions 4, 8 and 12 fall after the fourth field of each of the three addresses.
  AddRowBreaks(&ip_address, {4, 8, 12});

  ControlGroup dns_auto = MakeControlGroup(kDnsAutoGroup);
  dns_auto.items.push_back(option(kDnsServerAuto, &NetworkConfigInfo::OnDnsAuto));

  ControlGroup dns_non_auto = MakeControlGroup(kDnsNonAutoGroup);
  dns_non_auto.items.push_back(option(kDnsServerNonAuto, &NetworkConfigInfo::OnDnsNonAuto));

  ControlGroup dns_address = MakeControlGroup(kDnsAddressGroup);
  fields(&dns_address, {kFirstDns, kSecondDns});
  AddRowBreaks(&dns_address, {4, 8});

  // The local groups are moved into the manager and are not used afterwards.
  for (ControlGroup* group : {&ip_auto, &ip_address, &dns_auto, &dns_non_auto, &dns_address}) {
    control_manager_.AddGroup(std::move(*group));
  }
}

void NetworkConfigInfo::StepOctet(ControlType type, const std::string& name, bool up) {
  StepByteValue(type, name, "", up);
}

void NetworkConfigInfo::LoadSettings() {
  std::vector<NetworkAdapterInfo> adapters;
  NetworkAdapterInfo first;
  // adapter_ is filled only when listing succeeds and an Ethernet adapter is found. Otherwise
  // dhcp_ and dns_auto_ stay false, so UpdateOptionState picks the static options.
  if (ListNetworkAdapters(&adapters) && FindFirstEthernetAdapter(adapters, &first)) {
    adapter_ = first;
    ShowSettings();
    // The address as loaded, before any edit; it goes to the apply thread alongside the edited
    // settings.
    opened_address_ = adapter_.address;
  } else {
    // No adapter: the fields show zeros.
    for (const char* prefix : {kIpAddress, kSubnetMask, kDefaultGateway, kFirstDns, kSecondDns}) {
      // An empty text splits into one part, so each of the four fields shows "0".
      SetAddressFields(prefix, "");
    }
  }
  // Runs in both branches, so the enabled state of the groups matches the flags even without an
  // adapter.
  UpdateOptionState();
}

void NetworkConfigInfo::ShowSettings() {
  dhcp_ = adapter_.dhcp;
  SetAddressFields(kIpAddress, adapter_.address);
  SetAddressFields(kSubnetMask, adapter_.mask);
  SetAddressFields(kDefaultGateway, adapter_.gateway);
  dns_auto_ = adapter_.dns_auto;
  SetAddressFields(kFirstDns, dns_auto_ ? kNoAddress : adapter_.first_dns);
  SetAddressFields(kSecondDns, dns_auto_ ? kNoAddress : adapter_.second_dns);
}

void NetworkConfigInfo::SetAddressFields(const std::string& prefix, const std::string& text) {
  std::vector<std::string> parts = Split(text, '.');
  for (int n = 1; n <= 4; ++n) {
    SetRichEditText(prefix + std::to_string(n), parts.size() == 4 ? parts[n - 1] : "0");
  }
}

std::string NetworkConfigInfo::GetAddressFields(const std::string& prefix) {
  std::string text;
  for (int n = 1; n <= 4; ++n) {
    std::string part;
    // The result is ignored; a field that yields nothing adds an empty part, as in "192..1.20".
    GetRichEditText(prefix + std::to_string(n), &part);
    if (n > 1) text += ".";
    text += part;
  }
  return text;
}

void NetworkConfigInfo::UpdateOptionState() {
  // A static address with automatic name servers selects nothing here; OnDhcpNonAuto below clears
  // dns_auto_, so that pairing cannot last.
  if (!dhcp_ && !dns_auto_) {
    SelectOption(kDhcpNonAuto);
    SelectOption(kDnsServerNonAuto);
  } else if (dhcp_ && dns_auto_) {
    SelectOption(kDhcpAuto);
    SelectOption(kDnsServerAuto);
  } else if (dhcp_) {
    SelectOption(kDhcpAuto);
    SelectOption(kDnsServerNonAuto);
  }
  // The handlers run after the selection so the groups follow the flags; OnDhcpNonAuto may clear
  // dns_auto_ before the next test reads it.
  if (dhcp_) {
    OnDhcpAuto();
  } else {
    OnDhcpNonAuto();
  }
  if (dns_auto_) {
    OnDnsAuto();
  } else {
    OnDnsNonAuto();
  }
}

// Only the address fields are disabled here; the name-server fields keep the state OnDnsAuto or
// OnDnsNonAuto gives them, and the automatic-DNS choice becomes available again.
void NetworkConfigInfo::OnDhcpAuto() {
  dhcp_ = true;
  control_manager_.DisableGroups({kIpAddressGroup});
  control_manager_.EnableGroups({kDnsAutoGroup});
}

void NetworkConfigInfo::OnDhcpNonAuto() {
  // A static address always comes with fixed name servers.
  dhcp_ = false;
  dns_auto_ = false;
  control_manager_.EnableGroups({kIpAddressGroup, kDnsAddressGroup});
  control_manager_.DisableGroups({kDnsAutoGroup});
  SelectOption(kDnsServerNonAuto);
}

void NetworkConfigInfo::OnDnsAuto() {
  dns_auto_ = true;
  control_manager_.DisableGroups({kDnsAddressGroup});
}

void NetworkConfigInfo::OnDnsNonAuto() {
  dns_auto_ = false;
  control_manager_.EnableGroups({kDnsAddressGroup});
}

void NetworkConfigInfo::Notify(skin::TNotifyUI& msg) {
  // Only selection changes from a named sender are acted on; every message still reaches the base
  // Notify.
  if (msg.sType == "selectchanged" && msg.pSender != nullptr) {
    const std::string& name = msg.pSender->GetName();
    if (name == kDhcpAuto) {
      OnDhcpAuto();
    } else if (name == kDhcpNonAuto) {
      OnDhcpNonAuto();
    } else if (name == kDnsServerAuto) {
      OnDnsAuto();
    } else if (name == kDnsServerNonAuto) {
      OnDnsNonAuto();
    }
  }
  ModalDialogImpl::Notify(msg);
}

void NetworkConfigInfo::ReadSettings() {
  adapter_.dhcp = dhcp_;
  // With DHCP the address, mask and gateway are stored empty, whatever the fields show.
  adapter_.address = dhcp_ ? "" : GetAddressFields(kIpAddress);
  adapter_.mask = dhcp_ ? "" : GetAddressFields(kSubnetMask);
  adapter_.gateway = dhcp_ ? "" : GetAddressFields(kDefaultGateway);
  adapter_.dns_auto = dns_auto_;
  adapter_.first_dns = dns_auto_ ? "" : GetAddressFields(kFirstDns);
  adapter_.second_dns = dns_auto_ ? "" : GetAddressFields(kSecondDns);
  if (adapter_.first_dns == kNoAddress) adapter_.first_dns.clear();
  if (adapter_.second_dns == kNoAddress) adapter_.second_dns.clear();
}

void NetworkConfigInfo::OnOkKey() {
  // The flag is never reset, so any later OK does nothing and the dialog applies once.
  if (apply_started_) return;
  apply_started_ = true;
  ReadSettings();
  // The thread gets copies only: the dialog may be gone before it runs.
  StartNetworkApply({adapter_, opened_address_, hwnd_, parent_});
}

skin::LRESULT NetworkConfigInfo::HandleCustomMessage(skin::UINT message, skin::WPARAM wparam, skin::LPARAM lparam,
                                                     bool& handled) {
  // Close(1) runs before the base handler sees the message.
  if (message == kCloseDialogMsg) Close(1);
  return ModalDialogBase<NetworkConfigInfo>::HandleCustomMessage(message, wparam, lparam, handled);
}
