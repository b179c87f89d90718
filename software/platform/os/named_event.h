// Named events. Those this process creates (CreateEvent with a name) are events of the handle
// table that OpenEvent of this process finds by name while a handle to them is open. Those made
// by other programs are POSIX named semaphores, named after the event and the machine folder (so
// machine folders side by side never share one): OpenEvent opens one that exists (never creates
// it); SetEvent (handle.h) posts it once while it is unset. Any thread.
#pragma once

#include <string>

#include "platform/os/handle.h"

namespace os {

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// An event as CreateEvent (handle.h) makes it, known by `name` in this process. When an event
// of that name is open already, a new handle to it (its state and kind as they are) with
// ERROR_ALREADY_EXISTS. Null or empty names make an unnamed event.
HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state, const char* name);

// An event of this process by that name, else another program's; null with
// ERROR_FILE_NOT_FOUND when no such event exists.
HANDLE OpenEvent(DWORD access, BOOL inherit, const char* name);

// The semaphore name ("/torvane.<machine folder hash>.<name>") that stands for event `name`;
// whoever creates the event creates this semaphore (value 0).
std::string NamedEventSemaphoreName(const std::string& name);

}  // namespace os
