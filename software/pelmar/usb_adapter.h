// The appliance's USB device port on the acquisition board, as the USB service drives it: the
// host's attach and link state, the bytes that can be read and written, DMA transfers, and the
// wait for a connection that resets the link after an error or a detach.
//
// One thread (the USB service's) uses an adapter; it has no lock. The running flag given to
// WaitConnect is read on every pass, so another thread ends a wait by clearing it. Slots are in
// declaration order; the object is freed only through Release. No exception crosses it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/base/export.h"
#include "platform/base/time.h"
#include "platform/os/handle.h"
#include "torvane/device/driver_tables.h"

class TORVANE_EXPORT IUSBAdapter {
 public:
  // 0
  virtual void Release() = 0;
  // 1: the link is up.
  virtual os::BOOL IsConnected() = 0;
  // 2, 3: bytes the host sent and the appliance may read, room towards the host; 0 and FALSE
  // when the register cannot be read.
  virtual os::BOOL GetReadSize(int* size) = 0;
  virtual os::BOOL GetWriteSize(int* size) = 0;
  // 4, 5: lengths must be multiples of 8; moved in DMA pieces of at most 1 MiB. A failed piece
  // resets the link and sets HasError.
  virtual os::BOOL Read(void* buffer, unsigned length) = 0;
  virtual os::BOOL Write(const void* buffer, unsigned length) = 0;
  // 6: waits while `*running` holds until the link is up; `timeout_ms` 0 waits without limit.
  virtual os::BOOL WaitConnect(const std::atomic<bool>* running, unsigned timeout_ms) = 0;
  // 7: a host is attached.
  virtual os::BOOL IsAttached() = 0;
  // 8: a transfer failed since the last WaitConnect.
  virtual os::BOOL HasError() = 0;
  // 9
  virtual ~IUSBAdapter() = default;
  // 10: drops what is in flight both ways, as a failed transfer does: the link is reset and
  // HasError set, so that the next WaitConnect brings it back.
  virtual void ResetLink() = 0;
};

// A new adapter over the process's acquisition-board port; null when memory is short.
extern "C" TORVANE_EXPORT IUSBAdapter* GetUSBAdapter();

class CFpgaPort;

namespace pelmar {

// Tests: an adapter over an acquisition board of its own, reached through the access table
// `query` fills (a fake board's), instead of the process's port.
TORVANE_EXPORT IUSBAdapter* CreateUSBAdapterForTesting(TvQueryInterfaceFn query);

}  // namespace pelmar

// The adapter over the board's USB registers (usb/device_link.h) and DMA window.
class CUSBAdapter : public IUSBAdapter {
 public:
  using SleepFunction = std::function<void(base::TimeDelta)>;

  // Tests give a manual clock and a sleep that advances it; null and empty: the real ones.
  explicit CUSBAdapter(CFpgaPort* port, const base::TickClock* clock = nullptr, SleepFunction sleep = {});
  ~CUSBAdapter() override;
  // The same over a port the adapter owns.
  explicit CUSBAdapter(std::unique_ptr<CFpgaPort> port);

  void Release() override;
  os::BOOL IsConnected() override;
  os::BOOL GetReadSize(int* size) override;
  os::BOOL GetWriteSize(int* size) override;
  os::BOOL Read(void* buffer, unsigned length) override;
  os::BOOL Write(const void* buffer, unsigned length) override;
  os::BOOL WaitConnect(const std::atomic<bool>* running, unsigned timeout_ms) override;
  os::BOOL IsAttached() override;
  os::BOOL HasError() override;
  void ResetLink() override;

 private:
  bool ReadRegister(uint32_t addr, uint32_t* value);
  void SetLink(uint32_t control);
  os::BOOL GetSize(uint32_t addr, int* size);
  // Moves `length` bytes in pieces; `write` towards the host.
  os::BOOL Transfer(bool write, uint8_t* buffer, unsigned length);

  std::unique_ptr<CFpgaPort> owned_port_;
  CFpgaPort* port_;
  const base::TickClock* clock_;
  SleepFunction sleep_;
  bool detached_ = true;
  bool error_ = false;
};
