/*
 * Reads and writes each network adapter's TCP/IP settings as values under its own key below the
 * interfaces key, and lists the machine's Ethernet and wireless adapters with those settings
 * filled in. Applying writes the values, then disables and re-enables the adapter's device.
 * Applies run on background threads kept by one process-wide ApplyThreads, and its apply lock lets
 * only one apply run at a time. Each apply first asks its dialog to close, then reports failure or
 * an address conflict by posting a message to the parent window.
 */
#include "TorvaneApp/TorvaneApp/system/network_adapter_info.h"

#include <arpa/inet.h>

#include <memory>
#include <optional>
#include <thread>

#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/registry.h"

namespace {

// Registry reads go through a buffer of this size; a longer value does not read.
constexpr size_t kValueBufferBytes = 100;
// How long the apply waits for the dialog to handle its close before it goes on.
constexpr os::UINT kCloseSendTimeoutMs = 10000;

// The name becomes a key path: it must stay one key below the interfaces key.
bool IsKeyName(const std::string& name) { return !name.empty() && name.find_first_of("\\/") == std::string::npos; }

// Callers check IsKeyName first, so the name adds exactly one level below the interfaces key.
std::string KeyOf(const std::string& name) { return std::string(os::kTcpipInterfacesKey) + "\\" + name; }

// The text of a string or multi-string value (its first string); nullopt when the value is
// missing, of another type, or does not fit the buffer.
std::optional<std::string> ReadText(const std::string& key, const char* name) {
  std::optional<os::RegistryValue> value = os::RegGetValue(key, name);
  if (!value) return std::nullopt;
  size_t bytes = 0;
  std::string text;
  if (value->type == os::REG_SZ) {
    text = value->text;
    bytes = text.size() + 1;
  } else if (value->type == os::REG_MULTI_SZ) {
    for (const std::string& part : value->texts) bytes += part.size() + 1;
    bytes += 1;
    if (!value->texts.empty()) text = value->texts.front();
  } else {
    return std::nullopt;
  }
  // A value that does not fit reads as absent, so the caller leaves that field of the record as it
  // was.
  if (bytes > kValueBufferBytes) return std::nullopt;
  return text;
}

os::RegistryValue MultiString(const std::string& text) {
  os::RegistryValue value;
  value.type = os::REG_MULTI_SZ;
  // Empty text gives a list with no strings, not one empty string, so clearing the gateway stores
  // an empty multi-string.
  if (!text.empty()) value.texts = {text};
  return value;
}

// Empty, or one or two dotted addresses joined by ",".
bool IsNameServerText(const std::string& text) {
  if (text.empty()) return true;
  // Splits at the first comma only, so the rest must itself be a single address; three servers are
  // refused.
  size_t comma = text.find(',');
  if (comma == std::string::npos) return os::IsDottedIpv4(text);
  return os::IsDottedIpv4(text.substr(0, comma)) && os::IsDottedIpv4(text.substr(comma + 1));
}

std::string JoinNameServers(const NetworkAdapterInfo& record) {
  std::string text = record.first_dns;
  if (!record.second_dns.empty()) {
    if (!text.empty()) text += ",";
    text += record.second_dns;
  }
  return text;
}

// Apply threads: each is joined once it has ended, by the next start or by the wait.
class ApplyThreads {
 public:
  ~ApplyThreads() { WaitAll(); }

  void Start(NetworkApplyRequest request) {
    // Joins threads that have already finished, so ended threads do not pile up between applies.
    JoinEnded();
    // Shared between the entry and the thread, so the flag outlives whichever ends first; a thread
    // may set it before its entry is stored, and the next join picks it up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([request = std::move(request), done]() mutable {
      NetworkApplyThread(std::move(request));
      done->store(true);
    });
    base::AutoLock lock(mu_);
    threads_.push_back({std::move(thread), done});
  }

  void WaitAll() {
    std::vector<Entry> threads;
    {
      base::AutoLock lock(mu_);
      // Takes the list under the lock and joins outside it, so a Start from another thread is not
      // blocked while this waits.
      threads.swap(threads_);
    }
    for (Entry& entry : threads) entry.thread.join();
  }

  // Applies run one at a time.
  base::Lock& apply_lock() { return apply_mu_; }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void JoinEnded() {
    std::vector<Entry> ended;
    {
      base::AutoLock lock(mu_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done->load()) {
          // Only threads whose work has returned are joined here, so these joins wait only for the
          // lambda's last step.
          ended.push_back(std::move(*it));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Entry& entry : ended) entry.thread.join();
  }

  base::Lock mu_;
  // State below is protected by mu_.
  std::vector<Entry> threads_ GUARDED_BY(mu_);

  base::Lock apply_mu_;
};

