// The page files that the HTTP service serves from its web folder. A request path is
// confined to that folder: it is taken apart into names, each checked and looked up in the
// folder (without regard to ASCII case, an exact match first), and the file found must still
// lie inside the folder once links are resolved. Only regular files are served; a folder is
// never listed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace comm {

// Name of the web folder inside the program folder.
extern const char kWebFolderName[];

// The host path of the file that request path `path` names inside `folder`, or nullopt.
// A path of at most one character names "default.html". Refused: paths not starting with
// "/", a "\", ":", "%" (no encoded form is decoded, so none can name a file), NUL or another
// control character anywhere, and empty, "." or ".." names.
std::optional<std::string> ResolveWebFile(const std::string& folder, std::string_view path);

// The whole content of a regular file of at most kMaxWebFileSize bytes; nullopt when it
// cannot be opened or read.
constexpr size_t kMaxWebFileSize = 64u << 20;
std::optional<std::string> ReadWebFile(const std::string& host_path);

}  // namespace comm
