// The DSP board's hardware layer: the registry sizing values, resources and the inbound
// window, the DMA memory with its channel caches, and the interrupt (messages, or the line).

#include <cstring>

#include "driver/common/hw_resources.h"
#include "driver/common/names.h"
#include "driver/tvdspdrv/tvdsp_hw.h"
#include "platform/boards/dsp/dma_regs.h"
#include "platform/boards/dsp/interrupt_regs.h"
#include "platform/boards/dsp/window_regs.h"

namespace driver::dsp {

using namespace boards::dsp;

// Defined in dma.cc.
BOOLEAN Isr(PKINTERRUPT interrupt, PVOID context);
BOOLEAN Imsr(PKINTERRUPT interrupt, PVOID context, ULONG message_id);
void DpcForIsr(PKDPC dpc, PVOID context, PVOID, PVOID);
void DmaReset(DEVICE_EXTENSION* ext);
void DmaUnlockChannel(DEVICE_EXTENSION* ext, ULONG channel);
LONG EnableInterrupt(DEVICE_EXTENSION* ext, bool on);

namespace {

// HwInitResources rejects a BAR0 of any other length.
constexpr ULONG kBar0Length = 0x1000;
// The mailbox length counts 512-byte units in 16 bits.
constexpr ULONG kMaxCacheSize = 0xFFFF * kUnit;

void Write32(volatile UCHAR* reg, ULONG value) { WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(reg), value); }

// Reads one value from the device's Plug and Play registry key into *value and returns the failing
// status of whichever call fails. Only the first four bytes of the value's data are used, whatever
// its type.
NTSTATUS QueryRegKey(DEVICE_EXTENSION* ext, const WCHAR* name, ULONG* value) {
  HANDLE key = nullptr;
  NTSTATUS status = IoOpenDeviceRegistryKey(ext->PhysicalDeviceObject, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "QueryRegKey", "IoOpenDeviceRegistryKey(%ws) failed: status=0x%08x(%s)", name, status,
            NtStatusName(status));
    return status;
  }
  UNICODE_STRING value_name;
  RtlInitUnicodeString(&value_name, name);
  alignas(8) UCHAR buffer[272];
  ULONG length = 0;
  status = ZwQueryValueKey(key, &value_name, KeyValuePartialInformation, buffer, sizeof(buffer), &length);
  // The key is closed before the status is checked, so it is closed on both paths.
  ZwClose(key);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "QueryRegKey", "ZwQueryValueKey(%ws) failed: status=0x%08x(%s)", name, status,
            NtStatusName(status));
    return status;
  }
  memcpy(value, reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Data, sizeof(*value));
  FW_LINE(INF, ext, "QueryRegKey", "%ws=0x%08x(%d)", name, *value, *value);
  return STATUS_SUCCESS;
}

