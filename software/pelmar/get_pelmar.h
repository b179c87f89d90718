// The library's device object factory.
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

#include "platform/base/export.h"
#include "torvane/device/pelmar_interface.h"

// A new device object (hardware or simulator); null only when a device object cannot be
// allocated. No exception leaves it.
extern "C" TORVANE_EXPORT IPelmar* GetPelmar();

// Registry location of the simulation switch: HKEY_CURRENT_USER\Software\<key>\<app>\<section>.
constexpr char kRegistryKey[] = "Kalvero";
constexpr char kRegistryApp[] = "Pelmar";
constexpr char kSimulateSection[] = "Device";
constexpr char kSimulateValue[] = "Simulate";

// Seams for tests: each function left empty keeps the real behaviour.
struct PelmarFactoryHooks {
  std::function<void(uint32_t ms)> sleep;
  std::function<bool()> dsp_load_firmware;
  std::function<bool(uint32_t* version, uint32_t device_type)> dsp_get_version;  // device information
  std::function<uint32_t()> simulate_setting;
  std::function<std::string()> app_version;  // device information
  // Size of the waveform block pools of the devices made (0: the real sizes).
  uint32_t block_size = 0;
  uint32_t block_count = 0;
  uint32_t ring_frames = 0;  // simulator frame ring (0: the real size)
};
// Installs the hooks (null removes them). Not while GetPelmar runs.
void SetPelmarFactoryHooksForTesting(const PelmarFactoryHooks* hooks);
