/*
 * Brings an update package in through three free functions used in order: CopyFileCapped takes the
 * archive and signature off the volume with a size cap, VerifyPackageSignature checks the copied
 * archive with SHA-256 against the PEM public key, and ExtractPackage unpacks the ZIP with
 * libarchive into a folder it recreates. The anonymous-namespace helpers read the small signature
 * file, normalise entry names and create parent folders. No function keeps state between calls.
 */
#include "daemon/update_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "TorvaneApp/Common/util.h"
#include "platform/base/logging.h"

namespace {

namespace fs = std::filesystem;

// Reads only when the size given by OpenRegularFile is within max_bytes; a read returning 0 before
// that many bytes counts as failure, so a file that shrank after opening is refused.
bool ReadSmallFile(const std::string& path, uint64_t max_bytes, std::vector<unsigned char>* bytes) {
  struct stat info;
  const int fd = OpenRegularFile(path, &info);
  if (fd < 0) return false;
  bool ok = static_cast<uint64_t>(info.st_size) <= max_bytes;
  if (ok) {
    bytes->resize(static_cast<size_t>(info.st_size));
    size_t at = 0;
    while (ok && at < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + at, bytes->size() - at);
      ok = n > 0;
      if (ok) at += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

// A name from the archive as a relative path inside the extraction folder, or false.
bool SafeEntryName(std::string name, std::string* relative) {
  // Backslashes become slashes first, so both separators go through the same component checks.
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive prefix
  std::string out;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    at = end + 1;
    // Empty and "." parts are dropped, so "a//./b" becomes "a/b"; a ".." part or a colon anywhere
    // refuses the whole archive, not just the entry.
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find(':') != std::string::npos) return false;
    if (!out.empty()) out += '/';
    out += part;
  }
  // A name made only of separators and dots, such as "./", resolves to nothing and is refused.
  if (out.empty()) return false;
  *relative = out;
  return true;
}

// Creates the folders of `relative` below `root` one by one, refusing anything that is not a
// plain folder on the way (an earlier entry cannot have planted a link: links are refused).
bool MakeParents(const std::string& root, const std::string& relative) {
  // For "a/b/c.txt" it makes root/a then root/a/b; the last part is not created, so callers append
  // "/" to a folder entry to have it made too. EEXIST is accepted and lstat then confirms a real
  // folder.
  size_t at = 0;
  while ((at = relative.find('/', at)) != std::string::npos) {
    const std::string folder = root + "/" + relative.substr(0, at);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    ++at;
  }
  return true;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

bool Extract(const std::string& archive_path, const std::string& folder, const PackageLimits& limits) {
  // The deleter frees the reader on every return path.
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return false;
  // Only the ZIP format is enabled, with no compression filter around the archive.
  archive_read_support_format_zip(reader.get());
  archive_read_support_filter_none(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    LOG(WARNING) << "Package: cannot open the archive: " << archive_error_string(reader.get());
    return false;
  }
  uint64_t entries = 0;
  uint64_t unpacked = 0;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    // End of archive is the only successful exit; an empty archive succeeds with nothing written,
    // and the flow then finds no descriptor.
    if (rc == ARCHIVE_EOF) return true;
    if (rc != ARCHIVE_OK) {
      LOG(WARNING) << "Package: archive error: " << archive_error_string(reader.get());
      return false;
    }
    // Folder entries count too; with max_entries 10000 the 10001st header fails.
    if (++entries > limits.max_entries) {
      LOG(WARNING) << "Package: more than " << limits.max_entries << " entries";
      return false;
    }
    const char* raw_name = archive_entry_pathname(entry);
    std::string relative;
    if (raw_name == nullptr || !SafeEntryName(raw_name, &relative)) {
      LOG(WARNING) << "Package: entry name refused: " << (raw_name != nullptr ? raw_name : "(none)");
      return false;
    }
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      LOG(WARNING) << "Package: entry " << relative << " is not a plain file or folder";
      return false;
    }
    // A folder entry "lib" becomes "lib/" so MakeParents creates lib itself.
    if (!MakeParents(folder, relative + (type == AE_IFDIR ? "/" : ""))) {
      LOG(WARNING) << "Package: cannot make the folders of " << relative;
      return false;
    }
    if (type == AE_IFDIR) continue;
    const std::string target = folder + "/" + relative;
    // Executable bits are kept, set-id bits never.
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    // O_EXCL with O_NOFOLLOW fails on any existing file or link at target, so a duplicate entry
    // name refuses the archive.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      LOG(WARNING) << "Package: cannot create " << relative;
      return false;
    }
    bool ok = true;
    for (;;) {
      const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        LOG(WARNING) << "Package: archive error in " << relative << ": " << archive_error_string(reader.get());
        ok = false;
        break;
      }
      unpacked += static_cast<uint64_t>(n);
      // The cap covers all entries together and is checked before each write, so the chunk that
      // crosses it is never written.
      if (unpacked > limits.max_unpacked_bytes) {
        LOG(WARNING) << "Package: more than " << limits.max_unpacked_bytes << " bytes unpacked";
        ok = false;
        break;
      }
      if (::write(fd, buffer.data(), static_cast<size_t>(n)) != n) {
        ok = false;
        break;
      }
    }
    ::fchmod(fd, mode);
    // A failed close counts as a failed write.
    if (::close(fd) != 0) ok = false;
    if (!ok) return false;
  }
}

}  // namespace

