// The DSP board's firmware image "PelmarDSP.bin" (dsp_firmware_exports.h loads it onto the
// board).
//
// File layout, all words big-endian: u32 entry address; then sections, each u32 byte count
// (rounded up to whole words), u32 DSP load address and the data words; a byte count of 0 ends
// the table and must be the last word of the file. The parser keeps the data in the DSP's byte
// order (each word reversed) and places every section in the DSP memory segment it is
// addressed to; a section outside the memory it names makes the whole image invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torvane {

// Memory the firmware sections are loaded to.
enum class DspRegion : uint32_t {
  kCore0Local = 0,
  kCore1Local = 1,
  kShared = 2,
  kExternal = 3,
};

struct DspFirmwareSection {
  DspRegion region;
  uint32_t load_address;  // DSP address as the file gives it
  uint32_t segment;       // dsp_device_constants segment number
  uint32_t offset;        // in that segment
  uint32_t length;        // bytes, a multiple of 4
  const uint8_t* data;    // into DSPFirmware::buffer
};

struct DSPFirmware {
  uint32_t entry_address = 0;
  std::vector<DspFirmwareSection> sections;
  std::unique_ptr<uint8_t[]> buffer;  // converted data words, owned
};

// The firmware file name, read from the program folder.
constexpr char kDspFirmwareFile[] = "PelmarDSP.bin";
// Largest firmware file accepted.
constexpr size_t kDspFirmwareMaxBytes = 64u << 20;

// Parses an image; false (and `firmware` untouched) for a malformed one.
bool ParseDspFirmware(const uint8_t* data, size_t size, DSPFirmware* firmware);
// Reads and parses a file; false when it cannot be read, is too large or is malformed.
bool LoadDspFirmwareFile(const std::string& path, DSPFirmware* firmware);

}  // namespace torvane
