/*
 * Keeps the project rows' name and size texts in a map keyed by name: Find copies a record out,
 * Add overwrites by name, and Remove reports whether anything was erased.
 */
#include "TorvaneApp/TorvaneApp/main_window/project_manager.h"

#include "platform/base/logging.h"

bool ProjectInfoMap::Find(const std::string& name, ProjectInfo* info) const {
  CHECK_OR_RETURN(info, false);
  auto found = infos_.find(name);
  if (found == infos_.end()) return false;
  *info = found->second;
  return true;
}

void ProjectInfoMap::Add(const ProjectInfo& info) { infos_[info.name] = info; }

bool ProjectInfoMap::Remove(const std::string& name) { return infos_.erase(name) != 0; }
