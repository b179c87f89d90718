// The wired network interface of the appliance: its adapter list with the TCP/IP settings kept
// in the registry, the writing of new settings, the adapter restart that makes them take
// effect, the address probe and the link check. The network settings dialog and the main
// window's status area use these.
//
// Every function may be called from any thread; they share no state of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/network_adapters.h"
#include "platform/os/window_message.h"

struct NetworkAdapterInfo {
  uint32_t type = 0;        // 6 Ethernet, 71 IEEE 802.11 wireless
  std::string name;         // interface id in braces, also the name of its registry key
  std::string description;  // UTF-8
  bool dhcp = false;
  std::string address;  // dotted IPv4, empty when not set
  std::string mask;
  std::string gateway;
  bool dns_auto = false;
  std::string first_dns;
  std::string second_dns;
  bool operator==(const NetworkAdapterInfo&) const = default;
};

// The Ethernet and wireless adapters in the system's order, each completed by its registry
// settings; with DHCP on, the address is the one the adapter holds now. The list is replaced.
// False when the adapter information cannot be read.
bool ListNetworkAdapters(std::vector<NetworkAdapterInfo>* list);

// A copy of the first Ethernet record; false when there is none or no output.
bool FindFirstEthernetAdapter(const std::vector<NetworkAdapterInfo>& list, NetworkAdapterInfo* record);

// Fills the record's settings from its registry key; a value that cannot be read leaves its
// field as it was. False when the key cannot be opened.
bool ReadAdapterSettings(NetworkAdapterInfo* record);

// Writes the settings to the adapter's existing key: with a static address its address, mask
// and gateway, always the DHCP switch and the name servers ("a,b", "a" or ""). Every address is
// checked as dotted IPv4 first (the gateway may be empty); false, with nothing written, when
// one is not or the key cannot be opened, false too when a write fails.
bool WriteAdapterSettings(bool dhcp, const std::string& name, const std::string& address, const std::string& mask,
                          const std::string& gateway, const std::string& name_servers);

// Writes the record's settings and restarts its adapter (disable, enable) so they take
// effect; nothing is restarted when the write fails. True when all of it succeeded.
bool ApplyNetworkSettings(const NetworkAdapterInfo& record);

// Disables (2) or enables (1) the network device of the adapter named `interface_name`.
// False when the devices cannot be listed, none is that adapter, or the change fails.
bool ChangeAdapterState(const std::string& interface_name, os::DWORD state);
bool SetDeviceState(const std::vector<os::DeviceInfo>& devices, os::DWORD state, size_t index);

// Whether another host answers ARP for the address; false for a text that is not dotted IPv4.
bool IsAddressInUse(const std::string& address);

// The network is alive and the first IPv4 adapter has exactly one unicast address.
bool IsNetworkConnected();

// What the apply thread needs, copied on the user-interface thread before it starts.
struct NetworkApplyRequest {
  NetworkAdapterInfo adapter;
  std::string opened_address;  // the adapter's address when the dialog opened
  os::HWND dialog = nullptr;   // closed with kCloseDialogMsg before anything is applied
  os::HWND parent = nullptr;   // told of an address conflict or a failed apply
};

// The apply: closes the dialog (a send, which returns at once when the dialog is gone),
// probes a changed static address, applies the settings, then posts kIpConflictMsg when the
// new address was taken or kNetworkApplyFailedMsg when the apply failed. Applies run one at a
// time.
void NetworkApplyThread(NetworkApplyRequest request);

// Starts NetworkApplyThread on a thread of its own, joined by WaitForNetworkApplies (or at
// exit); threads that have ended are joined here.
void StartNetworkApply(NetworkApplyRequest request);
void WaitForNetworkApplies();
