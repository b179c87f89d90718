// The board's hardware layer: resources and their check, the interrupt with its ISR and DPC,
// the link check, and quiescing at stop.

#include "driver/common/names.h"
#include "driver/tvdaqdrv/tvdaq_hw.h"
#include "platform/boards/acq/interrupt_regs.h"
#include "platform/boards/acq/link_regs.h"

namespace driver::daq {
namespace {

using namespace boards::acq;

// The required length of each memory slot, Mem[0] to Mem[4] in order; each slot must match
// exactly.
constexpr ULONG kExpectedLengths[] = {0x10000, 0x40000, 0x40000, 0x400, 0x4000};

// Stops at the first failing slot, so a start with several bad slots logs only the first. A slot 3
// of 0x800 fails with Expected=0x00000400.
NTSTATUS HwVerifyResources(DEVICE_EXTENSION* ext) {
  for (ULONG i = 0; i < std::size(kExpectedLengths); ++i) {
    const BarSlot& slot = ext->Mem[i];
    if (slot.Address == nullptr) {
      FW_LINE(ERR, ext, "HwVerifyResources", "Mem%d: Start=NULL", i);
      return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (slot.Length != kExpectedLengths[i]) {
      FW_LINE(ERR, ext, "HwVerifyResources", "Mem%d: Length=0x%08x(%d), Expected=0x%08x(%d)", i, slot.Length,
              slot.Length, kExpectedLengths[i], kExpectedLengths[i]);
      return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (slot.IsPort) {
      FW_LINE(ERR, ext, "HwVerifyResources", "Mem%d: Type=%s, Expected=%s", i, "Port", "Memory");
      return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
  }
  return STATUS_SUCCESS;
}

// Returns the previous state of the flag.
LONG SetInterrupts(DEVICE_EXTENSION* ext, bool on) {
  // The flag is swapped before the register write. The ISR uses the returned value to restore the
  // enable state when an interrupt is not the board's.
  LONG previous = InterlockedExchange(&HwOf(ext)->InterruptsEnabled, on ? 1 : 0);
  Write0(ext, kIrqEnable, on ? kIrqEnableAll : kIrqEnableNone);
  return previous;
}

void EnableInterruptSync(DEVICE_EXTENSION* ext, bool on) {
  // Without a connected interrupt the register is left as HwInitInterrupt set it, disabled.
  if (HwOf(ext)->Interrupt == nullptr) return;
  WithInterruptLock(ext, [&] { SetInterrupts(ext, on); });
}

BOOLEAN Isr(PKINTERRUPT, PVOID context) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  // Outside D0 or after a link error, the board is not read and the interrupt is passed on to the
  // line's other handlers.
  if (ext->DevicePowerState != PowerDeviceD0 || ext->LinkError) return FALSE;
  // Interrupts go off before the flags are read. On a claimed interrupt they stay off until the
  // DPC turns them back on.
  LONG previous = SetInterrupts(ext, false);
  ULONG flags = Read0(ext, kIrqFlags);
  if (flags >= kIrqFlagHardwareError) {
    // Interrupts stay off until the next start; the timer's poll finds completions.
    FW_DBG(ext, "Isr", "HW error: flag=0x%08x", flags);
    return FALSE;
  }
  // The status check's result is ORed into DmaDone, the IRQ is acknowledged even when the check
  // failed, and the DPC runs the queue, where DmaCheckIrp consumes the flag.
  if ((flags & kIrqFlagPendingMask) != 0) {
    FW_DBG(ext, "Isr", "flag=0x%08x", flags);
    bool done = DmaCheckStatus(ext);
    if (!done) {
      FW_LINE(WRN, ext, "Isr", "Unexpected interrupt: TvDaqDmaCheckStatus failed");
    } else {
      FW_DBG(ext, "Isr", "DMA completed");
    }
    InterlockedOr(&HwOf(ext)->DmaDone, done ? 1 : 0);
    DmaAckIrq(ext);
    KeInsertQueueDpc(&ext->IsrDpc, nullptr, nullptr);
    return TRUE;
  }
  // Not the board's interrupt: the enable state goes back to what it was, and FALSE passes the
  // interrupt on.
  SetInterrupts(ext, previous != 0);
  return FALSE;
}

void DpcForIsr(PKDPC, PVOID context, PVOID, PVOID) {
  // The queue runs first, and interrupts come back on only after it.
  RunUnderStopLock(static_cast<DEVICE_EXTENSION*>(context), "DpcForIsr", [](DEVICE_EXTENSION* ext) {
    RunQueue(ext);
    EnableInterruptSync(ext, true);
  });
}

NTSTATUS HwInitInterrupt(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "HwInitInterrupt", "***");
  Hw* hw = HwOf(ext);
  // Interrupts are disabled on the board whether or not an interrupt resource exists. Without one,
  // transfers can end only by the watchdog's timeout.
  SetInterrupts(ext, false);
  if (!hw->Irq.Present) return STATUS_SUCCESS;
  NTSTATUS status = IoConnectInterrupt(&hw->Interrupt, &Isr, ext, nullptr, hw->Irq.Vector, hw->Irq.Irql, hw->Irq.Irql,
                                       hw->Irq.Mode, hw->Irq.Shared, hw->Irq.Affinity, FALSE);
  if (!NT_SUCCESS(status)) {
    hw->Interrupt = nullptr;
    FW_LINE(ERR, ext, "HwInitInterrupt", "IoConnectInterrupt failed: status=0x%08x(%s)", status, NtStatusName(status));
    return status;
  }
  FW_DBG(ext, "HwInitInterrupt", "IoConnectInterrupt succeeded");
  return STATUS_SUCCESS;
}

}  // namespace

ULONG Read0(DEVICE_EXTENSION* ext, ULONG offset) {
  return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(HwOf(ext)->Regs0 + offset));
}

void Write0(DEVICE_EXTENSION* ext, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(HwOf(ext)->Regs0 + offset), value);
}

