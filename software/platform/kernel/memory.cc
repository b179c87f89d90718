// Memory descriptor lists and the memory calls of the drivers, on the current machine's
// physical memory.
#include <cstring>

#include "platform/kernel/machine.h"
#include "platform/kernel/physical_memory.h"
#include "platform/kernel/verifier.h"

using kernel::Machine;

PMDL IoAllocateMdl(PVOID virtual_address, ULONG length, BOOLEAN, BOOLEAN, PIRP irp) {
  // The page count follows the buffer's span: with 4 KiB pages, 0x20 bytes at offset 0xFF0 cross
  // into the next page, so two frame slots follow the MDL.
  size_t pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtual_address, length);
  size_t size = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
  auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, size, 0x206c644d));
  if (mdl == nullptr) return nullptr;
  memset(mdl, 0, size);
  mdl->Size = static_cast<CSHORT>(size);
  mdl->StartVa = reinterpret_cast<PVOID>(reinterpret_cast<uintptr_t>(virtual_address) & ~uintptr_t{PAGE_SIZE - 1});
  mdl->ByteOffset = static_cast<ULONG>(reinterpret_cast<uintptr_t>(virtual_address) & (PAGE_SIZE - 1));
  mdl->ByteCount = length;
  // The MDL becomes the IRP's only when the IRP has none yet.
  if (irp != nullptr && irp->MdlAddress == nullptr) irp->MdlAddress = mdl;
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  // A locked MDL is reported, yet it is still freed.
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) kernel::ReportViolation("IoFreeMdl of an MDL still locked");
  ExFreePool(mdl);
}

namespace {
size_t PageCount(PMDL mdl) { return ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount); }
}  // namespace

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
  Machine* machine = Machine::Current();
  if (machine != nullptr) {
    machine->physical_memory().Lock(MmGetMdlVirtualAddress(mdl), mdl->ByteCount, MmGetMdlPfnArray(mdl), PageCount(mdl));
  }
  // Without a current machine, the flag is still set but the frame slots keep the zeros from
  // allocation.
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl) {
  Machine* machine = Machine::Current();
  if (machine != nullptr) machine->physical_memory().Unlock(MmGetMdlPfnArray(mdl), PageCount(mdl));
  mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG, MM_PAGE_PRIORITY) {
  // One address space: the locked buffer is its own system address.
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  return mdl->MappedSystemVa;
}

PVOID MmAllocateContiguousMemory(size_t bytes, PHYSICAL_ADDRESS highest) {
  Machine* machine = Machine::Current();
  return machine != nullptr
             ? machine->physical_memory().AllocateContiguous(bytes, static_cast<uint64_t>(highest.QuadPart))
             : nullptr;
}

void MmFreeContiguousMemory(PVOID address) {
  Machine* machine = Machine::Current();
  if (machine != nullptr) machine->physical_memory().FreeContiguous(address);
}

// Gives 0 for memory outside locked pages and contiguous allocations, or when there is no machine.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID address) {
  PHYSICAL_ADDRESS physical;
  Machine* machine = Machine::Current();
  physical.QuadPart =
      machine != nullptr ? static_cast<LONGLONG>(machine->physical_memory().PhysicalAddressOf(address)) : 0;
  return physical;
}
