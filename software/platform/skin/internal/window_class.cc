/*
 * Keeps one process-wide table of window classes, keyed by the class name in lower case plus the
 * instance and guarded by a single lock. AddClass checks the description and hands out atoms
 * counting up from 0xC000. RemoveClass refuses while AddClassWindow has counted live windows of
 * the class. FindClass prefers the exact name and instance pair, then any instance registered
 * under that name.
 */
#include "platform/skin/internal/window_class.h"

#include <cctype>
#include <map>

#include "platform/base/lock.h"

namespace skin::internal {
namespace {

struct ClassEntry {
  ClassInfo info;
  HINSTANCE instance = nullptr;
  ATOM atom = 0;
  int windows = 0;
};

struct ClassTable {
  base::Lock mu;
  std::map<std::string, ClassEntry> classes GUARDED_BY(mu);
  ATOM next_atom GUARDED_BY(mu) = 0xC000;
};

ClassTable& Table() {
  // Allocated on first use and never deleted, so no destructor runs on it at exit.
  static ClassTable* table = new ClassTable;
  return *table;
}

std::string Lower(const char* name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string KeyOf(const std::string& lower_name, HINSTANCE instance) {
  // The newline keeps the name apart from the instance's decimal value, e.g. "button" with
  // instance 4096 gives "button\n4096"; FindClass relies on it to match the name alone.
  return lower_name + '\n' + std::to_string(reinterpret_cast<uintptr_t>(instance));
}

}  // namespace

ATOM AddClass(const WNDCLASSEX& wc) {
  if (wc.cbSize != sizeof(WNDCLASSEX) || wc.lpfnWndProc == nullptr || wc.lpszClassName == nullptr ||
      wc.lpszClassName[0] == '\0') {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassTable& table = Table();
  std::string key = KeyOf(Lower(wc.lpszClassName), wc.hInstance);
  base::AutoLock lock(table.mu);
  if (table.classes.count(key) != 0) {
    os::SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassEntry& entry = table.classes[key];
  entry.info = {key, wc.lpszClassName, wc.lpfnWndProc};
  entry.instance = wc.hInstance;
  entry.atom = table.next_atom++;
  // Once the counter wraps past its largest value to 0, numbering restarts at 0xC000, because 0 is
  // the failure return.
  if (table.next_atom == 0) table.next_atom = 0xC000;
  return entry.atom;
}

BOOL RemoveClass(const char* name, HINSTANCE instance) {
  if (name == nullptr) {
    os::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return 0;
  }
  ClassTable& table = Table();
  base::AutoLock lock(table.mu);
  auto it = table.classes.find(KeyOf(Lower(name), instance));
  if (it == table.classes.end()) {
    os::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return 0;
  }
  // Counted by AddClassWindow for each live window; the entry must stay while any exists.
  if (it->second.windows > 0) {
    os::SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return 0;
  }
  table.classes.erase(it);
  return 1;
}

bool FindClass(const char* name, HINSTANCE instance, ClassInfo* out) {
  if (name != nullptr) {
    ClassTable& table = Table();
    std::string lower = Lower(name);
    base::AutoLock lock(table.mu);
    auto it = table.classes.find(KeyOf(lower, instance));
    if (it == table.classes.end()) {
      // The fallback is a linear scan over the whole map; the first key in map order wins, so the
      // pick among several instances follows the text order of their keys.
      for (it = table.classes.begin(); it != table.classes.end(); ++it) {
        // Comparing "name\n" rather than "name" keeps "edit" from matching a class keyed
        // "editor\n...".
        if (it->first.compare(0, lower.size() + 1, lower + '\n') == 0) break;
      }
    }
    if (it != table.classes.end()) {
      *out = it->second.info;
      return true;
    }
  }
  os::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
  return false;
}

void AddClassWindow(const std::string& key) {
  ClassTable& table = Table();
  base::AutoLock lock(table.mu);
  auto it = table.classes.find(key);
  if (it != table.classes.end()) ++it->second.windows;
}

void RemoveClassWindow(const std::string& key) {
  ClassTable& table = Table();
  base::AutoLock lock(table.mu);
  auto it = table.classes.find(key);
  // An unknown key (class already removed) is ignored, and the count never drops below zero.
  if (it != table.classes.end() && it->second.windows > 0) --it->second.windows;
}

}  // namespace skin::internal
