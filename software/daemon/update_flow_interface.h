// What the update service's listener hands to the update flow: the application's answers and
// the user's confirmation. TorvaneUpdateFlow implements it; the listener holds a plain pointer
// that the service shell sets, and the flow outlives it. Service IO thread only.
#pragma once

#include <string>

class IUpdateFlow {
 public:
  // The application's own version arrived (data 10).
  virtual void CompareVersion(const std::string& app_version) = 0;
  // The user accepted the offered update (command 2).
  virtual void UpdateOnConfirm() = 0;
  // The application's program file (data 11).
  virtual void SetAppPath(const std::string& path) = 0;

 protected:
  ~IUpdateFlow() = default;
};
