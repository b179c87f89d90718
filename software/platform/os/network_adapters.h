// Network adapters of the machine: the adapter list, the link check, the network-class
// devices with their enable and disable, and the ARP probe. The running program never changes
// the host's network; everything that changes acts on records of the machine folder (drives.h).
//
// The table "network_adapters.json" of the machine folder (settings.h) describes the machine:
//   { "adapters": [ { "name": "{interface id}", "type": 6, "description": "...",
//                     "addresses": ["192.168.1.10"], "link": true } ],
//     "occupied": ["192.168.1.20"] }
// "type" is 6 (Ethernet) or 71 (IEEE 802.11) or any other interface type; "addresses" are the
// adapter's current IPv4 addresses (a DHCP lease included); "link" defaults to true;
// "occupied" lists addresses that another host answers ARP for. An adapter entry without a
// name, or with an address that is not dotted IPv4, is logged and left out.
//
// Without the table the host's interfaces are listed read only (loopback left out): nothing
// answers ARP and devices cannot be disabled or enabled.
//
// Disabling and enabling a device is recorded in "network_devices.json" of the machine folder:
// a disabled adapter is not listed, and enabling one takes up the static address of its TCP/IP
// registry key (or keeps its lease when DHCP is on), as a restarted adapter does.
//
// Any thread may call these functions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/handle.h"

namespace os {

using ULONG = uint32_t;

constexpr DWORD ERROR_BAD_NET_NAME = 67;
constexpr DWORD ERROR_NO_DATA = 232;

// Interface types.
constexpr DWORD MIB_IF_TYPE_OTHER = 1;
constexpr DWORD MIB_IF_TYPE_ETHERNET = 6;
constexpr DWORD IF_TYPE_IEEE80211 = 71;

// Where the TCP/IP values of an adapter live: this key, then the adapter's name.
constexpr char kTcpipInterfacesKey[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

struct IpAdapterInfo {
  DWORD type = 0;
  std::string name;         // the interface id in braces
  std::string description;  // UTF-8
  std::string address;      // current IPv4 address, "0.0.0.0" when none
};

// The adapters in the machine's order. NO_ERROR, or ERROR_NO_DATA when there is none.
DWORD GetAdaptersInfo(std::vector<IpAdapterInfo>* adapters);

struct IpAdapterAddresses {
  DWORD type = 0;
  std::string name;
  bool up = false;                   // link state
  std::vector<std::string> unicast;  // IPv4 only
  std::vector<std::string> anycast;  // IPv4 only
};

// The adapters with their IPv4 addresses, in the machine's order; as GetAdaptersInfo.
DWORD GetAdaptersAddresses(std::vector<IpAdapterAddresses>* adapters);

constexpr DWORD NETWORK_ALIVE_LAN = 0x1;

// True (flags NETWORK_ALIVE_LAN, last error NO_ERROR) when an adapter has its link up; false
// with last error NO_ERROR when none has.
BOOL IsNetworkAlive(DWORD* flags);

// Asks who holds `dest_ip` (network byte order); `src_ip` 0 is any source. NO_ERROR with a
// 6-byte hardware address when an occupied address of the table matches, ERROR_BAD_NET_NAME
// when nothing answers, ERROR_INVALID_PARAMETER for null outputs or a buffer under 6 bytes.
// No packet is sent.
DWORD SendARP(uint32_t dest_ip, uint32_t src_ip, uint8_t* mac, ULONG* mac_length);

// The class of network adapters, in the text form of its identifier.
constexpr char kNetworkDeviceClass[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

struct DeviceInfo {
  std::string class_guid;      // text form, braces included
  std::string description;     // UTF-8
  std::string interface_name;  // the adapter name of a network-class device
  bool enabled = true;
};

// All present devices (the machine's network adapters; disabled ones included).
BOOL GetPresentDevices(std::vector<DeviceInfo>* devices);

// Property change states.
constexpr DWORD DICS_ENABLE = 1;
constexpr DWORD DICS_DISABLE = 2;

// Disables or enables a network-class device and records it. False with the last error:
// ERROR_INVALID_PARAMETER for another state or class, ERROR_NOT_FOUND for a device the table
// does not hold, ERROR_ACCESS_DENIED without the table, ERROR_WRITE_FAULT when the record
// cannot be written.
BOOL ChangeDeviceState(const DeviceInfo& device, DWORD state);

// The changes recorded so far, oldest first (the last 100): interface name and state.
std::vector<std::pair<std::string, DWORD>> GetDeviceStateChanges();

// Whether `text` is dotted IPv4: four decimal octets 0 to 255, nothing else.
bool IsDottedIpv4(const std::string& text);

}  // namespace os
