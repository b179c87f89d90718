// Device objects, IRPs, completion, cancellation and device work items.

#include <set>

#include "platform/base/lock.h"
#include "platform/kernel/internal/dispatcher.h"
#include "platform/kernel/internal/irp_state.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

namespace kernel::internal {
namespace {

base::Lock g_irps_mu;
// Every IRP between IoAllocateIrp and FreeIrp; LiveIrpCount reports its size.
std::set<PIRP>* const g_live_irps PT_GUARDED_BY(g_irps_mu) = new std::set<PIRP>;

// A spin lock, so IoAcquireCancelSpinLock raises to DISPATCH_LEVEL.
KSPIN_LOCK g_cancel_lock = 0;

size_t DeviceBlockSize(PDEVICE_OBJECT device) { return device->Size; }

// Runs once the last reference is gone. It removes the IRP from the live set, then frees its
// IrpState and its memory.
void FreeIrp(PIRP irp) {
  {
    base::AutoLock lock(g_irps_mu);
    g_live_irps->erase(irp);
  }
  delete StateOf(irp);
  ExFreePool(irp);
}

}  // namespace

void ReleaseIrp(PIRP irp) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (StateOf(irp)->refs.fetch_sub(1) == 1) FreeIrp(irp);
}

size_t LiveIrpCount() {
  base::AutoLock lock(g_irps_mu);
  return g_live_irps->size();
}

}  // namespace kernel::internal

using kernel::ReportViolation;
using kernel::internal::IrpState;
using kernel::internal::StateOf;

struct IO_WORKITEM {
  WORK_QUEUE_ITEM item;
  PDEVICE_OBJECT device;
  PIO_WORKITEM_ROUTINE routine;
  PVOID context;
};

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN, PDEVICE_OBJECT* device) {
  // Rounds the header up to a multiple of 16, so a 200-byte header becomes 208 and the extension
  // starts at that offset.
  size_t head = (sizeof(DEVICE_OBJECT) + 15) & ~size_t{15};
  size_t size = head + extension_size;
  auto* d = static_cast<PDEVICE_OBJECT>(ExAllocatePoolWithTag(NonPagedPool, size, 0x20766544));
  if (d == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  memset(d, 0, size);
  d->Type = IO_TYPE_DEVICE;
  d->Size = static_cast<USHORT>(size);
  d->ReferenceCount = 1;  // the device's own, dropped by IoDeleteDevice
  d->DriverObject = driver;
  d->Flags = DO_DEVICE_INITIALIZING;
  d->Characteristics = characteristics;
  d->DeviceType = type;
  d->StackSize = 1;
  d->DeviceExtension = extension_size > 0 ? reinterpret_cast<char*>(d) + head : nullptr;
  if (driver != nullptr) {
    // The new device goes to the front of the driver's device list.
    d->NextDevice = driver->DeviceObject;
    driver->DeviceObject = d;
  }
  *device = d;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
  if (device == nullptr || device->StandInDeleted) {
    ReportViolation("IoDeleteDevice of a deleted device");
    return;
  }
  // Whatever is still queued in the device's memory would run on a deleted device.
  kernel::CheckFreedMemory(device, kernel::internal::DeviceBlockSize(device), "a deleted device");
  if (device->StandInQueuedWork > 0) ReportViolation("work item of a deleted device still queued");
  if (device->AttachedDevice != nullptr) ReportViolation("IoDeleteDevice of a device something is attached to");
  PDRIVER_OBJECT driver = device->DriverObject;
  if (driver != nullptr) {
    // Walking pointers to links lets the list head and inner links be unlinked the same way.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link != nullptr; link = &(*link)->NextDevice) {
      if (*link == device) {
        *link = device->NextDevice;
        break;
      }
    }
  }
  // Marked so a second IoDeleteDevice, or an attach to this device, is refused.
  device->StandInDeleted = TRUE;
  // Drops the reference IoCreateDevice gave; the memory is freed only when the last reference
  // goes.
  ObDereferenceObject(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  if (target == nullptr || target->StandInDeleted) return nullptr;
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
  top->AttachedDevice = source;
  source->StandInLower = top;
  // One more location than the device below, so an IRP sized for source has one location for each
  // layer.
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

void IoDetachDevice(PDEVICE_OBJECT target) {
  PDEVICE_OBJECT upper = target->AttachedDevice;
  // Clears only the link between target and the device just above it.
  if (upper != nullptr) upper->StandInLower = nullptr;
  target->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT top = device;
  while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
  // The caller owns the reference and must drop it with ObDereferenceObject.
  ObReferenceObject(top);
  return top;
}

void ObReferenceObject(PVOID object) {
  auto* device = static_cast<PDEVICE_OBJECT>(object);
  // Only device objects are counted; anything else is reported and left unchanged.
  if (device->Type != IO_TYPE_DEVICE) {
    ReportViolation("ObReferenceObject of an object that is not a device");
    return;
  }
  InterlockedIncrement(&device->ReferenceCount);
}

void ObDereferenceObject(PVOID object) {
  auto* device = static_cast<PDEVICE_OBJECT>(object);
  if (device->Type != IO_TYPE_DEVICE) {
    ReportViolation("ObDereferenceObject of an object that is not a device");
    return;
  }
  LONG left = InterlockedDecrement(&device->ReferenceCount);
  if (left < 0) ReportViolation("device object dereferenced more often than referenced");
  if (left == 0) ExFreePool(device);
}

PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN) {
  if (stack_size < 1) stack_size = 1;
  size_t size = sizeof(IRP) + stack_size * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, 0x20707249));
  if (irp == nullptr) return nullptr;
  memset(irp, 0, size);
  irp->Type = IO_TYPE_IRP;
  irp->Size = static_cast<USHORT>(size);
  irp->StackCount = stack_size;
  // CurrentLocation starts one past the last location, and IoCallDriver decrements it before use.
  // With stack_size 3 it starts at 4, and calls use 3, 2 and 1; a fourth call sees 1 and is
  // refused.
  irp->CurrentLocation = static_cast<CCHAR>(stack_size + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stack_size;
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  // refs starts at 1, the owner's reference.
  irp->StandInState = new IrpState;
  base::AutoLock lock(kernel::internal::g_irps_mu);
  kernel::internal::g_live_irps->insert(irp);
  return irp;
}

