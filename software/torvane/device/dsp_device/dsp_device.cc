/*
 * Drives the DSP board through its port: blocking and overlapped DMA reads of the two data ports,
 * DSP memory access over the PCIe BARs, power and sleep controller sequences that enable cores and
 * modules, and firmware download and start. Memory access goes through Transfer, which checks
 * segment bounds and then either addresses BAR0 registers directly or sets the window base and
 * moves data through the window in pieces via TransferRaw. Close cancels outstanding I/O, drops
 * the IO loop binding and closes the port before telling the registered client.
 */
#include "torvane/device/dsp_device/dsp_device.h"

#include <algorithm>
#include <cstring>

#include "platform/base/logging.h"
#include "platform/base/platform_thread.h"
#include "platform/common/io_handle_binding.h"
#include "platform/os/overlapped.h"
#include "torvane/device/dsp_device/dsp_device_constants.h"

namespace torvane {

namespace {

// Data port transfer time-outs.
constexpr uint32_t kReadTimeoutMs = 4000;
// Port 0 gets only a short wait in ReadData, so an idle port 0 falls through to port 1 quickly.
constexpr uint32_t kFirstPortTimeoutMs = 100;
constexpr uint32_t kAsyncReadTimeoutMs = 5000;

// Power and sleep controller (segment 1).
constexpr uint32_t kPscCommand = 0x120;
constexpr uint32_t kPscStatus = 0x128;
constexpr uint32_t kPscPowerDomainControl = 0x300;
constexpr uint32_t kPscModuleStatus = 0x800;
constexpr uint32_t kPscModuleControl = 0xA00;
// These counts bound the per-domain and per-module register offsets computed below; an index at or
// above them ends the process.
constexpr int kPowerDomainSize = 15;
constexpr int kModuleSize = 25;
constexpr uint32_t kModuleStateMask = 0x1F;
constexpr uint32_t kModuleEnabled = 3;
constexpr uint32_t kModuleDisabled = 0;
constexpr uint32_t kModuleLocalReset = 1u << 8;
// One immediate read plus up to ten waits between polls.
constexpr int kStatePolls = 11;

// Boot configuration (segment 3): the kick values that open it to writes.
constexpr uint32_t kBootKick0 = 0x38;
constexpr uint32_t kBootKick1 = 0x3C;
constexpr uint32_t kBootKick0Value = 0x83E70B13;
constexpr uint32_t kBootKick1Value = 0x95A4F1E0;
constexpr uint32_t kBootAddress = 0x40;
constexpr uint32_t kCoreInterrupt = 0x240;
constexpr int kCoreSize = 2;

// Set in the BAR0 control register by SetControlBit before every power or boot sequence.
constexpr uint32_t kControlBit = 1u << 16;

const DspSegment& Segment(uint32_t segment) {
  // An out-of-range segment ends the process rather than indexing past kDspSegments.
  if (segment >= kDspSegmentCount) FATAL_CHECK_MSG(false, "no support segment");
  return kDspSegments[segment];
}

int PowerDomain(Module module) {
  switch (module) {
    case kModule3:
    case kModule4:
      return 0;
    case kModule5:
    case kModule6:
      return 1;
    case kModule10:
      return 3;
    case kModule11:
      return 4;
    case kModule12:
      return 5;
    case kModule14:
      return 7;
    case kModule19:
      return 11;
    case kModule20:
      return 12;
    case kCore0RAM:
      return 13;
    case kCore1RAM:
      return 14;
  }
  // Only the modules in the switch have a domain; any other value ends the process here.
  FATAL_CHECK_MSG(false, "no support Module");
  return 0;
}

int CoreNumber(Module core) {
  // Only the two core RAM modules have a core number; any other module fails a debug check and
  // maps to core 0.
  if (core == kCore0RAM) return 0;
  if (core == kCore1RAM) return 1;
  DEBUG_CHECK(false);
  return 0;
}

uint32_t PowerDomainControl(int pd) {
  FATAL_CHECK(0 <= pd && pd < kPowerDomainSize);
  // Each register is 4 bytes wide: domain 3 is at 0x300 + 12 = 0x30C, and module 5's status is at
  // 0x800 + 20 = 0x814.
  return kPscPowerDomainControl + 4 * pd;
}
uint32_t ModuleStatus(int md) {
  FATAL_CHECK(0 <= md && md < kModuleSize);
  return kPscModuleStatus + 4 * md;
}
uint32_t ModuleControl(int md) {
  FATAL_CHECK(0 <= md && md < kModuleSize);
  return kPscModuleControl + 4 * md;
}
uint32_t BootAddress(int core) {
  FATAL_CHECK(0 <= core && core < kCoreSize);
  return kBootAddress + 4 * core;
}
uint32_t CoreInterrupt(int core) {
  FATAL_CHECK(0 <= core && core < kCoreSize);
  return kCoreInterrupt + 4 * core;
}

}  // namespace

DSPDevice::DSPDevice() = default;

DSPDevice::DSPDevice(TvQueryInterfaceFn query) : port_(query) {}

DSPDevice::~DSPDevice() { Close(); }

device::Error DSPDevice::Open() { return port_.Open(); }

void DSPDevice::Close() {
  // The client is cleared before anything else, so a second Close, as from the destructor,
  // notifies no one.
  IOClient* client = client_;
  client_ = nullptr;
  if (binding_) {
    // The board ends what it has in flight; what it completes before the binding goes still
    // reaches the client, the rest is dropped with the binding.
    os::CancelIo(InnerHandle());
    binding_.reset();
  }
  port_.Close();  // from here on the board writes no block
  // The notice comes last, so whatever the client does in OnDeviceClosed sees a closed device.
  if (client != nullptr) client->OnDeviceClosed();
}

bool DSPDevice::IsOpen() const { return port_.IsOpen(); }

os::HANDLE DSPDevice::InnerHandle() { return port_.InnerHandle(); }

device::Error DSPDevice::ReadPortDataTimeout(DSPDataPort port, uint8_t* buffer, uint32_t size, uint32_t* read,
                                             uint32_t timeout_ms) {
  uint32_t moved = 0;
  // A successful transfer of 0 bytes counts as ERR_DEVICE_TIMEOUT. *read is written whenever the
  // DMA call succeeds, including that time-out case.
  const device::Error error = port_.DmaRead(port, timeout_ms, buffer, size, &moved);
  if (error != device::OK) return error;
  if (read != nullptr) *read = moved;
  return moved == 0 ? device::ERR_DEVICE_TIMEOUT : device::OK;
}

device::Error DSPDevice::ReadPortData(DSPDataPort port, uint8_t* buffer, uint32_t size, uint32_t* read) {
  return ReadPortDataTimeout(port, buffer, size, read, kReadTimeoutMs);
}

device::Error DSPDevice::ReadData(uint8_t* buffer, uint32_t size, uint32_t* read) {
  // Port 0 is tried first with a 100 ms wait. Only its time-out moves on to port 1 with the full
  // 4000 ms; any other port 0 error is returned as is.
  const device::Error error = ReadPortDataTimeout(DSP_DATA_PORT0, buffer, size, read, kFirstPortTimeoutMs);
  if (error != device::ERR_DEVICE_TIMEOUT) return error;
  return ReadPortDataTimeout(DSP_DATA_PORT1, buffer, size, read, kReadTimeoutMs);
}

device::Error DSPDevice::ReadDataAsync(DSPDataPort port, uint8_t* buffer, uint32_t size, os::OVERLAPPED* overlapped) {
  // Started with the board's 5000 ms time-out; the completion reaches the client through the
  // handle's IO loop binding.
  return port_.DmaReadAsync(port, kAsyncReadTimeoutMs, buffer, size, overlapped);
}

device::Error DSPDevice::GetReadDataResult(uint32_t* size, os::OVERLAPPED* overlapped) {
  uint32_t moved = 0;
  const device::Error error = port_.DmaReadResult(&moved, overlapped);
  // *size is left untouched on failure.
  if (error == device::OK && size != nullptr) *size = moved;
  return error;
}

void DSPDevice::RegisterIOHandler(IOClient* client) {
  // Registering the current client again does nothing. Otherwise the old binding is dropped before
  // the new one is made, and client_ stays null if binding fails.
  if (client == client_) return;
  if (!DEBUG_CHECK(IsOpen())) return;
  binding_.reset();
  client_ = nullptr;
  binding_ = common::IOHandleBinding::Create(InnerHandle(), client);
  if (!binding_) {
    LOG(WARNING) << "DSP board handle not bound to the IO loop";
    return;
  }
  client_ = client;
}

void DSPDevice::UnregisterIOHandler(IOClient* client) {
  // Only the registered client can unregister; null or any other pointer leaves the binding in
  // place.
  if (client == nullptr || client != client_) return;
  binding_.reset();
  client_ = nullptr;
}

device::Error DSPDevice::TransferRaw(uint32_t window_base, uint32_t offset, uint8_t* data, uint32_t length,
                                     bool write) {
  // Computed in 64 bits so the end cannot wrap past the window check: offset 0xFFFFFFF0 with
  // length 0x20 gives 0x100000010, not 0x10.
  const uint64_t last_offset = uint64_t{offset} + length;
  if (!DEBUG_CHECK(offset < kDspWindowSize) || !DEBUG_CHECK(last_offset <= kDspWindowSize)) {
    return device::ERR_INVAILD_VALUE;
  }
  // Only whole 32-bit words move.
  if (data == nullptr || length % 4 != 0) return device::ERR_INVAILD_VALUE;
  // The window base is written once, and each piece then addresses the window by its offset, so
  // the whole range must lie inside one window.
  device::Error error = port_.RegWriteUint32(PCIEAddr{kDspBar0, kDspRegWindowBase}, window_base);
  for (uint32_t done = 0; error == device::OK && done < length;) {
    // The loop stops at the first failing piece and returns its error; a failed base write moves
    // nothing.
    const uint32_t piece = std::min(length - done, kDspWindowPiece);
    const PCIEAddr where{kDspBar1Window, offset + done};
    error = write ? port_.RegWrite(where, PCIE_MODE_32, data + done, piece)
                  : port_.RegRead(where, PCIE_MODE_32, data + done, piece);
    done += piece;
  }
  return error;
}

device::Error DSPDevice::WriteMemoryRaw(uint32_t window_base, uint32_t offset, const void* data, uint32_t length) {
  return TransferRaw(window_base, offset, static_cast<uint8_t*>(const_cast<void*>(data)), length, true);
}

device::Error DSPDevice::ReadMemoryRaw(uint32_t window_base, uint32_t offset, void* data, uint32_t length) {
  return TransferRaw(window_base, offset, static_cast<uint8_t*>(data), length, false);
}

device::Error DSPDevice::Transfer(DSPAddr addr, uint8_t* data, uint32_t length, bool write) {
  const DspSegment& segment = Segment(addr.segment);
  const uint64_t s_size = segment.size;
  const uint64_t last_offset = uint64_t{addr.offset} + length;
  if (!DEBUG_CHECK(addr.offset < s_size) || !DEBUG_CHECK(last_offset <= s_size)) return device::ERR_INVAILD_VALUE;
  // Every segment other than the PCIe registers is reached through the window at the segment's
  // base; the register segment is addressed in BAR0 directly.
  if (addr.segment != kDspSegPcieRegisters) return TransferRaw(segment.base, addr.offset, data, length, write);
  if (data == nullptr || length % 4 != 0) return device::ERR_INVAILD_VALUE;
  const PCIEAddr where{kDspBar0, addr.offset};
  return write ? port_.RegWrite(where, PCIE_MODE_32, data, length) : port_.RegRead(where, PCIE_MODE_32, data, length);
}

device::Error DSPDevice::WriteMemory(DSPAddr addr, const void* data, uint32_t length) {
  return Transfer(addr, static_cast<uint8_t*>(const_cast<void*>(data)), length, true);
}

device::Error DSPDevice::ReadMemory(DSPAddr addr, void* data, uint32_t length) {
  return Transfer(addr, static_cast<uint8_t*>(data), length, false);
}

// value serves as a 4-byte buffer, so one call moves one word.
device::Error DSPDevice::WriteMemoryUint32(DSPAddr addr, uint32_t value) { return WriteMemory(addr, &value, 4); }

device::Error DSPDevice::ReadMemoryUint32(DSPAddr addr, uint32_t* value) { return ReadMemory(addr, value, 4); }

device::Error DSPDevice::SetControlBit() {
  uint32_t control = 0;
  const PCIEAddr where{kDspBar0, kDspRegControl};
  device::Error error = port_.RegReadUint32(where, &control);
  if (error != device::OK) return error;
  // Read-modify-write, so the other control bits keep what the board holds.
  return port_.RegWriteUint32(where, control | kControlBit);
}

device::Error DSPDevice::WaitTransition(uint32_t pd, Module module, const char* what) {
  uint32_t status = 0;
  for (int i = 0; i < kStatePolls; ++i) {
    if (i > 0) base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(1));
    const device::Error error = ReadMemoryUint32(DSPAddr{kDspSegPowerSleep, kPscStatus}, &status);
    if (error != device::OK) return error;
    // A set domain bit in the status register means a transition is still in progress; a clear bit
    // means it is done.
    if ((status & (1u << pd)) == 0) return device::OK;
  }
  LOG(INFO) << what << " pd: " << pd << " module: " << module << " state: " << status;
  return device::ERR_PCIE_CHECK_STATE;
}

