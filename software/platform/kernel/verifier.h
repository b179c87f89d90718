// Reports of what the real kernel punishes with a crash or a hang: a wait at DISPATCH_LEVEL,
// a spin lock taken twice on one thread or still held on return to PASSIVE_LEVEL, a queued DPC,
// a set timer or a queued work item in freed memory, and the like. Here each one logs
// "Check failed: ..." (when the check state is on) and is kept for tests; nothing ends.
// Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kernel {

// Reports `what` when checks are on (the default).
void ReportViolation(const std::string& what);

// Takes the reports made so far, oldest first.
std::vector<std::string> TakeViolations();

// Turns the checks off (a running program may) or on again.
void SetViolationChecks(bool on);

// Reports each queued DPC, set timer or queued work item that lies in [block, block + size):
// memory that is about to be freed, and takes it out of the machine so that nothing reaches the
// freed memory later. `what` names the block in the report.
void CheckFreedMemory(const void* block, size_t size, const char* what);

}  // namespace kernel
