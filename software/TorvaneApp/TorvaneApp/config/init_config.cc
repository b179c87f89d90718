/*
 * Converts between the device record _PELMAR_CONFIG and the per-channel XML file, and matches
 * measured bit rates to standard ones. ReadInitConfig visits chnl1 to chnl8 by XPath, seeding
 * defaults that survive only when no document is given, and derives each waveform sample rate from
 * the channel's bit rate and stored ratio. WriteInitConfig builds the whole document in memory,
 * turning sample rates back into ratios. It then holds the process-wide write lock only while the
 * temporary file replaces the old one. StandardBaudTable does not touch the file.
 */
#include "TorvaneApp/TorvaneApp/config/init_config.h"

#include <fmt/printf.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "TorvaneApp/TorvaneApp/window/utility.h"
#include "busforge/bus_timing.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/xpath/xpath.h"

namespace {

// Reads one integer key; leaves `value` alone when no document is loaded.
void ReadInt(const TiXmlElement* root, int channel, const char* key, int64_t* value) {
  if (root == nullptr) return;
  int64_t read = 0;
  // A failed evaluation also overwrites the caller's default with 0, so a loaded document lacking
  // the key gives 0 rather than the default; the tests expect canh_sense 0 for an empty chnl3.
  if (!xpath::EvaluateInteger(root, fmt::sprintf("/Config/chnl%d/%s/text()", channel, key), &read)) read = 0;
  *value = read;
}

// Hexadecimal with an optional "0x"/"0X"; missing or empty reads 0.
void ReadHex(const TiXmlElement* root, int channel, const char* key, uint64_t* value) {
  if (root == nullptr) return;
  std::string text;
  uint64_t read = 0;
  if (xpath::EvaluateString(root, fmt::sprintf("/Config/chnl%d/%s/text()", channel, key), &text)) {
    // Base 16 skips leading spaces, accepts the prefix and stops at the first non-hex character,
    // so "0x1449zz" reads 0x1449; text beyond 64 bits saturates to UINT64_MAX.
    read = std::strtoull(text.c_str(), nullptr, 16);
  }
  *value = read;
}

void AddKey(TiXmlElement* channel, const char* key, const std::string& text) {
  TiXmlElement element(key);
  element.InsertEndChild(TiXmlText(text.c_str()));
  // TinyXML's InsertEndChild adds a copy, so the local element may end here; callers therefore
  // fill an element completely before inserting it.
  channel->InsertEndChild(element);
}

// Guards init_config.xml and its temporary file: the user-interface thread and the services'
// threads write at once, one writer at a time.
base::Lock& WriteLock() {
  // Built on first call, which C++ makes thread-safe, and never deleted, so no destructor runs at
  // exit.
  static base::Lock* const lock = new base::Lock;
  return *lock;
}

// Writes `document` to a temporary file renamed over `path`, so a reader never sees half of it.
bool ReplaceFile(const TiXmlDocument& document, const std::string& path) EXCLUSIVE_LOCKS_REQUIRED(WriteLock()) {
  const std::string temp = path + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) {
    LOG(WARNING) << "cannot write " << temp;
    return false;
  }
  bool ok = document.SaveFile(file);
  // Each call stands left of && so it still runs after an earlier failure; in particular fclose
  // always runs.
  ok = std::fflush(file) == 0 && ok;
  // Forces the bytes to the disk before the rename, so the name never points at data held only in
  // the cache.
  ok = ::fsync(::fileno(file)) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  // On POSIX, rename replaces an existing `path` in one step, so a reader sees either the old file
  // or the new one.
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    LOG(WARNING) << "cannot save " << path;
    std::remove(temp.c_str());
  }
  return ok;
}

}  // namespace

// For example, the default word 0x1449 gives 100000 and 0x1440 gives 1000000, as the tests expect.
uint32_t BtrToBitRate(uint16_t btr) { return SjaBtrBitRate(btr); }

