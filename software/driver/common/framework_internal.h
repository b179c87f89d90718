// Routines the framework's files share.
#pragma once

#include "driver/common/framework.h"

namespace driver::internal {

// Any thread takes an I/O reference (IoIncrement counts itself in, then checks the state) while
// Plug and Play changes the state (the removal sets it, then counts its own reference out): both
// sides are sequentially consistent, so a reference either sees the removal or is waited for.
inline ULONG PnpStateOf(const DEVICE_EXTENSION* ext) { return __atomic_load_n(&ext->PnpState, __ATOMIC_SEQ_CST); }
inline void SetPnpState(DEVICE_EXTENSION* ext, ULONG state) {
  __atomic_store_n(&ext->PnpState, state, __ATOMIC_SEQ_CST);
}

const DriverDescription* DescriptionOf(PDRIVER_OBJECT driver);

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);
// Skip the stack location and call the lower driver; drop the I/O reference.
NTSTATUS PassDown(DEVICE_EXTENSION* ext, PIRP irp);
NTSTATUS PassDownWithSuccess(DEVICE_EXTENSION* ext, PIRP irp);

void DbgChk(DEVICE_EXTENSION* ext);
NTSTATUS StartDevice(DEVICE_EXTENSION* ext, PIRP irp);
NTSTATUS PassDownAndWaitImpl(DEVICE_EXTENSION* ext, PIRP irp);
void StopDevice(DEVICE_EXTENSION* ext);
void WaitForSafeStop(DEVICE_EXTENSION* ext);
void WaitForSafeRemove(DEVICE_EXTENSION* ext);

DRIVER_DISPATCH Pnp;
DRIVER_DISPATCH Power;
DRIVER_DISPATCH Control;
KDEFERRED_ROUTINE DpcForTimer;

}  // namespace driver::internal
