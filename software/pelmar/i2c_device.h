// The EEPROM reader: random reads of the acquisition board's serial EEPROM through the I2C
// master inside the FPGA (BAR 2, 0x40-0x50).
//
// One process-wide object. A read holds the reader's lock from start to end, so reads from
// several threads (the UI and service threads ask for the device information at once) never
// interleave their register sequences.
#pragma once

#include <cstdint>

#include "platform/base/lock.h"

class CFpgaPort;

class CI2CDevice {
 public:
  explicit CI2CDevice(CFpgaPort* port);
  virtual ~CI2CDevice();
  CI2CDevice(const CI2CDevice&) = delete;
  CI2CDevice& operator=(const CI2CDevice&) = delete;

  // Reads `count` bytes from EEPROM address `address` on; 1 when every byte was read, else 0.
  // A slave that never acknowledges costs up to three 1000 ms address phases.
  int ReadBytes(void* buffer, uint32_t address, int count);

 private:
  void Setup() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool WaitStatus(uint32_t busy_mask);

  // Serialises the bus transactions on the port.
  base::Lock mu_;
  uint32_t initialised_ GUARDED_BY(mu_) = 0;
  CFpgaPort* port_;
};

// Address of the 112-byte board information record in the EEPROM.
constexpr uint32_t kBoardInfoAddress = 128;
constexpr int kBoardInfoSize = 112;

CI2CDevice* GetI2CDevice();
