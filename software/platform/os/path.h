// Windows paths and host paths. The system keeps paths in their Windows form ("D:\pelmar\x")
// wherever it stores or sends them; they become host paths only inside this layer.
//
// Accepted forms: a drive path "D:\a\b" (separators "\" or "/", the letter in either case),
// mapped through the drive table (drives.h); a host path starting with "/"; a path relative to
// the current folder. "." components are skipped and ".." goes up one level but never above the
// drive's folder (or "/"). UNC and device paths ("\\server\x", "\\?\D:\x") and names holding
// ":" are refused. Existing names are found without regard to ASCII case, an exact match first;
// names that do not exist keep the case given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os/handle.h"

namespace os {

// The host path, or nullopt with the last error ERROR_INVALID_DRIVE (unknown drive),
// ERROR_BAD_PATHNAME (UNC or device path, empty path) or ERROR_INVALID_NAME (":" or NUL in a
// name).
std::optional<std::string> ToHostPath(std::string_view path);

// The existing entry of host folder `folder` whose name equals `name` without regard to ASCII
// case (the exact name when it exists; else the first match in byte order), or nullopt.
std::optional<std::string> FindEntryIgnoringCase(const std::string& folder, std::string_view name);

}  // namespace os
