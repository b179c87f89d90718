// TorvaneProjectProxy: the workspace over the store wrapper and the project being recorded (or
// last recorded). A lazy process-wide singleton deleted at exit; any thread (one lock).
#pragma once

#include <string>

#include "platform/base/lock.h"

class IComm;
class IProject;
class IWorkspace;

class TorvaneProjectProxy {
 public:
  // Names tried after the first before NewProject gives up (a full disk, as the window says).
  static constexpr int kMaxNameTries = 2000;

  static TorvaneProjectProxy* GetInstance();

  TorvaneProjectProxy() = default;
  ~TorvaneProjectProxy();
  TorvaneProjectProxy(const TorvaneProjectProxy&) = delete;
  TorvaneProjectProxy& operator=(const TorvaneProjectProxy&) = delete;

  // Keeps the store wrapper (not owned) and makes the workspace; true when there is one.
  bool Init(IComm* comm);
  // Releases the workspace and the project (shut-down); Init may follow.
  void Reset();
  // Closes the current project and opens a new one for recording; whether one is open.
  bool NewProject();
  // Closes and releases the current project; true.
  bool CloseProject();
  std::string GetProjectName();
  IProject* project();
  IWorkspace* workspace();
  // The store wrapper given to Init; null before.
  IComm* comm();

  // "CAN%d%02d%02d%02d%02d%02d" of the local time, with "_%03d" of a random number while that
  // name exists; empty when kMaxNameTries suffixes are all taken.
  std::string MakeProjectName();

 private:
  base::Lock mu_;
  // State below is protected by mu_.
  IComm* comm_ GUARDED_BY(mu_) = nullptr;
  IProject* project_ GUARDED_BY(mu_) = nullptr;
  IWorkspace* work_space_ GUARDED_BY(mu_) = nullptr;
  std::string name_ GUARDED_BY(mu_);
};