// The three values are read in order, and the first failed query stops the rest and returns its
// own status. Only then are the cache values checked; DmaMaxTimeout is not range-checked.
NTSTATUS ReadConfiguration(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  NTSTATUS status = QueryRegKey(ext, u"DmaCacheAlign", &hw->DmaCacheAlign);
  if (NT_SUCCESS(status)) status = QueryRegKey(ext, u"DmaCacheSize", &hw->DmaCacheSize);
  if (NT_SUCCESS(status)) status = QueryRegKey(ext, u"DmaMaxTimeout", &hw->DmaMaxTimeout);
  if (!NT_SUCCESS(status)) return status;
  ULONG align = hw->DmaCacheAlign;
  // Power-of-two test. For 0x300, 0x300 & 0x2FF is 0x200, so it is rejected. For 0x1000, 0x1000 &
  // 0xFFF is 0.
  if (align == 0 || (align & (align - 1)) != 0) {
    FW_LINE(ERR, ext, "HwInit", "Invalid configuration: DmaCacheAlign=0x%08x(%d)", align, align);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  ULONG size = hw->DmaCacheSize;
  // With an alignment of 0x1000, a size of 0x10200 leaves 0x200 and fails. The upper bound is what
  // the 16-bit unit count in the mailbox can express.
  if (size == 0 || size % align != 0 || size > kMaxCacheSize) {
    FW_LINE(ERR, ext, "HwInit", "Invalid configuration: DmaCacheSize=0x%08x(%d)", size, size);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  return STATUS_SUCCESS;
}

// Needs the bus interface: without it, or when no config bytes come back, the start fails with
// STATUS_INVALID_PARAMETER. The board's own BAR1 value from config space is written to the second
// window register, between a 1 and a 0.
NTSTATUS SetupInboundWindow(DEVICE_EXTENSION* ext) {
  UCHAR config[64] = {};
  ULONG read = ext->HasBusInterface ? ext->BusInterface.GetBusData(ext->BusInterface.Context, PCI_WHICHSPACE_CONFIG,
                                                                   config, 0, sizeof(config))
                                    : 0;
  if (read == 0) return STATUS_INVALID_PARAMETER;
  ULONG bar1;
  memcpy(&bar1, config + kConfigBar1, sizeof(bar1));
  Write32(HwOf(ext)->Regs0 + kInboundWindow0, 1);
  Write32(HwOf(ext)->Regs0 + kInboundWindow1, bar1);
  Write32(HwOf(ext)->Regs0 + kInboundWindow2, 0);
  return STATUS_SUCCESS;
}

// The common setup runs first, and its interrupt resource is dropped because HwInitInterrupt
// connects the interrupt itself. BAR0 must be mapped, exactly kBar0Length long and memory rather
// than a port. Regs0 is set before SetupInboundWindow, which writes through it.
NTSTATUS HwInitResources(DEVICE_EXTENSION* ext, PIRP start_irp) {
  InterruptResource unused;
  NTSTATUS status = driver::HwInitResources(ext, start_irp, &unused);
  if (!NT_SUCCESS(status)) return status;
  const BarSlot& slot = ext->Mem[0];
  if (slot.Address == nullptr) {
    FW_LINE(ERR, ext, "HwVerifyResources", "Mem%d: Start=NULL", 0);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  if (slot.Length != kBar0Length) {
    FW_LINE(ERR, ext, "HwVerifyResources", "Mem%d: Length=0x%08x(%d), Expected=0x%08x(%d)", 0, slot.Length, slot.Length,
            kBar0Length, kBar0Length);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  if (slot.IsPort) {
    FW_LINE(ERR, ext, "HwVerifyResources", "Mem%d: Type=%s, Expected=%s", 0, "Port", "Memory");
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  HwOf(ext)->Regs0 = static_cast<volatile UCHAR*>(slot.Address);
  return SetupInboundWindow(ext);
}

// The virtual addresses are logged cut to 32 bits.
void LogMemory(DEVICE_EXTENSION* ext, const char* routine) {
  Hw* hw = HwOf(ext);
  FW_LINE(INF, ext, routine, "DMA Memory: PA=0x%I64x, VA=0x%x, Size=0x%08x(%d)", hw->MemoryPA.QuadPart,
          static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(hw->Memory)), hw->MemorySize, hw->MemorySize);
  for (ULONG i = 0; i < DMA_CHANNELS; ++i) {
    FW_LINE(INF, ext, routine, "DMA Cache[%d]: PA=0x%I64x, VA=0x%x, Size=0x%08x(%d)", i, hw->Ch[i].CachePA,
            static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(hw->Ch[i].CacheVA)), hw->DmaCacheSize, hw->DmaCacheSize);
  }
}

// Needs hw->Mailbox and hw->MemorySize set by HwInit. The memory is physically contiguous and
// below 4 GB, because each mailbox takes a 32-bit cache address. Each mailbox is pointed at its
// cache, and its length, done and direction bytes are zeroed.
NTSTATUS DmaInit(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "DmaInit", "***");
  Hw* hw = HwOf(ext);
  PHYSICAL_ADDRESS highest;
  highest.QuadPart = 0xFFFFFFFF;
  hw->Memory = MmAllocateContiguousMemory(hw->MemorySize, highest);
  if (hw->Memory == nullptr) {
    FW_LINE(ERR, ext, "DmaMemAlloc", "MmAllocateContiguousMemory failed");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  hw->MemoryPA = MmGetPhysicalAddress(hw->Memory);
  // Rounds the start up to the alignment. For example, PA 0x12345800 with align 0x1000 gives
  // 0x12346000. The rounding uses at most align-1 bytes, which the extra align in MemorySize
  // covers.
  LONGLONG aligned = (hw->MemoryPA.QuadPart + hw->DmaCacheAlign - 1) & ~static_cast<LONGLONG>(hw->DmaCacheAlign - 1);
  for (ULONG i = 0; i < DMA_CHANNELS; ++i) {
    Channel& ch = hw->Ch[i];
    ch.CachePA = aligned + static_cast<LONGLONG>(i) * hw->DmaCacheSize;
    // The memory is contiguous, so a cache's virtual address is the same offset from Memory as its
    // physical address is from MemoryPA.
    ch.CacheVA = static_cast<UCHAR*>(hw->Memory) + (ch.CachePA - hw->MemoryPA.QuadPart);
    volatile UCHAR* mailbox = hw->Mailbox + i * kMailboxStride;
    Write32(mailbox + kMailboxAddress, static_cast<ULONG>(ch.CachePA));
    WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(mailbox + kMailboxLength), 0);
    WRITE_REGISTER_UCHAR(mailbox + kMailboxDone, 0);
    WRITE_REGISTER_UCHAR(mailbox + kMailboxDirection, 0);
  }
  LogMemory(ext, "DmaMemAlloc");
  return STATUS_SUCCESS;
}

// Does nothing when no memory is held. Clearing the pointer makes a repeated call do nothing as
// well.
void DmaCleanup(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "DmaCleanup", "***");
  Hw* hw = HwOf(ext);
  if (hw->Memory == nullptr) return;
  LogMemory(ext, "DmaMemFree");
  MmFreeContiguousMemory(hw->Memory);
  hw->Memory = nullptr;
}

// ConnectedVersion starts as line-based, so this first EnableInterrupt also writes the
// line-disable register. Interrupts stay off until HwPostInit. Messages are asked for with Isr as
// the fallback, and IoConnectInterruptEx sets p.Version to the mode it actually connected, which
// is saved for EnableInterrupt and HwCleanup. On failure Connected stays FALSE.
NTSTATUS HwInitInterrupt(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "HwInitInterrupt", "***");
  Hw* hw = HwOf(ext);
  hw->ConnectedVersion = CONNECT_LINE_BASED;
  EnableInterrupt(ext, false);
  IO_CONNECT_INTERRUPT_PARAMETERS p{};
  p.Version = CONNECT_MESSAGE_BASED;
  p.MessageBased.PhysicalDeviceObject = ext->PhysicalDeviceObject;
  p.MessageBased.ConnectionContext.Generic = &hw->ConnectionContext;
  p.MessageBased.MessageServiceRoutine = &Imsr;
  p.MessageBased.ServiceContext = ext;
  p.MessageBased.SpinLock = &hw->InterruptLock;
  p.MessageBased.SynchronizeIrql = 0;
  p.MessageBased.FloatingSave = FALSE;
  p.MessageBased.FallBackServiceRoutine = &Isr;
  NTSTATUS status = IoConnectInterruptEx(&p);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "HwInitInterrupt", "IoConnectInterruptEx failed: status=0x%08x(%s)", status,
            NtStatusName(status));
    return status;
  }
  hw->Connected = TRUE;
  hw->ConnectedVersion = p.Version;
  return STATUS_SUCCESS;
}

}  // namespace