ApplyThreads& Threads() {
  // Built on first use; its destructor joins any threads still listed when the process ends.
  static ApplyThreads threads;
  return threads;
}

}  // namespace

bool ListNetworkAdapters(std::vector<NetworkAdapterInfo>* list) {
  if (list == nullptr) return false;
  // Cleared first, so a failed query leaves an empty list.
  list->clear();
  std::vector<os::IpAdapterInfo> adapters;
  os::DWORD result = os::GetAdaptersInfo(&adapters);
  // No adapters at all counts as success with an empty list.
  if (result != os::NO_ERROR && result != os::ERROR_NO_DATA) return false;
  for (const os::IpAdapterInfo& adapter : adapters) {
    if (adapter.type != os::MIB_IF_TYPE_ETHERNET && adapter.type != os::IF_TYPE_IEEE80211) continue;
    NetworkAdapterInfo record;
    record.type = adapter.type;
    record.name = adapter.name;
    record.description = adapter.description;
    // Its result is not checked: an adapter without a settings key is still listed with only what
    // the adapter query gave.
    ReadAdapterSettings(&record);
    // The registry holds no address under DHCP; the lease is what the user wants to see.
    if (record.dhcp) record.address = adapter.address;
    list->push_back(record);
  }
  return true;
}

bool FindFirstEthernetAdapter(const std::vector<NetworkAdapterInfo>& list, NetworkAdapterInfo* record) {
  // Wireless adapters are skipped; the record is left untouched when no Ethernet adapter is in the
  // list.
  if (record == nullptr) return false;
  for (const NetworkAdapterInfo& adapter : list) {
    if (adapter.type == os::MIB_IF_TYPE_ETHERNET) {
      *record = adapter;
      return true;
    }
  }
  return false;
}

bool ReadAdapterSettings(NetworkAdapterInfo* record) {
  if (record == nullptr || !IsKeyName(record->name)) return false;
  const std::string key = KeyOf(record->name);
  if (!os::RegKeyExists(key)) return false;
  if (auto text = ReadText(key, "IPAddress")) record->address = *text;
  if (auto text = ReadText(key, "SubnetMask")) record->mask = *text;
  if (auto text = ReadText(key, "DefaultGateway")) record->gateway = *text;
  os::DWORD dhcp = 0;
  // A missing or unreadable EnableDHCP reads as static addressing.
  if (!os::RegGetDword(key, "EnableDHCP", &dhcp)) dhcp = 0;
  record->dhcp = dhcp != 0;
  record->dns_auto = false;
  if (auto text = ReadText(key, "NameServer")) {
    // Automatic name servers means the value exists, is empty and DHCP is on; without the value
    // both server fields keep their old text.
    record->dns_auto = text->empty() && record->dhcp;
    if (!text->empty()) {
      size_t comma = text->find(',');
      record->first_dns = text->substr(0, comma);
      if (comma != std::string::npos) {
        std::string rest = text->substr(comma + 1);
        // Servers after the second are dropped: "a,b,c" gives "a" and "b".
        record->second_dns = rest.substr(0, rest.find(','));
      }
    }
  }
  return true;
}

bool WriteAdapterSettings(bool dhcp, const std::string& name, const std::string& address, const std::string& mask,
                          const std::string& gateway, const std::string& name_servers) {
  if (!IsKeyName(name) || !os::RegKeyExists(KeyOf(name))) {
    LOG(ERROR) << "No TCP/IP settings key for adapter \"" << name << "\"";
    return false;
  }
  // Under DHCP the addresses are neither checked nor written; otherwise an empty gateway is
  // allowed.
  bool addresses_ok =
      dhcp || (os::IsDottedIpv4(address) && os::IsDottedIpv4(mask) && (gateway.empty() || os::IsDottedIpv4(gateway)));
  if (!addresses_ok || !IsNameServerText(name_servers)) {
    LOG(ERROR) << "Network settings refused: an address is not dotted IPv4 (address \"" << address << "\", mask \""
               << mask << "\", gateway \"" << gateway << "\", name servers \"" << name_servers << "\")";
    return false;
  }
  const std::string key = KeyOf(name);
  bool ok = true;
  if (!dhcp) {
    // Writes stop at the first failure, and values written before it stay in the registry.
    ok = os::RegSetValue(key, "IPAddress", MultiString(address)) &&
         os::RegSetValue(key, "SubnetMask", MultiString(mask)) &&
         os::RegSetValue(key, "DefaultGateway", MultiString(gateway));
  }
  // The name servers go in as a plain string, unlike the addresses, which are multi-strings.
  ok = ok && os::RegSetDword(key, "EnableDHCP", dhcp ? 1 : 0) && os::RegSetString(key, "NameServer", name_servers);
  if (!ok) LOG(ERROR) << "Network settings of adapter " << name << " could not be written";
  return ok;
}

