/*
 * Holds DMA steps shared by the drivers. QueueDmaRequest checks an I/O control request against the
 * per-kind limits in DmaRequestCheck, copies its DmaRequest, sets its deadline and queues it,
 * running the queue when the request was marked pending. The hold and release functions pair
 * HwUseCount with IoIncrement and IoDecrement, so StopEvent is signalled when the last hardware
 * use ends.
 */
#include "driver/common/dma_request.h"

#include <cstring>

#include "driver/common/framework_internal.h"

namespace driver {

NTSTATUS QueueDmaRequest(DEVICE_EXTENSION* ext, PIRP irp, const DmaRequestCheck& check) {
  if (LinkLost(ext)) {
    FW_LINE(ERR, ext, "CtrlDMA", "PCI-E LinkError, operation aborted");
    return internal::CompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PVOID in = irp->AssociatedIrp.SystemBuffer;
  ULONG in_length = stack->Parameters.DeviceIoControl.InputBufferLength;
  PVOID out = irp->MdlAddress != nullptr ? DmaCallerBuffer(irp) : nullptr;
  ULONG size = irp->MdlAddress != nullptr ? MmGetMdlByteCount(irp->MdlAddress) : 0;
  // With Unit 4 and MaxSize 0x10000, sizes 4, 8 and 0x10000 pass while 0, 6 and 0x10004 fail; the
  // input must be exactly one DmaRequest.
  if (in == nullptr || in_length != sizeof(DmaRequest) || out == nullptr || size < check.Unit ||
      size % check.Unit != 0 || size > check.MaxSize) {
    FW_LINE(ERR, ext, "CtrlDMA", "Invalid parameter(s): InBuffer=0x%p, InLength=%d, OutBuffer=0x%p, OutLength=%d", in,
            in_length, out, size);
    return internal::CompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
  }
  DmaRequest request;
  memcpy(&request, in, sizeof(request));
  FW_DBG(ext, "CtrlDMA", "timeout=%d, %s=0x%08x, size=0x%08x(%d)", request.Timeout, check.AddrLabel, request.Addr, size,
         size);
  SetDeadline(irp, request.Timeout);
  if (check.Prepare != nullptr) check.Prepare(irp, request);
  irp->IoStatus.Information = 0;
  NTSTATUS status = IrpMarkPending(ext, irp);
  if (status == STATUS_PENDING) RunQueue(ext);
  return status;
}

bool DmaHoldDevice(DEVICE_EXTENSION* ext) {
  if (!IoIncrement(ext)) return false;
  ext->HwUseCount++;
  return true;
}

bool DmaRefused(DEVICE_EXTENSION* ext, PIRP irp) {
  FW_LINE(WRN, ext, "DmaCheckIrp", "Device has been removed, transfer not started");
  irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
  irp->IoStatus.Information = 0;
  return true;
}

void DmaReleaseDevice(DEVICE_EXTENSION* ext) {
  // The caller holds Lock: the stop lock's count is released directly.
  if (--ext->HwUseCount == 0) KeSetEvent(&ext->StopEvent, IO_NO_INCREMENT, FALSE);
  IoDecrement(ext);
}

LONGLONG DmaElapsedMicroseconds(DEVICE_EXTENSION* ext, LONGLONG start_counter) {
  LONGLONG now = KeQueryPerformanceCounter(nullptr).QuadPart;
  // Counter ticks are scaled to microseconds with a floor of 1: 500 ticks at frequency 1,000,000
  // give 500, 0 ticks give 1, and a zero frequency also gives 1.
  LONGLONG time = ext->PerfFreq > 0 ? (now - start_counter) * 1000000 / ext->PerfFreq : 0;
  return time < 1 ? 1 : time;
}

}  // namespace driver
