/*
 * Implements the workspace. Refresh reads the store's directory document and rebuilds a list of
 * projects with their files' sizes. The count, name, size and delete calls work only on that list,
 * so they find nothing before the first Refresh that parses. OpenProject builds a project over the
 * same store and hands it to the caller. Name lookups ignore case; the list removal in
 * DeleteProject does not.
 */
#include "workfold/workspace.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "pelmar/xml_access.h"
#include "platform/base/logging.h"
#include "workfold/project.h"

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "ValidChannel": comma-separated parts, each read the way _wtoi reads (leading blanks, a
// sign, digits up to the first other character; no digits reads 0).
void ParseValidChannels(const char* text, bool flags[8]) {
  std::string value(text);
  size_t start = 0;
  // Using <= lets a final part after the last comma be read, and empty parts are skipped. "1,,3"
  // sets flags 1 and 3. A trailing comma moves start past the end and ends the loop.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (comma > start) {
      std::string part = value.substr(start, comma - start);
      long n = std::strtol(part.c_str(), nullptr, 10);
      // Numbers outside 0 to 7, including the 0 that a part without digits reads, set no flag
      // beyond the array.
      if (n >= 0 && n <= 7) flags[n] = true;
    }
    start = comma + 1;
  }
}

}  // namespace

extern "C" IWorkspace* CreateWorkspace(IComm* comm) {
  if (comm == nullptr) return nullptr;
  auto* workspace = new (std::nothrow) CWorkspace();
  if (workspace == nullptr) return nullptr;
  workspace->SetComm(comm);
  return workspace;
}

void CWorkspace::Release() { delete this; }

os::BOOL CWorkspace::SetComm(IComm* comm) {
  comm_ = comm;
  return comm != nullptr;
}

os::BOOL CWorkspace::Refresh(int* changed) {
  if (comm_ == nullptr) return 0;
  std::string text;
  const os::BOOL result = comm_->GetDirectoryXML(text);
  // *changed and text_ follow the fetched text even when it later fails to parse.
  if (changed != nullptr) *changed = text != text_ ? 1 : 0;
  text_ = text;

  CXMLAccess xml;
  // The old list survives a parse failure, and 0 is returned even if the store's answer was 1.
  if (!xml.LoadXml(text)) return 0;
  projects_.clear();
  XmlNodeList directories = xml.SelectNodes("Directory/Directory");
  for (size_t d = 0; d < directories.size(); ++d) {
    XmlNode directory = directories[d].node();
    ProjectEntry entry;
    entry.name = directory.attribute("Name").value();
    pugi::xml_attribute running_attr = directory.attribute("Running");
    const bool running = running_attr && running_attr.value()[0] == '1';
    bool valid[8] = {};
    // Valid channels matter only for a running project; otherwise every flag stays false.
    if (running && directory.attribute("ValidChannel")) {
      ParseValidChannels(directory.attribute("ValidChannel").value(), valid);
    }
    bool has_frame_file = false;
    for (XmlNode child = directory.first_child(); child; child = child.next_sibling()) {
      FileEntry file;
      file.name = child.attribute("Name").value();
      const size_t at = file.name.find(".FRAME");
      // A name starting with ".FRAME" is not a frame file, because the channel digit is read just
      // before the match. For "can3.FRAME", at is 4 and the digit is '3'.
      const bool frame_file = at != std::string::npos && at > 0;
      // "%I64d": a missing or non-numeric size reads 0.
      file.size = static_cast<uint64_t>(std::strtoll(child.attribute("FileSize").value(), nullptr, 10));
      if (frame_file) {
        has_frame_file = true;
        const char digit = file.name[at - 1];
        // A recording channel's frame file may still be empty on disk while it holds frames.
        if (file.size == 0 && running && digit >= '0' && digit <= '7' && valid[digit - '0']) file.size = 1;
      }
      entry.files.push_back(std::move(file));
    }
    // Directories without any frame file are left out of the list.
    if (has_frame_file) projects_.push_back(std::move(entry));
  }
  return result;
}

os::BOOL CWorkspace::GetProjectCount(int* count) {
  if (comm_ == nullptr || count == nullptr) return 0;
  *count = static_cast<int>(projects_.size());
  return 1;
}

os::BOOL CWorkspace::GetProjectName(unsigned index, std::string& name) {
  if (comm_ == nullptr || index >= projects_.size()) return 0;
  name = projects_[index].name;
  return 1;
}

const ProjectEntry* CWorkspace::FindProject(const std::string& name) const {
  for (const ProjectEntry& entry : projects_) {
    if (EqualsIgnoringCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

os::BOOL CWorkspace::GetProjectSize(const std::string& project, uint64_t* size) {
  const ProjectEntry* entry = FindProject(project);
  if (entry == nullptr || size == nullptr) return 0;
  uint64_t total = 0;
  // The total covers every listed file, not only the frame files.
  for (const FileEntry& file : entry->files) total += file.size;
  *size = total;
  return 1;
}

os::BOOL CWorkspace::GetFileSize(const std::string& project, const std::string& file, uint64_t* size) {
  const ProjectEntry* entry = FindProject(project);
  if (entry == nullptr || size == nullptr) return 0;
  for (const FileEntry& f : entry->files) {
    if (EqualsIgnoringCase(f.name, file)) {
      *size = f.size;
      return 1;
    }
  }
  return 0;
}

os::BOOL CWorkspace::DeleteProject(const std::string& project) {
  if (comm_ == nullptr) return 0;
  if (!comm_->DeleteDirectory(project)) return 0;
  for (auto it = projects_.begin(); it != projects_.end(); ++it) {
    // The store deletion may match a different case, and then the entry stays listed until the
    // next Refresh.
    if (it->name == project) {
      projects_.erase(it);
      break;
    }
  }
  return 1;
}

os::BOOL CWorkspace::DeleteAll() {
  if (comm_ == nullptr) return 0;
  os::BOOL all = 1;
  for (const ProjectEntry& entry : projects_) {
    if (!comm_->DeleteDirectory(entry.name)) all = 0;
  }
  // The list is emptied even when some deletions failed.
  projects_.clear();
  return all;
}

IProject* CWorkspace::OpenProject(const std::string& project, int mode) {
  if (comm_ == nullptr) return nullptr;
  CProject* opened = nullptr;
  // No exception leaves the library: out of memory is a failed opening.
  try {
    opened = new CProject(comm_, mode, project);
    // On success the caller owns the project and must Release it.
    if (opened->Open(mode)) return opened;
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "out of memory opening a project";
  }
  // A failed Open is closed before Release. If construction threw, opened is still null and
  // nothing is freed.
  if (opened != nullptr) {
    opened->Close();
    opened->Release();
  }
  return nullptr;
}
