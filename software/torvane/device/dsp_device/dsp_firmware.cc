/*
 * Turns a firmware image into sections that can be written to the DSP's memory. LoadBE32 reads the
 * file's big-endian words. RegionOf chooses a memory from an address's top byte, and Place maps
 * that memory to a segment and an offset that must fit inside it. ParseDspFirmware walks the
 * section table, copying each section's words, byte-reversed, into one owned buffer. It changes
 * the caller's DSPFirmware only once the whole image is valid. LoadDspFirmwareFile reads a file up
 * to the size limit and hands it to the parser.
 */
#include "torvane/device/dsp_device/dsp_firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/logging.h"
#include "torvane/device/dsp_device/dsp_device_constants.h"

namespace torvane {

namespace {

uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Region from the top byte of a load address.
DspRegion RegionOf(uint32_t address) {
  const uint32_t h = address >> 24;
  // This test must come before the 0x10–0x1F range, which also contains 0x11; for example,
  // 0x11800000 goes to core 1 and 0x10800000 to core 0.
  if (h == 0x11) return DspRegion::kCore1Local;  // core 1's local memory by its global address
  if (h == 0 || (h >= 0x10 && h <= 0x1F)) return DspRegion::kCore0Local;
  if (h == 0x0C) return DspRegion::kShared;
  return DspRegion::kExternal;
}

// Segment and offset of a section; false when it does not lie inside that segment.
bool Place(DspRegion region, uint32_t address, uint32_t length, uint32_t* segment, uint32_t* offset) {
  uint32_t base = 0;
  switch (region) {
    case DspRegion::kCore0Local:
      *segment = kDspSegCore0L2;
      // The local alias below 0x01000000, or core 0's global address.
      base = (address >> 24) == 0 ? kDspLocalL2Base : kDspSegments[kDspSegCore0L2].base;
      break;
    case DspRegion::kCore1Local:
      *segment = kDspSegCore1L2;
      base = kDspSegments[kDspSegCore1L2].base;
      break;
    case DspRegion::kShared:
      *segment = kDspSegShared;
      base = kDspSegments[kDspSegShared].base;
      break;
    case DspRegion::kExternal:
      *segment = kDspSegExternal;
      base = kDspSegments[kDspSegExternal].base;
      break;
  }
  // Worked example: the local alias 0x00810000 has base 0x00800000, giving offset 0x10000; with
  // length 0x100 it fits the 0x100000 segment.
  if (address < base) return false;
  // The sum is done in 64 bits so that start + length cannot wrap around past the segment size.
  const uint64_t start = address - base;
  if (start + length > kDspSegments[*segment].size) return false;
  *offset = static_cast<uint32_t>(start);
  return true;
}

}  // namespace

bool ParseDspFirmware(const uint8_t* data, size_t size, DSPFirmware* firmware) {
  if (data == nullptr || firmware == nullptr || size < 4 || size > kDspFirmwareMaxBytes) return false;
  DSPFirmware parsed;
  // Each section's rounded count is taken from bytes of the input that follow it, so the converted
  // words never need more than `size` bytes.
  parsed.buffer.reset(new uint8_t[size]);
  parsed.entry_address = LoadBE32(data);
  size_t pos = 4;
  size_t out = 0;
  for (;;) {
    if (size - pos < 4) return false;
    uint32_t count = LoadBE32(data + pos);
    pos += 4;
    if (count == 0) break;
    // Because size is at most 64 MiB, this check stops the rounding below from overflowing a count
    // near 2^32.
    if (count > size) return false;
    count = (count + 3) & ~3u;
    if (size - pos < 4) return false;
    const uint32_t address = LoadBE32(data + pos);
    pos += 4;
    if (size - pos < count) return false;
    DspFirmwareSection section{};
    section.region = RegionOf(address);
    section.load_address = address;
    section.length = count;
    if (!Place(section.region, address, count, &section.segment, &section.offset)) {
      LOG(WARNING) << "DSP firmware section at 0x" << std::hex << address << " outside its memory";
      return false;
    }
    uint8_t* words = parsed.buffer.get() + out;
    for (uint32_t i = 0; i < count; i += 4) {
      // Each word is reversed: the file bytes 12 34 56 78 are stored as 78 56 34 12.
      words[i] = data[pos + i + 3];
      words[i + 1] = data[pos + i + 2];
      words[i + 2] = data[pos + i + 1];
      words[i + 3] = data[pos + i];
    }
    section.data = words;
    pos += count;
    out += count;
    parsed.sections.push_back(section);
  }
  if (pos != size) return false;  // bytes after the terminating count
  *firmware = std::move(parsed);
  return true;
}

bool LoadDspFirmwareFile(const std::string& path, DSPFirmware* firmware) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    LOG(WARNING) << "DSP firmware " << path << " not readable";
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n = 0;
  bool too_large = false;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    // The limit is checked before inserting, so `bytes` never grows past kDspFirmwareMaxBytes.
    if (bytes.size() + n > kDspFirmwareMaxBytes) {
      too_large = true;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // fread returns 0 both at end of file and on an error; ferror tells the two apart.
  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  if (too_large || read_error) {
    LOG(WARNING) << "DSP firmware " << path << (too_large ? " too large" : " not readable");
    return false;
  }
  if (!ParseDspFirmware(bytes.data(), bytes.size(), firmware)) {
    LOG(WARNING) << "DSP firmware " << path << " malformed";
    return false;
  }
  return true;
}

}  // namespace torvane
