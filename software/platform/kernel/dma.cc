// DMA adapters: scatter/gather lists built from an MDL's page frames (physically contiguous
// pages merged), delivered to the execution routine before GetScatterGatherList returns.

#include <algorithm>
#include <set>

#include "platform/base/lock.h"
#include "platform/kernel/bus.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"

namespace {

struct Adapter {
  DMA_ADAPTER adapter;  // first: the driver's pointer is this one's
  DMA_OPERATIONS operations;
  // Most pages one scatter/gather list may span, set by IoGetDmaAdapter.
  ULONG map_registers;
  base::Lock mu;
  std::set<PSCATTER_GATHER_LIST> lists GUARDED_BY(mu);  // handed out, not yet put back
};

// Valid only for pointers IoGetDmaAdapter returned, which point at the adapter member.
Adapter* AdapterOf(PDMA_ADAPTER adapter) { return reinterpret_cast<Adapter*>(adapter); }

void PutDmaAdapter(PDMA_ADAPTER dma) {
  Adapter* adapter = AdapterOf(dma);
  {
    base::AutoLock lock(adapter->mu);
    // Lists still out are reported, then freed anyway, before the adapter itself is deleted.
    if (!adapter->lists.empty()) kernel::ReportViolation("PutDmaAdapter with scatter/gather lists not put back");
    for (PSCATTER_GATHER_LIST list : adapter->lists) ExFreePool(list);
  }
  delete adapter;
}

NTSTATUS GetScatterGatherList(PDMA_ADAPTER dma, PDEVICE_OBJECT device, PMDL mdl, PVOID current_va, ULONG length,
                              PDRIVER_LIST_CONTROL execution_routine, PVOID context, BOOLEAN) {
  Adapter* adapter = AdapterOf(dma);
  // The violation is reported but the list is still built.
  if (KeGetCurrentIrql() != DISPATCH_LEVEL) kernel::ReportViolation("GetScatterGatherList below DISPATCH_LEVEL");
  if (mdl == nullptr) return STATUS_INVALID_PARAMETER;
  auto start = reinterpret_cast<uintptr_t>(current_va);
  auto mdl_start = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl));
  // Rejects unlocked MDLs, a range that starts before or ends past the MDL's bytes, and a zero
  // length.
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED) || start < mdl_start || start + length > mdl_start + mdl->ByteCount ||
      length == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  // A start at page offset 0xF00 with length 0x200 crosses one page boundary and spans 2 pages.
  ULONG pages = static_cast<ULONG>(ADDRESS_AND_SIZE_TO_SPAN_PAGES(current_va, length));
  if (pages > adapter->map_registers) return STATUS_INSUFFICIENT_RESOURCES;
  // Each page adds at most one element, and SCATTER_GATHER_LIST already holds one, so pages - 1
  // more are allocated.
  size_t size = sizeof(SCATTER_GATHER_LIST) + (pages - 1) * sizeof(SCATTER_GATHER_ELEMENT);
  auto* list = static_cast<PSCATTER_GATHER_LIST>(ExAllocatePoolWithTag(NonPagedPool, size, 0x20204753));
  if (list == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  memset(list, 0, size);
  PPFN_NUMBER frames = MmGetMdlPfnArray(mdl);
  uintptr_t first_page = reinterpret_cast<uintptr_t>(mdl->StartVa);
  ULONG done = 0;
  while (done < length) {
    uintptr_t va = start + done;
    // StartVa is the page-aligned start of the MDL, so this index selects the frame of va's page
    // in the PFN array.
    size_t index = (va - first_page) >> PAGE_SHIFT;
    // Bytes up to the end of va's page or up to the end of the transfer: at page offset 0xF00 with
    // 4 KiB pages, 0x100.
    ULONG in_page = static_cast<ULONG>(std::min<uintptr_t>(PAGE_SIZE - (va & (PAGE_SIZE - 1)), length - done));
    uint64_t physical = (static_cast<uint64_t>(frames[index]) << PAGE_SHIFT) | (va & (PAGE_SIZE - 1));
    SCATTER_GATHER_ELEMENT* last = list->NumberOfElements > 0 ? &list->Elements[list->NumberOfElements - 1] : nullptr;
    // Frames 0x100 and 0x101 give an element at 0x100000 of length 0x1000 ending at 0x101000, the
    // next page's address, so the two pages become one element of 0x2000.
    if (last != nullptr && static_cast<uint64_t>(last->Address.QuadPart) + last->Length == physical) {
      last->Length += in_page;  // physically contiguous with the element before
    } else {
      SCATTER_GATHER_ELEMENT& e = list->Elements[list->NumberOfElements++];
      e.Address.QuadPart = static_cast<LONGLONG>(physical);
      e.Length = in_page;
    }
    done += in_page;
  }
  {
    base::AutoLock lock(adapter->mu);
    adapter->lists.insert(list);
  }
  // The execution routine runs on this thread before the call returns; the list stays recorded
  // until PutScatterGatherList.
  execution_routine(device, nullptr, list, context);
  return STATUS_SUCCESS;
}

void PutScatterGatherList(PDMA_ADAPTER dma, PSCATTER_GATHER_LIST list, BOOLEAN) {
  Adapter* adapter = AdapterOf(dma);
  {
    base::AutoLock lock(adapter->mu);
    // A list this adapter never gave, or one already put back, is reported and not freed.
    if (adapter->lists.erase(list) == 0) {
      kernel::ReportViolation("PutScatterGatherList of a list this adapter did not give");
      return;
    }
  }
  ExFreePool(list);
}

}  // namespace

PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physical_device, PDEVICE_DESCRIPTION description, PULONG map_registers) {
  kernel::Machine* machine = kernel::Machine::Current();
  // Null without a current machine, for a device object that is not a bus PDO, without a
  // description, or for a device that is not a bus master.
  if (machine == nullptr || kernel::Bus::NodeOf(physical_device) == nullptr || description == nullptr ||
      !description->Master) {
    return nullptr;
  }
  auto* adapter = new Adapter;
  adapter->adapter.Version = 1;
  adapter->adapter.Size = sizeof(DMA_ADAPTER);
  adapter->adapter.DmaOperations = &adapter->operations;
  adapter->operations.Size = sizeof(DMA_OPERATIONS);
  adapter->operations.PutDmaAdapter = &PutDmaAdapter;
  adapter->operations.GetScatterGatherList = &GetScatterGatherList;
  adapter->operations.PutScatterGatherList = &PutScatterGatherList;
  ULONG limit = machine->map_registers();
  // One more than whole pages of MaximumLength covers an unaligned start: 0x10000 bytes with 4 KiB
  // pages gives 17, then capped by the machine's limit.
  ULONG by_length = description->MaximumLength / PAGE_SIZE + 1;
  adapter->map_registers = std::min(limit, by_length);
  // The count is also kept in the adapter, so the out parameter may be null.
  if (map_registers != nullptr) *map_registers = adapter->map_registers;
  return &adapter->adapter;
}
