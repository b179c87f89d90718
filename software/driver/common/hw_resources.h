// The resource walk both drivers share: BAR slots filled in resource-list order from the
// start request's translated resources, and the line interrupt recorded. Lines are written
// as "<prefix>HwInitResources...".
#pragma once

#include "driver/common/framework.h"

namespace driver {

struct InterruptResource {
  BOOLEAN Present;
  KIRQL Irql;
  ULONG Vector;
  KAFFINITY Affinity;
  KINTERRUPT_MODE Mode;
  BOOLEAN Shared;
};

// Fills ext->Mem (mapping memory and memory-space ports) and `interrupt`. Fails with
// STATUS_DEVICE_CONFIGURATION_ERROR when the start request lacks either resource list.
NTSTATUS HwInitResources(DEVICE_EXTENSION* ext, PIRP start_irp, InterruptResource* interrupt);

// Unmaps and forgets every slot.
void HwReleaseSlots(DEVICE_EXTENSION* ext);

}  // namespace driver
