// The machine's interrupt delivery: one interrupt context (thread) per board runs the ISRs
// connected to the board's line or messages at their device level.
#pragma once

#include "platform/kernel/bus.h"

namespace kernel::internal {

// Starts and stops a node's interrupt context.
void StartInterruptContext(DeviceNode* node);
void StopInterruptContext(DeviceNode* node);
// Delivers the line interrupt (`message` -1) or a message interrupt of the node.
void RaiseInterrupt(DeviceNode* node, int message);
// Returns once the node's interrupt context has run every interrupt raised so far.
void WaitInterruptsDelivered(DeviceNode* node);
// How many of the node's delivered interrupts a connected routine claimed.
uint64_t InterruptsClaimed(DeviceNode* node);

}  // namespace kernel::internal
