/*
 * Drives the network configuration dialog through its modal loop on a fake machine. Each test
 * writes an adapter table and per-adapter settings with NetworkMachine, opens the dialog with Run,
 * and posts panel keys from steps that run once the dialog is idle. While the dialog is open,
 * checks read option selection, control enablement and the four-octet address fields. Afterwards
 * they read the registry values written, the device state changes and the messages the main window
 * received. Run waits for background applies before returning, so those later checks see the
 * applies' effects.
 */
#include "TorvaneApp/TorvaneApp/dialogs/network_config_info.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "TorvaneApp/TorvaneApp/dialogs/tests/dialog_fixture.h"
#include "TorvaneApp/TorvaneApp/system/tests/network_fixture.h"
#include "TorvaneApp/TorvaneApp/window/panel_keys.h"
#include "platform/os/program_folder.h"
#include "platform/skin/control.h"

namespace {

using namespace network_testing;
using Received = std::vector<std::pair<skin::UINT, skin::WPARAM>>;

// The dialog on the program's own skin over a main window, on a machine with adapters.
class NetworkConfigInfoTest : public dialog_testing::DialogTest {
 protected:
  // The skin loader looks for the dialog's layout in the program folder, so this is set before any
  // test opens a dialog.
  NetworkConfigInfoTest() { skin::CPaintManagerUI::SetResourcePath(os::GetProgramFolder()); }

  // Opens the dialog and runs `steps` in turn once it has loaded, each when the dialog is idle;
  // the last one closes it (or has the apply close it). The result of DoModal, once every apply
  // has ended.
  using Step = std::function<void(NetworkConfigInfo*)>;
  // The steps are queued on driver_ in order. DoModal runs first and blocks in its own loop. The
  // first step waits for the "NetworkConfigInfo" window, each later step takes one driver turn,
  // and a last wait polls from another thread until DoModal has stored its result. -1 stands for
  // "not returned yet".
  int Run(NetworkConfigInfo* dialog, std::vector<Step> steps) {
    int result = -1;
    driver_.Then([&] { result = dialog->DoModal(main_, &anchor_); });
    // steps.front() is called without a check, so every caller passes at least one step.
    driver_.ThenWhenWindow("NetworkConfigInfo", [&](skin::HWND) { steps.front()(dialog); });
    // i is captured by value so that each queued lambda runs its own step and not the loop's final
    // index.
    for (size_t i = 1; i < steps.size(); ++i) driver_.Then([&, i] { steps[i](dialog); });
    driver_.ThenWhenOtherThread([&] { return result != -1; }, "the dialog's close", [] {});
    EXPECT_TRUE(driver_.Run());
    // An apply can outlive the dialog. Waiting here and draining the queue lets callers check
    // registry writes and main-window messages as soon as Run returns.
    WaitForNetworkApplies();
    driver_.RunUntilIdle();
    return result;
  }
  // Keys are posted in the order given and are handled by the dialog's loop after the current step
  // returns.
  static void Keys(std::initializer_list<int> keys) {
    for (int key : keys) PostKey(key);
  }
  // A missing control is recorded as a failure and counts as disabled, so a renamed control cannot
  // silently pass an EXPECT_FALSE.
  static bool Enabled(NetworkConfigInfo* dialog, const std::string& name) {
    skin::CControlUI* control = dialog->GetPaintManager().FindControl(name);
    EXPECT_NE(control, nullptr) << name;
    return control != nullptr && control->IsEnabled();
  }
  static std::string Fields(NetworkConfigInfo* dialog, const std::string& prefix) {
    return dialog->GetAddressFields(prefix);
  }
  // Only the message id is compared; the WPARAM is ignored.
  bool Has(const Received& received, skin::UINT message) {
    return std::any_of(received.begin(), received.end(), [&](const auto& m) { return m.first == message; });
  }

