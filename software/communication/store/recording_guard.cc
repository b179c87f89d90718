/*
 * Decides what a remote peer may change in the store, and gives back the reason for a refusal or
 * nullptr when the change is allowed. RefuseOpen and RefuseResize build on RefuseChange.
 * RefuseChange tests the entry name against the index builder's files and the directory part
 * against the project being recorded. RefuseDelete tests the directory on its own.
 */
#include "communication/store/recording_guard.h"

#include <string_view>

#include "platform/os/file.h"
#include "platform/os/text.h"
#include "torvane/device/pelmar_interface.h"

namespace comm::recording_guard {

namespace {

// The directory of a root-relative name: the text before its first separator.
std::string DirectoryOf(const std::string& name) { return name.substr(0, name.find_first_of("\\/")); }

std::string_view EntryOf(std::string_view name) {
  size_t at = name.find_last_of("\\/");
  return at == std::string_view::npos ? name : name.substr(at + 1);
}

}  // namespace

bool IsRecordingProject(IComm* store, const std::string& project) {
  if (store == nullptr || project.empty()) return false;
  ICANController* controller = store->GetCANController();
  // With no controller, only the running mark in the listing decides.
  if (controller != nullptr && !controller->IsRecording()) return false;
  return store->IsDirectoryRunning(project) != 0;
}

bool IsBuilderFile(const std::string& name) {
  std::string_view entry = EntryOf(name);
  // The entry must start with "can", then a digit 0 to 7, then a dot. "CAN3.head" goes on with
  // kind "head", while "can8.idx" stops here.
  if (entry.size() < 5 || !os::EqualsIgnoreAsciiCase(entry.substr(0, 3), "can") || entry[3] < '0' || entry[3] > '7' ||
      entry[4] != '.') {
    return false;
  }
  std::string_view kind = entry.substr(5);
  for (const char* own : {"imp", "filter", "head", "idx"}) {
    if (os::EqualsIgnoreAsciiCase(kind, own)) return true;
  }
  return false;
}

const char* RefuseChange(IComm* store, const std::string& name) {
  if (IsBuilderFile(name)) return "the index builder's own file";
  if (IsRecordingProject(store, DirectoryOf(name))) return "a file of the project being recorded";
  return nullptr;
}

const char* RefuseOpen(IComm* store, const std::string& name, os::DWORD disposition) {
  switch (disposition) {
    case os::OPEN_EXISTING:
      return nullptr;
    case os::OPEN_ALWAYS:
      // Only creates when the file is missing.
      if (store != nullptr && store->PathExists(name)) return nullptr;
      // An existing file opened this way is left as it is; creating a missing one counts as a
      // change.
      return RefuseChange(store, name);
    default:
      return RefuseChange(store, name);
  }
}

const char* RefuseResize(IComm* store, const std::string& name, int64_t size, int64_t end) {
  if (const char* why = RefuseChange(store, name)) return why;
  // Shrinking is never capped, but growth is: with size 10, an end of 10 + kMaxRemoteGrowth passes
  // and one byte more is refused.
  if (end > size && end - size > kMaxRemoteGrowth) return "growth beyond the cap of one request";
  return nullptr;
}

const char* RefuseDelete(IComm* store, const std::string& name) {
  if (IsRecordingProject(store, name)) return "the project being recorded";
  return nullptr;
}

}  // namespace comm::recording_guard
