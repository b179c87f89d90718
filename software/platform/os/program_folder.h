// The program folder: the folder of the running executable, where deliverables loaded by
// name, the run-time files and the configuration files live.
#pragma once

#include <string>

#include "platform/os/handle.h"

namespace os {

// Absolute host path without a trailing separator.
std::string GetProgramFolder();

// Absolute host path of `name` inside the program folder.
std::string ProgramFolderPath(const std::string& name);

// Absolute host path of the running program file: its name in the program folder.
std::string GetModuleFileName();

// The running program's path in its Windows form, for code that takes it apart as Windows does:
// "\" separators and ".exe" appended ("\opt\torvane\TorvaneApp.exe"); `module` must be null.
// Copies at most size - 1 characters and a 0 into `buffer` and answers the characters copied;
// a cut path answers `size` (last error ERROR_INSUFFICIENT_BUFFER).
DWORD GetModuleFileName(void* module, char* buffer, DWORD size);

// Tests point the program folder elsewhere; an empty path restores the real one.
void SetProgramFolderForTesting(const std::string& path);

}  // namespace os
