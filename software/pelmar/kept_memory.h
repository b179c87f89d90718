// Memory that a transfer still in flight may write: never freed, and kept reachable so that
// leak checkers do not report it.
#pragma once

// Keeps the allocation at `memory` for the life of the process. Any thread.
void KeepAllocated(const void* memory);
