// Libraries loaded by name (the Win32 LoadLibrary family).
//
// Only the program folder is searched, by absolute path, never a search path: a library
// is named by its Windows file name ("tvdaqlib.dll"), which stands for the host file
// "lib<name>.so" in the program folder, found without regard to ASCII case (an exact match
// first): "tvdaqlib.dll" loads libTvDaqLib.so. Names with a folder part are refused.
// Thread-safe.
#pragma once

#include <string>

#include "platform/os/handle.h"

namespace os {

using HMODULE = void*;

// Null on failure, last error ERROR_FILE_NOT_FOUND (no such file), ERROR_INVALID_NAME (a
// folder part or an empty name) or ERROR_INVALID_PARAMETER (the file does not load).
HMODULE LoadLibrary(const std::string& name);
// Null when the module has no such symbol (last error ERROR_INVALID_PARAMETER).
void* GetProcAddress(HMODULE module, const char* symbol);
BOOL FreeLibrary(HMODULE module);

// The host path a library name stands for, or "" when no such file is in the program folder.
std::string LibraryPathForName(const std::string& name);

}  // namespace os
