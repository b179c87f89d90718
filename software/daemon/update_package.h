// The update package on its way in: copied with a size cap, its signature checked against the
// service's key before any byte of it is parsed, and its ZIP archive extracted into a fresh
// folder that nothing in the archive can leave.
//
// "torvane.zip.sig" beside "torvane.zip" is an ECDSA P-256 signature over the archive's SHA-256,
// DER-encoded (openssl dgst -sha256 -sign key.pem -out torvane.zip.sig torvane.zip); the public
// key is "update_key.pem" in the service's program folder. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

struct PackageLimits {
  uint64_t max_archive_bytes = 512ull << 20;
  uint64_t max_signature_bytes = 1024;
  uint64_t max_entries = 10000;
  uint64_t max_unpacked_bytes = 2ull << 30;
};

// Copies `from` to `to` (host paths), refusing a source that is a link, is not a regular file
// (a device or FIFO is refused by its type, never opened) or is larger than `max_bytes`; the
// copy is made 0600 and a failed copy leaves no file at `to`.
bool CopyFileCapped(const std::string& from, const std::string& to, uint64_t max_bytes);

// Whether `signature_path` holds a valid signature of `archive_path` by the public key in PEM
// file `key_path` (host paths). False, with the reason logged, for a missing or unreadable key,
// a missing, oversized or malformed signature, or one that does not match.
bool VerifyPackageSignature(const std::string& archive_path, const std::string& signature_path,
                            const std::string& key_path, const PackageLimits& limits);

// Extracts the ZIP archive into `folder` (a host path), which is removed first and made anew.
// Refused, with `folder` removed again and the reason logged: an absolute name, a drive prefix,
// a ".." component (after "\" becomes "/"), a link, device or other non-regular entry, more than
// max_entries entries or max_unpacked_bytes of data (counted while writing), any archive error.
// Files are created without following links and without set-id bits.
bool ExtractPackage(const std::string& archive_path, const std::string& folder, const PackageLimits& limits);
