// The built shared library from the program folder, for tests of what it exports: the test
// binary links the folder's objects, so its own symbols are not the library's exports.
#pragma once

#include <dlfcn.h>

#include <string>

#include "platform/os/program_folder.h"

namespace test_library {

// A handle of its own on `file` ("libBusforge.so"); null when it cannot be loaded.
inline void* OpenBuiltLibrary(const std::string& file) {
  return dlopen((os::GetProgramFolder() + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace test_library