bool ReadInitConfig(_PELMAR_CONFIG* config, const TiXmlElement* root) {
  if (config == nullptr) return false;
  config->selector = kConfigSelectAll;
  for (int n = 1; n <= 8; ++n) {
    _CAN_CHNL_CONFIG& can = config->can[n - 1];
    int64_t enable = 0, term = 0, autodetect = 0;
    // This word (100000 bit/s) stays only when `root` is null; a loaded document without btr
    // yields word 0.
    uint64_t btr = 0x1449;
    ReadInt(root, n, "chnl_enable", &enable);
    ReadInt(root, n, "term_res_enable", &term);
    ReadHex(root, n, "btr", &btr);
    ReadInt(root, n, "auto_detect_baudrate", &autodetect);
    // Only the low 16 bits count: a file value 0x11440 becomes 0x1440, 1000000 bit/s, and the same
    // truncated word is stored below.
    const uint32_t bit_rate = BtrToBitRate(static_cast<uint16_t>(btr));
    can.enable = static_cast<uint8_t>(enable);
    can.auto_baud = static_cast<uint8_t>(autodetect);
    can.baud_rate = bit_rate;
    can.btr = static_cast<uint16_t>(btr);
    can.term_res = static_cast<uint8_t>(term);
    // Only channels 1 to 4 have a waveform record in config->wave.
    if (n > 4) continue;

    _WAVE_CHNL_CONFIG& wave = config->wave[n - 1];
    int64_t wave_enable = 0, ratio = 100, canh_sense = 200, canh_offset = 128, canl_sense = 200, canl_offset = 128;
    int64_t trigger = 0, mode = 0, id_enable = 0, data_enable = 0, error_enable = 0;
    uint64_t id_value = 0, id_mask = 0, data_value = 0, data_mask = 0;
    ReadInt(root, n, "wave_chnl_enable", &wave_enable);
    ReadInt(root, n, "sample_ratio", &ratio);
    ReadInt(root, n, "canh_sense", &canh_sense);
    ReadInt(root, n, "canh_offset", &canh_offset);
    ReadInt(root, n, "canl_sense", &canl_sense);
    ReadInt(root, n, "canl_offset", &canl_offset);
    ReadInt(root, n, "trigger_mode", &trigger);
    ReadInt(root, n, "wave_mode", &mode);
    ReadInt(root, n, "event_id_enable", &id_enable);
    ReadHex(root, n, "event_id_value", &id_value);
    ReadHex(root, n, "event_id_mask", &id_mask);
    ReadInt(root, n, "event_data_enable", &data_enable);
    ReadHex(root, n, "event_data_value", &data_value);
    ReadHex(root, n, "event_data_mask", &data_mask);
    ReadInt(root, n, "event_error_enable", &error_enable);
    wave.enable = static_cast<uint8_t>(wave_enable);
    // The rate is not in the file: with btr 0x1440 and ratio 100 the tests expect 100000000 here,
    // and ratio 0 gives 1.
    wave.sample_rate = GetSampleRate(bit_rate, static_cast<uint32_t>(ratio));
    wave.canh_sense = static_cast<uint8_t>(canh_sense);
    wave.canh_offset = static_cast<uint16_t>(canh_offset);
    wave.canl_sense = static_cast<uint8_t>(canl_sense);
    wave.canl_offset = static_cast<uint16_t>(canl_offset);
    wave.trigger_mode = static_cast<uint8_t>(trigger);
    wave.event_id_enable = static_cast<uint8_t>(id_enable);
    wave.event_id_value = static_cast<uint32_t>(id_value);
    wave.event_id_mask = static_cast<uint32_t>(id_mask);
    wave.event_data_enable = static_cast<uint8_t>(data_enable);
    wave.event_data_value = data_value;
    wave.event_data_mask = data_mask;
    wave.event_error_enable = static_cast<uint8_t>(error_enable);
    wave.wave_mode = static_cast<uint8_t>(mode);
  }
  return true;
}

