/*
 * Tests the adapter functions against a JSON table in a temporary machine folder. GetAdaptersInfo
 * and GetAdaptersAddresses list the valid entries, IsNetworkAlive reports links, SendARP answers
 * from an occupied list, and ChangeDeviceState enables or disables adapters and logs each change.
 * WriteTable rewrites the file between steps, and each later call sees the new contents. Without a
 * table the host's adapters are listed but changes are refused.
 */
#include "platform/os/network_adapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/os/registry.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace {

using os::DWORD;

// Names of the two table entries that are valid; the other two are rejected.
constexpr char kWired[] = "{11111111-0000-0000-0000-000000000001}";
constexpr char kWireless[] = "{22222222-0000-0000-0000-000000000002}";

class NetworkAdaptersTest : public testing::Test {
 protected:
  void WriteTable(const std::string& text) {
    std::ofstream(machine_.path() / "network_adapters.json", std::ios::binary) << text;
  }
  // Four entries: an empty name and an octet above 255 make the middle two invalid, so only the
  // wired and wireless adapters are listed. SendARP answers only for the occupied address.
  void WriteMachine() {
    WriteTable(R"({"adapters": [
      {"name": ")" +
               std::string(kWired) + R"(", "type": 6, "description": "Wired One",
       "addresses": ["192.168.1.10"], "link": true},
      {"name": "", "type": 6},
      {"name": "{bad}", "type": 6, "addresses": ["300.1.1.1"]},
      {"name": ")" +
               std::string(kWireless) + R"(", "type": 71, "description": "Radio", "link": false}],
      "occupied": ["192.168.1.20"]})");
  }
  // Address in network byte order, as inet_pton gives it and SendARP takes it; text that does not
  // parse leaves zero.
  static uint32_t Ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
  }
  static std::vector<os::IpAdapterInfo> Adapters() {
    std::vector<os::IpAdapterInfo> adapters;
    os::GetAdaptersInfo(&adapters);
    return adapters;
  }
  // Finds the device by interface name among the present devices; when it is absent, it records a
  // failure and returns a default DeviceInfo so the test can go on.
  static os::DeviceInfo Device(const std::string& name) {
    std::vector<os::DeviceInfo> devices;
    EXPECT_TRUE(os::GetPresentDevices(&devices));
    for (const os::DeviceInfo& device : devices) {
      if (device.interface_name == name) return device;
    }
    ADD_FAILURE() << "no device " << name;
    return {};
  }

  os::testing::TempMachineFolder machine_{"network_adapters_test"};
};

TEST_F(NetworkAdaptersTest, TableListsValidAdaptersInOrderWithTheirAddressesAndLinks) {
  WriteMachine();
  std::vector<os::IpAdapterInfo> adapters;
  ASSERT_EQ(os::NO_ERROR, os::GetAdaptersInfo(&adapters));
  ASSERT_EQ(2u, adapters.size());
  EXPECT_EQ(kWired, adapters[0].name);
  EXPECT_EQ(os::MIB_IF_TYPE_ETHERNET, adapters[0].type);
  EXPECT_EQ("Wired One", adapters[0].description);
  EXPECT_EQ("192.168.1.10", adapters[0].address);
  EXPECT_EQ(os::IF_TYPE_IEEE80211, adapters[1].type);
  // The wireless entry has no addresses, so it reports 0.0.0.0.
  EXPECT_EQ("0.0.0.0", adapters[1].address);

  std::vector<os::IpAdapterAddresses> addresses;
  ASSERT_EQ(os::NO_ERROR, os::GetAdaptersAddresses(&addresses));
  ASSERT_EQ(2u, addresses.size());
  EXPECT_EQ(std::vector<std::string>{"192.168.1.10"}, addresses[0].unicast);
  EXPECT_TRUE(addresses[0].up);
  EXPECT_TRUE(addresses[1].unicast.empty());
  EXPECT_FALSE(addresses[1].up);

  DWORD flags = 0;
  EXPECT_TRUE(os::IsNetworkAlive(&flags));
  // Only the wired adapter has its link up, so the flag is LAN.
  EXPECT_EQ(os::NETWORK_ALIVE_LAN, flags);
  WriteTable(R"({"adapters": [{"name": "{x}", "type": 6, "link": false}]})");
  EXPECT_FALSE(os::IsNetworkAlive(&flags));
  // No link is not an error: IsNetworkAlive gives false and leaves the last error at NO_ERROR.
  EXPECT_EQ(os::NO_ERROR, os::GetLastError());

  WriteTable(R"({"adapters": []})");
  // An empty adapter list is reported as ERROR_NO_DATA, not as an empty success.
  EXPECT_EQ(os::ERROR_NO_DATA, os::GetAdaptersInfo(&adapters));
  WriteTable("not json");
  // A null output with a table that is not JSON gives an invalid parameter.
  EXPECT_EQ(os::ERROR_INVALID_PARAMETER, os::GetAdaptersInfo(nullptr));
}

