// Routines the framework's files share.
#pragma once

#include <functional>

#include "driver/common/framework.h"

namespace driver::internal {

const DriverDescription* DescriptionOf(PDRIVER_OBJECT driver);

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);
// Skip the stack location and call the lower driver; drop the I/O reference.
NTSTATUS PassDown(DEVICE_EXTENSION* ext, PIRP irp);
NTSTATUS PassDownWithSuccess(DEVICE_EXTENSION* ext, PIRP irp);

void DbgChk(DEVICE_EXTENSION* ext);
NTSTATUS StartDevice(DEVICE_EXTENSION* ext, PIRP irp);
void StopDevice(DEVICE_EXTENSION* ext);
void WaitForSafeStop(DEVICE_EXTENSION* ext);
void WaitForSafeRemove(DEVICE_EXTENSION* ext);
// Test seam: runs on the removal's thread once the device is marked removed, before it is stopped.
void SetRemovalMarkedHookForTesting(std::function<void()> hook);

DRIVER_DISPATCH Pnp;
DRIVER_DISPATCH Power;
DRIVER_DISPATCH Control;
KDEFERRED_ROUTINE DpcForTimer;

}  // namespace driver::internal