device::Error DSPDevice::WaitModuleState(Module module, uint32_t state, uint32_t interval_ms) {
  uint32_t status = 0;
  for (int i = 0; i < kStatePolls; ++i) {
    // With 11 polls, an interval of 100 ms gives a module about one second to reach its state, and
    // CoreEnable's 1 ms gives about 10 ms.
    if (i > 0) base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(interval_ms));
    const device::Error error = ReadMemoryUint32(DSPAddr{kDspSegPowerSleep, ModuleStatus(module)}, &status);
    if (error != device::OK) return error;
    if ((status & kModuleStateMask) == state) return device::OK;
  }
  LOG(INFO) << "MD state time out"
            << " pd: " << PowerDomain(module) << " module: " << module << " state: " << status;
  return device::ERR_PCIE_CHECK_STATE;
}

device::Error DSPDevice::CoreEnable(Module core, bool on) {
  const int pd = PowerDomain(core);
  device::Error error = SetControlBit();
  if (error != device::OK) return error;
  const DSPAddr control{kDspSegPowerSleep, ModuleControl(core)};
  uint32_t value = 0;
  if ((error = ReadMemoryUint32(control, &value)) != device::OK) return error;
  // Clears bits 2 to 4 and sets bits 0 and 1, so the state field reads 3 whatever it held before.
  value = (value & ~0x1Cu) | kModuleEnabled;
  value = on ? value | kModuleLocalReset : value & ~kModuleLocalReset;
  if ((error = WriteMemoryUint32(control, value)) != device::OK) return error;
  if ((error = WaitTransition(pd, core, "Current transition in progress")) != device::OK) return error;
  // Writing the domain's bit to the command register starts the transition, which is awaited next
  // before the module state is checked.
  if ((error = WriteMemoryUint32(DSPAddr{kDspSegPowerSleep, kPscCommand}, 1u << pd)) != device::OK) return error;
  if ((error = WaitTransition(pd, core, "MD state time out")) != device::OK) return error;
  // Even with on false, the core must reach the enabled state; only the local reset bit differs.
  return WaitModuleState(core, kModuleEnabled, 1);
}

