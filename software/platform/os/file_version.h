// Version resources of program files: the product and file version every program and shared
// library of the tree carries in an ELF note written at link time (cmake/version.cmake).
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace os {

struct FileVersionInfo {
  std::string name;             // the program or library the note was made for
  std::string product_version;  // dotted, "1.0.0.0"
  std::string file_version;     // dotted; the product version when the note names none
};

// The version note of the ELF file at `path` (a host path or a drive path, see path.h). False
// when the file cannot be read, is no ELF file, is cut short or carries no version note.
bool GetFileVersionInfo(std::string_view path, FileVersionInfo* info);

}  // namespace os