// Drops only the owner's reference; while an IoCallDriver or completion still holds one, the
// memory lives on.
void IoFreeIrp(PIRP irp) { kernel::internal::ReleaseIrp(irp); }

namespace {

void FinishSynchronousFsd(PIRP irp, void*) {
  if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
  // The event is read before the release, since the release may free the IRP.
  PKEVENT event = irp->UserEvent;
  kernel::internal::ReleaseIrp(irp);
  if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// Locations outside 0 to 63 get no bit, so their pending marks are not checked.
uint64_t Bit(int location) { return location >= 0 && location < 64 ? uint64_t{1} << location : 0; }

// Pending returned by a dispatch routine must have been marked at its location.
void CheckPendingMarks(PIRP irp) {
  IrpState* state = StateOf(irp);
  // Any location that returned pending without a mark is reported.
  if ((state->returned_pending.load() & ~state->marked.load()) != 0) {
    ReportViolation("IRP pended without IoMarkIrpPending");
    // Cleared so the same IRP is reported only once.
    state->returned_pending.store(0);
  }
}

}  // namespace

PIRP IoBuildSynchronousFsdRequest(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                  PKEVENT event, PIO_STATUS_BLOCK status_block) {
  // Sized from the device, so every layer below it gets a location.
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return nullptr;
  // The next location, because IoCallDriver moves onto it before dispatching.
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = static_cast<UCHAR>(major);
  if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
    // Read parameters are filled for both reads and writes.
    stack->Parameters.Read.Length = length;
    if (offset != nullptr) stack->Parameters.Read.ByteOffset = *offset;
    irp->UserBuffer = buffer;
  }
  irp->UserEvent = event;
  irp->UserIosb = status_block;
  // When completion finishes, status and event are handed back through FinishSynchronousFsd.
  StateOf(irp)->done = &FinishSynchronousFsd;
  return irp;
}