  NetworkMachine machine_;
  // Passed to DoModal in main-window coordinates; the placement test adds the main window's origin
  // to it.
  skin::RECT anchor_{700, 200, 800, 260};
};

TEST_F(NetworkConfigInfoTest, LoadsTheFirstEthernetAdapter) {
  struct Case {
    const char* what;
    void (*setup)();
    bool dhcp_auto, dns_auto;
    const char* address;
    const char* first_dns;
    const char* second_dns;
  } cases[] = {
      {"DHCP with automatic name servers", [] { NetworkMachine::WriteDhcp(kFirst, ""); }, true, true, "192.168.7.33",
       "0.0.0.0", "0.0.0.0"},
      {"DHCP with two name servers", [] { NetworkMachine::WriteDhcp(kFirst, "1.1.1.1,8.8.4.4"); }, true, false,
       "192.168.7.33", "1.1.1.1", "8.8.4.4"},
      {"static with a malformed address",
       [] { NetworkMachine::WriteStatic(kFirst, "192.168.1", "255.255.255.0", "192.168.1.1", "8.8.8.8"); }, false,
       false, "0.0.0.0", "8.8.8.8", "0.0.0.0"},
  };
  machine_.WriteTable({{kRadio, 71}, {kFirst, 6, "Wired", "192.168.7.33"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Deleting kFirst's key before each setup keeps values from an earlier case out of the next
    // one.
    os::RegDeleteKey(NetworkMachine::Key(kFirst));
    c.setup();
    NetworkConfigInfo dialog;
    Run(&dialog, {[&](NetworkConfigInfo* d) {
      EXPECT_EQ(c.dhcp_auto, d->IsOptionSelected("dhcp_auto"));
      EXPECT_EQ(!c.dhcp_auto, d->IsOptionSelected("dhcp_non_auto"));
      EXPECT_EQ(c.dns_auto, d->IsOptionSelected("dns_server_auto"));
      EXPECT_EQ(!c.dns_auto, d->IsOptionSelected("dns_server_non_auto"));
      // Address octets are editable only with DHCP off, and name-server octets only with manual
      // name servers.
      EXPECT_EQ(!c.dhcp_auto, Enabled(d, "ip_address_1"));
      EXPECT_EQ(!c.dns_auto, Enabled(d, "second_dns_4"));
      EXPECT_EQ(c.address, Fields(d, "ip_address_"));
      EXPECT_EQ(c.first_dns, Fields(d, "first_dns_"));
      EXPECT_EQ(c.second_dns, Fields(d, "second_dns_"));
      Keys({kPanelKeyEsc});
    }});
  }
}

TEST_F(NetworkConfigInfoTest, WithoutEthernetAdapterShowsZerosAndOkWritesNothing) {
  machine_.WriteTable({{kRadio, 71, "Radio", "10.1.1.9"}});
  NetworkConfigInfo dialog;
  Run(&dialog, {[&](NetworkConfigInfo* d) {
    EXPECT_FALSE(d->dhcp());
    EXPECT_FALSE(d->dns_auto());
    for (const char* prefix : {"ip_address_", "subnet_mask_", "default_gateway_", "first_dns_", "second_dns_"}) {
      EXPECT_EQ("0.0.0.0", Fields(d, prefix)) << prefix;
    }
    Keys({kPanelKeyOk});
  }});
  EXPECT_TRUE(os::RegEnumSubKeys(os::kTcpipInterfacesKey).empty());
  EXPECT_TRUE(os::GetDeviceStateChanges().empty());
  EXPECT_TRUE(Has(MainReceived(), kNetworkApplyFailedMsg));
}

TEST_F(NetworkConfigInfoTest, StaticChoiceBringsFixedNameServersAndOctetsWrap) {
  machine_.WriteTable({{kFirst, 6, "Wired", "192.168.7.33"}});
  // The static values are written before the DHCP ones, so switching to static shows the stored
  // static settings.
  NetworkMachine::WriteStatic(kFirst, "192.168.1.10", "255.255.255.0", "192.168.1.1", "");
  NetworkMachine::WriteDhcp(kFirst, "");
  NetworkConfigInfo dialog;
  Run(&dialog,
      {[](NetworkConfigInfo*) {
         // The focus starts on "dhcp_auto"; activating "dhcp_non_auto" selects it.
         Keys({kPanelKeyNext, kPanelKeyActivate});
       },
       [](NetworkConfigInfo* d) {
         EXPECT_TRUE(d->IsOptionSelected("dhcp_non_auto"));
         // Choosing a static address forces manual name servers and disables the automatic
         // name-server option.
         EXPECT_TRUE(d->IsOptionSelected("dns_server_non_auto"));
         EXPECT_FALSE(Enabled(d, "dns_server_auto"));
         EXPECT_TRUE(Enabled(d, "ip_address_1"));
         EXPECT_TRUE(Enabled(d, "first_dns_1"));
         EXPECT_FALSE(d->dhcp());
         EXPECT_FALSE(d->dns_auto());
         // Next to "ip_address_1", down to "subnet_mask_1" (255 up), then to "subnet_mask_4" (0 down).
         Keys({kPanelKeyNext, kPanelKeyDown, kPanelKeyActivate, kPanelKeyUp, kPanelKeyActivate});
         Keys({kPanelKeyNext, kPanelKeyNext, kPanelKeyNext, kPanelKeyActivate, kPanelKeyDown, kPanelKeyActivate});
       },
       [](NetworkConfigInfo* d) {
         EXPECT_EQ("0.255.255.255", Fields(d, "subnet_mask_"));
         Keys({kPanelKeyEsc});
       }});
}

TEST_F(NetworkConfigInfoTest, KeysAloneSetANewStaticAddress) {
  // The new address answers ARP: it is applied all the same and the main window is told.
  machine_.WriteTable({{kFirst, 6, "Wired", "192.168.1.10"}}, {"192.168.1.10", "192.168.1.13"});
  NetworkMachine::WriteStatic(kFirst, "192.168.1.10", "255.255.255.0", "192.168.1.1", "");
  NetworkConfigInfo dialog;
  int result = Run(&dialog, {[&](NetworkConfigInfo*) {
    // Five Nexts from dhcp_auto reach the last address octet. Activate, three Ups and Activate
    // take it from 10 to 13, and OK applies 192.168.1.13.
    Keys({kPanelKeyNext, kPanelKeyNext, kPanelKeyNext, kPanelKeyNext, kPanelKeyNext, kPanelKeyActivate, kPanelKeyUp,
          kPanelKeyUp, kPanelKeyUp, kPanelKeyActivate, kPanelKeyOk});
  }});
  // 1 is the OK result; the conflict does not stop the apply.
  EXPECT_EQ(1, result);
  EXPECT_EQ("192.168.1.13", NetworkMachine::MultiText(kFirst, "IPAddress"));
  EXPECT_EQ("255.255.255.0", NetworkMachine::MultiText(kFirst, "SubnetMask"));
  EXPECT_EQ("192.168.1.1", NetworkMachine::MultiText(kFirst, "DefaultGateway"));
  EXPECT_EQ("", NetworkMachine::Text(kFirst, "NameServer"));  // both name servers 0.0.0.0
  EXPECT_EQ("192.168.1.13", NetworkMachine::CurrentAddress(kFirst));
  Received received = MainReceived();
  EXPECT_TRUE(Has(received, kIpConflictMsg));
  // Besides the conflict notice, the main window must receive kRefreshMsg with WPARAM 2.
  EXPECT_NE(std::find(received.begin(), received.end(), std::pair<skin::UINT, skin::WPARAM>{kRefreshMsg, 2}),
            received.end());
}

TEST_F(NetworkConfigInfoTest, EscRightAfterOkAppliesOnceAndLeavesTheFreedDialogAlone) {
  machine_.WriteTable({{kFirst, 6, "Wired", "192.168.1.10"}});
  NetworkMachine::WriteStatic(kFirst, "192.168.1.10", "255.255.255.0", "192.168.1.1", "");
  {
    // The dialog lives only inside this block, so it is destroyed before the device change log is
    // read.
    NetworkConfigInfo dialog;
    int result = Run(&dialog, {[&](NetworkConfigInfo*) {
      skin::PostMessage(Top(), kKeyDownMsg, kPanelKeyOk, 0);
      skin::PostMessage(Top(), kKeyDownMsg, kPanelKeyOk, 0);
      skin::PostMessage(Top(), kKeyDownMsg, kPanelKeyEsc, 0);
    }});
    // Either close result is accepted; what matters is that the keys cause a single apply.
    EXPECT_TRUE(result == 1 || result == 2) << result;
  }
  using Changes = std::vector<std::pair<std::string, os::DWORD>>;
  // Exactly two state changes on kFirst, 2 then 1, show that one apply ran even though OK was
  // pressed twice.
  EXPECT_EQ((Changes{{kFirst, 2}, {kFirst, 1}}), os::GetDeviceStateChanges());
}

TEST_F(NetworkConfigInfoTest, PlacedLeftOfTheAnchorAboveItsCentre) {
  machine_.WriteTable({});
  NetworkConfigInfo dialog;
  Run(&dialog, {[&](NetworkConfigInfo* d) {
    skin::RECT rect;
    skin::GetWindowRect(d->GetHWND(), &rect);
    skin::RECT main_rect;
    skin::GetWindowRect(main_, &main_rect);
    // The dialog's right edge meets the anchor's left edge, and its top sits kPlacementOffset
    // above the anchor's vertical centre. With the anchor spanning 200 to 260 the centre is 230,
    // so the top is the main window's top + 230 − kPlacementOffset.
    EXPECT_EQ(main_rect.left + anchor_.left, rect.right);
    EXPECT_EQ(main_rect.top + (anchor_.top + anchor_.bottom) / 2 - NetworkConfigInfo::kPlacementOffset, rect.top);
    Keys({kPanelKeyEsc});
  }});
}

}  // namespace
