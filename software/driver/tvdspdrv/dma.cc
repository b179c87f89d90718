// The two DMA channels: a request is copied through its channel's cache, the DSP told through
// the channel's mailbox and the doorbell, completion reported by an interrupt (a message per
// channel, or the line with the mailbox's done bits) and found by the queue run.

#include <algorithm>
#include <cstring>

#include "driver/common/dma_request.h"
#include "driver/common/framework_internal.h"
#include "driver/common/names.h"
#include "driver/tvdspdrv/tvdsp_hw.h"
#include "platform/boards/dsp/dma_regs.h"
#include "platform/boards/dsp/interrupt_regs.h"
#include "torvane/device/driver_tables.h"

namespace driver::dsp {

using namespace boards::dsp;

namespace {

// Driver context word 1 of a request: bit 0 its channel, bit 1 set while not started (or
// after clean-up).
constexpr int kChannelSlot = 1;
constexpr ULONG_PTR kNotStarted = 2;

ULONG_PTR ChannelWord(PIRP irp) { return reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[kChannelSlot]); }
void SetChannelWord(PIRP irp, ULONG_PTR word) {
  irp->Tail.Overlay.DriverContext[kChannelSlot] = reinterpret_cast<PVOID>(word);
}
// A request's channel is the low bit of its Addr.
void NoteChannel(PIRP irp, const DmaRequest& request) { SetChannelWord(irp, (request.Addr & 1) | kNotStarted); }

LONG Load(volatile LONG* value) { return __atomic_load_n(const_cast<LONG*>(value), __ATOMIC_SEQ_CST); }

volatile UCHAR* MailboxOf(DEVICE_EXTENSION* ext, ULONG channel) {
  return HwOf(ext)->Mailbox + channel * kMailboxStride;
}

void WriteReg32(DEVICE_EXTENSION* ext, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(HwOf(ext)->Regs0 + offset), value);
}

void DumpCache(DEVICE_EXTENSION* ext, ULONG channel) {
  Hw* hw = HwOf(ext);
  if ((ext->Debug & kDebugVerbose) == 0 || hw->DmaCacheSize < 128) return;
  const UCHAR* cache = hw->Ch[channel].CacheVA;
  for (ULONG line = 0; line < 2; ++line) {
    ULONG w[16];
    memcpy(w, cache + line * 64, sizeof(w));
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL,
               "DMA_CACHE_%d (0x%04x~0x%04x): %08x %08x %08x %08x  %08x %08x %08x %08x  %08x %08x %08x %08x  %08x %08x "
               "%08x %08x\n",
               channel, line * 64, line * 64 + 63, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10],
               w[11], w[12], w[13], w[14], w[15]);
  }
}

void ClearMailboxDone(DEVICE_EXTENSION* ext, ULONG channel) {
  WRITE_REGISTER_UCHAR(MailboxOf(ext, channel) + kMailboxDone, 0);
}

// False, with nothing touched, when the device is being removed and refuses the transfer.
bool DmaStart(DEVICE_EXTENSION* ext, ULONG channel, PIRP irp) {
  if (!DmaHoldDevice(ext)) return false;
  Hw* hw = HwOf(ext);
  Channel& ch = hw->Ch[channel];
  bool write = IsDmaWrite(ext, irp);
  ULONG size = MmGetMdlByteCount(irp->MdlAddress);
  FW_DBG(ext, "DmaStart", "DMA_CH %d: %s, started, XferSize=0x%08x(%d)", channel, DmaDirection(write), size, size);
  SetChannelWord(irp, channel);
  if (write) {
    memcpy(ch.CacheVA, DmaCallerBuffer(irp), size);
    DumpCache(ext, channel);
  }
  InterlockedExchange(&hw->ChannelDone[channel], 0);
  ch.XferSize = size;
  volatile UCHAR* mailbox = MailboxOf(ext, channel);
  WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(mailbox + kMailboxLength),
                        static_cast<USHORT>(size / kUnit));
  // A new tag for each command: its completion comes back with it (a late one of an aborted
  // command carries the old tag).
  const UCHAR tag = static_cast<UCHAR>(ch.Tag % (kDoneTagMask >> kDoneTagShift) + 1);
  __atomic_store_n(&ch.Tag, tag, __ATOMIC_RELAXED);
  WRITE_REGISTER_UCHAR(mailbox + kMailboxDone, static_cast<UCHAR>(tag << kDoneTagShift));
  WRITE_REGISTER_UCHAR(mailbox + kMailboxDirection, write ? kToDsp : kFromDsp);
  // The channel is locked before the doorbell: a completion that interrupts at once finds it.
  if ((ext->Debug & kDebugTiming) != 0) ch.StartCounter = KeQueryPerformanceCounter(nullptr).QuadPart;
  InterlockedExchange(&ch.Locked, 1);
  ch.TimedOut = 0;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  ch.StartTime = now.QuadPart;
  WriteReg32(ext, kDoorbell, channel);
  return true;
}

