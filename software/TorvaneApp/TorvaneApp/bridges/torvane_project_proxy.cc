/*
 * Holds one process-wide workspace made over the store wrapper, and the project being recorded,
 * behind a single lock. Init must succeed first, since NewProject fails with no workspace;
 * NewProject then closes any open project, picks an unused name with MakeProjectName and opens it
 * through the workspace. Reset closes the project, releases the workspace and forgets the wrapper,
 * after which Init may run again; the destructor calls Reset.
 */
#include "TorvaneApp/TorvaneApp/bridges/torvane_project_proxy.h"

#include <fmt/printf.h>

#include <random>

#include "communication/comm.h"
#include "platform/base/lazy_instance.h"
#include "platform/os/local_time.h"
#include "workfold/workfold.h"

namespace {

// Built on the first GetInstance call.
base::LazyInstance<TorvaneProjectProxy> g_proxy = LAZY_INSTANCE_INITIALIZER;

}  // namespace

TorvaneProjectProxy* TorvaneProjectProxy::GetInstance() { return g_proxy.Pointer(); }

TorvaneProjectProxy::~TorvaneProjectProxy() { Reset(); }

bool TorvaneProjectProxy::Init(IComm* comm) {
  base::AutoLock lock(mu_);
  comm_ = comm;
  // A second Init replaces comm_ but keeps the workspace made with the earlier wrapper.
  if (work_space_ == nullptr) work_space_ = CreateWorkspace(comm);
  return work_space_ != nullptr;
}

void TorvaneProjectProxy::Reset() {
  // CloseProject takes mu_ itself, so it runs before this lock is taken.
  CloseProject();
  base::AutoLock lock(mu_);
  if (work_space_ != nullptr) work_space_->Release();
  work_space_ = nullptr;
  comm_ = nullptr;
}

std::string TorvaneProjectProxy::MakeProjectName() {
  IComm* comm = nullptr;
  {
    base::AutoLock lock(mu_);
    // Copied out under the lock so PathExists runs with mu_ released.
    comm = comm_;
  }
  os::SYSTEMTIME now{};
  os::GetLocalTime(&now);
  // Seeded from the clock mixed with random_device.
  std::mt19937 random(static_cast<unsigned>(now.wSecond * 1000 + now.wMilliseconds) ^ std::random_device{}());
  const std::string base =
      fmt::sprintf("CAN%d%02d%02d%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  std::string name = base;
  // With no wrapper, the base name is returned unchecked; otherwise up to kMaxNameTries suffixed
  // names follow the base, and since suffixes come from 1000 values, some may repeat.
  for (int tries = 0; comm != nullptr && comm->PathExists(name); ++tries) {
    // Bounded: with every suffix taken the caller reports a full disk instead of hanging.
    if (tries >= kMaxNameTries) return std::string();
    // The suffix is zero-padded, so 7 becomes "_007".
    name = base + fmt::sprintf("_%03d", static_cast<int>(random() % 1000));
  }
  return name;
}

bool TorvaneProjectProxy::NewProject() {
  if (workspace() == nullptr) return false;
  CloseProject();
  const std::string name = MakeProjectName();
  base::AutoLock lock(mu_);
  // An empty name (all tries taken) leaves no project open.
  project_ = name.empty() ? nullptr : work_space_->OpenProject(name, 1);
  // The name is kept only when the project opened.
  name_ = project_ != nullptr ? name : std::string();
  return project_ != nullptr;
}

bool TorvaneProjectProxy::CloseProject() {
  base::AutoLock lock(mu_);
  if (project_ != nullptr) {
    // Closed before released.
    project_->Close();
    project_->Release();
    project_ = nullptr;
    name_.clear();
  }
  return true;
}

std::string TorvaneProjectProxy::GetProjectName() {
  base::AutoLock lock(mu_);
  return name_;
}

IProject* TorvaneProjectProxy::project() {
  base::AutoLock lock(mu_);
  return project_;
}

IWorkspace* TorvaneProjectProxy::workspace() {
  base::AutoLock lock(mu_);
  return work_space_;
}

IComm* TorvaneProjectProxy::comm() {
  base::AutoLock lock(mu_);
  return comm_;
}