void IoMarkIrpPending(PIRP irp) {
  IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
  // The bit is indexed by CurrentLocation, the same index IoCallDriver records when a dispatch
  // returns pending.
  StateOf(irp)->marked.fetch_or(Bit(irp->CurrentLocation));
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  IrpState* state = StateOf(irp);
  if (state->completion.load() == 2) {
    ReportViolation("IoCallDriver with a completed IRP");
    return STATUS_INVALID_PARAMETER;
  }
  if (irp->CurrentLocation <= 1) {
    ReportViolation("IoCallDriver without a stack location left");
    return STATUS_INVALID_PARAMETER;
  }
  // Moves down to the next lower location, which the target device's dispatch routine sees as
  // current.
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  stack->DeviceObject = device;
  int location = irp->CurrentLocation;
  PDRIVER_DISPATCH dispatch =
      device->DriverObject != nullptr ? device->DriverObject->MajorFunction[stack->MajorFunction] : nullptr;
  // Holds the IRP across the dispatch, so an owner's IoFreeIrp during the call leaves the memory
  // until the release below.
  state->refs.fetch_add(1);
  NTSTATUS status;
  if (dispatch != nullptr) {
    status = dispatch(device, irp);
  } else {
    // A device without a dispatch routine for this major function gets its IRP completed with
    // STATUS_INVALID_DEVICE_REQUEST.
    irp->IoStatus.Status = status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  if (status == STATUS_PENDING) {
    state->returned_pending.fetch_or(Bit(location));
    // If the IRP already finished, its marks are checked now; otherwise IoCompleteRequest checks
    // them when it finishes.
    if (state->completion.load() == 2) CheckPendingMarks(irp);
  }
  kernel::internal::ReleaseIrp(irp);
  return status;
}

void IoCompleteRequest(PIRP irp, CCHAR) {
  IrpState* state = StateOf(irp);
  int expected = 0;
  // Only the move from 0 to 1 starts a completion; completing again during a completion or after
  // it is reported.
  if (!state->completion.compare_exchange_strong(expected, 1)) {
    ReportViolation("IRP completed twice");
    return;
  }
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) ReportViolation("IoCompleteRequest above DISPATCH_LEVEL");
  if (irp->CancelRoutine != nullptr) ReportViolation("IRP completed with its cancel routine set");
  // Keeps the IRP alive through the walk even if a completion routine frees it.
  state->refs.fetch_add(1);
  // Each pass leaves one location, moving up until CurrentLocation is past StackCount.
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    // PendingReturned mirrors the mark of the location just left.
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    NTSTATUS status = irp->IoStatus.Status;
    // For example, a failure status with SL_INVOKE_ON_ERROR set calls the routine, and so does a
    // cancelled IRP with SL_INVOKE_ON_CANCEL, whatever its status.
    bool invoke =
        stack->CompletionRoutine != nullptr && ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                                                (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                                                (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)));
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    // The location is cleared before the call, so the routine or a later pass finds it empty.
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
    stack->Control = 0;
    if (invoke) {
      // The device passed is the one at the location now current, one above the location left; at
      // the top of the stack it is null.
      PDEVICE_OBJECT upper =
          irp->CurrentLocation == irp->StackCount + 1 ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
      // The IRP is the routine's while it runs: it may hand it on to be completed again at once.
      state->completion.store(0);
      // STATUS_MORE_PROCESSING_REQUIRED stops the walk: the IRP stays uncompleted with the
      // routine, and done is not called.
      if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
        kernel::internal::ReleaseIrp(irp);
        return;
      }
      int idle = 0;
      // A routine that completed the IRP itself and still returned normally leaves completion
      // nonzero, which counts as a second completion.
      if (!state->completion.compare_exchange_strong(idle, 1)) {
        ReportViolation("IRP completed twice");
        kernel::internal::ReleaseIrp(irp);
        return;
      }
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      IoMarkIrpPending(irp);
    }
  }
  // Marked finished before done runs, so a done routine that frees the IRP leaves the walk's own
  // reference as the last.
  state->completion.store(2);
  CheckPendingMarks(irp);
  if (state->done != nullptr) state->done(irp, state->done_context);
  kernel::internal::ReleaseIrp(irp);
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&kernel::internal::g_cancel_lock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&kernel::internal::g_cancel_lock, irql); }

BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  // Cancel is set under the cancel lock before the routine is taken; the routine is removed from
  // the IRP before it is called.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The IRQL saved by acquiring the cancel lock is stored in the IRP, where the routine finds it
  // to restore when it releases the lock.
  irp->CancelIrql = irql;
  // The routine releases the cancel lock.
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  return TRUE;
}

namespace {

void RunDeviceWorkItem(PVOID parameter) {
  auto* item = static_cast<PIO_WORKITEM>(parameter);
  PDEVICE_OBJECT device = item->device;
  // The queued count goes down before the routine runs, so the routine may delete the device
  // without a queued-work report; the queueing reference keeps the memory until the dereference
  // below.
  InterlockedDecrement(&device->StandInQueuedWork);
  item->routine(device, item->context);  // may free the item
  // Drops the reference IoQueueWorkItem took.
  ObDereferenceObject(device);
}

}  // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
  auto* item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), 0x6b726f57));
  if (item == nullptr) return nullptr;
  // Zeroed, so List.Flink starts null, which IoQueueWorkItem reads as not queued.
  memset(item, 0, sizeof(*item));
  item->device = device;
  return item;
}

void IoFreeWorkItem(PIO_WORKITEM item) { ExFreePool(item); }

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue, PVOID context) {
  // A non-null Flink is taken as still queued.
  if (item->item.List.Flink != nullptr) {
    ReportViolation("work item queued while still queued");
    return;
  }
  item->routine = routine;
  item->context = context;
  // The device reference and the queued count are taken before queueing, and RunDeviceWorkItem
  // undoes both.
  ObReferenceObject(item->device);
  InterlockedIncrement(&item->device->StandInQueuedWork);
  ExInitializeWorkItem(&item->item, &RunDeviceWorkItem, item);
  ExQueueWorkItem(&item->item, queue);
}