bool WriteInitConfig(const _PELMAR_CONFIG& config, const std::string& path) {
  // The document is complete before the lock is taken, so concurrent writers serialise only the
  // file replacement.
  TiXmlDocument document;
  // A declaration without attributes, as the file has always started.
  TiXmlDeclaration declaration("", "", "");
  TiXmlElement root("Config");
  for (int n = 1; n <= 8; ++n) {
    const _CAN_CHNL_CONFIG& can = config.can[n - 1];
    TiXmlElement channel(fmt::sprintf("chnl%d", n).c_str());
    AddKey(&channel, "chnl_enable", fmt::sprintf("%d", can.enable));
    AddKey(&channel, "term_res_enable", fmt::sprintf("%d", can.term_res));
    // Fixed width with zero padding, e.g. "0x1440", and a zero id as "0x00000000"; ReadHex accepts
    // this prefix.
    AddKey(&channel, "btr", FormatHex(can.btr, "0x", 4));
    AddKey(&channel, "auto_detect_baudrate", fmt::sprintf("%d", can.auto_baud));
    if (n <= 4) {
      const _WAVE_CHNL_CONFIG& wave = config.wave[n - 1];
      uint32_t ratio = 100;
      // The file stores the ratio, so the record's sample rate is turned back into one for this
      // bit rate; when GetSampleRatio fails, 100 is written and the rate read back will differ.
      if (!GetSampleRatio(BtrToBitRate(can.btr), &ratio, wave.sample_rate)) ratio = 100;
      AddKey(&channel, "wave_chnl_enable", fmt::sprintf("%d", wave.enable));
      AddKey(&channel, "sample_ratio", fmt::sprintf("%u", ratio));
      AddKey(&channel, "canh_sense", fmt::sprintf("%d", wave.canh_sense));
      AddKey(&channel, "canh_offset", fmt::sprintf("%d", +wave.canh_offset));
      AddKey(&channel, "canl_sense", fmt::sprintf("%d", wave.canl_sense));
      AddKey(&channel, "canl_offset", fmt::sprintf("%d", +wave.canl_offset));
      AddKey(&channel, "trigger_mode", fmt::sprintf("%d", wave.trigger_mode));
      AddKey(&channel, "wave_mode", fmt::sprintf("%d", wave.wave_mode));
      AddKey(&channel, "event_id_enable", fmt::sprintf("%d", wave.event_id_enable));
      AddKey(&channel, "event_id_value", FormatHex(wave.event_id_value, "0x", 8));
      AddKey(&channel, "event_id_mask", FormatHex(wave.event_id_mask, "0x", 8));
      AddKey(&channel, "event_data_enable", fmt::sprintf("%d", wave.event_data_enable));
      AddKey(&channel, "event_data_value", FormatHex(wave.event_data_value, "0x", 16));
      AddKey(&channel, "event_data_mask", FormatHex(wave.event_data_mask, "0x", 16));
      AddKey(&channel, "event_error_enable", fmt::sprintf("%d", wave.event_error_enable));
    }
    root.InsertEndChild(channel);
  }
  document.InsertEndChild(declaration);
  document.InsertEndChild(root);

  base::AutoLock lock(WriteLock());
  return ReplaceFile(document, path);
}

StandardBaudTable::StandardBaudTable()
    : table_{{5000, 0x7F7F},   {10000, 0x1C71},  {20000, 0x1471},  {50000, 0x1453},  {100000, 0x1449},
             {125000, 0x1447}, {250000, 0x1443}, {500000, 0x1441}, {800000, 0x1640}, {1000000, 0x1440}} {}

// table_ is a std::map, so windows are tried in ascending rate order and the first one containing
// `measured` wins.
bool StandardBaudTable::Find(uint32_t measured, uint32_t* rate, uint16_t* btr) const {
  for (const auto& [standard, word] : table_) {
    // The half-width is truncated: 100000 gives 3000, so 97000 to 103000 match and 96999 does not.
    const uint32_t t = static_cast<uint32_t>(standard * tolerance_);
    if (standard - t <= measured && measured <= standard + t) {
      if (rate != nullptr) *rate = standard;
      if (btr != nullptr) *btr = word;
      return true;
    }
  }
  return false;
}
