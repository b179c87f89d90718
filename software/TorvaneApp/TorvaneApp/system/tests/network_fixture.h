// A machine with network adapters for the network settings tests: a temporary machine folder
// whose adapter table the test writes, registry keys for the adapters' TCP/IP values, and a
// window that records what is posted to it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TorvaneApp/TorvaneApp/system/network_adapter_info.h"
#include "platform/base/manual_task_runner.h"
#include "platform/os/registry.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace network_testing {

// Interface names in braces, the form used for adapter registry key names; kRadio is the wireless
// adapter in the tests.
constexpr char kFirst[] = "{A0000000-0000-0000-0000-000000000001}";
constexpr char kSecond[] = "{A0000000-0000-0000-0000-000000000002}";
constexpr char kRadio[] = "{B0000000-0000-0000-0000-000000000003}";

// One row of the adapter table file; the defaults describe a wired Ethernet adapter (type 6) with
// its link up and no address.
struct TableAdapter {
  TableAdapter(std::string name, int type = 6, std::string description = "Gigabit Network Connection",
               std::string address = "", bool link = true)
      : name(std::move(name)),
        type(type),
        description(std::move(description)),
        address(std::move(address)),
        link(link) {}
  std::string name;
  int type = 6;
  std::string description = "Gigabit Network Connection";
  std::string address;  // current address, none when empty
  bool link = true;
};

// Owns a temporary machine folder and a parent window whose queue runs on a manual task runner.
// Posted messages reach the handler only when the runner is run.
class NetworkMachine {
 public:
  NetworkMachine() : runner_(new base::ManualTaskRunner()) {
    queue_ = std::make_shared<os::TaskRunnerWindowQueue>(
        runner_, [this](os::HWND, os::UINT message, os::WPARAM, os::LPARAM) -> os::LRESULT {
          posted_.push_back(message);
          return 0;
        });
    parent_ = os::RegisterWindow(queue_);
  }
  // The window is unregistered first, then tasks still queued are drained; posted_ is still alive
  // here because members are destroyed after this body.
  ~NetworkMachine() {
    os::UnregisterWindow(parent_);
    runner_->RunUntilIdle();
  }

  // Builds the table file's JSON by concatenation: {"adapters": [{"name", "type", "description",
  // "link", "addresses"}], "occupied": [...]}, with "addresses" holding one entry or none.
  void WriteTable(const std::vector<TableAdapter>& adapters, const std::vector<std::string>& occupied = {}) {
    std::string text = "{\"adapters\": [";
    for (size_t i = 0; i < adapters.size(); ++i) {
      const TableAdapter& a = adapters[i];
      text += (i ? ", " : "") + std::string("{\"name\": \"") + a.name + "\", \"type\": " + std::to_string(a.type) +
              ", \"description\": \"" + a.description + "\", \"link\": " + (a.link ? "true" : "false") +
              ", \"addresses\": [" + (a.address.empty() ? "" : "\"" + a.address + "\"") + "]}";
    }
    text += "], \"occupied\": [";
    // Each entry after the first gets a comma before its quote: {"a", "b"} gives ["a", "b"].
    for (size_t i = 0; i < occupied.size(); ++i) text += (i ? ", \"" : "\"") + occupied[i] + "\"";
    text += "]}";
    // Each call overwrites network_adapters.json in the machine folder, so the last table written
    // is the one in effect.
    std::ofstream(machine_.path() / "network_adapters.json", std::ios::binary) << text;
  }

  // For example Key(kFirst) is the TCP/IP interfaces key, a backslash, then the braced name.
  static std::string Key(const std::string& name) { return std::string(os::kTcpipInterfacesKey) + "\\" + name; }

  // A static adapter's key; empty texts are left out.
  static void WriteStatic(const std::string& name, const std::string& address, const std::string& mask,
                          const std::string& gateway, const std::string& name_servers) {
    // Each nonempty value is written as a one-entry multi-string. EnableDHCP 0 and NameServer are
    // always written, even when name_servers is empty.
    for (auto [value, text] : {std::pair{"IPAddress", address}, {"SubnetMask", mask}, {"DefaultGateway", gateway}}) {
      if (text.empty()) continue;
      os::RegistryValue multi;
      multi.type = os::REG_MULTI_SZ;
      multi.texts = {text};
      EXPECT_TRUE(os::RegSetValue(Key(name), value, multi));
    }
    EXPECT_TRUE(os::RegSetDword(Key(name), "EnableDHCP", 0));
    EXPECT_TRUE(os::RegSetString(Key(name), "NameServer", name_servers));
  }
  // Writes only the DHCP switch and the name servers; address values already in the key stay.
  static void WriteDhcp(const std::string& name, const std::string& name_servers) {
    EXPECT_TRUE(os::RegSetDword(Key(name), "EnableDHCP", 1));
    EXPECT_TRUE(os::RegSetString(Key(name), "NameServer", name_servers));
  }
  static std::string MultiText(const std::string& name, const char* value) {
    auto read = os::RegGetValue(Key(name), value);
    if (!read || read->type != os::REG_MULTI_SZ) return "<none>";
    return read->texts.empty() ? "" : read->texts.front();
  }
  static std::string Text(const std::string& name, const char* value) {
    std::string text = "<none>";
    os::RegGetString(Key(name), value, &text);
    return text;
  }
  // The adapter's current address as the system lists it.
  static std::string CurrentAddress(const std::string& name) {
    std::vector<os::IpAdapterInfo> adapters;
    os::GetAdaptersInfo(&adapters);
    for (const os::IpAdapterInfo& adapter : adapters) {
      if (adapter.name == name) return adapter.address;
    }
    return "<none>";
  }

  os::HWND parent() const { return parent_; }
  // Messages posted to the parent window so far, in order.
  std::vector<os::UINT> Posted() {
    // Runs queued tasks first so posts reach the handler, then takes and clears the list, so each
    // call returns only the messages since the last one.
    runner_->RunUntilIdle();
    return std::exchange(posted_, {});
  }

 private:
  os::testing::TempMachineFolder machine_{"network_test"};
  scoped_refptr<base::ManualTaskRunner> runner_;
  std::shared_ptr<os::TaskRunnerWindowQueue> queue_;
  os::HWND parent_ = nullptr;
  std::vector<os::UINT> posted_;
};

}  // namespace network_testing
