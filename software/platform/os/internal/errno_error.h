// The one map from host errno values to the os layer's error codes.
#pragma once

#include "platform/os/handle.h"

namespace os {

// The error code for `err`; `fallback` for errno values without a Windows counterpart.
DWORD ErrorFromErrno(int err, DWORD fallback);

}  // namespace os
