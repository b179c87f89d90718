// Bus-master DMA: one request at a time, in chunks of at most 64 pages through the board's
// address translation table; unaligned heads and short tails go through the bounce page.

#include <algorithm>
#include <cstring>

#include "driver/common/dma_request.h"
#include "driver/common/framework_internal.h"
#include "driver/common/names.h"
#include "driver/tvdaqdrv/tvdaq_hw.h"
#include "platform/boards/acq/dma_regs.h"
#include "torvane/device/driver_tables.h"

namespace driver::daq {
namespace {

using namespace boards::acq;

constexpr LONGLONG kChunkTimeout = 10000000;  // 1 s in 100 ns units
// These are the low address bits within a page; an address is page-aligned exactly when they are
// all zero.
constexpr ULONG kPageMask = kPageSize - 1;

// Gets the board-side start address from the DmaRequest the caller passed as buffered input.
// Callers add the bytes already done to reach the current chunk's board address.
ULONG BoardAddressOf(PIRP irp) {
  DmaRequest request;
  memcpy(&request, irp->AssociatedIrp.SystemBuffer, sizeof(request));
  return request.Addr;
}

// A table entry takes a 64-bit physical address as two 32-bit writes: the low half at the entry's
// offset, then the high half 4 bytes on.
void WriteTableEntry(DEVICE_EXTENSION* ext, ULONG index, ULONGLONG physical) {
  Write0(ext, kAddressTable + index * kAddressTableEntrySize, static_cast<ULONG>(physical));
  Write0(ext, kAddressTable + index * kAddressTableEntrySize + 4, static_cast<ULONG>(physical >> 32));
}

// Writes source, destination and length first, then the control word, which is kDescriptorGo or,
// on a chunk's last descriptor, kDescriptorGoLast.
void WriteDescriptor(DEVICE_EXTENSION* ext, const StagedDescriptor& d, ULONG control) {
  Write0(ext, kDescriptorSource, d.Source);
  Write0(ext, kDescriptorDestination, d.Destination);
  Write0(ext, kDescriptorLength, d.Length);
  Write0(ext, kDescriptorControl, control);
}

// The current scatter/gather position: physical address and what is left of its element.
void Position(Hw* hw, ULONGLONG* position, ULONG* remainder) {
  // SgIdx must be below NumberOfElements. DmaStart checks this before calling, and
  // StartMultipleDesc checks it in its loop test.
  const SCATTER_GATHER_ELEMENT& e = hw->SgList->Elements[hw->SgIdx];
  *position = static_cast<ULONGLONG>(e.Address.QuadPart) + hw->SgOffs;
  *remainder = e.Length - hw->SgOffs;
}

// Callers never pass more than the element's remainder, so reaching the end of an element lands
// exactly on the next element at offset 0.
void Advance(Hw* hw, ULONG bytes) {
  hw->SgOffs += bytes;
  if (hw->SgOffs >= hw->SgList->Elements[hw->SgIdx].Length) {
    hw->SgIdx++;
    hw->SgOffs = 0;
  }
}

// Callers hold Lock: the queue run reads the flag under it, the interrupt and the watchdog's status
// check under the interrupt's lock.
void SetDmaLocked(DEVICE_EXTENSION* ext, UCHAR value) {
  WithInterruptLock(ext, [&] { HwOf(ext)->DmaLocked = value; });
}

// DmaHoldDevice may refuse. In that case the lock flag stays clear and nothing is programmed.
bool DmaLock(DEVICE_EXTENSION* ext) {
  if (!DmaHoldDevice(ext)) return false;
  SetDmaLocked(ext, 1);
  return true;
}

// Moves one piece through the bounce page at PAA, mapped as table entry 0. The piece is either an
// unaligned head (unaligned bytes, up to the next page boundary) or, when unaligned is 0, a short
// tail of remainder bytes. UseCache=1 tells DmaCheckIrp to copy a read's data out of the bounce
// page when the chunk completes.
void StartSingleDesc(DEVICE_EXTENSION* ext, bool write, ULONG unaligned, ULONG remainder) {
  Hw* hw = HwOf(ext);
  PIRP irp = hw->Current;
  ULONG done = static_cast<ULONG>(irp->IoStatus.Information);
  hw->UseCache = 1;
  hw->XferSize = unaligned != 0 ? unaligned : remainder;
  if (write) {
    FW_DBG(ext, "DmaStartSingleDesc", "Copying data: APP->DRV, size=%d", hw->XferSize);
    // For a write, the caller's bytes must be in the bounce page before the descriptor starts the
    // engine. done is the offset already transferred.
    memcpy(hw->VAA, DmaCallerBuffer(irp) + done, hw->XferSize);
  }
  FW_DBG(ext, "DmaStartSingleDesc", "Use: MEM_DRV=0x%I64x, XferSize=0x%08x(%8d), SgIdx=%8d, SgOffs=0x%08x(%8d)",
         hw->PAA.QuadPart, hw->XferSize, hw->XferSize, hw->SgIdx, hw->SgOffs, hw->SgOffs);
  WriteTableEntry(ext, 0, static_cast<ULONGLONG>(hw->PAA.QuadPart));
  ULONG board = BoardAddressOf(irp) + done;
  // The host side is always the window base, because entry 0 maps the bounce page there. The board
  // side is the request's address plus done.
  StagedDescriptor d{write ? kWindowBase : board, write ? board : kWindowBase, hw->XferSize};
  const SCATTER_GATHER_ELEMENT& e = hw->SgList->Elements[hw->SgIdx];
  FW_DBG(ext, "DmaStartSingleDesc",
         "%s: DMA(AddrTbl=0x%I64x, src=0x%08x, dst=0x%08x, size.orig=0x%08x,size.aligned=0x%08x), SG(idx=%8d, "
         "offs=0x%08x(%8d), size=0x%08x(%8d))",
         DmaDirection(write), hw->PAA.QuadPart, d.Source, d.Destination, hw->XferSize, (hw->XferSize + 3) & ~3u,
         hw->SgIdx, hw->SgOffs, hw->SgOffs, e.Length, e.Length);
  // The scatter/gather position moves past this piece now, so the next DmaStart continues after
  // it.
  Advance(hw, hw->XferSize);
  WriteDescriptor(ext, d, kDescriptorGoLast);
}

// Maps up to kMaxDescriptors whole pages of the caller's memory straight from the scatter/gather
// list, with no copy; each page gets one table entry and one kXferSize descriptor (a 4096-byte
// page in the tests). It stops at the first position that is mid-page or has less than kXferSize
// left, leaving those bytes for the next chunk's bounce piece. Example: 300 KiB aligned is 75
// pages, so two chunks of 64 and 11 descriptors.
void StartMultipleDesc(DEVICE_EXTENSION* ext, bool write) {
  Hw* hw = HwOf(ext);
  PIRP irp = hw->Current;
  ULONG done = static_cast<ULONG>(irp->IoStatus.Information);
  hw->UseCache = 0;
  FW_DBG(ext, "DmaStartMultipleDesc", "Use: MEM_APP, SgIdx=%8d, SgOffs=0x%08x(%8d)", hw->SgIdx, hw->SgOffs, hw->SgOffs);
  hw->XferSize = 0;
  ULONG left = MmGetMdlByteCount(irp->MdlAddress) - done;
  ULONG board = BoardAddressOf(irp) + done;
  ULONG count = 0;
  while (count < kMaxDescriptors && left != 0 && hw->SgIdx < hw->SgList->NumberOfElements) {
    ULONGLONG position;
    ULONG remainder;
    Position(hw, &position, &remainder);
    if ((position & kPageMask) != 0 || remainder < kXferSize) break;
    WriteTableEntry(ext, count, position);
    StagedDescriptor& d = hw->Staged[count];
    // Descriptor n uses kWindowBase plus n pages on the host side, the window slot that table
    // entry n maps to the caller's page. Its board side advances by the same step.
    d.Source = write ? kWindowBase + hw->XferSize : board + hw->XferSize;
    d.Destination = write ? board + hw->XferSize : kWindowBase + hw->XferSize;
    d.Length = kXferSize;
    const SCATTER_GATHER_ELEMENT& e = hw->SgList->Elements[hw->SgIdx];
    KD_DBG(ext->Debug, kDebugVerbose, ext->Desc->Prefix, "DmaStartMultipleDesc",
           "%s: DMA(AddrTbl=0x%I64x, src=0x%08x, dst=0x%08x, size=0x%08x), SG(idx=%8d, offs=0x%08x(%8d), "
           "size=0x%08x(%8d))",
           DmaDirection(write), position, d.Source, d.Destination, d.Length, hw->SgIdx, hw->SgOffs, hw->SgOffs,
           e.Length, e.Length);
    Advance(hw, kXferSize);
    hw->XferSize += kXferSize;
    left -= kXferSize;
    ++count;
  }
  // All descriptors are staged before any is written, so the last one, and only that one, gets
  // kDescriptorGoLast.
  for (ULONG i = 0; i < count; ++i) {
    WriteDescriptor(ext, hw->Staged[i], i + 1 == count ? kDescriptorGoLast : kDescriptorGo);
  }
}

// Starts the request's next chunk, if one is left. False, with nothing started, when the device is
// being removed and refuses the transfer.
bool DmaStart(DEVICE_EXTENSION* ext, bool write) {
  Hw* hw = HwOf(ext);
  PIRP irp = hw->Current;
  ULONG total = MmGetMdlByteCount(irp->MdlAddress);
  ULONG done = static_cast<ULONG>(irp->IoStatus.Information);
  FW_DBG(ext, "DmaStart", "+++ %s: total=%d, transferred=%d, remaining=%d", DmaDirection(write), total, done,
         total - done);
  if (total == done || hw->SgIdx >= hw->SgList->NumberOfElements) return true;  // nothing left to start
  ULONGLONG position;
  ULONG remainder;
  Position(hw, &position, &remainder);
  // Example with 4096-byte pages: a position 0x100 into its page with 0x2000 left gives in_page
  // 0x100 and unaligned = min(0x1000 - 0x100, 0x2000) = 0xF00, a bounced head that ends on the
  // page boundary.
  ULONG in_page = static_cast<ULONG>(position & kPageMask);
  ULONG unaligned = in_page != 0 ? std::min(kPageSize - in_page, remainder) : 0;
  // The lock is taken before any register is touched, so a refusal returns false with the engine
  // untouched.
  if (!DmaLock(ext)) return false;
  // The start-chunk write and the cleared DmaDone and TimedOut all come before the descriptors.
  // This way a completion or timeout flag left from the previous chunk cannot end this one.
  Write0(ext, kDispatcherControl, kControlStartChunk);
  InterlockedExchange(&hw->DmaDone, 0);
  hw->TimedOut = 0;
  ULONG aligned = (remainder - unaligned) & ~kPageMask;
  FW_DBG(ext, "DmaStart",
         "SgPhysAddr=0x%08x, SgRemaining=0x%08x(%8d), Aligned=0x%08x(%8d), UnAligned=0x%08x(%8d), IsSgAligned=%d",
         static_cast<ULONG>(position), remainder, remainder, aligned, aligned, unaligned, unaligned, in_page == 0);
  // A single bounced piece is used when the position is mid-page or less than one kXferSize is
  // left (a short tail). Otherwise as many whole pages as fit are sent.
  if (in_page != 0 || remainder < kXferSize) {
    StartSingleDesc(ext, write, unaligned, remainder);
  } else {
    StartMultipleDesc(ext, write);
  }
  FW_DBG(ext, "DmaStart", "--- %s", DmaDirection(write));
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // The watchdog measures kChunkTimeout from this system time.
  hw->ChunkStart = now.QuadPart;
  return true;
}

// The request's next chunk: not finished, unless the device refused the transfer (the request then
// gives its scatter/gather list back and fails).
bool NextChunk(DEVICE_EXTENSION* ext, PIRP irp, bool write) {
  // DmaStart returns true both when a chunk started and when nothing was left to start, and the
  // request stays pending in either case.
  if (DmaStart(ext, write)) return false;
  DmaCleanupIrp(ext, irp, false);
  return DmaRefused(ext, irp);
}

// This is the GetScatterGatherList callback. It only records the list, which DmaCheckIrp then
// checks for null or empty.
void OnDma(PDEVICE_OBJECT device, PIRP, PSCATTER_GATHER_LIST list, PVOID) {
  DEVICE_EXTENSION* ext = ExtensionOf(device);
  if ((ext->Debug & kDebugVerbose) != 0) {
    KD_LINE(DBG, ext->Desc->Prefix, "OnDma", "SG: NumberOfElements=%d", list->NumberOfElements);
    for (ULONG i = 0; i < list->NumberOfElements; ++i) {
      KD_LINE(DBG, ext->Desc->Prefix, "OnDma", "SG(%d): Address=0x%I64x, Length=0x%08x(%8d)", i,
              list->Elements[i].Address.QuadPart, list->Elements[i].Length, list->Elements[i].Length);
    }
  }
  HwOf(ext)->SgList = list;
}

// Runs through KeSynchronizeExecution, so the status read and the ack hold the interrupt's lock,
// as in the ISR. DmaDone is only ORed here, never cleared, so a completion the ISR already flagged
// is not lost when this poll finds nothing.
BOOLEAN CheckStatusSync(PVOID context) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  bool done = DmaCheckStatus(ext);
  if (done) {
    FW_DBG(ext, "DmaCheckStatusSyncRoutine", "DMA completed");
    DmaAckIrq(ext);
  }
  InterlockedOr(&HwOf(ext)->DmaDone, done ? 1 : 0);
  return TRUE;
}

void LogMemory(DEVICE_EXTENSION* ext, const char* routine) {
  Hw* hw = HwOf(ext);
  FW_LINE(INF, ext, routine, "DMA Memory: PA=0x%I64x, PAA=0x%I64x, VA=0x%08x, VAA=0x%08x, Size=0x%08x(%d)",
          hw->PA.QuadPart, hw->PAA.QuadPart, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(hw->VA)),
          static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(hw->VAA)), kBounceBytes, kBounceBytes);
}

}  // namespace

