// File and directory helpers on host paths (UTF-8 strings).
//
// Every function reports failure by its result and never throws; they may be called from any
// thread (the file system is the only shared state). Reads take a size cap so that outside files
// cannot exhaust memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {

bool PathExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the directory and its missing parents; true when it exists afterwards.
bool CreateDirectory(const std::string& path);
// Deletes a file, or a directory (with its contents when `recursive`). True when nothing is
// left at `path` afterwards (also when nothing was there).
bool DeleteFile(const std::string& path, bool recursive);
// Copies one file, replacing the target.
bool CopyFile(const std::string& from, const std::string& to);
// Copies a directory tree into `to` (created when missing), replacing files of the same name.
bool CopyDirectory(const std::string& from, const std::string& to, bool recursive);
// Renames, or copies and deletes across file systems.
bool Move(const std::string& from, const std::string& to);

bool GetFileSize(const std::string& path, int64_t* size);
// False for a missing file or one larger than `max_size` (then `contents` holds its first
// `max_size` bytes).
bool ReadFileToString(const std::string& path, std::string* contents, size_t max_size = SIZE_MAX);
// Replaces the file's contents; the number of bytes written, or -1.
int WriteFile(const std::string& path, const char* data, int size);
bool AppendToFile(const std::string& path, const char* data, int size);

// Names (not paths) of the entries of a directory, sorted; false when it cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>* names);

bool GetCurrentDirectory(std::string* path);
bool SetCurrentDirectory(const std::string& path);
bool GetTempDir(std::string* path);
// Joins two path pieces with one "/".
std::string JoinPath(const std::string& a, const std::string& b);

// A fresh directory under the temporary folder, deleted with its contents at scope end.
// Owned by one thread.
class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  bool CreateUniqueTempDir();
  bool Delete();
  const std::string& path() const { return path_; }
  bool IsValid() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace base
