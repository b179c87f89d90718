// The library's device object factory and the device information record.
//
// GetPelmar decides at every call whether the recording runs on the boards or on the simulator:
// it reads the "Simulate" setting, the board information record from the acquisition board's
// EEPROM, loads the DSP firmware and waits for the board to report ready; any failure gives
// the simulator with the reason (kOpenError*). The caller keeps the object until it releases
// it. On the hardware path GetPelmar blocks for at least one second (the pause after the
// firmware load); call it from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "torvane/device/pelmar_interface.h"

// A new device object (hardware or simulator); null only when a hardware device object cannot
// be allocated.
extern "C" __attribute__((visibility("default"))) IPelmar* GetPelmar();

// Registry location of the simulation switch: HKEY_CURRENT_USER\Software\<key>\<app>\<section>.
constexpr char kRegistryKey[] = "Kalvero";
constexpr char kRegistryApp[] = "Pelmar";
constexpr char kSimulateSection[] = "Device";
constexpr char kSimulateValue[] = "Simulate";

// The fields this library uses of the 112-byte board information record in the EEPROM.
struct BoardInfo {
  // Bits 0-3 hardware variant (0: CPelmarDevice); 4-7 an information nibble; 8-15 device
  // type; 16-19 waveform channel count; 24-27 a further nibble.
  uint32_t word0 = 0;
  uint32_t serial = 0;  // decimal digits MMDDYYnnnn
  uint32_t storage_mib = 0;
};

// Reads the record through the EEPROM reader; false when the board does not answer.
bool ReadBoardInfo(BoardInfo* info);

// yyyymmdd from a serial number MMDDYYnnnn (years 2000-2099).
uint32_t ProductionDate(uint32_t serial);

// The running program's file version as the information record carries it: commas become full
// stops, blanks are removed, and at most 19 characters are kept, followed by the terminator.
void FormatAppVersion(const std::string& version, char16_t (&text)[20]);
// The same for the running program's own version (empty when it has none).
void GetAppVersionText(char16_t (&text)[20]);

// GetPlateward of the hardware devices: the board record, the application and DSP firmware
// versions and the FPGA version register.
void FillHardwareDeviceInfo(_DEVICE_INFO& info);

// Seams for tests: each function left empty keeps the real behaviour.
struct PelmarFactoryHooks {
  std::function<void(uint32_t ms)> sleep;
  std::function<bool()> dsp_load_firmware;
  std::function<bool(uint32_t* version, uint32_t device_type)> dsp_get_version;
  std::function<uint32_t()> simulate_setting;
  std::function<std::string()> app_version;
  // Size of the waveform block pools of the devices made (0: the real sizes).
  uint32_t block_size = 0;
  uint32_t block_count = 0;
  uint32_t ring_frames = 0;  // simulator frame ring (0: the real size)
};
// Installs the hooks (null removes them). Not while GetPelmar runs.
void SetPelmarFactoryHooksForTesting(const PelmarFactoryHooks* hooks);
