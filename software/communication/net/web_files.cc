/*
 * Finds and reads the page files served from the web folder. SplitRequestPath checks every
 * character of a request path and breaks it into names. ResolveWebFile resolves the folder with
 * realpath, looks each name up one level at a time through os::FindEntryIgnoringCase, then
 * resolves the joined path again and accepts it only inside the folder and only as a regular file.
 * ReadWebFile takes that resolved path and reads the whole file, refusing a final symbolic link
 * and anything above kMaxWebFileSize.
 */
#include "communication/net/web_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/os/path.h"

namespace comm {

const char kWebFolderName[] = "jquery-ui-1.10.4.custom";

namespace {

constexpr char kDefaultPage[] = "default.html";

bool IsRefusedCharacter(char c) {
  // The cast keeps bytes of 0x80 and above from turning negative, so they stay allowed; u < 0x20
  // also covers NUL.
  auto u = static_cast<unsigned char>(c);
  return c == '\\' || c == ':' || c == '%' || u < 0x20 || u == 0x7F;
}

// The names of a request path, or nullopt when the path is refused.
std::optional<std::vector<std::string>> SplitRequestPath(std::string_view path) {
  // "" and any one-character path, "/" among them, name the default page.
  if (path.size() <= 1) return std::vector<std::string>{kDefaultPage};
  if (path.front() != '/') return std::nullopt;
  for (char c : path) {
    if (IsRefusedCharacter(c)) return std::nullopt;
  }
  std::vector<std::string> names;
  size_t pos = 1;
  // Using <= lets a trailing "/" yield an empty last name, which is refused: "/a/" gives "a", then
  // pos 3 finds no "/", so the name is empty; "/a/b" ends with pos 5 beyond size 4.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(pos, end - pos);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    names.emplace_back(name);
    pos = end + 1;
  }
  return names;
}

std::optional<std::string> RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath resolves links, "." and ".." and fails when the path does not exist.
  if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

std::optional<std::string> ResolveWebFile(const std::string& folder, std::string_view path) {
  std::optional<std::vector<std::string>> names = SplitRequestPath(path);
  if (!names) return std::nullopt;
  std::optional<std::string> root = RealPath(folder);
  if (!root) return std::nullopt;
  std::string host = *root;
  for (const std::string& name : *names) {
    std::optional<std::string> entry = os::FindEntryIgnoringCase(host, name);
    if (!entry) return std::nullopt;
    host += "/" + *entry;
  }
  std::optional<std::string> real = RealPath(host);
  // Comparing against root plus "/" rejects a sibling sharing the prefix (root "/w" against
  // "/web/x") and the root itself.
  if (!real || real->compare(0, root->size() + 1, *root + "/") != 0) return std::nullopt;
  struct stat info {};
  if (stat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return real;
}

std::optional<std::string> ReadWebFile(const std::string& host_path) {
  // The path is already resolved, so O_NOFOLLOW makes open fail if a symbolic link was put there
  // after ResolveWebFile.
  int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= kMaxWebFileSize) {
    std::string data(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    bool failed = false;
    while (done < data.size()) {
      ssize_t n = read(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 means the file is shorter than fstat said; that counts as a failure, not a
      // short result.
      if (n <= 0) {
        failed = true;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (!failed) content = std::move(data);
  }
  close(fd);
  return content;
}

}  // namespace comm
