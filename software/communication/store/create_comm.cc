#include <charconv>
#include <exception>
#include <new>

#include "communication/comm.h"
#include "communication/store/comm_local.h"
#include "communication/store/comm_net.h"
#include "communication/store/comm_usb.h"
#include "platform/os/settings.h"
#include "platform/os/text.h"

namespace comm {

namespace {

struct StoreSpec {
  std::string kind;
  std::string rest;
};

// Windows paths and host names: the whole text is taken in lower case.
StoreSpec SplitSpec(const std::string& store_spec) {
  std::string spec = os::AsciiToLower(store_spec);
  size_t slash = spec.find('\\');
  if (slash == std::string::npos) return {std::string(), spec};
  return {spec.substr(0, slash), spec.substr(slash + 1)};
}

// "<host>@<port>": the host before the first "@" (empty without one), the port after it (the
// whole text without one), 2000 when empty.
IComm* ConnectNet(const std::string& rest, const std::string& password) {
  size_t at = rest.find('@');
  std::string host = at == std::string::npos ? std::string() : rest.substr(0, at);
  std::string port_text = at == std::string::npos ? rest : rest.substr(at + 1);
  int port = CCommNet::kDefaultPort;
  if (!port_text.empty()) {
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc() || end != port_text.data() + port_text.size() || port <= 0 || port > 65535) {
      return nullptr;
    }
  }
  if (host.empty()) return nullptr;
  // One call's deadline: a peer that trickles or chatters must not hold the store for ever.
  SocketWaits waits;
  const os::DWORD call_seconds = os::Settings("Communication").GetDword("CallTimeout", waits.call_ms / 1000, 1, 3600);
  waits.call_ms = static_cast<int>(call_seconds) * 1000;
  CCommNet* store = new (std::nothrow) CCommNet(host, port, password, waits);
  if (store == nullptr) return nullptr;
  if (!store->Connect()) {
    store->Release();
    return nullptr;
  }
  return store;
}

// "<index>": the device index, a decimal number.
IComm* ConnectUsb(const std::string& rest) {
  int index = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size() || index < 0) return nullptr;
  CCommUSB* store = new (std::nothrow) CCommUSB(index, CCommUSB::Options{});
  if (store == nullptr) return nullptr;
  if (!store->Connect()) {
    store->Release();
    return nullptr;
  }
  return store;
}

}  // namespace

IComm* CreateNetComm(const std::string& store_spec, const std::string& password) {
  try {
    StoreSpec spec = SplitSpec(store_spec);
    return spec.kind == "net" ? ConnectNet(spec.rest, password) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace comm

IComm* CreateComm(const std::string& store_spec, os::BOOL create) {
  try {
    comm::StoreSpec spec = comm::SplitSpec(store_spec);
    if (spec.kind == "file") {
      if (spec.rest.empty()) return nullptr;
      return comm::CCommLocal::Create(spec.rest, create != 0);
    }
    if (spec.kind == "net") return comm::ConnectNet(spec.rest, std::string());
    if (spec.kind == "usb") return comm::ConnectUsb(spec.rest);
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}
