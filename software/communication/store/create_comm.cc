#include "communication/comm.h"

#include <exception>

#include "communication/store/comm_local.h"
#include "platform/os/text.h"

IComm* CreateComm(const std::string& store_spec, os::BOOL create) {
  try {
    // Windows paths: the whole store text, root included, is taken in lower case.
    std::string spec = os::AsciiToLower(store_spec);
    size_t slash = spec.find('\\');
    std::string kind = slash == std::string::npos ? std::string() : spec.substr(0, slash);
    std::string rest = slash == std::string::npos ? spec : spec.substr(slash + 1);
    if (kind == "file") {
      if (rest.empty()) return nullptr;
      return comm::CCommLocal::Create(rest, create != 0);
    }
    // "net" and "usb": the remote stores are not part of this library yet.
    return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}
