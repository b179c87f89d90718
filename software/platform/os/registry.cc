/*
 * Keeps the registry as one JSON object on disk whose members are key paths, each holding an
 * object of named values. Every reader goes through Inspect and every writer through Modify: both
 * take g_registry_mu and the flock-based FileLock, then Load the whole file. Modify lets a change
 * function edit the document and, when it reports a change, Store writes it to a temporary file,
 * syncs it and renames it over the original. SplitKey and JoinKey normalise key paths so that
 * either separator, doubled separators and leading or trailing ones all name the same member.
 */
#include "platform/os/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/os/drives.h"
#include "platform/os/text.h"

namespace os {
namespace {

using Json = nlohmann::ordered_json;

// Guards the registry file within the process (FileLock guards it between processes): Load and
// Store require it.
base::Lock g_registry_mu;

// The names of a key path, empty ones dropped.
std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  std::string part;
  // Either "\" or "/" splits, so "A//b\c\" gives A, b, c.
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Joins the first `count` names; SIZE_MAX joins them all, giving the normalised full path used as
// the member name.
std::string JoinKey(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

// The member of `object` named `name`, exact match first, else ignoring ASCII case.
Json::iterator FindMember(Json& object, const std::string& name) {
  // The case-insensitive search is linear, and when two members differ only in case the first in
  // stored order wins.
  auto exact = object.find(name);
  if (exact != object.end()) return exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualsIgnoreAsciiCase(it.key(), name)) return it;
  }
  return object.end();
}

class FileLock {
 public:
  FileLock() {
    std::string path = GetMachineFolder() + "/registry.lock";
    // The lock file sits beside the registry file; if open fails, fd_ stays -1 and no file lock is
    // held.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // flock blocks until other holders close their descriptors, and the lock lasts as long as this
    // object.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Stored form: { "<key path>": { "<value name>": { "type": <REG_*>, "data": ... } } }, every
// key (parents included) present as its own member.

// Reads the registry; `corrupt` tells a file that exists but does not parse.
Json Load(bool* corrupt) EXCLUSIVE_LOCKS_REQUIRED(g_registry_mu) {
  *corrupt = false;
  std::ifstream in(RegistryFilePath(), std::ios::binary);
  // A missing or unreadable file counts as an empty registry, not as corrupt.
  if (!in) return Json::object();
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions: a syntax error yields a discarded value, reported as corrupt just
  // like a top level that is not an object.
  Json doc = Json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *corrupt = true;
    return Json::object();
  }
  return doc;
}

bool Store(const Json& doc) EXCLUSIVE_LOCKS_REQUIRED(g_registry_mu) {
  std::string path = RegistryFilePath();
  std::string temp = path + ".tmp";
  std::string text = doc.dump(2);
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fsync before the rename makes the new contents durable before they replace the old file, and
  // the rename swaps the file in one step, so readers see either the old or the new file whole.
  if (f != nullptr) ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0 && ok;
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    LOG(ERROR) << "registry not written to " << path;
    // On any failure the temporary file is removed and the original stays untouched.
    std::remove(temp.c_str());
    SetLastError(ERROR_WRITE_FAULT);
  }
  return ok;
}

// Runs `change` on the registry and stores it when `change` returns true.
template <typename Change>
bool Modify(Change change) {
  base::AutoLock lock(g_registry_mu);
  ::mkdir(GetMachineFolder().c_str(), 0777);
  // The folder was created just above if it was missing (mkdir's result is ignored), so the lock
  // file can be opened.
  FileLock file_lock;
  bool corrupt = false;
  Json doc = Load(&corrupt);
  if (corrupt) {
    std::string bad = RegistryFilePath() + ".bad";
    LOG(ERROR) << "registry " << RegistryFilePath() << " does not parse; moved to " << bad;
    // The bad file is moved aside before change runs, and the document passed on is empty, so the
    // next Store writes a fresh file.
    std::rename(RegistryFilePath().c_str(), bad.c_str());
  }
  // A change that returns false stores nothing and makes Modify return false.
  if (!change(doc)) return false;
  return Store(doc);
}

template <typename Read>
auto Inspect(Read read) {
  base::AutoLock lock(g_registry_mu);
  FileLock file_lock;
  bool corrupt = false;
  // Reads never move a corrupt file aside; they just see an empty document.
  Json doc = Load(&corrupt);
  return read(doc);
}

Json ToJson(const RegistryValue& value) {
  Json data;
  switch (value.type) {
    case REG_SZ:
      data = value.text;
      break;
    case REG_MULTI_SZ:
      data = value.texts;
      break;
    case REG_BINARY:
      data = value.bytes;
      break;
    case REG_DWORD:
      // Only the low 32 bits of number are kept: 0x100000005 is stored as 5.
      data = static_cast<uint32_t>(value.number);
      break;
    default:
      data = value.number;
      break;
  }
  return Json{{"type", value.type}, {"data", data}};
}

std::optional<RegistryValue> FromJson(const Json& stored) {
  try {
    RegistryValue value;
    // A missing member or a field of the wrong JSON kind throws Json::exception, which is caught
    // below and reported as no value.
    value.type = stored.at("type").get<DWORD>();
    const Json& data = stored.at("data");
    switch (value.type) {
      case REG_SZ:
        value.text = data.get<std::string>();
        break;
      case REG_MULTI_SZ:
        value.texts = data.get<std::vector<std::string>>();
        break;
      case REG_BINARY:
        value.bytes = data.get<std::vector<uint8_t>>();
        break;
      case REG_DWORD:
        value.number = data.get<uint32_t>();
        break;
      case REG_QWORD:
        value.number = data.get<uint64_t>();
        break;
      default:
        return std::nullopt;
    }
    return value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string RegistryFilePath() { return GetMachineFolder() + "/registry.json"; }

std::optional<RegistryValue> RegGetValue(const std::string& key, const std::string& name) {
  auto result = Inspect([&](Json& doc) -> std::optional<RegistryValue> {
    // The key is looked up by its normalised full path, and a member that is not an object counts
    // as missing.
    auto k = FindMember(doc, JoinKey(SplitKey(key), SIZE_MAX));
    if (k == doc.end() || !k->is_object()) return std::nullopt;
    auto v = FindMember(*k, name);
    if (v == k->end()) return std::nullopt;
    return FromJson(*v);
  });
  // A missing value and one FromJson cannot read both set ERROR_FILE_NOT_FOUND.
  if (!result) SetLastError(ERROR_FILE_NOT_FOUND);
  return result;
}

bool RegSetValue(const std::string& key, const std::string& name, const RegistryValue& value) {
  std::vector<std::string> parts = SplitKey(key);
  if (parts.empty() || name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return Modify([&](Json& doc) {
    Json* target = nullptr;
    // Each prefix of the path becomes its own member, so setting under "A\B\C" makes sure "A",
    // "A\B" and "A\B\C" exist, which RegEnumSubKeys relies on; an existing key keeps its stored
    // case.
    for (size_t n = 1; n <= parts.size(); ++n) {
      std::string path = JoinKey(parts, n);
      auto k = FindMember(doc, path);
      if (k == doc.end() || !k->is_object()) {
        doc[path] = Json::object();
        k = doc.find(path);
      }
      target = &*k;
    }
    auto v = FindMember(*target, name);
    // Overwriting the found member keeps the existing name's case and position.
    if (v != target->end()) {
      *v = ToJson(value);
    } else {
      (*target)[name] = ToJson(value);
    }
    return true;
  });
}

bool RegDeleteValue(const std::string& key, const std::string& name) {
  bool found = false;
  bool ok = Modify([&](Json& doc) {
    auto k = FindMember(doc, JoinKey(SplitKey(key), SIZE_MAX));
    if (k == doc.end() || !k->is_object()) return false;
    auto v = FindMember(*k, name);
    if (v == k->end()) return false;
    // Erased by its stored name, which may differ in case from `name`.
    k->erase(v.key());
    found = true;
    return true;
  });
  if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
  return ok && found;
}

bool RegDeleteKey(const std::string& key) {
  std::string path = JoinKey(SplitKey(key), SIZE_MAX);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  bool found = false;
  bool ok = Modify([&](Json& doc) {
    // The key and everything below it are dropped: for "A\B", members "a\b" and "A\B\C" go, but
    // "A\BC" stays because the prefix ends in "\".
    std::string prefix = AsciiToLower(path) + "\\";
    Json kept = Json::object();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      std::string lower = AsciiToLower(it.key());
      if (lower == AsciiToLower(path) || lower.rfind(prefix, 0) == 0) {
        found = true;
      } else {
        kept[it.key()] = it.value();
      }
    }
    // Rebuilding the object keeps the stored order of the remaining members.
    doc = std::move(kept);
    return found;
  });
  if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
  return ok && found;
}

bool RegKeyExists(const std::string& key) {
  return Inspect([&](Json& doc) { return FindMember(doc, JoinKey(SplitKey(key), SIZE_MAX)) != doc.end(); });
}

std::vector<std::string> RegEnumSubKeys(const std::string& key) {
  // For "A", members starting with "a\" (case ignored) are candidates, and only those one name
  // deeper count: "A\B" yields "B", "A\B\C" yields nothing; an empty key gives the prefix "\",
  // which no member starts with.
  std::string prefix = AsciiToLower(JoinKey(SplitKey(key), SIZE_MAX)) + "\\";
  return Inspect([&](Json& doc) {
    std::vector<std::string> names;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (AsciiToLower(it.key()).rfind(prefix, 0) != 0) continue;
      std::string rest = it.key().substr(prefix.size());
      if (!rest.empty() && rest.find('\\') == std::string::npos) names.push_back(rest);
    }
    return names;
  });
}

std::vector<std::string> RegEnumValueNames(const std::string& key) {
  return Inspect([&](Json& doc) {
    std::vector<std::string> names;
    auto k = FindMember(doc, JoinKey(SplitKey(key), SIZE_MAX));
    if (k != doc.end() && k->is_object()) {
      // Names come out in stored order because ordered_json keeps insertion order.
      for (auto it = k->begin(); it != k->end(); ++it) names.push_back(it.key());
    }
    return names;
  });
}

bool RegGetDword(const std::string& key, const std::string& name, DWORD* value) {
  auto v = RegGetValue(key, name);
  // A value of another type fails like a missing one, but only a missing value sets the last
  // error.
  if (!v || v->type != REG_DWORD) return false;
  *value = static_cast<DWORD>(v->number);
  return true;
}

bool RegSetDword(const std::string& key, const std::string& name, DWORD value) {
  RegistryValue v;
  v.type = REG_DWORD;
  v.number = value;
  return RegSetValue(key, name, v);
}

bool RegGetString(const std::string& key, const std::string& name, std::string* value) {
  auto v = RegGetValue(key, name);
  if (!v || v->type != REG_SZ) return false;
  *value = v->text;
  return true;
}

bool RegSetString(const std::string& key, const std::string& name, const std::string& value) {
  RegistryValue v;
  v.type = REG_SZ;
  v.text = value;
  return RegSetValue(key, name, v);
}

}  // namespace os