device::Error DSPDevice::ModuleEnable(Module module, bool on) {
  DEBUG_CHECK(module != kCore0RAM && module != kCore1RAM);
  const int pd = PowerDomain(module);
  device::Error error = SetControlBit();
  if (error != device::OK) return error;
  // Unlike CoreEnable, the wait for a transition in progress comes before any register is changed.
  if ((error = WaitTransition(pd, module, "Current transition in progress")) != device::OK) return error;
  const DSPAddr domain{kDspSegPowerSleep, PowerDomainControl(pd)};
  const DSPAddr control{kDspSegPowerSleep, ModuleControl(module)};
  uint32_t domain_value = 0;
  uint32_t control_value = 0;
  if ((error = ReadMemoryUint32(domain, &domain_value)) != device::OK) return error;
  if ((error = ReadMemoryUint32(control, &control_value)) != device::OK) return error;
  // Bit 0 of the domain control is set whether the module is turned on or off.
  if ((error = WriteMemoryUint32(domain, domain_value | 1)) != device::OK) return error;
  const uint32_t state = on ? kModuleEnabled : kModuleDisabled;
  if ((error = WriteMemoryUint32(control, (control_value & ~kModuleStateMask) | state)) != device::OK) return error;
  const DSPAddr command{kDspSegPowerSleep, kPscCommand};
  uint32_t command_value = 0;
  if ((error = ReadMemoryUint32(command, &command_value)) != device::OK) return error;
  // The command is read and OR-ed so that bits already set there for other domains are kept.
  if ((error = WriteMemoryUint32(command, command_value | 1u << pd)) != device::OK) return error;
  if ((error = WaitTransition(pd, module, "MD state time out")) != device::OK) return error;
  return WaitModuleState(module, state, 100);
}

