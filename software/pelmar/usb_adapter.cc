/*
 * Implements the USB device-port adapter on top of the acquisition board's register and DMA
 * access. Status queries read single registers, and a failed read counts as false or zero. Read
 * and Write split a buffer into DMA pieces, and on the first failed piece they reset the link and
 * set error_. WaitConnect consumes that flag and detached_: once a host is attached after a detach
 * or an error, it resets the link, then polls for the connected state; with no host attached it
 * idles the link and polls slowly. Clock and sleep can be injected so that tests drive the waits.
 */
#include "pelmar/usb_adapter.h"

#include <algorithm>
#include <new>
#include <thread>

#include "pelmar/board_ports.h"
#include "platform/usb/device_link.h"

namespace {

constexpr uint32_t kDmaPiece = 0x100000;
constexpr uint32_t kDmaTimeoutMs = 1000;
// Five tries, with a 500 ms pause after each failed one, give up to 2.5 s of polling per attached
// pass before the timeout is checked.
constexpr int kConnectTries = 5;
constexpr base::TimeDelta kConnectPause = base::TimeDelta::FromMilliseconds(500);
constexpr base::TimeDelta kDetachPause = base::TimeDelta::FromMilliseconds(1000);
// While no host is attached the board is polled at this pace instead of in a busy loop.
constexpr base::TimeDelta kDetachedPoll = base::TimeDelta::FromMilliseconds(50);

}  // namespace

// A null clock falls back to the default tick clock, and an empty sleep to a real thread sleep at
// microsecond resolution.
CUSBAdapter::CUSBAdapter(CFpgaPort* port, const base::TickClock* clock, SleepFunction sleep)
    : port_(port),
      clock_(clock != nullptr ? clock : base::DefaultTickClock::GetInstance()),
      sleep_(sleep ? std::move(sleep) : SleepFunction([](base::TimeDelta delay) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay.InMicroseconds()));
      })) {}

// Delegates with the raw pointer first and then takes ownership, so port_ stays valid for as long
// as the adapter lives.
CUSBAdapter::CUSBAdapter(std::unique_ptr<CFpgaPort> port) : CUSBAdapter(port.get()) { owned_port_ = std::move(port); }

CUSBAdapter::~CUSBAdapter() = default;

// Destroys the adapter and any port it owns; the pointer must not be used afterwards.
void CUSBAdapter::Release() { delete this; }

bool CUSBAdapter::ReadRegister(uint32_t addr, uint32_t* value) {
  *value = 0;
  // The output is zeroed first, so a missing port or a failed read leaves 0 behind.
  return port_ != nullptr && port_->ReadReg32(addr, value) == kTvSuccess;
}

void CUSBAdapter::SetLink(uint32_t control) {
  if (port_ != nullptr) port_->WriteReg32(usb::kLinkControlRegister, control);
}

os::BOOL CUSBAdapter::IsConnected() {
  uint32_t state = 0;
  // A failed read counts as not connected.
  return ReadRegister(usb::kLinkStateRegister, &state) && state == usb::kLinkStateConnected ? 1 : 0;
}

os::BOOL CUSBAdapter::IsAttached() {
  uint32_t attached = 0;
  return ReadRegister(usb::kAttachedRegister, &attached) && attached == 1 ? 1 : 0;
}

os::BOOL CUSBAdapter::HasError() { return error_ ? 1 : 0; }

void CUSBAdapter::ResetLink() {
  SetLink(usb::kLinkControlReset);
  error_ = true;
}

os::BOOL CUSBAdapter::GetSize(uint32_t addr, int* size) {
  if (size == nullptr) return 0;
  *size = 0;
  uint32_t value = 0;
  // The size is capped at 0x7FFFFFF8, the largest multiple of 8 that fits an int, so a converted
  // size of 0x80000000 is reported as 0x7FFFFFF8.
  if (!ReadRegister(addr, &value)) return 0;
  *size = static_cast<int>(std::min<uint32_t>(usb::SizeFromRegister(value), 0x7FFFFFF8u));
  return 1;
}

os::BOOL CUSBAdapter::GetReadSize(int* size) { return GetSize(usb::kReadSizeRegister, size); }

os::BOOL CUSBAdapter::GetWriteSize(int* size) { return GetSize(usb::kWriteSizeRegister, size); }

os::BOOL CUSBAdapter::Transfer(bool write, uint8_t* buffer, unsigned length) {
  // Refused before any access: the link moves whole 8-byte words.
  if (length % 8 != 0 || (length != 0 && buffer == nullptr)) return 0;
  // A zero length skips the loop and succeeds without touching the board.
  for (unsigned offset = 0; offset < length; offset += kDmaPiece) {
    uint32_t n = std::min(length - offset, kDmaPiece);
    uint32_t result = port_ == nullptr ? kTvInvalidParameter
                      : write          ? port_->DmaWrite(usb::kLinkDmaAddress, kDmaTimeoutMs, buffer + offset, n)
                                       : port_->DmaRead(usb::kLinkDmaAddress, kDmaTimeoutMs, buffer + offset, n);
    // The first failed piece stops the transfer, and the pieces before it have already moved. The
    // reset and error_ make the next WaitConnect reset the link again.
    if (result != kTvSuccess) {
      SetLink(usb::kLinkControlReset);
      error_ = true;
      return 0;
    }
  }
  return 1;
}

os::BOOL CUSBAdapter::Read(void* buffer, unsigned length) {
  return Transfer(false, static_cast<uint8_t*>(buffer), length);
}

os::BOOL CUSBAdapter::Write(const void* buffer, unsigned length) {
  return Transfer(true, static_cast<uint8_t*>(const_cast<void*>(buffer)), length);
}

os::BOOL CUSBAdapter::WaitConnect(const std::atomic<bool>* running, unsigned timeout_ms) {
  bool connected = false;
  const base::TimeTicks start = clock_->NowTicks();
  const base::TimeDelta limit = base::TimeDelta::FromMilliseconds(timeout_ms);
  // A null running flag ends the wait at once with 0.
  while (running != nullptr && *running) {
    if (IsAttached()) {
      // detached_ starts true, so the first attach after construction also resets the link.
      if (detached_ || error_) {
        SetLink(usb::kLinkControlReset);
        detached_ = false;
        error_ = false;
      }
      for (int i = 0; i < kConnectTries && *running; ++i) {
        if (IsConnected()) {
          connected = true;
          break;
        }
        sleep_(kConnectPause);
      }
    } else if (!detached_) {
      SetLink(usb::kLinkControlIdle);
      detached_ = true;
      sleep_(kDetachPause);
    } else {
      sleep_(kDetachedPoll);
    }
    // The timeout is checked only after a whole pass, so a wait can run past it by up to one pass.
    if (timeout_ms != 0 && clock_->NowTicks() - start >= limit) break;
    if (connected) break;
  }
  // If running was cleared meanwhile, the link is not marked connected, though a connection that
  // was found is still reported.
  if (connected && running != nullptr && *running) SetLink(usb::kLinkControlConnected);
  return connected ? 1 : 0;
}

// With std::nothrow, a failed allocation returns null instead of throwing.
IUSBAdapter* GetUSBAdapter() { return new (std::nothrow) CUSBAdapter(GetFpgaPort()); }

namespace pelmar {

IUSBAdapter* CreateUSBAdapterForTesting(TvQueryInterfaceFn query) {
  return new (std::nothrow) CUSBAdapter(std::make_unique<CFpgaPort>(nullptr, query));
}

}  // namespace pelmar