TEST_F(NetworkAdaptersTest, ArpAnswersOnlyForOccupiedAddresses) {
  WriteMachine();
  uint8_t mac[6] = {};
  os::ULONG length = sizeof(mac);
  EXPECT_EQ(os::NO_ERROR, os::SendARP(Ip("192.168.1.20"), 0, mac, &length));
  EXPECT_EQ(6u, length);
  // Only the first byte of the answered hardware address is checked.
  EXPECT_EQ(0x02, mac[0]);
  length = sizeof(mac);
  EXPECT_EQ(os::ERROR_BAD_NET_NAME, os::SendARP(Ip("192.168.1.21"), 0, mac, &length));
  length = 4;
  // A length below six bytes is refused as an invalid parameter.
  EXPECT_EQ(os::ERROR_INVALID_PARAMETER, os::SendARP(Ip("192.168.1.20"), 0, mac, &length));
}

TEST_F(NetworkAdaptersTest, DisableHidesTheAdapterAndEnableTakesUpItsStaticAddress) {
  WriteMachine();
  // Key for the wired adapter's TCP/IP settings; with DHCP off, enabling the adapter puts its
  // static IPAddress in place of the table's address.
  const std::string key = std::string(os::kTcpipInterfacesKey) + "\\" + kWired;
  os::RegistryValue address;
  address.type = os::REG_MULTI_SZ;
  address.texts = {"10.0.0.7"};
  ASSERT_TRUE(os::RegSetValue(key, "IPAddress", address));
  ASSERT_TRUE(os::RegSetDword(key, "EnableDHCP", 0));

  os::DeviceInfo wired = Device(kWired);
  EXPECT_EQ(os::kNetworkDeviceClass, wired.class_guid);
  EXPECT_EQ("Wired One", wired.description);
  ASSERT_TRUE(os::ChangeDeviceState(wired, os::DICS_DISABLE));
  // A disabled adapter drops out of the adapter list but stays among the present devices, marked
  // not enabled.
  ASSERT_EQ(1u, Adapters().size());
  EXPECT_FALSE(Device(kWired).enabled);
  ASSERT_TRUE(os::ChangeDeviceState(wired, os::DICS_ENABLE));
  ASSERT_EQ(2u, Adapters().size());
  EXPECT_EQ("10.0.0.7", Adapters()[0].address);

  // With DHCP on the adapter keeps the lease the table gives.
  ASSERT_TRUE(os::RegSetDword(key, "EnableDHCP", 1));
  ASSERT_TRUE(os::ChangeDeviceState(wired, os::DICS_ENABLE));
  EXPECT_EQ("192.168.1.10", Adapters()[0].address);

  using Changes = std::vector<std::pair<std::string, DWORD>>;
  // Each successful ChangeDeviceState is logged with its adapter: the disable as 2 and both
  // enables as 1, so enabling an adapter that is already enabled is still logged.
  EXPECT_EQ((Changes{{kWired, 2}, {kWired, 1}, {kWired, 1}}), os::GetDeviceStateChanges());
}

TEST_F(NetworkAdaptersTest, StateChangesThatCannotApplyAreRefused) {
  WriteMachine();
  os::DeviceInfo wired = Device(kWired);
  struct Case {
    const char* what;
    os::DeviceInfo device;
    DWORD state;
    DWORD error;
  } cases[] = {
      {"state 3", wired, 3, os::ERROR_INVALID_PARAMETER},
      {"another class", {"{4D36E96B-E325-11CE-BFC1-08002BE10318}", "Keys", kWired}, 2, os::ERROR_INVALID_PARAMETER},
      {"unknown adapter", {os::kNetworkDeviceClass, "Wired One", "{other}"}, 2, os::ERROR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(os::ChangeDeviceState(c.device, c.state)) << c.what;
    EXPECT_EQ(c.error, os::GetLastError()) << c.what;
  }
  // None of the refused changes reaches the log.
  EXPECT_TRUE(os::GetDeviceStateChanges().empty());
}

TEST_F(NetworkAdaptersTest, WithoutTableTheHostIsListedReadOnly) {
  // Host adapters appear under names that begin with a brace, and loopback is not among them.
  for (const os::IpAdapterInfo& adapter : Adapters()) {
    EXPECT_NE("{lo}", adapter.name);
    EXPECT_EQ('{', adapter.name.front());
  }
  os::DeviceInfo device{os::kNetworkDeviceClass, "eth0", "{eth0}"};
  EXPECT_FALSE(os::ChangeDeviceState(device, os::DICS_DISABLE));
  EXPECT_EQ(os::ERROR_ACCESS_DENIED, os::GetLastError());
  uint8_t mac[6] = {};
  os::ULONG length = sizeof(mac);
  // Without a table no address counts as occupied, loopback included.
  EXPECT_EQ(os::ERROR_BAD_NET_NAME, os::SendARP(Ip("127.0.0.1"), 0, mac, &length));
}

TEST(DottedIpv4Test, AcceptsFourDecimalOctetsOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0.0.0.0", true},    {"255.255.255.255", true}, {"192.168.1.10", true},
               {"256.1.1.1", false}, {"1.2.3", false},          {"1.2.3.4.5", false},
               {"", false},          {"1.2.3.4 ", false},       {"a.b.c.d", false},
               {"1.2.3.-4", false}};
  // Only four decimal octets from 0 to 255, with nothing before or after, pass.
  for (const Case& c : cases) EXPECT_EQ(c.ok, os::IsDottedIpv4(c.text)) << c.text;
}

}  // namespace
