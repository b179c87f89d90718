// Runs task-runner work inside another framework's message loop (the skin engine's).
//
// The process calls InitMFCThread once, on the thread whose loop belongs to the skin engine,
// before that thread's user-interface message loop is made: the loop then gets a MessagePumpMFC
// and MessageLoopStart hands it the loop in place of running it. MessageLoopQuit ends that
// before the loop is destroyed.
#pragma once

#include "loopbridge/loopbridge_export.h"

namespace loopbridge {

// MarkMFCThread, then SetMessagePumpFactory.
LOOPBRIDGE_EXPORT void InitMFCThread();
// Marks the calling thread for the life of the thread (a second mark logs a warning).
LOOPBRIDGE_EXPORT void MarkMFCThread();
LOOPBRIDGE_EXPORT bool IsMFCThread();
// Registers the pump factory for user-interface loops: a MessagePumpMFC on a marked thread, the
// library's own pump elsewhere. Only one factory per process: a second ends the process.
LOOPBRIDGE_EXPORT void SetMessagePumpFactory();
// On the marked thread with its user-interface loop current: start and quit that loop's pump.
// Elsewhere they log a check and do nothing.
LOOPBRIDGE_EXPORT void MessageLoopStart();
LOOPBRIDGE_EXPORT void MessageLoopQuit();

}  // namespace loopbridge
