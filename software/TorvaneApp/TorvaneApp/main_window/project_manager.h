// ProjectInfoMap: the name and size texts of the project page's rows, by project name, so that
// the list's cells are not worked out again at every paint. Owned by the main window;
// user-interface thread.
#pragma once

#include <map>
#include <string>

struct ProjectInfo {
  std::string name;  // the project's name as the workspace lists it
  std::string size;  // its size text
};

class ProjectInfoMap {
 public:
  // False when the name has no record; "Check failed: info." for a null `info`.
  bool Find(const std::string& name, ProjectInfo* info) const;
  // Keyed by the record's name; an existing record is replaced.
  void Add(const ProjectInfo& info);
  bool Remove(const std::string& name);
  void Clear() { infos_.clear(); }

 private:
  std::map<std::string, ProjectInfo> infos_;
};
