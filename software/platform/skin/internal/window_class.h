// The process-wide table of window classes. Any thread.
#pragma once

#include <string>

#include "platform/skin/user_types.h"

namespace skin::internal {

struct ClassInfo {
  std::string key;
  std::string name;
  WNDPROC proc = nullptr;
};

ATOM AddClass(const WNDCLASSEX& wc);
BOOL RemoveClass(const char* name, HINSTANCE instance);
// The class of that name registered with `instance`, else any class of that name (names are
// compared without case). False (ERROR_CANNOT_FIND_WND_CLASS) when there is none.
bool FindClass(const char* name, HINSTANCE instance, ClassInfo* out);
// Counts the windows of a class, which then cannot be unregistered.
void AddClassWindow(const std::string& key);
void RemoveClassWindow(const std::string& key);

}  // namespace skin::internal