NTSTATUS DmaInit(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  DEVICE_DESCRIPTION description{};
  description.Version = 0;
  description.Master = TRUE;
  description.ScatterGather = TRUE;
  description.Dma32BitAddresses = TRUE;
  description.Dma64BitAddresses = FALSE;
  description.InterfaceType = PCIBus;
  description.BusNumber = 0;
  description.DmaChannel = 0;
  description.DmaWidth = MaximumDmaWidth;
  description.DmaSpeed = MaximumDmaSpeed;
  description.MaximumLength = 0xFFFFFFFF;
  description.DmaPort = 0;
  hw->Adapter = IoGetDmaAdapter(ext->PhysicalDeviceObject, &description, &hw->MapRegs);
  if (hw->Adapter == nullptr) {
    FW_LINE(ERR, ext, "DmaInit", "IoGetDmaAdapter failed");
    return STATUS_INTERNAL_ERROR;
  }
  if (hw->MapRegs == 0) {
    FW_LINE(ERR, ext, "DmaInit", "MapRegs=0");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  FW_DBG(ext, "DmaInit", "MapRegs=%d", hw->MapRegs);
  PHYSICAL_ADDRESS highest;
  // The contiguous bounce memory must lie at or below physical address 0xFFFFFF.
  highest.QuadPart = 0xFFFFFF;
  hw->Memory = MmAllocateContiguousMemory(kBounceBytes, highest);
  if (hw->Memory == nullptr) {
    FW_LINE(ERR, ext, "DmaMemAlloc", "MmAllocateContiguousMemory failed");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  hw->PA = MmGetPhysicalAddress(hw->Memory);
  // Rounds up to the next page boundary strictly above PA. With 4096-byte pages, PA 0x12345 gives
  // 0x13000, and an aligned PA 0x12000 also gives 0x13000. VAA moves by the same distance, so VAA
  // and PAA name the same byte.
  hw->PAA.QuadPart = (hw->PA.QuadPart + kPageSize) & ~static_cast<LONGLONG>(kPageMask);
  hw->VA = static_cast<UCHAR*>(hw->Memory);
  hw->VAA = hw->VA + (hw->PAA.QuadPart - hw->PA.QuadPart);
  LogMemory(ext, "DmaMemAlloc");
  return STATUS_SUCCESS;
}

// Each release is followed by nulling its pointer, so a second call, or a call after a partly
// failed DmaInit, releases nothing twice.
void DmaCleanup(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  if (hw->Adapter != nullptr) {
    hw->Adapter->DmaOperations->PutDmaAdapter(hw->Adapter);
    hw->Adapter = nullptr;
  }
  if (hw->Memory != nullptr) {
    LogMemory(ext, "DmaMemFree");
    MmFreeContiguousMemory(hw->Memory);
    hw->Memory = nullptr;
  }
}

void DmaReset(DEVICE_EXTENSION* ext) {
  Write0(ext, kDispatcherStatus, kStatusClearAll);
  Write0(ext, kDispatcherControl, kControlReset);
  ULONG status = Read0(ext, kDispatcherStatus);
  FW_DBG(ext, "DmaReset", "DMA controller resetted: status=0x%08x", status);
  if (status & kStatusBusy) FW_DBG(ext, "DmaReset", "Busy");
  if (status & kStatusResetting) FW_DBG(ext, "DmaReset", "Resetting");
}

// Releases the hold DmaLock took, but only while the lock flag is set, so calls from cleanup, stop
// and the watchdog release it once.
void DmaUnlock(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  if (!hw->DmaLocked) return;
  DmaReleaseDevice(ext);
  SetDmaLocked(ext, 0);
}

// A chunk is done when the descriptor queue is empty and the IRQ bit is set. During a link error
// the register is not read at all and the answer is false.
bool DmaCheckStatus(DEVICE_EXTENSION* ext) {
  if (ext->LinkError) return false;
  ULONG s = Read0(ext, kDispatcherStatus);
  if (HwOf(ext)->DmaLocked && (ext->Debug & kDebugTrace) != 0) {
    FW_DBG(ext, "DmaCheckStatus",
           "status=0x%08x: Busy=%d, DescEmpty=%d, DescFull=%d, RespEmpty=%d, RespFull=%d, Stopped=%d, Resetting=%d, "
           "StopOnErr=%d, StopOnTerm=%d, Irq=%d",
           s, (s & kStatusBusy) != 0, (s & kStatusDescEmpty) != 0, (s & kStatusDescFull) != 0,
           (s & kStatusRespEmpty) != 0, (s & kStatusRespFull) != 0, (s & kStatusStopped) != 0,
           (s & kStatusResetting) != 0, (s & kStatusStopOnErr) != 0, (s & kStatusStopOnTerm) != 0,
           (s & kStatusIrq) != 0);
  }
  return (s & kStatusDescEmpty) != 0 && (s & kStatusIrq) != 0;
}

void DmaAckIrq(DEVICE_EXTENSION* ext) { Write0(ext, kDispatcherStatus, kStatusIrq); }

NTSTATUS CtrlDma(DEVICE_EXTENSION* ext, PIRP irp) {
  // The tests show sizes of 6 and 2 bytes refused with ERROR_INVALID_PARAMETER, while 4 and 12
  // bytes pass.
  return QueueDmaRequest(ext, irp, {.Unit = 4, .MaxSize = 0xFFFFFFFF, .AddrLabel = "addr", .Prepare = nullptr});
}

// Runs for the request at the queue's head each time the queue runs. True means the request is
// finished with IoStatus set; false means it waits. The first call gets the scatter/gather list
// and starts the first chunk. Later calls fail the request on TimedOut, or consume DmaDone,
// account for the chunk, and then complete the request or start the next chunk.
bool DmaCheckIrp(DEVICE_EXTENSION* ext, PIRP irp) {
  Hw* hw = HwOf(ext);
  bool write = IsDmaWrite(ext, irp);
  if (hw->Current == nullptr) {
    // The engine is still locked with no current request, so this one waits for a later queue run.
    if (hw->DmaLocked) {
      FW_DBG(ext, "DmaCheckIrp", "DMA Locked, IRP-Queue pending...");
      return false;
    }
    PMDL mdl = irp->MdlAddress;
    // Cleared first so that only OnDma's store can make it non-null. On failure any list is handed
    // back and the request fails at once.
    hw->SgList = nullptr;
    NTSTATUS status = hw->Adapter->DmaOperations->GetScatterGatherList(
        hw->Adapter, ext->DeviceObject, mdl, MmGetMdlVirtualAddress(mdl), MmGetMdlByteCount(mdl), &OnDma, nullptr,
        write ? TRUE : FALSE);
    if (!NT_SUCCESS(status) || hw->SgList == nullptr || hw->SgList->NumberOfElements == 0) {
      FW_LINE(ERR, ext, "DmaCheckIrp",
              "GetScatterGatherList failed: IRP=0x%p, status=0x%08x(%s), SgList=0x%p, SgList.NumberOfElements=%d", irp,
              status, NtStatusName(status), hw->SgList, hw->SgList != nullptr ? hw->SgList->NumberOfElements : 0);
      if (hw->SgList != nullptr) hw->Adapter->DmaOperations->PutScatterGatherList(hw->Adapter, hw->SgList, write);
      hw->SgList = nullptr;
      irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
      irp->IoStatus.Information = 0;
      return true;
    }
    FW_DBG(ext, "DmaCheckIrp", "GetScatterGatherList succeeded: IRP=0x%p, SgList=0x%p, SgList.NumberOfElements=%d", irp,
           hw->SgList, hw->SgList->NumberOfElements);
    hw->Current = irp;
    hw->SgWriteToDevice = write;
    hw->SgIdx = hw->SgOffs = hw->XferSize = 0;
    if ((ext->Debug & kDebugTiming) != 0) {
      KD_LINE(DBG, ext->Desc->Prefix, "DmaCheckIrp", "DMA-IRP started");
      hw->RequestStart = KeQueryPerformanceCounter(nullptr).QuadPart;
    }
    return NextChunk(ext, irp, write);
  }
  if (hw->TimedOut) {
    FW_DBG(ext, "DmaCheckIrp", "DMA-IRP cancelled: Xfer timeout");
    irp->IoStatus.Status = STATUS_IO_TIMEOUT;
    irp->IoStatus.Information = 0;
    DmaCleanupIrp(ext, irp, true);
    return true;
  }
  // The exchange consumes the completion, so one DmaDone counts for one chunk only.
  if (!hw->DmaLocked || InterlockedExchange(&hw->DmaDone, 0) == 0) return false;
  DmaUnlock(ext);
  FW_DBG(ext, "DmaCheckIrp", "DMA-Xfer completed: UseCache=%d, XferSize=%d", hw->UseCache, hw->XferSize);
  if (!write && hw->UseCache) {
    FW_DBG(ext, "DmaCheckIrp", "Copying data: DRV->APP, size=%d", hw->XferSize);
    memcpy(DmaCallerBuffer(irp) + irp->IoStatus.Information, hw->VAA, hw->XferSize);
  }
  // Information is the running byte count; every chunk uses it as its offset into both the
  // caller's buffer and the board address.
  irp->IoStatus.Information += hw->XferSize;
  ULONG total = MmGetMdlByteCount(irp->MdlAddress);
  if (irp->IoStatus.Information == total) {
    if ((ext->Debug & kDebugTiming) != 0) {
      LONGLONG time = DmaElapsedMicroseconds(ext, hw->RequestStart);
      KD_LINE(DBG, ext->Desc->Prefix, "DmaCheckIrp", "DMA-IRP completed: size=%u bytes, time=%u us, speed=%u KB/s",
              total, static_cast<ULONG>(time), static_cast<ULONG>(static_cast<LONGLONG>(total) * 1000 / time));
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    DmaCleanupIrp(ext, irp, false);
    return true;
  }
  FW_DBG(ext, "DmaCheckIrp", "NextXfer: Total=%d, Transferred=%d, SgIdx=%d, SgOffs=0x%08x(%d)", total,
         static_cast<ULONG>(irp->IoStatus.Information), hw->SgIdx, hw->SgOffs, hw->SgOffs);
  return NextChunk(ext, irp, write);
}

// Does nothing unless irp is the current request. reset is true only on a timeout, so a stuck
// engine is reset before its hold is released. The list is returned with the direction recorded
// when it was obtained.
void DmaCleanupIrp(DEVICE_EXTENSION* ext, PIRP irp, bool reset) {
  Hw* hw = HwOf(ext);
  if (irp != hw->Current) return;
  if (hw->DmaLocked) {
    FW_DBG(ext, "DmaCleanupIrp", "*** IRP=0x%p, DMA Unlocked", irp);
    if (reset) DmaReset(ext);
    DmaUnlock(ext);
  }
  if (hw->SgList != nullptr) {
    FW_DBG(ext, "DmaCleanupIrp", "PutScatterGatherList: IRP=0x%p, SgList=0x%p, SgList.NumberOfElements=%d", irp,
           hw->SgList, hw->SgList->NumberOfElements);
    hw->Adapter->DmaOperations->PutScatterGatherList(hw->Adapter, hw->SgList, hw->SgWriteToDevice);
    hw->SgList = nullptr;
  }
  hw->Current = nullptr;
}

// The status poll runs first, under the interrupt's lock, and finds completions while interrupts
// are off after a hardware error. Without a connected interrupt no poll runs, so a chunk can then
// end only by timing out. Example: with ChunkStart at 0, now = 10000001 is past the limit, so the
// engine is reset and unlocked and DmaCheckIrp then fails the request on TimedOut.
void DmaWatchdog(DEVICE_EXTENSION* ext, LONGLONG now) {
  Hw* hw = HwOf(ext);
  if (hw->Interrupt != nullptr) KeSynchronizeExecution(hw->Interrupt, &CheckStatusSync, ext);
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  if (hw->DmaLocked && now - hw->ChunkStart > kChunkTimeout) {
    FW_LINE(ERR, ext, "CheckTimeouts", "DMA Timeout & Unlocked");
    hw->TimedOut = 1;
    DmaReset(ext);
    DmaUnlock(ext);
  }
  KeReleaseSpinLock(&ext->Lock, old);
}

}  // namespace driver::daq
