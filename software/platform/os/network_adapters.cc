/*
 * Builds the list of network adapters from a JSON table in the machine folder or, without one,
 * from the host's interfaces, and answers the adapter, link, ARP and device queries from that
 * list. ReadMachine is the one source: each public call re-reads the table and overlays the device
 * record. That record holds an enabled flag per adapter, an address taken at the last enable, and
 * a capped log of state changes. ChangeDeviceState is the only writer of the record; it rewrites
 * the whole file under g_record_mu, which every reader of the record also takes.
 */
#include "platform/os/network_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/base/file_util.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "platform/os/drives.h"
#include "platform/os/registry.h"
#include "platform/os/settings.h"

namespace os {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kAdapterTable[] = "network_adapters.json";
constexpr char kDeviceRecord[] = "network_devices.json";
// ChangeDeviceState erases the oldest log entries beyond this count, so the record keeps the last
// 100 changes.
constexpr size_t kMaxRecordedChanges = 100;
// The size cap passed to ReadFileToString; when the read fails, ReadRecord starts from an empty
// object.
constexpr size_t kMaxRecordBytes = 1 << 20;

// Guards the device record file: its readers and writers below require it, so a
// read-modify-write of the record is one step within the process.
base::Lock g_record_mu;

// One adapter as ReadMachine merges it. up and enabled default to true, so table entries without
// "link" and devices missing from the record count as live and enabled.
struct Adapter {
  DWORD type = 0;
  std::string name;
  std::string description;
  std::vector<std::string> addresses;
  bool up = true;
  bool enabled = true;
};

// from_table tells whether the table was read, which ChangeDeviceState requires; occupied lists
// the addresses SendARP answers for and is empty without a table.
struct Machine {
  bool from_table = false;
  std::vector<Adapter> adapters;
  std::vector<std::string> occupied;
};

// What the device record says of one adapter.
struct DeviceState {
  bool enabled = true;
  std::optional<std::string> address;  // taken up at the last enable
};

std::string RecordPath() { return GetMachineFolder() + "/" + kDeviceRecord; }

// A missing, unreadable or non-object file yields an empty object, so callers never see a parse
// failure; parsing with exceptions off gives a discarded value, which fails is_object.
Json ReadRecord() EXCLUSIVE_LOCKS_REQUIRED(g_record_mu) {
  std::string text;
  if (!base::ReadFileToString(RecordPath(), &text, kMaxRecordBytes)) return Json::object();
  Json record = Json::parse(text, nullptr, false);
  if (!record.is_object()) {
    LOG(ERROR) << "Device record " << RecordPath() << " is not a JSON object; starting afresh";
    return Json::object();
  }
  return record;
}

// Writes a .tmp sibling and then renames it over the record, so a reader sees either the old file
// or the new one, whole; false on a short write or a failed rename.
bool WriteRecord(const Json& record) EXCLUSIVE_LOCKS_REQUIRED(g_record_mu) {
  std::string text = record.dump(2);
  std::string temp = RecordPath() + ".tmp";
  if (base::WriteFile(temp, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) return false;
  return ::rename(temp.c_str(), RecordPath().c_str()) == 0;
}

// Each field that is missing or of the wrong type keeps its default (enabled true, no address); an
// address that is not dotted IPv4 is ignored, so the table's own addresses stay.
DeviceState StateOf(const Json& record, const std::string& name) {
  DeviceState state;
  auto devices = record.find("devices");
  if (devices == record.end() || !devices->is_object()) return state;
  auto entry = devices->find(name);
  if (entry == devices->end() || !entry->is_object()) return state;
  if (auto enabled = entry->find("enabled"); enabled != entry->end() && enabled->is_boolean()) {
    state.enabled = enabled->get<bool>();
  }
  if (auto address = entry->find("address"); address != entry->end() && address->is_string()) {
    std::string text = address->get<std::string>();
    if (IsDottedIpv4(text)) state.address = text;
  }
  return state;
}

// Reads at most 64 bytes of a sysfs attribute and trims trailing newlines and spaces, e.g. "up\n"
// becomes "up".
std::string ReadSysfs(const std::string& interface, const char* leaf) {
  std::string text;
  base::ReadFileToString("/sys/class/net/" + interface + "/" + leaf, &text, 64);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// getifaddrs gives one entry per interface and address family, so entries are merged by name: the
// first creates the adapter and each AF_INET entry adds its address. Names get braces to match the
// table's interface ids, e.g. eth0 with one IPv4 address becomes {eth0} with that address.
std::vector<Adapter> HostAdapters() {
  std::vector<Adapter> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr || (it->ifa_flags & IFF_LOOPBACK)) continue;
    std::string name = std::string("{") + it->ifa_name + "}";
    auto found = std::find_if(adapters.begin(), adapters.end(), [&](const Adapter& a) { return a.name == name; });
    if (found == adapters.end()) {
      Adapter adapter;
      adapter.name = name;
      adapter.description = it->ifa_name;
      // ARPHRD_ETHER covers wired and wireless; a "wireless" folder tells them apart.
      adapter.type = ReadSysfs(it->ifa_name, "type") == "1"
                         ? (base::DirectoryExists(std::string("/sys/class/net/") + it->ifa_name + "/wireless")
                                ? IF_TYPE_IEEE80211
                                : MIB_IF_TYPE_ETHERNET)
                         : MIB_IF_TYPE_OTHER;
      // Only an operstate of "up" counts as a link; "unknown" or "down" leave up false.
      adapter.up = ReadSysfs(it->ifa_name, "operstate") == "up";
      adapters.push_back(adapter);
      found = adapters.end() - 1;
    }
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof(text));
      found->addresses.push_back(text);
    }
  }
  freeifaddrs(list);
  return adapters;
}

