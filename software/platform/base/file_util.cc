/*
 * Wraps the error_code overloads of std::filesystem and plain file streams, so every helper
 * reports failure through its result instead of an exception. Move is built on rename and falls
 * back to CopyDirectory or CopyFile followed by DeleteFile. ScopedTempDir combines GetTempDir,
 * JoinPath and mkdtemp, and frees its directory through DeleteFile.
 */
#include "platform/base/file_util.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace base {

namespace fs = std::filesystem;

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool CreateDirectory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // The error code is ignored and success is judged by the result, so a directory that already
  // existed also counts.
  return DirectoryExists(path);
}

bool DeleteFile(const std::string& path, bool recursive) {
  std::error_code ec;
  // symlink_status sees a dangling symlink as present, so the link is removed instead of being
  // reported as already gone.
  if (!fs::exists(fs::symlink_status(path, ec))) return true;
  if (recursive)
    fs::remove_all(path, ec);
  else
    fs::remove(path, ec);
  return !ec;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

bool CopyDirectory(const std::string& from, const std::string& to, bool recursive) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return false;
  fs::create_directories(to, ec);
  auto options = fs::copy_options::overwrite_existing;
  if (recursive) options |= fs::copy_options::recursive;
  fs::copy(from, to, options, ec);
  return !ec;
}

bool Move(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  // rename failed (for example across file systems), so the data is copied first and the source is
  // deleted only when the copy succeeded.
  if (fs::is_directory(from, ec)) {
    if (!CopyDirectory(from, to, true)) return false;
  } else if (!CopyFile(from, to)) {
    return false;
  }
  return DeleteFile(from, true);
}

bool GetFileSize(const std::string& path, int64_t* size) {
  std::error_code ec;
  auto s = fs::file_size(path, ec);
  if (ec) return false;
  *size = static_cast<int64_t>(s);
  return true;
}

bool ReadFileToString(const std::string& path, std::string* contents, size_t max_size) {
  if (contents) contents->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data;
  char buf[65536];
  // Reads in 64 KiB chunks; the last short read ends the loop, and gcount still reports its bytes.
  // Example: max_size 100000 on a 150000-byte file appends 65536, then finds 131072 > 100000,
  // keeps 34464 more bytes and returns false with exactly 100000.
  while (in) {
    in.read(buf, sizeof buf);
    size_t got = static_cast<size_t>(in.gcount());
    if (data.size() + got > max_size) {
      data.append(buf, max_size - data.size());
      if (contents) *contents = std::move(data);
      return false;
    }
    data.append(buf, got);
  }
  // End of file also stops the loop; only bad() marks a real read error.
  if (in.bad()) return false;
  if (contents) *contents = std::move(data);
  return true;
}

int WriteFile(const std::string& path, const char* data, int size) {
  if (size < 0) return -1;
  // trunc empties an existing file first, so a size of 0 leaves an empty file and returns 0.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return -1;
  out.write(data, size);
  out.flush();
  return out ? size : -1;
}

bool AppendToFile(const std::string& path, const char* data, int size) {
  if (size < 0) return false;
  // app creates the file when it is missing and puts every write at its end.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return false;
  out.write(data, size);
  out.flush();
  return static_cast<bool>(out);
}

bool ListDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    names->push_back(it->path().filename().string());
  }
  // directory_iterator gives no defined order, so the names are sorted bytewise to make the result
  // repeatable.
  std::sort(names->begin(), names->end());
  return true;
}

bool GetCurrentDirectory(std::string* path) {
  std::error_code ec;
  auto p = fs::current_path(ec);
  if (ec) return false;
  *path = p.string();
  return true;
}

bool SetCurrentDirectory(const std::string& path) {
  std::error_code ec;
  fs::current_path(path, ec);
  return !ec;
}

bool GetTempDir(std::string* path) {
  const char* tmp = getenv("TMPDIR");
  *path = (tmp && *tmp) ? tmp : "/tmp";
  return true;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool a_slash = a.back() == '/';
  bool b_slash = b.front() == '/';
  // Example: "a/" and "/b" give "a/b"; "a" and "b" also give "a/b".
  if (a_slash && b_slash) return a + b.substr(1);
  if (a_slash || b_slash) return a + b;
  return a + "/" + b;
}

ScopedTempDir::~ScopedTempDir() { Delete(); }

bool ScopedTempDir::CreateUniqueTempDir() {
  if (IsValid()) return false;
  std::string tmp;
  GetTempDir(&tmp);
  std::string templ = JoinPath(tmp, "torvane.XXXXXX");
  // mkdtemp replaces the XXXXXX in the buffer in place, so templ holds the created path
  // afterwards.
  if (!mkdtemp(templ.data())) return false;
  path_ = templ;
  return true;
}

bool ScopedTempDir::Delete() {
  if (!IsValid()) return true;
  bool ok = DeleteFile(path_, true);
  // path_ is kept when deletion fails, so the destructor or a later Delete tries again.
  if (ok) path_.clear();
  return ok;
}

}  // namespace base