void DSPDevice::SetPowerState(bool on) {
  // Both results are dropped, and core 1 is tried even when core 0 failed.
  CoreEnable(kCore0RAM, on);
  CoreEnable(kCore1RAM, on);
}

device::Error DSPDevice::SetBootAddrAndIPC(Module core, uint32_t address) {
  DEBUG_CHECK(core == kCore0RAM || core == kCore1RAM);
  const int n = CoreNumber(core);
  device::Error error = SetControlBit();
  // Each write runs only if every earlier one succeeded, and the first error is returned. The two
  // kick writes come first, in this order, before the core's boot address and interrupt.
  if (error == device::OK) error = WriteMemoryUint32(DSPAddr{kDspSegBootConfig, kBootKick0}, kBootKick0Value);
  if (error == device::OK) error = WriteMemoryUint32(DSPAddr{kDspSegBootConfig, kBootKick1}, kBootKick1Value);
  if (error == device::OK) error = WriteMemoryUint32(DSPAddr{kDspSegBootConfig, BootAddress(n)}, address);
  // For core 1 the offsets are 0x44 and 0x244.
  if (error == device::OK) error = WriteMemoryUint32(DSPAddr{kDspSegBootConfig, CoreInterrupt(n)}, 1);
  return error;
}

device::Error DSPDevice::SetStartAddrAndMSI(uint32_t address) {
  // The entry address goes to the same word of both cores' L2 before the start signal. || skips
  // the later writes after a failure, and any failure becomes ERR_PCIE_DSP_FIRMARE_START.
  if (WriteMemoryUint32(DSPAddr{kDspSegCore0L2, kDspEntryWordOffset}, address) != device::OK ||
      WriteMemoryUint32(DSPAddr{kDspSegCore1L2, kDspEntryWordOffset}, address) != device::OK ||
      port_.RegWriteUint32(PCIEAddr{kDspBar0, kDspRegStartSignal}, 0) != device::OK) {
    return device::ERR_PCIE_DSP_FIRMARE_START;
  }
  return device::OK;
}