// A missing list gives an empty result and leaves ok unchanged; each element that is not a dotted
// IPv4 string is skipped and clears ok, and the caller decides whether to reject the entry or only
// log.
std::vector<std::string> AddressList(const base::DictionaryValue& entry, const char* key, bool* ok) {
  std::vector<std::string> out;
  const base::ListValue* list = nullptr;
  if (!entry.GetList(key, &list)) return out;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    std::string text;
    if (!list->GetString(i, &text) || !IsDottedIpv4(text)) {
      *ok = false;
      continue;
    }
    out.push_back(text);
  }
  return out;
}

// The machine as the table and the device record describe it; the host read only without a
// table. Disabled adapters are left out unless `with_disabled`.
Machine ReadMachine(bool with_disabled) {
  Machine machine;
  std::unique_ptr<base::Value> table = ReadMachineTable(kAdapterTable);
  const base::DictionaryValue* root = nullptr;
  // With no table, or a table that is not an object, the host's interfaces are used and the device
  // record is not read, so nothing shows as disabled.
  if (!table || !table->GetAsDictionary(&root)) {
    if (table) LOG(ERROR) << "Table " << kAdapterTable << " is not a JSON object; ignored";
    machine.adapters = HostAdapters();
    return machine;
  }
  machine.from_table = true;
  Json record;
  {
    // The record is copied out under its lock, so the lock is not held while the table's adapters
    // are merged.
    base::AutoLock lock(g_record_mu);
    record = ReadRecord();
  }
  bool occupied_ok = true;
  machine.occupied = AddressList(*root, "occupied", &occupied_ok);
  if (!occupied_ok) LOG(ERROR) << "Table " << kAdapterTable << ": an occupied address is not dotted IPv4; ignored";
  const base::ListValue* list = nullptr;
  if (!root->GetList("adapters", &list)) return machine;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    const base::DictionaryValue* entry = nullptr;
    Adapter adapter;
    int type = 0;
    // An entry needs to be an object with a non-empty name and a non-negative integer type;
    // description and link are optional and keep their defaults.
    bool ok = list->GetDictionary(i, &entry) && entry->GetString("name", &adapter.name) && !adapter.name.empty() &&
              entry->GetInteger("type", &type) && type >= 0;
    if (ok) {
      adapter.type = static_cast<DWORD>(type);
      entry->GetString("description", &adapter.description);
      entry->GetBoolean("link", &adapter.up);
      adapter.addresses = AddressList(*entry, "addresses", &ok);
    }
    if (!ok) {
      LOG(ERROR) << "Table " << kAdapterTable << ": adapter " << i
                 << " needs a name, a type and dotted IPv4 addresses; left out";
      continue;
    }
    DeviceState state = StateOf(record, adapter.name);
    adapter.enabled = state.enabled;
    // The listing calls skip disabled adapters here; GetPresentDevices and ChangeDeviceState pass
    // true to see them.
    if (!state.enabled && !with_disabled) continue;
    if (state.address) adapter.addresses = {*state.address};
    machine.adapters.push_back(adapter);
  }
  return machine;
}

