// The device information of the hardware devices: the board information record read from the
// acquisition board's EEPROM, the production date and version texts made from it, and the
// information record (GetPlateward) filled from the boards.
//
// Any thread may call these; each EEPROM or register read is one call through the ports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/export.h"
#include "torvane/device/pelmar_interface.h"

// The fields this library uses of the 112-byte board information record in the EEPROM.
struct BoardInfo {
  // Bits 0-3 hardware variant (0: CPelmarDevice); 4-7 an information nibble; 8-15 device
  // type; 16-23 a byte whose low nibble is the waveform channel count; 24-31 a byte whose low
  // nibble is a further information nibble.
  uint32_t word0 = 0;
  uint32_t serial = 0;  // decimal digits MMDDYYnnnn
  uint32_t storage_mib = 0;

  uint32_t variant() const { return word0 & 0x0F; }
  uint32_t info() const { return (word0 >> 4) & 0x0F; }
  uint32_t device_type() const { return (word0 >> 8) & 0xFF; }
  uint32_t byte2() const { return (word0 >> 16) & 0xFF; }
  uint32_t byte3() const { return (word0 >> 24) & 0xFF; }
  uint32_t wave_channel_count() const { return byte2() & 0x0F; }
  uint32_t info2() const { return byte3() & 0x0F; }
};

// Reads the record through the EEPROM reader; false when the board does not answer.
bool ReadBoardInfo(BoardInfo* info);

// yyyymmdd from a serial number MMDDYYnnnn (years 2000-2099).
uint32_t ProductionDate(uint32_t serial);

// The running program's file version as the information record carries it: commas become full
// stops, blanks are removed, and at most 19 characters are kept, followed by the terminator.
void FormatAppVersion(const std::string& version, char16_t (&text)[20]);
// The hosting program's file version (UTF-8, "1, 4, 0, 12" or "1.4.0.12"), which every device
// object, hardware or simulator, reports in its information record (GetPlateward). The program
// gives it at start, before it asks for the record; a later call replaces it. Any thread.
extern "C" TORVANE_EXPORT void SetPelmarAppVersion(const char* version);

// The version the hosting program gave, in the record's form (empty until it gave one).
void GetAppVersionText(char16_t (&text)[20]);

// GetPlateward of the hardware devices: the board record, the application and DSP firmware
// versions and the FPGA version register.
void FillHardwareDeviceInfo(_DEVICE_INFO& info);

// Seams for tests: each function left empty keeps the real behaviour.
struct DeviceInfoHooks {
  std::function<bool(uint32_t* version, uint32_t device_type)> dsp_get_version;
  std::function<std::string()> app_version;
};
// Installs the hooks (null removes them). Not while the functions above run.
void SetDeviceInfoHooksForTesting(const DeviceInfoHooks* hooks);
