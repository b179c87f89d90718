// CWorkspace: the projects of one store object, as its directory document lists them. Used by
// one thread at a time (it has no lock); the store serialises its own calls and must outlive
// the workspace and every project it opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "workfold/workfold.h"

struct FileEntry {
  std::string name;
  uint64_t size = 0;
};

struct ProjectEntry {
  std::string name;
  std::vector<FileEntry> files;
};

class CWorkspace : public IWorkspace {
 public:
  CWorkspace() = default;
  virtual ~CWorkspace() = default;

  void Release() override;
  os::BOOL SetComm(IComm* comm) override;
  os::BOOL Refresh(int* changed) override;
  os::BOOL GetProjectCount(int* count) override;
  os::BOOL GetProjectName(unsigned index, std::string& name) override;
  os::BOOL GetProjectSize(const std::string& project, uint64_t* size) override;
  os::BOOL GetFileSize(const std::string& project, const std::string& file, uint64_t* size) override;
  os::BOOL DeleteProject(const std::string& project) override;
  os::BOOL DeleteAll() override;
  IProject* OpenProject(const std::string& project, int mode) override;

  const std::vector<ProjectEntry>& projects() const { return projects_; }

 private:
  const ProjectEntry* FindProject(const std::string& name) const;

  IComm* comm_ = nullptr;  // not owned
  std::string text_;       // the directory document seen by the last Refresh
  std::vector<ProjectEntry> projects_;
};