bool ApplyNetworkSettings(const NetworkAdapterInfo& record) {
  if (!WriteAdapterSettings(record.dhcp, record.name, record.address, record.mask, record.gateway,
                            JoinNameServers(record))) {
    return false;
  }
  bool disabled = ChangeAdapterState(record.name, os::DICS_DISABLE);
  // Enabled even after a failed disable, so the adapter is never left off by us.
  bool enabled = ChangeAdapterState(record.name, os::DICS_ENABLE);
  // Succeeds only when both the disable and the enable worked.
  return disabled && enabled;
}

bool ChangeAdapterState(const std::string& interface_name, os::DWORD state) {
  std::vector<os::DeviceInfo> devices;
  if (!os::GetPresentDevices(&devices)) return false;
  for (size_t i = 0; i < devices.size(); ++i) {
    // Only network-class devices with a description are compared, and the first whose interface
    // name matches gets the state.
    if (devices[i].class_guid != os::kNetworkDeviceClass || devices[i].description.empty()) continue;
    if (devices[i].interface_name == interface_name) return SetDeviceState(devices, state, i);
  }
  LOG(ERROR) << "No network device for adapter " << interface_name;
  return false;
}

bool SetDeviceState(const std::vector<os::DeviceInfo>& devices, os::DWORD state, size_t index) {
  if (index >= devices.size()) return false;
  if (!os::ChangeDeviceState(devices[index], state)) {
    LOG(ERROR) << "Network device " << devices[index].interface_name << " did not take state " << state << " (error "
               << os::GetLastError() << ")";
    return false;
  }
  return true;
}

bool IsAddressInUse(const std::string& address) {
  in_addr dest{};
  // A text that is not a dotted address counts as not in use.
  if (!os::IsDottedIpv4(address) || inet_pton(AF_INET, address.c_str(), &dest) != 1) return false;
  uint8_t mac[6] = {};
  os::ULONG length = sizeof(mac);
  // In use only when an ARP request is answered with a hardware address of nonzero length.
  return os::SendARP(dest.s_addr, 0, mac, &length) == os::NO_ERROR && length != 0;
}

bool IsNetworkConnected() {
  os::DWORD flags = 0;
  if (!os::IsNetworkAlive(&flags) || os::GetLastError() != os::NO_ERROR) return false;
  std::vector<os::IpAdapterAddresses> adapters;
  if (os::GetAdaptersAddresses(&adapters) != os::NO_ERROR || adapters.empty()) return false;
  // Connected only when the alive check succeeds with no error left set and the first adapter
  // reported has exactly one unicast address.
  return adapters.front().unicast.size() == 1;
}

void NetworkApplyThread(NetworkApplyRequest request) {
  // Waits at most ten seconds for the dialog to handle its close, then goes on either way.
  os::SendMessageTimeout(request.dialog, kCloseDialogMsg, 0, 0, os::SMTO_NORMAL, kCloseSendTimeoutMs, nullptr);
  base::AutoLock lock(Threads().apply_lock());
  const NetworkAdapterInfo& adapter = request.adapter;
  // Probed before the new settings are written, and only for a static address that differs from
  // the one the dialog opened with.
  bool conflict = !adapter.dhcp && adapter.address != request.opened_address && IsAddressInUse(adapter.address);
  if (!ApplyNetworkSettings(adapter)) {
    // A failed apply posts only the failure message, even when a conflict was found.
    os::PostMessage(request.parent, kNetworkApplyFailedMsg, 0, 0);
    return;
  }
  // The settings stay applied; the user is told the address is taken.
  if (conflict) os::PostMessage(request.parent, kIpConflictMsg, 0, 0);
}

// Returns at once; the apply runs on its own thread.
void StartNetworkApply(NetworkApplyRequest request) { Threads().Start(std::move(request)); }

// Blocks until every started apply thread has ended.
void WaitForNetworkApplies() { Threads().WaitAll(); }
