/*
 * Walks the start request's first raw and translated resource lists side by side. Each port or
 * memory descriptor gets the next of the six BAR slots, and the interrupt descriptor's translated
 * values are recorded. Slots are numbered by the order of port and memory descriptors, not by BAR
 * number; interrupt and other descriptors take no slot. HwReleaseSlots undoes the mappings and
 * empties every slot.
 */
#include "driver/common/hw_resources.h"

#include "driver/common/names.h"

namespace driver {
namespace {

// Fills the next slot from a translated port or memory descriptor.
void FillSlot(DEVICE_EXTENSION* ext, ULONG* slot, const CM_PARTIAL_RESOURCE_DESCRIPTOR& raw,
              const CM_PARTIAL_RESOURCE_DESCRIPTOR& translated, const char* routine) {
  FW_LINE(INF, ext, routine, "Resource(0x%02x-%s): Start=0x%I64x, Length=0x%x", raw.Type, ResourceTypeName(raw.Type),
          raw.u.Generic.Start.QuadPart, raw.u.Generic.Length);
  // The resource is logged before this check, so an ignored seventh resource still shows in the
  // log.
  if (*slot >= MAX_PCI_BARS) return;  // a seventh port or memory resource is ignored
  BarSlot& bar = ext->Mem[(*slot)++];
  bar.Length = translated.u.Generic.Length;
  // An I/O-space port keeps its port number and is not mapped. CtrlRW, which requires Mapped,
  // refuses such a slot.
  if (translated.Type == CmResourceTypePort && (translated.Flags & CM_RESOURCE_PORT_IO) != 0) {
    bar.IsPort = 1;
    bar.Mapped = 0;
    bar.Address = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(translated.u.Port.Start.QuadPart));
    return;
  }
  // A port translated into memory space is mapped like memory but stays flagged as a port.
  bar.IsPort = translated.Type == CmResourceTypePort ? 1 : 0;
  bar.Mapped = 1;
  // A failed mapping leaves Address null. HwReleaseSlots skips such a slot and CtrlRW refuses it.
  bar.Address = MmMapIoSpace(translated.u.Generic.Start, translated.u.Generic.Length, MmNonCached);
}

}  // namespace

NTSTATUS HwInitResources(DEVICE_EXTENSION* ext, PIRP start_irp, InterruptResource* interrupt) {
  FW_DBG(ext, "HwInitResources", "***");
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(start_irp);
  PCM_RESOURCE_LIST raw = stack->Parameters.StartDevice.AllocatedResources;
  PCM_RESOURCE_LIST translated = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
  if (raw == nullptr || translated == nullptr || raw->Count == 0 || translated->Count == 0) {
    FW_LINE(ERR, ext, "HwInitResources", "Device configuration error");
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  *interrupt = InterruptResource{};
  const CM_PARTIAL_RESOURCE_LIST& raw_list = raw->List[0].PartialResourceList;
  const CM_PARTIAL_RESOURCE_LIST& translated_list = translated->List[0].PartialResourceList;
  ULONG slot = 0;
  // Stops at the shorter of the two lists, so every raw descriptor read has a translated partner
  // at the same index.
  for (ULONG i = 0; i < raw_list.Count && i < translated_list.Count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& r = raw_list.PartialDescriptors[i];
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& t = translated_list.PartialDescriptors[i];
    switch (r.Type) {
      case CmResourceTypePort:
        FillSlot(ext, &slot, r, t, "HwInitResourcesPort");
        break;
      case CmResourceTypeMemory:
        FillSlot(ext, &slot, r, t, "HwInitResourcesMem");
        break;
      case CmResourceTypeInterrupt:
        FW_LINE(INF, ext, "HwInitResourcesInterrupt", "Resource(0x%02x-%s): Level=%d, Vector=%d, Affinity=%d", r.Type,
                ResourceTypeName(r.Type), r.u.Interrupt.Level, r.u.Interrupt.Vector,
                static_cast<int>(r.u.Interrupt.Affinity));
        interrupt->Present = TRUE;
        // The translated level and vector are kept, since they are the ones the interrupt is
        // connected with.
        interrupt->Irql = static_cast<KIRQL>(t.u.Interrupt.Level);
        interrupt->Vector = t.u.Interrupt.Vector;
        interrupt->Affinity = t.u.Interrupt.Affinity;
        interrupt->Mode = (t.Flags & CM_RESOURCE_INTERRUPT_LATCHED) != 0 ? Latched : LevelSensitive;
        interrupt->Shared = t.ShareDisposition == CmResourceShareShared;
        break;
      default:
        break;
    }
  }
  return STATUS_SUCCESS;
}

void HwReleaseSlots(DEVICE_EXTENSION* ext) {
  for (BarSlot& slot : ext->Mem) {
    if (slot.Address != nullptr && slot.Mapped) MmUnmapIoSpace(slot.Address, slot.Length);
    // Emptying the slot makes a second call do nothing.
    slot = BarSlot{};
  }
}

}  // namespace driver
