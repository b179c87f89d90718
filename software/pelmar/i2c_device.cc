/*
 * Drives the FPGA's I2C master to read the board EEPROM, one byte per random-read transaction. The
 * master is set up on the first read made under the reader's lock. Each byte then runs four
 * phases: slave address, byte address, a repeated start for reading, and a stop with read. Each
 * phase is polled on the status register with a one-second limit. The single reader is made on
 * first use and bound to the FPGA port.
 */
#include "pelmar/i2c_device.h"

#include <thread>

#include "pelmar/board_ports.h"
#include "pelmar/process_object.h"
#include "platform/os/tick.h"

namespace {

// I2C master registers.
constexpr uint32_t kRegPrescaleLow = 0x40;  // then prescale high 0x44, control 0x48
constexpr uint32_t kRegData = 0x4C;         // transmit (write), receive (read)
constexpr uint32_t kRegCommand = 0x50;      // command (write), status (read)

constexpr uint32_t kCmdStartWrite = 0x90;
constexpr uint32_t kCmdWrite = 0x10;
constexpr uint32_t kCmdStopReadNack = 0x68;

constexpr uint32_t kStatusTransferring = 0x02;
constexpr uint32_t kStatusNoAck = 0x80;
constexpr uint32_t kStatusBusBusy = 0x40;

constexpr uint32_t kSlaveWrite = 0x80;
constexpr uint32_t kSlaveRead = 0x81;

constexpr uint64_t kWaitMs = 1000;
constexpr int kAddressAttempts = 3;

ProcessObject<CI2CDevice> g_i2c;

}  // namespace

CI2CDevice::CI2CDevice(CFpgaPort* port) : port_(port) {}

CI2CDevice::~CI2CDevice() = default;

// The three words land in consecutive registers 0x40, 0x44 and 0x48: prescale low 199, prescale
// high 0 and control 0x80. The flag is set only when the write succeeds, so a failed setup is
// tried again at the next read.
void CI2CDevice::Setup() {
  if (initialised_ != 0) return;
  // Prescale 199, then the core enable bit.
  const uint32_t setup[3] = {199, 0, 0x80};
  if (port_->Write(kRegisterMode32, kBarRegisters, kRegPrescaleLow, setup, sizeof(setup)) == kTvSuccess) {
    initialised_ = 1;
  }
}

// Polls the status until none of `busy_mask` is set, for at most kWaitMs.
bool CI2CDevice::WaitStatus(uint32_t busy_mask) {
  // A failed status read ends the wait at once as a failure. Between polls the thread yields
  // rather than sleeping.
  const uint64_t deadline = os::GetTickCount64() + kWaitMs;
  while (os::GetTickCount64() < deadline) {
    uint32_t status = 0;
    if (port_->ReadReg32(kRegCommand, &status) != kTvSuccess) return false;
    if ((status & busy_mask) == 0) return true;
    std::this_thread::yield();
  }
  return false;
}

int CI2CDevice::ReadBytes(void* buffer, uint32_t address, int count) {
  base::AutoLock lock(mu_);
  Setup();
  // A zero or negative count succeeds without any bus transaction, though the setup still runs
  // first.
  if (count <= 0) return 1;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t kTransferMask = kStatusTransferring | kStatusNoAck;
  for (int i = 0; i < count; ++i) {
    bool addressed = false;
    // Only the address phase is retried. A failure at any later step returns 0, with the bytes
    // before it already stored in the buffer.
    for (int attempt = 0; attempt < kAddressAttempts && !addressed; ++attempt) {
      port_->WriteReg32(kRegData, kSlaveWrite);
      port_->WriteReg32(kRegCommand, kCmdStartWrite);
      addressed = WaitStatus(kTransferMask);
    }
    if (!addressed) return 0;
    // Each byte is its own transaction at address + i. For example, reading the 112-byte record at
    // 128 runs 112 transactions over addresses 128 to 239.
    port_->WriteReg32(kRegData, address + static_cast<uint32_t>(i));
    port_->WriteReg32(kRegCommand, kCmdWrite);
    if (!WaitStatus(kTransferMask)) return 0;
    port_->WriteReg32(kRegData, kSlaveRead);
    port_->WriteReg32(kRegCommand, kCmdStartWrite);
    if (!WaitStatus(kTransferMask)) return 0;
    // This last phase waits on bus busy rather than on transfer, so the stop has completed before
    // the received byte is read.
    port_->WriteReg32(kRegCommand, kCmdStopReadNack);
    if (!WaitStatus(kStatusBusBusy)) return 0;
    uint32_t value = 0;
    port_->ReadReg32(kRegData, &value);
    out[i] = static_cast<uint8_t>(value);
  }
  return 1;
}

CI2CDevice* GetI2CDevice() {
  return g_i2c.Get([] { return std::make_unique<CI2CDevice>(GetFpgaPort()); });
}