NTSTATUS HwInit(DEVICE_EXTENSION* ext, PIRP start_irp) {
  Hw* hw = HwOf(ext);
  // The DPC is initialised before the interrupt is connected, because the ISR queues it.
  KeInitializeDpc(&ext->IsrDpc, &DpcForIsr, ext);
  NTSTATUS status = HwInitResources(ext, start_irp, &hw->Irq);
  if (NT_SUCCESS(status)) status = HwVerifyResources(ext);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "HwInit", "TvDaqHwInitResources failed: status=0x%08x(%s)", status, NtStatusName(status));
    return status;
  }
  // The registers live in slot 0 and the link check register in slot 2.
  hw->Regs0 = static_cast<volatile UCHAR*>(ext->Mem[0].Address);
  hw->Regs2 = static_cast<volatile UCHAR*>(ext->Mem[2].Address);
  status = DmaInit(ext);
  if (!NT_SUCCESS(status)) return status;
  status = HwInitInterrupt(ext);
  if (!NT_SUCCESS(status)) {
    FW_LINE(ERR, ext, "HwInit", "TvDaqHwInitInterrupt failed: status=0x%08x(%s)", status, NtStatusName(status));
  }
  return status;
}

void HwPostInit(DEVICE_EXTENSION* ext) {
  FW_DBG(ext, "HwPostInit", ">>> TvDaqEnableInterruptSync");
  EnableInterruptSync(ext, true);
}

NTSTATUS HwStop(DEVICE_EXTENSION* ext) {
  // A device whose registers were never mapped has nothing to quiesce.
  if (ext->Mem[0].Address == nullptr || HwOf(ext)->Regs0 == nullptr) return STATUS_SUCCESS;
  // Interrupts go off first, so no ISR runs while the engine is reset and unlocked under Lock.
  EnableInterruptSync(ext, false);
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  DmaReset(ext);
  DmaUnlock(ext);
  KeReleaseSpinLock(&ext->Lock, old);
  return STATUS_SUCCESS;
}

// The interrupt is disconnected before the slots are released; the DMA adapter and bounce memory
// are freed last.
void HwCleanup(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  if (hw->Interrupt != nullptr) {
    IoDisconnectInterrupt(hw->Interrupt);
    hw->Interrupt = nullptr;
  }
  HwReleaseSlots(ext);
  hw->Regs0 = nullptr;
  hw->Regs2 = nullptr;
  DmaCleanup(ext);
}

void LinkCheck(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  // Once LinkError is set the check returns early, so the error is logged only once.
  if (ext->LinkError || hw->Regs2 == nullptr) return;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  auto* reg = reinterpret_cast<volatile ULONG*>(hw->Regs2 + kLinkCheck);
  // Writes the low 32 bits of the system time; a working board answers with their bitwise
  // complement. For example, 0x0000FFFF written must read back as 0xFFFF0000.
  ULONG written = static_cast<ULONG>(now.QuadPart);
  WRITE_REGISTER_ULONG(reg, written);
  if (READ_REGISTER_ULONG(reg) != ~written) {
    FW_LINE(ERR, ext, "LinkCheck", "PCI-E Link Error");
    // The queue run reads the flag under Lock, the ISR under the interrupt's lock.
    KIRQL old;
    KeAcquireSpinLock(&ext->Lock, &old);
    WithInterruptLock(ext, [ext] { ext->LinkError = 1; });
    KeReleaseSpinLock(&ext->Lock, old);
  }
}

}  // namespace driver::daq