// Order matters. The interrupt lock and IsrDpc are set up before anything can interrupt, since
// both service routines queue the DPC. Regs0 comes from HwInitResources, Mailbox from Regs0,
// DmaInit needs Mailbox, and the interrupt is connected last. An early failure returns without
// undoing the steps before it.
NTSTATUS HwInit(DEVICE_EXTENSION* ext, PIRP start_irp) {
  Hw* hw = HwOf(ext);
  KeInitializeSpinLock(&hw->InterruptLock);
  KeInitializeDpc(&ext->IsrDpc, &DpcForIsr, ext);
  NTSTATUS status = ReadConfiguration(ext);
  if (!NT_SUCCESS(status)) return status;
  // Room for aligning the start plus two caches. For example, 0x1000 + 2 * 0x10000 = 0x21000.
  hw->MemorySize = hw->DmaCacheAlign + 2 * hw->DmaCacheSize;
  status = HwInitResources(ext, start_irp);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "HwInit", "TvDspHwInitResources failed: status=0x%08x(%s)", status, NtStatusName(status));
    return status;
  }
  hw->Mailbox = hw->Regs0 + kMailbox0;
  status = DmaInit(ext);
  if (!NT_SUCCESS(status)) return status;
  status = HwInitInterrupt(ext);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "HwInit", "TvDspHwInitInterrupt failed: status=0x%08x(%s)", status, NtStatusName(status));
  }
  return status;
}

// The interrupt is enabled only here, after HwInit has succeeded.
void HwPostInit(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "HwPostInit", ">>> TvDspEnableInterrupt");
  EnableInterrupt(ext, true);
}

// Does nothing when BAR0 was never mapped. The abort and unlocking run under ext->Lock, the same
// lock DmaWatchdog holds. DmaUnlockChannel passes over idle channels, so each held device
// reference is released once.
NTSTATUS HwStop(DEVICE_EXTENSION* ext) {
  if (ext->Mem[0].Address == nullptr || HwOf(ext)->Regs0 == nullptr) return STATUS_SUCCESS;
  EnableInterrupt(ext, false);
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  DmaReset(ext);
  for (ULONG i = 0; i < DMA_CHANNELS; ++i) DmaUnlockChannel(ext, i);
  KeReleaseSpinLock(&ext->Lock, old);
  return STATUS_SUCCESS;
}

// The interrupt is disconnected, with the mode that was actually connected, before Regs0 and
// Mailbox are cleared, so a service routine cannot read through a cleared pointer. The DMA memory
// is freed last.
void HwCleanup(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  if (hw->Connected) {
    IO_DISCONNECT_INTERRUPT_PARAMETERS d{};
    d.Version = hw->ConnectedVersion;
    d.ConnectionContext.Generic = hw->ConnectionContext;
    IoDisconnectInterruptEx(&d);
    hw->Connected = FALSE;
    hw->ConnectionContext = nullptr;
  }
  HwReleaseSlots(ext);
  hw->Regs0 = nullptr;
  hw->Mailbox = nullptr;
  DmaCleanup(ext);
}

}  // namespace driver::dsp
