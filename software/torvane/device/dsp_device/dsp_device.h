// The device layer's model of the DSP board: waveform reads from its two DMA data ports, the
// DSP's memory map through the movable 32 MiB window, the power and sleep controller, and the
// firmware load and start.
//
// Lives on the device thread (common thread 3) and is used there only; the firmware exports
// make a private one on their caller's thread. The collector that reads the data ports
// registers itself as the board's IO client; the device owns the binding of the board's handle
// to the IO loop and drops it before the handle closes. Closing ends the reads in flight: it
// cancels them on the board, drops the binding, closes the board and then tells the client, so
// that no completion reaches the device afterwards and the client can let go of its blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/export.h"
#include "platform/base/message_pump_io.h"
#include "platform/os/handle.h"
#include "torvane/device/device_error.h"
#include "torvane/device/dsp_device/dsp_firmware.h"
#include "torvane/device/pcie_port/pcie_dsp_port.h"

namespace common {
class IOHandleBinding;
}

namespace os {
struct OVERLAPPED;
}

namespace torvane {

// A place in the DSP memory map: segment number (dsp_device_constants) and offset in it.
struct DSPAddr {
  uint32_t segment;
  uint32_t offset;
};

// The board's DMA data ports.
enum DSPDataPort : uint32_t {
  DSP_DATA_PORT0 = 0,
  DSP_DATA_PORT1 = 1,
};

// The power and sleep controller's module numbers known here.
enum Module : uint32_t {
  kModule3 = 3,
  kModule4 = 4,
  kModule5 = 5,
  kModule6 = 6,
  kModule10 = 10,
  kModule11 = 11,
  kModule12 = 12,
  kModule14 = 14,
  kModule19 = 19,
  kModule20 = 20,
  kCore0RAM = 23,
  kCore1RAM = 24,
};

#pragma pack(push, 1)
// Written by running firmware at segment 6 offset 0xFFF00.
struct DSP_VERSION {
  uint32_t version;
  uint8_t reserved[96];
  char text[32];  // holds "Copyright" while firmware runs
};
#pragma pack(pop)
static_assert(sizeof(DSP_VERSION) == 132);
static_assert(offsetof(DSP_VERSION, text) == 100);

class TORVANE_EXPORT DSPDevice {
 public:
  // Receives the completions of the reads started through `ReadDataAsync` on the device
  // thread's IO loop, and is told (on the device thread) when the device has closed: from then
  // on it must not call the device, and reads it still waits for get no completion unless one
  // was queued on the loop before.
  class IOClient : public base::MessagePumpForIO::IOHandler {
   public:
    virtual void OnDeviceClosed() = 0;
  };

  DSPDevice();
  // Tests: the board's table from `query`.
  explicit DSPDevice(TvQueryInterfaceFn query);
  ~DSPDevice();
  DSPDevice(const DSPDevice&) = delete;
  DSPDevice& operator=(const DSPDevice&) = delete;

  device::Error Open();
  void Close();
  bool IsOpen() const;
  os::HANDLE InnerHandle();

  // Port 0 or 1 with a 4000 ms time-out; 0 bytes moved gives ERR_DEVICE_TIMEOUT.
  device::Error ReadPortData(DSPDataPort port, uint8_t* buffer, uint32_t size, uint32_t* read);
  // Port 0 with 100 ms; when that times out, port 1 with 4000 ms.
  device::Error ReadData(uint8_t* buffer, uint32_t size, uint32_t* read);
  // An overlapped read with a 5000 ms transfer time-out; `buffer` and `overlapped` stay valid
  // until it has completed.
  device::Error ReadDataAsync(DSPDataPort port, uint8_t* buffer, uint32_t size, os::OVERLAPPED* overlapped);
  // The completed read's byte count; ERR_DEVICE_TIMEOUT or ERR_ABORT for a read that timed out
  // or was cancelled.
  device::Error GetReadDataResult(uint32_t* size, os::OVERLAPPED* overlapped);
  // Device thread, with an IO loop. Binds the board's handle to the loop for `client`; once per
  // client.
  void RegisterIOHandler(IOClient* client);
  // Device thread. Drops the binding when `client` holds it (a client that goes away while the
  // device stays open); its reads must have completed.
  void UnregisterIOHandler(IOClient* client);

  // `length` bytes (whole words) through the window placed at the DSP address `window_base`;
  // ERR_INVAILD_VALUE, with nothing moved, for a range outside the window.
  device::Error WriteMemoryRaw(uint32_t window_base, uint32_t offset, const void* data, uint32_t length);
  device::Error ReadMemoryRaw(uint32_t window_base, uint32_t offset, void* data, uint32_t length);
  // Segment 0 straight in BAR 0, any other through the window; ERR_INVAILD_VALUE, with nothing
  // moved, for a range outside the segment. A segment number not in the map ends the process.
  device::Error WriteMemory(DSPAddr addr, const void* data, uint32_t length);
  device::Error ReadMemory(DSPAddr addr, void* data, uint32_t length);

  // Both cores' power on or off; results are not reported.
  void SetPowerState(bool on);
  device::Error SetBootAddrAndIPC(Module core, uint32_t address);
  // The entry address into the last word of both cores' local memory, then the start signal;
  // ERR_PCIE_DSP_FIRMARE_START on any failure.
  device::Error SetStartAddrAndMSI(uint32_t address);
  // The version record; `unused` is ignored.
  device::Error GetVersion(DSP_VERSION* version, uint32_t unused);
  // Every section, then core 0's entry word and the start signal.
  device::Error LoadFirmware(const DSPFirmware& firmware);
  // Every section, core 0's also into core 1; no start.
  device::Error MirrorLoadFirmware(const DSPFirmware& firmware);

 protected:
  // A core's power domain and module on or off, waiting for the controller.
  device::Error CoreEnable(Module core, bool on);
  device::Error ModuleEnable(Module module, bool on);

 private:
  device::Error ReadPortDataTimeout(DSPDataPort port, uint8_t* buffer, uint32_t size, uint32_t* read,
                                    uint32_t timeout_ms);
  device::Error WriteMemoryUint32(DSPAddr addr, uint32_t value);
  device::Error ReadMemoryUint32(DSPAddr addr, uint32_t* value);
  device::Error Transfer(DSPAddr addr, uint8_t* data, uint32_t length, bool write);
  device::Error TransferRaw(uint32_t window_base, uint32_t offset, uint8_t* data, uint32_t length, bool write);
  // BAR 0 0x3C bit 16 set (read, modify, write).
  device::Error SetControlBit();
  // Up to 11 reads `interval_ms` apart until the controller's status bit `pd` is clear.
  device::Error WaitTransition(uint32_t pd, Module module, const char* what);
  device::Error WaitModuleState(Module module, uint32_t state, uint32_t interval_ms);
  device::Error WriteSections(const DSPFirmware& firmware, bool mirror);

  PCIEDspPort port_;
  IOClient* client_ = nullptr;
  std::unique_ptr<common::IOHandleBinding> binding_;
};

}  // namespace torvane
