/*
 * Maps a Windows library name to a host shared object in the program folder and wraps dlopen,
 * dlsym and dlclose behind the Win32 calls. Their failures become last-error codes; LoadLibrary
 * finds the path through LibraryPathForName, which builds the wanted file name with HostFileName.
 */
#include "platform/os/dynamic_library.h"

#include <dirent.h>
#include <dlfcn.h>

#include "platform/base/logging.h"
#include "platform/os/program_folder.h"
#include "platform/os/text.h"

namespace os {
namespace {

// "tvdaqlib.dll" -> "libtvdaqlib.so"; a name without ".dll" keeps its base.
std::string HostFileName(const std::string& name) {
  std::string base = name;
  // The suffix is dropped in any case only when something precedes it: "tvdaqlib.DLL" gives
  // "libtvdaqlib.so", while ".dll" alone gives "lib.dll.so".
  if (base.size() > 4 && EqualsIgnoreAsciiCase(base.substr(base.size() - 4), ".dll")) {
    base.resize(base.size() - 4);
  }
  return "lib" + base + ".so";
}

}  // namespace

std::string LibraryPathForName(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return std::string();
  std::string wanted = HostFileName(name);
  std::string folder = GetProgramFolder();
  std::string found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string file = entry->d_name;
      // An exact match ends the scan at once; otherwise the first case-insensitive match is kept,
      // so an exact file later in the folder still wins over it.
      if (file == wanted) {
        found = file;
        break;
      }
      if (found.empty() && EqualsIgnoreAsciiCase(file, wanted)) found = file;
    }
    ::closedir(dir);
  }
  if (found.empty()) return std::string();
  return ProgramFolderPath(found);
}

HMODULE LoadLibrary(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  std::string path = LibraryPathForName(name);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here rather
  // than at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
  HMODULE module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = ::dlerror();
    LOG(WARNING) << "cannot load " << path << ": " << (error ? error : "");
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return module;
}

void* GetProcAddress(HMODULE module, const char* symbol) {
  if (module == nullptr || symbol == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(module, symbol);
  if (address == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
  return address;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return ::dlclose(module) == 0 ? 1 : 0;
}

}  // namespace os
