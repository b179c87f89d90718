// The acquisition board's hardware and DMA state (the driver's part of the device extension)
// and the routines the hardware layer and the DMA engine share.
#pragma once

#include "driver/common/framework.h"
#include "driver/common/hw_resources.h"

namespace driver::daq {

inline constexpr ULONG kMaxDescriptors = 64;
inline constexpr ULONG kXferSize = 4096;  // one page: the bounce page and each multi-descriptor piece
inline constexpr ULONG kBounceBytes = 8192;

struct StagedDescriptor {
  ULONG Source;
  ULONG Destination;
  ULONG Length;
};

struct Hw {
  InterruptResource Irq;
  PKINTERRUPT Interrupt;
  volatile LONG InterruptsEnabled;
  volatile UCHAR* Regs0;  // BAR 0
  volatile UCHAR* Regs2;  // BAR 2

  PDMA_ADAPTER Adapter;
  ULONG MapRegs;
  PVOID Memory;  // the bounce allocation
  PHYSICAL_ADDRESS PA;
  PHYSICAL_ADDRESS PAA;
  UCHAR* VA;
  UCHAR* VAA;
  PIRP Current;
  PSCATTER_GATHER_LIST SgList;
  BOOLEAN SgWriteToDevice;
  ULONG SgIdx;
  ULONG SgOffs;
  ULONG XferSize;
  UCHAR UseCache;
  StagedDescriptor Staged[kMaxDescriptors];
  UCHAR DmaLocked;  // read by the ISR: changed under Lock and the interrupt's lock
  LONGLONG ChunkStart;
  LONGLONG RequestStart;
  UCHAR TimedOut;
  volatile LONG DmaDone;
};

inline Hw* HwOf(DEVICE_EXTENSION* ext) { return static_cast<Hw*>(ext->Hw); }

// Runs `work` under the interrupt's lock, the one the ISR runs under (directly while no interrupt
// is connected): state the ISR reads changes only here.
template <typename Work>
void WithInterruptLock(DEVICE_EXTENSION* ext, Work work) {
  PKINTERRUPT interrupt = HwOf(ext)->Interrupt;
  if (interrupt == nullptr) {
    work();
    return;
  }
  KeSynchronizeExecution(
      interrupt,
      [](PVOID context) -> BOOLEAN {
        (*static_cast<Work*>(context))();
        return TRUE;
      },
      &work);
}

// Registers by name.
ULONG Read0(DEVICE_EXTENSION* ext, ULONG offset);
void Write0(DEVICE_EXTENSION* ext, ULONG offset, ULONG value);

// Hardware layer.
NTSTATUS HwInit(DEVICE_EXTENSION* ext, PIRP start_irp);
void HwPostInit(DEVICE_EXTENSION* ext);
NTSTATUS HwStop(DEVICE_EXTENSION* ext);
void HwCleanup(DEVICE_EXTENSION* ext);
void LinkCheck(DEVICE_EXTENSION* ext);

// DMA engine.
NTSTATUS DmaInit(DEVICE_EXTENSION* ext);
void DmaCleanup(DEVICE_EXTENSION* ext);
void DmaReset(DEVICE_EXTENSION* ext);
void DmaUnlock(DEVICE_EXTENSION* ext);
bool DmaCheckStatus(DEVICE_EXTENSION* ext);
void DmaAckIrq(DEVICE_EXTENSION* ext);
NTSTATUS CtrlDma(DEVICE_EXTENSION* ext, PIRP irp);
bool DmaCheckIrp(DEVICE_EXTENSION* ext, PIRP irp);
void DmaCleanupIrp(DEVICE_EXTENSION* ext, PIRP irp, bool reset);
void DmaWatchdog(DEVICE_EXTENSION* ext, LONGLONG now);

extern const DriverDescription kDescription;

}  // namespace driver::daq