// The address a restarted adapter takes up: its static address, or none to keep its lease.
std::optional<std::string> StaticAddressOf(const std::string& name) {
  std::string key = std::string(kTcpipInterfacesKey) + "\\" + name;
  DWORD dhcp = 0;
  // Only an EnableDHCP value that is present and 0 counts as static; a missing value or DHCP on
  // returns none.
  if (!RegGetDword(key, "EnableDHCP", &dhcp) || dhcp != 0) return std::nullopt;
  std::optional<RegistryValue> value = RegGetValue(key, "IPAddress");
  if (!value) return std::nullopt;
  // A multi-string value uses its first string; an empty one, or text that is not IPv4, gives
  // none.
  std::string text = value->type == REG_MULTI_SZ ? (value->texts.empty() ? "" : value->texts.front()) : value->text;
  if (!IsDottedIpv4(text)) return std::nullopt;
  return text;
}

}  // namespace

// inet_pton with AF_INET accepts only four dotted decimal octets.
bool IsDottedIpv4(const std::string& text) {
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

DWORD GetAdaptersInfo(std::vector<IpAdapterInfo>* adapters) {
  if (adapters == nullptr) return ERROR_INVALID_PARAMETER;
  adapters->clear();
  for (const Adapter& adapter : ReadMachine(false).adapters) {
    adapters->push_back({adapter.type, adapter.name, adapter.description,
                         adapter.addresses.empty() ? "0.0.0.0" : adapter.addresses.front()});
  }
  return adapters->empty() ? ERROR_NO_DATA : NO_ERROR;
}

DWORD GetAdaptersAddresses(std::vector<IpAdapterAddresses>* adapters) {
  if (adapters == nullptr) return ERROR_INVALID_PARAMETER;
  adapters->clear();
  for (const Adapter& adapter : ReadMachine(false).adapters) {
    // All of an adapter's addresses go to unicast; anycast stays empty.
    adapters->push_back({adapter.type, adapter.name, adapter.up, adapter.addresses, {}});
  }
  return adapters->empty() ? ERROR_NO_DATA : NO_ERROR;
}

BOOL IsNetworkAlive(DWORD* flags) {
  std::vector<Adapter> adapters = ReadMachine(false).adapters;
  // Alive when any listed adapter has its link up; an empty list gives false, still with NO_ERROR.
  bool alive = std::any_of(adapters.begin(), adapters.end(), [](const Adapter& a) { return a.up; });
  if (flags != nullptr) *flags = alive ? NETWORK_ALIVE_LAN : 0;
  SetLastError(NO_ERROR);
  return alive ? 1 : 0;
}

DWORD SendARP(uint32_t dest_ip, uint32_t /*src_ip*/, uint8_t* mac, ULONG* mac_length) {
  if (mac == nullptr || mac_length == nullptr || *mac_length < 6) return ERROR_INVALID_PARAMETER;
  char text[INET_ADDRSTRLEN] = {};
  // dest_ip is already in network byte order, so it fills in_addr unchanged, and its dotted text
  // is what gets matched against occupied.
  in_addr dest{dest_ip};
  inet_ntop(AF_INET, &dest, text, sizeof(text));
  Machine machine = ReadMachine(false);
  // Without a table occupied is empty, so every address gets ERROR_BAD_NET_NAME.
  if (std::find(machine.occupied.begin(), machine.occupied.end(), text) == machine.occupied.end()) {
    return ERROR_BAD_NET_NAME;
  }
  // A locally administered address made from the IPv4 address, so each answer is stable.
  const uint8_t* octets = reinterpret_cast<const uint8_t*>(&dest_ip);
  uint8_t answer[6] = {0x02, 0x00, octets[0], octets[1], octets[2], octets[3]};
  std::copy(answer, answer + 6, mac);
  *mac_length = 6;
  return NO_ERROR;
}

BOOL GetPresentDevices(std::vector<DeviceInfo>* devices) {
  if (devices == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  devices->clear();
  for (const Adapter& adapter : ReadMachine(true).adapters) {
    // Carries the description, the adapter name as interface_name, and the record's enabled flag.
    devices->push_back({kNetworkDeviceClass, adapter.description, adapter.name, adapter.enabled});
  }
  return 1;
}

BOOL ChangeDeviceState(const DeviceInfo& device, DWORD state) {
  if ((state != DICS_ENABLE && state != DICS_DISABLE) || device.class_guid != kNetworkDeviceClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Disabled adapters are included so that a disabled one can be found and enabled again.
  Machine machine = ReadMachine(true);
  if (!machine.from_table) {
    LOG(WARNING) << "No " << kAdapterTable << " in the machine folder: the host's adapters are not changed";
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  auto found = std::find_if(machine.adapters.begin(), machine.adapters.end(),
                            [&](const Adapter& a) { return a.name == device.interface_name; });
  if (found == machine.adapters.end()) {
    SetLastError(ERROR_NOT_FOUND);
    return 0;
  }
  // The record is read again under the lock just before the change, so changes other threads made
  // meanwhile are kept.
  base::AutoLock lock(g_record_mu);
  Json record = ReadRecord();
  // operator[] creates "devices" and the entry when they are missing; an entry that is not an
  // object is replaced.
  Json& entry = record["devices"][device.interface_name];
  if (!entry.is_object()) entry = Json::object();
  entry["enabled"] = state == DICS_ENABLE;
  if (state == DICS_ENABLE) {
    // Disabling keeps any recorded address. Enabling replaces it with the registry's static
    // address, or erases it so the table's addresses apply again.
    std::optional<std::string> address = StaticAddressOf(device.interface_name);
    if (address) {
      entry["address"] = *address;
    } else {
      entry.erase("address");
    }
  }
  Json& changes = record["changes"];
  if (!changes.is_array()) changes = Json::array();
  // Each change appends {device, state}; past 100 entries the oldest are erased, so the 101st
  // change drops the first.
  changes.push_back({{"device", device.interface_name}, {"state", state}});
  while (changes.size() > kMaxRecordedChanges) changes.erase(changes.begin());
  // A failed write leaves the record file as it was, and the change is not recorded.
  if (!WriteRecord(record)) {
    LOG(ERROR) << "Device record " << RecordPath() << " cannot be written";
    SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  return 1;
}

std::vector<std::pair<std::string, DWORD>> GetDeviceStateChanges() {
  std::vector<std::pair<std::string, DWORD>> out;
  base::AutoLock lock(g_record_mu);
  Json record = ReadRecord();
  auto changes = record.find("changes");
  if (changes == record.end() || !changes->is_array()) return out;
  // Entries without a string device or an unsigned numeric state are skipped, and the rest of the
  // list is still returned.
  for (const Json& change : *changes) {
    if (!change.is_object() || !change.contains("device") || !change["device"].is_string() ||
        !change.contains("state") || !change["state"].is_number_unsigned()) {
      continue;
    }
    out.emplace_back(change["device"].get<std::string>(), change["state"].get<DWORD>());
  }
  return out;
}

}  // namespace os
