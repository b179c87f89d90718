// The stand-in's bookkeeping of one IRP (IRP::StandInState) and of the IRPs alive.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/wdm.h"

namespace kernel::internal {

struct IrpState {
  std::atomic<int> refs{1};                   // the owner's, plus one per IoCallDriver still running
  std::atomic<int> completion{0};             // 0 with a driver, 1 completing, 2 finished
  std::atomic<uint64_t> marked{0};            // stack locations marked pending (bit per location)
  std::atomic<uint64_t> returned_pending{0};  // locations whose dispatch returned STATUS_PENDING
  // Called once the IRP finished completing (the I/O manager's end of a request).
  void (*done)(PIRP irp, void* context) = nullptr;
  void* done_context = nullptr;
};

inline IrpState* StateOf(PIRP irp) { return static_cast<IrpState*>(irp->StandInState); }

// Drops a reference; the IRP is freed with the last one.
void ReleaseIrp(PIRP irp);
// IRPs allocated and not yet freed.
size_t LiveIrpCount();

}  // namespace kernel::internal
