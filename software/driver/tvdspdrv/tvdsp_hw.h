// The DSP board's hardware and DMA state (the driver's part of the device extension): the
// registry sizing values, the DMA memory with one cache per channel, the interrupt connection
// and the two channel records.
#pragma once

#include "driver/common/framework.h"

namespace driver::dsp {

inline constexpr ULONG DMA_CHANNELS = 2;

struct Channel {
  LONGLONG CachePA;
  UCHAR* CacheVA;
  volatile LONG Locked;  // read by the ISR
  ULONG XferSize;
  LONGLONG StartTime;
  LONGLONG StartCounter;
  UCHAR TimedOut;
  UCHAR Tag;  // the running command's tag (1-127) in the mailbox's done byte; the ISRs read it
};

struct Hw {
  ULONG DmaCacheAlign;
  ULONG DmaCacheSize;
  ULONG DmaMaxTimeout;
  PVOID Memory;
  PHYSICAL_ADDRESS MemoryPA;
  ULONG MemorySize;
  KSPIN_LOCK InterruptLock;
  PVOID ConnectionContext;
  ULONG ConnectedVersion;  // CONNECT_MESSAGE_BASED or CONNECT_LINE_BASED
  BOOLEAN Connected;
  volatile LONG InterruptsEnabled;
  volatile LONG ChannelDone[DMA_CHANNELS];
  volatile UCHAR* Regs0;
  volatile UCHAR* Mailbox;
  Channel Ch[DMA_CHANNELS];
};

inline Hw* HwOf(DEVICE_EXTENSION* ext) { return static_cast<Hw*>(ext->Hw); }

NTSTATUS HwInit(DEVICE_EXTENSION* ext, PIRP start_irp);
void HwPostInit(DEVICE_EXTENSION* ext);
NTSTATUS HwStop(DEVICE_EXTENSION* ext);
void HwCleanup(DEVICE_EXTENSION* ext);
NTSTATUS CtrlDma(DEVICE_EXTENSION* ext, PIRP irp);
bool DmaCheckIrp(DEVICE_EXTENSION* ext, PIRP irp);
void DmaCleanupIrp(DEVICE_EXTENSION* ext, PIRP irp, bool reset);
void DmaWatchdog(DEVICE_EXTENSION* ext, LONGLONG now);
// The timer's check: a status of all ones means the board has left the bus (LinkError).
void LinkCheck(DEVICE_EXTENSION* ext);

extern const DriverDescription kDescription;

}  // namespace driver::dsp
