// The program folder: the folder of the running executable, where deliverables loaded by
// name, the run-time files and the configuration files live.
#pragma once

#include <string>

namespace os {

// Absolute host path without a trailing separator.
std::string GetProgramFolder();

// Absolute host path of `name` inside the program folder.
std::string ProgramFolderPath(const std::string& name);

// Absolute host path of the running program file: its name in the program folder.
std::string GetModuleFileName();

// Tests point the program folder elsewhere; an empty path restores the real one.
void SetProgramFolderForTesting(const std::string& path);

}  // namespace os
