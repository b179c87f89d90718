/*
 * Tests reading, listing, writing and applying adapter settings, the address probe, the link check
 * and the apply thread, all against a NetworkMachine. The fixture supplies the adapter table, the
 * registry keys and a parent window that records posts. Several tests run their cases in order on
 * shared state, so a case may depend on what the one before it left.
 */
#include "TorvaneApp/TorvaneApp/system/network_adapter_info.h"

#include <gtest/gtest.h>

#include "TorvaneApp/TorvaneApp/system/tests/network_fixture.h"
#include "TorvaneApp/TorvaneApp/window/window_messages.h"

namespace {

using namespace network_testing;
using Changes = std::vector<std::pair<std::string, os::DWORD>>;

class NetworkAdapterInfoTest : public ::testing::Test {
 protected:
  // An Ethernet record (type 6) with a static address, fixed mask and gateway, and one name
  // server; second_dns stays empty and dns_auto false.
  static NetworkAdapterInfo Static(const std::string& name, const std::string& address) {
    NetworkAdapterInfo record;
    record.type = 6;
    record.name = name;
    record.address = address;
    record.mask = "255.255.255.0";
    record.gateway = "192.168.1.1";
    record.first_dns = "8.8.8.8";
    return record;
  }
  NetworkMachine machine_;
};

// The expected records are aggregates in field order: type, name, description, dhcp, address,
// mask, gateway, dns_auto, first_dns, second_dns. Type and description stay at their defaults
// because only the registry key is read.
TEST_F(NetworkAdapterInfoTest, SettingsAreReadFromTheAdapterKey) {
  struct Case {
    const char* what;
    void (*setup)();
    NetworkAdapterInfo expected;
  } cases[] = {
      {"static with one name server",
       [] { NetworkMachine::WriteStatic(kFirst, "192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8"); },
       {0, kFirst, "", false, "192.168.1.10", "255.255.255.0", "192.168.1.1", false, "8.8.8.8", ""}},
      {"DHCP with automatic name servers",
       [] { NetworkMachine::WriteDhcp(kFirst, ""); },
       {0, kFirst, "", true, "", "", "", true, "", ""}},
      {"DHCP with two name servers",
       [] { NetworkMachine::WriteDhcp(kFirst, "1.1.1.1,8.8.4.4"); },
       {0, kFirst, "", true, "", "", "", false, "1.1.1.1", "8.8.4.4"}},
      {"two addresses give the first, not both run together",
       [] {
         // A multi-string with two entries: only the first entry becomes the address.
         os::RegistryValue two;
         two.type = os::REG_MULTI_SZ;
         two.texts = {"10.0.0.1", "10.0.0.2"};
         os::RegSetValue(NetworkMachine::Key(kFirst), "IPAddress", two);
       },
       {0, kFirst, "", false, "10.0.0.1", "", "", false, "", ""}},
      {"a value too long for the buffer is not read",
       [] { os::RegSetString(NetworkMachine::Key(kFirst), "SubnetMask", std::string(120, '1')); },
       {0, kFirst, "", false, "", "", "", false, "", ""}},
  };
  // The key is deleted before each case, so values written by an earlier case cannot show through.
  for (const Case& c : cases) {
    os::RegDeleteKey(NetworkMachine::Key(kFirst));
    c.setup();
    NetworkAdapterInfo record;
    record.name = kFirst;
    EXPECT_TRUE(ReadAdapterSettings(&record)) << c.what;
    EXPECT_EQ(c.expected, record) << c.what;
  }

  // A name with no key fails, and so does a name that climbs out of the interfaces key with
  // "\\..".
  NetworkAdapterInfo missing;
  missing.name = kSecond;
  EXPECT_FALSE(ReadAdapterSettings(&missing));
  missing.name = std::string(kFirst) + "\\..";
  EXPECT_FALSE(ReadAdapterSettings(&missing));
}

// The tunnel adapter (type 53) is dropped; the wireless (71) and Ethernet (6) adapters are kept in
// table order.
TEST_F(NetworkAdapterInfoTest, ListKeepsEthernetAndWirelessAndShowsTheLeaseUnderDhcp) {
  machine_.WriteTable({{"{tunnel}", 53}, {kRadio, 71, "Radio", "10.1.1.9"}, {kFirst, 6, "Wired", "192.168.7.33"}});
  NetworkMachine::WriteDhcp(kFirst, "");
  NetworkMachine::WriteStatic(kRadio, "10.1.1.5", "255.0.0.0", "", "");

  // The list starts with one stale entry to show that it is replaced, not appended to.
  std::vector<NetworkAdapterInfo> list = {NetworkAdapterInfo{}};
  ASSERT_TRUE(ListNetworkAdapters(&list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(kRadio, list[0].name);
  EXPECT_EQ("10.1.1.5", list[0].address);  // static: the registry's address
  EXPECT_EQ("Wired", list[1].description);
  EXPECT_EQ("192.168.7.33", list[1].address);  // DHCP: the lease

  NetworkAdapterInfo first;
  ASSERT_TRUE(FindFirstEthernetAdapter(list, &first));
  EXPECT_EQ(list[1], first);
  EXPECT_FALSE(FindFirstEthernetAdapter(list, nullptr));
  EXPECT_FALSE(FindFirstEthernetAdapter({list[0]}, &first));
}

// A static write stores the address, mask and gateway as multi-strings (an empty gateway as an
// empty one), and the name servers as one plain string.
TEST_F(NetworkAdapterInfoTest, WritesStaticAndDhcpSettings) {
  NetworkMachine::WriteStatic(kFirst, "192.168.1.10", "255.255.255.0", "192.168.1.1", "");
  ASSERT_TRUE(WriteAdapterSettings(false, kFirst, "10.0.0.2", "255.0.0.0", "", "1.1.1.1,8.8.8.8"));
  EXPECT_EQ("10.0.0.2", NetworkMachine::MultiText(kFirst, "IPAddress"));
  EXPECT_EQ("255.0.0.0", NetworkMachine::MultiText(kFirst, "SubnetMask"));
  EXPECT_EQ("", NetworkMachine::MultiText(kFirst, "DefaultGateway"));
  EXPECT_EQ("1.1.1.1,8.8.8.8", NetworkMachine::Text(kFirst, "NameServer"));
  // Preset to 7 so that a read which left the value alone would not pass as 0.
  os::DWORD dhcp = 7;
  ASSERT_TRUE(os::RegGetDword(NetworkMachine::Key(kFirst), "EnableDHCP", &dhcp));
  EXPECT_EQ(0u, dhcp);

  // DHCP leaves the static values as they were.
  ASSERT_TRUE(WriteAdapterSettings(true, kFirst, "", "", "", ""));
  // After the DHCP write, the static address stays as it was, while NameServer is overwritten with
  // the empty text.
  ASSERT_TRUE(os::RegGetDword(NetworkMachine::Key(kFirst), "EnableDHCP", &dhcp));
  EXPECT_EQ(1u, dhcp);
  EXPECT_EQ("10.0.0.2", NetworkMachine::MultiText(kFirst, "IPAddress"));
  EXPECT_EQ("", NetworkMachine::Text(kFirst, "NameServer"));
}

// Each case must fail. Afterwards the original values are intact and no key was created for
// kSecond, showing that nothing was written.
TEST_F(NetworkAdapterInfoTest, RefusedWritesChangeNothing) {
  NetworkMachine::WriteStatic(kFirst, "192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8");
  struct Case {
    const char* what;
    std::string name, address, mask, gateway, name_servers;
  } cases[] = {
      {"no key", kSecond, "10.0.0.2", "255.0.0.0", "", ""},
      {"name leaves the interfaces key", std::string(kFirst) + "\\x", "10.0.0.2", "255.0.0.0", "", ""},
      {"octet over 255", kFirst, "10.0.0.256", "255.0.0.0", "", ""},
      {"empty address", kFirst, "", "255.0.0.0", "", ""},
      {"shell text in the mask", kFirst, "10.0.0.2", "255.0.0.0;reboot", "", ""},
      {"three octets in the gateway", kFirst, "10.0.0.2", "255.0.0.0", "10.0.0", ""},
      {"bad second name server", kFirst, "10.0.0.2", "255.0.0.0", "", "8.8.8.8,x"},
      {"three name servers", kFirst, "10.0.0.2", "255.0.0.0", "", "1.1.1.1,2.2.2.2,3.3.3.3"},
  };
  // The cases cover a missing key, a name pointing below the adapter key, a fourth octet of 256,
  // an empty address, extra text in the mask, a three-octet gateway, a malformed second name
  // server and a third name server.
  for (const Case& c : cases) {
    EXPECT_FALSE(WriteAdapterSettings(false, c.name, c.address, c.mask, c.gateway, c.name_servers)) << c.what;
  }
  EXPECT_EQ("192.168.1.10", NetworkMachine::MultiText(kFirst, "IPAddress"));
  EXPECT_EQ("255.255.255.0", NetworkMachine::MultiText(kFirst, "SubnetMask"));
  EXPECT_EQ("8.8.8.8", NetworkMachine::Text(kFirst, "NameServer"));
  EXPECT_FALSE(os::RegKeyExists(NetworkMachine::Key(kSecond)));
}

// Both adapters share the description "Gigabit", so only the interface name can pick the right
// device.
TEST_F(NetworkAdapterInfoTest, ApplyWritesThenRestartsTheEditedAdapterOnly) {
  // Two adapters of one model: matching by description would restart the wrong one.
  machine_.WriteTable({{kFirst, 6, "Gigabit", "192.168.1.10"}, {kSecond, 6, "Gigabit", "192.168.2.10"}});
  NetworkMachine::WriteStatic(kFirst, "192.168.1.10", "255.255.255.0", "", "");
  NetworkMachine::WriteStatic(kSecond, "192.168.2.10", "255.255.255.0", "", "");

  ASSERT_TRUE(ApplyNetworkSettings(Static(kSecond, "192.168.2.77")));
  // Only kSecond changes, first disabled (2) and then enabled (1).
  EXPECT_EQ((Changes{{kSecond, 2}, {kSecond, 1}}), os::GetDeviceStateChanges());
  // The restart took up what was written before it.
  EXPECT_EQ("192.168.2.77", NetworkMachine::CurrentAddress(kSecond));
  EXPECT_EQ("192.168.1.10", NetworkMachine::CurrentAddress(kFirst));
  // Static's single name server is written alone, with no trailing comma.
  EXPECT_EQ("8.8.8.8", NetworkMachine::Text(kSecond, "NameServer"));

  // A failed write restarts nothing.
  EXPECT_FALSE(ApplyNetworkSettings(Static(kSecond, "192.168.2")));
  // The three-octet address fails validation, so still only the two changes from the earlier apply
  // are recorded.
  EXPECT_EQ(2u, os::GetDeviceStateChanges().size());
  // No device for the adapter is a failure, not success.
  NetworkMachine::WriteStatic(kRadio, "10.1.1.5", "255.0.0.0", "", "");
  EXPECT_FALSE(ApplyNetworkSettings(Static(kRadio, "10.1.1.6")));
  EXPECT_FALSE(ChangeAdapterState(kRadio, os::DICS_DISABLE));
  // An empty device list with index 0 is refused, not read past its end.
  EXPECT_FALSE(SetDeviceState({}, os::DICS_DISABLE, 0));
}

// The first and second name servers are joined with a comma, and an empty one is left out; both
// empty give "".
TEST_F(NetworkAdapterInfoTest, NameServersJoinWithoutEmptyParts) {
  machine_.WriteTable({{kFirst}});
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  } cases[] = {
      {"1.1.1.1", "8.8.8.8", "1.1.1.1,8.8.8.8"}, {"", "8.8.8.8", "8.8.8.8"}, {"1.1.1.1", "", "1.1.1.1"}, {"", "", ""}};
  for (const Case& c : cases) {
    // The key is reset to "old" before each case, so writing an empty join is visible.
    NetworkMachine::WriteDhcp(kFirst, "old");
    NetworkAdapterInfo record;
    record.name = kFirst;
    record.dhcp = true;
    record.first_dns = c.first;
    record.second_dns = c.second;
    EXPECT_TRUE(ApplyNetworkSettings(record));
    EXPECT_EQ(c.joined, NetworkMachine::Text(kFirst, "NameServer"));
  }
}

TEST_F(NetworkAdapterInfoTest, AddressProbeAndLinkCheck) {
  machine_.WriteTable({{kFirst, 6, "Wired", "192.168.1.10"}}, {"192.168.1.20"});
  EXPECT_TRUE(IsAddressInUse("192.168.1.20"));
  EXPECT_FALSE(IsAddressInUse("192.168.1.21"));
  // A three-octet text is not probed and counts as not in use.
  EXPECT_FALSE(IsAddressInUse("192.168.1"));
  EXPECT_TRUE(IsNetworkConnected());

  // Writing the table again replaces it: here with the link down.
  machine_.WriteTable({{kFirst, 6, "Wired", "192.168.1.10", false}});
  EXPECT_FALSE(IsNetworkConnected());  // link down
  // Only the first adapter is checked, so the second's address does not help.
  machine_.WriteTable({{kFirst, 6, "Wired", ""}, {kSecond, 6, "Wired", "192.168.1.11"}});
  EXPECT_FALSE(IsNetworkConnected());  // the first adapter holds no address
}

// The occupied list holds the adapter's own address and 192.168.1.20. The cases share state in
// order: the last case expects the address the third one applied.
TEST_F(NetworkAdapterInfoTest, ApplyThreadPostsConflictOrFailureToTheParent) {
  machine_.WriteTable({{kFirst, 6, "Wired", "192.168.1.10"}}, {"192.168.1.10", "192.168.1.20"});
  NetworkMachine::WriteStatic(kFirst, "192.168.1.10", "255.255.255.0", "", "");
  // The dialog is already gone: the close is sent to nobody and returns at once.
  os::HWND gone = os::RegisterWindow(std::make_shared<os::TaskRunnerWindowQueue>(
      new base::ManualTaskRunner(), [](os::HWND, os::UINT, os::WPARAM, os::LPARAM) { return os::LRESULT{0}; }));
  os::UnregisterWindow(gone);

  struct Case {
    const char* what;
    std::string address;
    std::vector<os::UINT> posted;
    std::string current;
  } cases[] = {
      {"unchanged occupied address asks no probe", "192.168.1.10", {}, "192.168.1.10"},
      {"changed address taken: applied, then told", "192.168.1.20", {kIpConflictMsg}, "192.168.1.20"},
      {"changed free address", "192.168.1.30", {}, "192.168.1.30"},
      {"invalid address: nothing applied", "192.168.1.300", {kNetworkApplyFailedMsg}, "192.168.1.30"},
  };
  for (const Case& c : cases) {
    StartNetworkApply({Static(kFirst, c.address), "192.168.1.10", gone, machine_.parent()});
    // The apply thread is joined before anything is checked, so all its posts are already queued.
    WaitForNetworkApplies();
    EXPECT_EQ(c.posted, machine_.Posted()) << c.what;
    EXPECT_EQ(c.current, NetworkMachine::CurrentAddress(kFirst)) << c.what;
  }
}

}  // namespace