bool CopyFileCapped(const std::string& from, const std::string& to, uint64_t max_bytes) {
  // Nothing on the stick but a regular file is opened, and a link does not lead elsewhere.
  struct stat info;
  const int in = OpenRegularFile(from, &info);
  if (in < 0) return false;
  // The loop below counts bytes too, so a file that grows while being read is still capped.
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    ::close(in);
    return false;
  }
  ::unlink(to.c_str());
  // Only the service reads its copy.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  uint64_t copied = 0;
  char buffer[64 * 1024];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    // A negative read adds nothing, and the ok test then stops the loop.
    copied += static_cast<uint64_t>(n > 0 ? n : 0);
    ok = n > 0 && copied <= max_bytes && ::write(out, buffer, static_cast<size_t>(n)) == n;
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

bool VerifyPackageSignature(const std::string& archive_path, const std::string& signature_path,
                            const std::string& key_path, const PackageLimits& limits) {
  // "re" opens for reading with close-on-exec.
  FILE* key_file = std::fopen(key_path.c_str(), "re");
  if (key_file == nullptr) {
    LOG(WARNING) << "Package: no update key at " << key_path;
    return false;
  }
  EVP_PKEY* key = PEM_read_PUBKEY(key_file, nullptr, nullptr, nullptr);
  std::fclose(key_file);
  if (key == nullptr) {
    LOG(WARNING) << "Package: the update key " << key_path << " cannot be read";
    return false;
  }
  std::vector<unsigned char> signature;
  // An empty signature file is refused as well as an oversized one.
  bool ok = ReadSmallFile(signature_path, limits.max_signature_bytes, &signature) && !signature.empty();
  if (!ok) LOG(WARNING) << "Package: no signature beside the archive";
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Each step runs only while ok holds, so a failed step skips the rest but still reaches the
  // frees below.
  ok = ok && context != nullptr && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1;
  struct stat archive_info;
  // The archive is opened through OpenRegularFile like the copies, so a link or non-regular file
  // fails here.
  const int fd = ok ? OpenRegularFile(archive_path, &archive_info) : -1;
  ok = ok && fd >= 0;
  std::vector<unsigned char> buffer(64 * 1024);
  while (ok) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    ok = n > 0 && EVP_DigestVerifyUpdate(context, buffer.data(), static_cast<size_t>(n)) == 1;
  }
  if (fd >= 0) ::close(fd);
  // The signature is checked against the digest of every byte read from the archive copy.
  ok = ok && EVP_DigestVerifyFinal(context, signature.data(), signature.size()) == 1;
  if (!ok) LOG(WARNING) << "Package: the signature does not match the update key";
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

bool ExtractPackage(const std::string& archive_path, const std::string& folder, const PackageLimits& limits) {
  std::error_code ec;
  // The mkdir below does not accept EEXIST, so if removal failed, extraction never writes into an
  // old tree.
  fs::remove_all(folder, ec);
  if (::mkdir(folder.c_str(), 0755) != 0) {
    LOG(WARNING) << "Package: cannot make the extraction folder " << folder;
    return false;
  }
  if (Extract(archive_path, folder, limits)) return true;
  // A failed extraction leaves no partial folder behind.
  fs::remove_all(folder, ec);
  return false;
}
