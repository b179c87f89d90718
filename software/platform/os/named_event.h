// Named events made by other programs: POSIX named semaphores, named after the event and the
// machine folder (so machine folders side by side never share one). OpenEvent opens one that
// exists (never creates it); SetEvent (handle.h) posts it once while it is unset. Any thread.
#pragma once

#include <string>

#include "platform/os/handle.h"

namespace os {

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// Null with ERROR_FILE_NOT_FOUND when no such event exists.
HANDLE OpenEvent(DWORD access, BOOL inherit, const char* name);

// The semaphore name ("/torvane.<machine folder hash>.<name>") that stands for event `name`;
// whoever creates the event creates this semaphore (value 0).
std::string NamedEventSemaphoreName(const std::string& name);

}  // namespace os