// Whether the channel's mailbox reports its running command done (not an earlier one). Firmware
// that writes the done byte whole leaves no tag (0): its completions are taken as they come.
bool RunningCommandDone(DEVICE_EXTENSION* ext, ULONG channel) {
  const UCHAR done = READ_REGISTER_UCHAR(MailboxOf(ext, channel) + kMailboxDone);
  const UCHAR tag = static_cast<UCHAR>(done >> kDoneTagShift);
  return (done & kDoneBit) != 0 && (tag == 0 || tag == __atomic_load_n(&HwOf(ext)->Ch[channel].Tag, __ATOMIC_RELAXED));
}

// Line mode: the channels whose mailbox reports done.
void CheckChannels(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  for (ULONG i = 0; i < DMA_CHANNELS; ++i) {
    Channel& ch = hw->Ch[i];
    volatile UCHAR* mailbox = MailboxOf(ext, i);
    if (!Load(&ch.Locked) || !RunningCommandDone(ext, i)) continue;
    ch.XferSize = ULONG{READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(mailbox + kMailboxLength))} * kUnit;
    if ((ext->Debug & kDebugTiming) != 0) {
      LONGLONG time = DmaElapsedMicroseconds(ext, ch.StartCounter);
      KD_LINE(DBG, ext->Desc->Prefix, "Isr", "DMA_CH %d: completed: size=%u bytes, time=%u us, speed=%u KB/s", i,
              ch.XferSize, static_cast<ULONG>(time),
              static_cast<ULONG>(static_cast<LONGLONG>(ch.XferSize) * 1000 / time));
    }
    InterlockedExchange(&hw->ChannelDone[i], 1);
  }
}

}  // namespace

LONG EnableInterrupt(DEVICE_EXTENSION* ext, bool on) {
  Hw* hw = HwOf(ext);
  LONG previous = InterlockedExchange(&hw->InterruptsEnabled, on ? 1 : 0);
  if (hw->ConnectedVersion == CONNECT_LINE_BASED) WriteReg32(ext, on ? kLineEnable : kLineDisable, 1);
  return previous;
}

BOOLEAN Isr(PKINTERRUPT, PVOID context) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  LONG previous = EnableInterrupt(ext, false);
  ULONG status = READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(HwOf(ext)->Regs0 + kIrqStatus));
  // All ones: no board answered. Nothing on the shared line is ours, and no mailbox can be
  // believed; the timer's link check reads the same status and ends the requests.
  if (status == kBoardGoneStatus) {
    EnableInterrupt(ext, previous != 0);
    return FALSE;
  }
  if ((status & kIrqStatusRaised) == 0) {
    EnableInterrupt(ext, previous != 0);
    return FALSE;
  }
  WriteReg32(ext, kIrqClear, 1);
  FW_DBG(ext, "Isr", "EP_IRQ_STATUS=0x%08x", status);
  CheckChannels(ext);
  KeInsertQueueDpc(&ext->IsrDpc, nullptr, nullptr);
  EnableInterrupt(ext, true);
  return TRUE;
}

BOOLEAN Imsr(PKINTERRUPT, PVOID context, ULONG message_id) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  if (message_id < DMA_CHANNELS) {
    FW_DBG(ext, "IsrOnDma", "MsiId=%d", message_id);
    // A message carries no tag: the mailbox tells whether it answers the running command.
    if (Load(&HwOf(ext)->Ch[message_id].Locked) && RunningCommandDone(ext, message_id)) {
      InterlockedOr(&HwOf(ext)->ChannelDone[message_id], 1);
    }
  } else {
    FW_DBG(ext, "Imsr", "Unknown MessageId: id=0x%08x", message_id);
  }
  KeInsertQueueDpc(&ext->IsrDpc, nullptr, nullptr);
  return TRUE;
}

void DpcForIsr(PKDPC, PVOID context, PVOID, PVOID) {
  auto* ext = static_cast<DEVICE_EXTENSION*>(context);
  FW_DBG(ext, "DpcForIsr", "***");
  RunUnderStopLock(ext, "DpcForIsr", &RunQueue);
}

void LinkCheck(DEVICE_EXTENSION* ext) {
  Hw* hw = HwOf(ext);
  if (ext->LinkError || hw->Regs0 == nullptr) return;
  if (READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(hw->Regs0 + kIrqStatus)) == kBoardGoneStatus) {
    FW_LINE(ERR, ext, "LinkCheck", "PCI-E Link Error");
    // Queue runs and requests read the flag under Lock; the ISR does not read it.
    KIRQL old;
    KeAcquireSpinLock(&ext->Lock, &old);
    ext->LinkError = 1;
    KeReleaseSpinLock(&ext->Lock, old);
  }
}

void DmaReset(DEVICE_EXTENSION* ext) {
  WriteReg32(ext, kDoorbell, kAbortFirst);
  WriteReg32(ext, kDoorbell, kAbortSecond);
  FW_DBG(ext, "DmaReset", "Signal(DmaAbort) -> DSP");
}

