/*
 * Exposes RunLoop's BeforeRun and AfterRun as free functions for the pump.
 */
#include "loopbridge/call_run_loop_hack.h"

namespace loopbridge {

bool CallRunLoopBeforeRun(base::RunLoop* run_loop) { return run_loop->BeforeRun(); }

void CallRunLoopAfterRun(base::RunLoop* run_loop) { run_loop->AfterRun(); }

}  // namespace loopbridge