device::Error DSPDevice::GetVersion(DSP_VERSION* version, uint32_t /*unused*/) {
  if (version == nullptr) return device::ERR_INVAILD_VALUE;
  // Zeroed first so a failed read leaves no stale bytes of the caller's.
  std::memset(version, 0, sizeof(*version));
  return ReadMemory(DSPAddr{kDspSegShared, kDspVersionOffset}, version, sizeof(*version));
}

device::Error DSPDevice::WriteSections(const DSPFirmware& firmware, bool mirror) {
  // An empty section list passes in release builds and writes nothing.
  DEBUG_CHECK(!firmware.sections.empty());
  for (const DspFirmwareSection& section : firmware.sections) {
    if (WriteMemory(DSPAddr{section.segment, section.offset}, section.data, section.length) != device::OK) {
      return device::ERR_PCIE_DSP_FIRMWARE_SECTION_DOWNLOAD;
    }
    // In mirror mode, each core 0 local section is also written to core 1's L2 at the same offset.
    if (mirror && section.region == DspRegion::kCore0Local &&
        WriteMemory(DSPAddr{kDspSegCore1L2, section.offset}, section.data, section.length) != device::OK) {
      return device::ERR_PCIE_DSP_FIRMWARE_SECTION_DOWNLOAD;
    }
  }
  return device::OK;
}

device::Error DSPDevice::LoadFirmware(const DSPFirmware& firmware) {
  const device::Error error = WriteSections(firmware, false);
  if (error != device::OK) return error;
  // Only core 0 gets the entry address here, followed by the start signal.
  if (WriteMemoryUint32(DSPAddr{kDspSegCore0L2, kDspEntryWordOffset}, firmware.entry_address) != device::OK ||
      port_.RegWriteUint32(PCIEAddr{kDspBar0, kDspRegStartSignal}, 0) != device::OK) {
    return device::ERR_PCIE_DSP_FIRMARE_START;
  }
  return device::OK;
}

// Writes and mirrors the sections but sets no entry address and sends no start signal;
// SetStartAddrAndMSI does both for the two cores.
device::Error DSPDevice::MirrorLoadFirmware(const DSPFirmware& firmware) { return WriteSections(firmware, true); }

}  // namespace torvane
