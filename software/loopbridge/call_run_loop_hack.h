// Enters and leaves a run loop without running it, so a message loop counts as running while
// another framework's loop pumps the messages.
#pragma once

#include "loopbridge/loopbridge_export.h"
#include "platform/base/run_loop.h"

namespace loopbridge {

// False when the run loop cannot be entered (it was quit already or has no message loop).
LOOPBRIDGE_EXPORT bool CallRunLoopBeforeRun(base::RunLoop* run_loop);
LOOPBRIDGE_EXPORT void CallRunLoopAfterRun(base::RunLoop* run_loop);

}  // namespace loopbridge