void DmaUnlockChannel(DEVICE_EXTENSION* ext, ULONG channel) {
  Channel& ch = HwOf(ext)->Ch[channel];
  if (!Load(&ch.Locked)) return;
  DmaReleaseDevice(ext);
  InterlockedExchange(&ch.Locked, 0);
}

NTSTATUS CtrlDma(DEVICE_EXTENSION* ext, PIRP irp) {
  return QueueDmaRequest(
      ext, irp, {.Unit = kUnit, .MaxSize = HwOf(ext)->DmaCacheSize, .AddrLabel = "user", .Prepare = &NoteChannel});
}

bool DmaCheckIrp(DEVICE_EXTENSION* ext, PIRP irp) {
  Hw* hw = HwOf(ext);
  ULONG_PTR word = ChannelWord(irp);
  ULONG channel = static_cast<ULONG>(word & 1);
  Channel& ch = hw->Ch[channel];
  if (word & kNotStarted) {
    if (!Load(&ch.Locked)) {
      if (!DmaStart(ext, channel, irp)) return DmaRefused(ext, irp);
    } else {
      FW_DBG(ext, "DmaCheckIrp", "TvDspDmaGetFreeChannel failed: IRP-Queue pending...");
    }
    return false;
  }
  if (ch.TimedOut) {
    FW_DBG(ext, "DmaCheckIrp", "DMA_CH %d: timeout, IRP cancelled", channel);
    irp->IoStatus.Status = STATUS_IO_TIMEOUT;
    irp->IoStatus.Information = 0;
    DmaCleanupIrp(ext, irp, false);
    return true;
  }
  // The interrupt saw the mailbox report the running command done. When it no longer does, a late
  // completion of an aborted command has come since and written its data over this one's in the
  // cache: the data is lost, and no other completion of this command will come.
  if (!Load(&ch.Locked) || InterlockedExchange(&hw->ChannelDone[channel], 0) == 0) return false;
  if (!RunningCommandDone(ext, channel)) {
    FW_LINE(ERR, ext, "DmaCheckIrp", "DMA_CH %d: cache overwritten by a late completion of an earlier command",
            channel);
    irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    irp->IoStatus.Information = 0;
    DmaCleanupIrp(ext, irp, false);
    return true;
  }
  DmaUnlockChannel(ext, channel);
  bool write = IsDmaWrite(ext, irp);
  ULONG length = std::min(ch.XferSize, MmGetMdlByteCount(irp->MdlAddress));
  if (!write && length != 0) {
    FW_DBG(ext, "DmaCheckIrp", "+++");
    memcpy(DmaCallerBuffer(irp), ch.CacheVA, length);
    FW_DBG(ext, "DmaCheckIrp", "---");
    DumpCache(ext, channel);
  }
  FW_DBG(ext, "DmaCheckIrp", "DMA_CH %d: %s, completed, XferSize=0x%08x(%d)", channel, DmaDirection(write), length,
         length);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = length;
  DmaCleanupIrp(ext, irp, false);
  return true;
}

void DmaCleanupIrp(DEVICE_EXTENSION* ext, PIRP irp, bool reset) {
  ULONG_PTR word = ChannelWord(irp);
  if (word & kNotStarted) return;
  ULONG channel = static_cast<ULONG>(word & 1);
  if (Load(&HwOf(ext)->Ch[channel].Locked)) {
    FW_DBG(ext, "DmaCleanupIrp", "DMA_CH %d: unlocked, IRP=0x%p", channel, irp);
    if (reset) {
      // A request given up while its command runs (deadline, cancel, stop): the DSP is told to
      // abort, and a done flag already set is cleared, so a late completion of this command
      // cannot complete the channel's next request with this one's data.
      DmaReset(ext);
      ClearMailboxDone(ext, channel);
    }
    DmaUnlockChannel(ext, channel);
  }
  SetChannelWord(irp, word | kNotStarted);
}

void DmaWatchdog(DEVICE_EXTENSION* ext, LONGLONG now) {
  Hw* hw = HwOf(ext);
  const LONGLONG limit = static_cast<LONGLONG>(hw->DmaMaxTimeout) * 10000;
  KIRQL old;
  KeAcquireSpinLock(&ext->Lock, &old);
  for (ULONG i = 0; i < DMA_CHANNELS; ++i) {
    Channel& ch = hw->Ch[i];
    if (!Load(&ch.Locked) || now - ch.StartTime <= limit) continue;
    FW_LINE(ERR, ext, "CheckTimeouts", "DMA_CH %d: timeout & unlocked", i);
    ch.TimedOut = 1;
    DmaReset(ext);
    ClearMailboxDone(ext, i);
    DmaUnlockChannel(ext, i);
  }
  KeReleaseSpinLock(&ext->Lock, old);
}

}  // namespace driver::dsp
