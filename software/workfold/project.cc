/*
 * Opens a project's files into one table of 47 entries, each addressed as a family base plus an
 * index, and sends every append, read and size query through that table under the re-entrant lock.
 * Open makes the directory, config.xml, the per-channel files and the channel data objects. Close
 * stops and releases the index builders before it closes the files. Configuration is a key map:
 * SetConfig writes the whole map to config.xml, and GetConfig rebuilds the map from that file.
 * Waveform reads find an index record by number, read its head and payload from a raw wave file
 * and unpack packed payloads.
 */
#include "workfold/project.h"

#include <fmt/printf.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "pelmar/xml_access.h"
#include "platform/base/logging.h"
#include "platform/os/file.h"
#include "platform/os/text.h"
#include "torvane/device/pelmar_interface.h"
#include "workfold/channel_data_info.h"
#include "workfold/packed_payload.h"

namespace {

// AppendTo passes this as both offset words of a Write.
constexpr os::DWORD kAppend = 0xFFFFFFFF;

// Channel 3 with key "WaveMode" gives "3\WaveMode"; channel -1 with "systemtime" gives
// "-1\systemtime".
std::string ConfigKey(int channel, const std::string& key) { return fmt::sprintf("%d\\%s", channel, key); }

}  // namespace

CProject::CProject(IComm* comm, int mode, const std::string& name) : comm_(comm), name_(name), mode_(mode) {}

CProject::~CProject() { Close(); }

// The destructor runs Close, so the files are closed before the memory goes.
void CProject::Release() { delete this; }

IFile* CProject::OpenTableFile(const std::string& name, os::DWORD disposition) {
  // Names are lowercased, so "S\config.xml" opens "s\config.xml".
  return comm_->OpenFile(os::AsciiToLower(name), disposition);
}

os::BOOL CProject::Open(int mode) {
  base::AutoRecursiveLock lock(mu_);
  // Opened again: what the last opening holds goes first.
  Close();
  mode_ = mode;
  if (comm_ == nullptr) return 0;
  // Mode 1 creates every file anew; any other mode opens only existing ones, and a file that is
  // not there leaves a null entry.
  const os::DWORD disposition = mode == 1 ? os::CREATE_ALWAYS : os::OPEN_EXISTING;
  // Returns here with every entry still null.
  if (!comm_->CreateDirectory(name_)) return 0;

  // Opened in every mode, and before SetConfig below: without it SetConfig would store the pair in
  // the map only and return 0.
  files_[kConfigFile] = OpenTableFile(name_ + "\\config.xml", os::OPEN_ALWAYS);
  if (mode == 1) {
    // Only on creation, the creation time in seconds goes under channel -1.
    SetConfig(-1, "systemtime", fmt::sprintf("%" PRId64, static_cast<int64_t>(std::time(nullptr))));
    WriteWaveModes();
  }

  // Each file and builder is kept the moment it is had, so that Close finds it whatever fails
  // after it (running out of memory included).
  for (int i = 0; i < kProjectChannels; ++i) {
    channels_[i] = std::make_unique<CChannelDataInfo>(i, this);
    CChannelDataInfo* channel = channels_[i].get();
    // For name "S" and channel 1 this gives "s\can1.".
    const std::string prefix = os::AsciiToLower(fmt::sprintf("%s\\can%d.", name_, i));
    IFile* frame = files_[kFrameFile + i] = comm_->OpenFile(prefix + "frame", disposition);
    if (frame != nullptr) {
      int64_t size = 0;
      frame->GetSize(&size);
      // A reading mode with at most one frame record has no index side.
      if (mode == 1 || size > static_cast<int64_t>(sizeof(_CAN_RECORD))) {
        files_[kPheadFile + i] = comm_->OpenFile(prefix + "phead", disposition);
        files_[kPidxFile + i] = comm_->OpenFile(prefix + "pidx", disposition);
        // The builder's own head and idx files go to the channel; Close stops the builder and
        // hands it back to the store.
        if (IIndexBuild* builder = comm_->CreateIndexBuilder(prefix, i)) {
          channel->SetIndexBuilder(builder, builder->GetHeadFile(), builder->GetIdxFile());
        }
      }
    }
    // The time and widx files are opened whether or not the frame file opened.
    IFile* time = files_[kTimeFile + i] = comm_->OpenFile(prefix + "time", disposition);
    IFile* widx = files_[kWidxFile + i] = comm_->OpenFile(prefix + "widx", disposition);
    channel->SetFiles(frame, time, widx);
    // Mode 2 leaves the channel data object unrefreshed.
    if (mode != 2) channel->Refresh();
  }

  for (int disk = 0; disk < 2; ++disk) {
    // Disk 0 gives "S\wave0.bin@disk0".
    files_[kRawWaveFile + disk] = OpenTableFile(fmt::sprintf("%s\\wave%d.bin@disk%d", name_, disk, disk), disposition);
  }
  for (int k = 0; k < 4; ++k) {
    files_[kWaveIdxFile + k] = OpenTableFile(fmt::sprintf("%s\\wave%d.idx", name_, k), disposition);
  }

  // Reading modes succeed with files missing; creation fails if any of the 47 entries is null.
  if (mode != 1) return 1;
  for (IFile* file : files_) {
    if (file == nullptr) return 0;
  }
  return 1;
}

// Writes "WaveMode" for channels 0 to 3: "0" when the input is disabled, else wave_mode + 1, so
// wave_mode 0 is stored as "1".
void WriteWaveModes(IProject* project, const _PELMAR_CONFIG& config) {
  for (int k = 0; k < 4; ++k) {
    const _WAVE_CHNL_CONFIG& wave = config.wave[k];
    project->SetConfig(k, "WaveMode", wave.enable == 0 ? std::string("0") : fmt::sprintf("%d", wave.wave_mode + 1));
  }
}

void CProject::WriteWaveModes() {
  ICANController* controller = comm_->GetCANController();
  // Without a controller no "WaveMode" key is written.
  if (controller == nullptr) return;
  _PELMAR_CONFIG config{};
  // Readers name every record they want; a zero selector would return no waveform record.
  config.selector = kConfigSelectAll;
  controller->GetConfig(config);
  ::WriteWaveModes(this, config);
}

os::BOOL CProject::Close() {
  base::AutoRecursiveLock lock(mu_);
  // The builder is stopped before it is released, and the channel data object that hands it out is
  // destroyed last.
  for (auto& channel : channels_) {
    if (!channel) continue;
    if (IIndexBuild* builder = channel->index_builder()) {
      builder->Stop();
      if (comm_ != nullptr) comm_->ReleaseIndexBuilder(builder);
    }
    channel.reset();
  }
  // Open sets no file without a store, so there is nothing to close.
  if (comm_ == nullptr) return 0;
  for (IFile*& file : files_) {
    if (file != nullptr) comm_->CloseFile(file);
    // Entries go back to null, so the destructor's Close after an explicit one closes nothing
    // twice.
    file = nullptr;
  }
  return 1;
}

os::BOOL CProject::SetConfig(int channel, const std::string& key, const std::string& value) {
  base::AutoRecursiveLock lock(mu_);
  // The map changes first, and the whole map, not only this pair, is written below.
  config_[ConfigKey(channel, key)] = value;
  IFile* file = files_[kConfigFile];
  if (file == nullptr) return 0;

  CXMLAccess xml;
  if (!xml.LoadXml("<config/>")) return 0;
  XmlNode root = xml.SelectSingleNode("//config");
  // One pair element per key, in the map's sorted key order.
  for (const auto& [name, text] : config_) {
    XmlNode pair = xml.AppendElement(root, "pair");
    xml.SetAttribute(pair, "name", XML_STRING, &name);
    xml.SetAttribute(pair, "value", XML_STRING, &text);
  }
  std::string document;
  if (!xml.GetXml(document)) return 0;
  // Truncates first, so a shorter document leaves no tail of the old one.
  if (!file->SetSize(0, 0)) return 0;
  return file->Write(0, 0, static_cast<os::DWORD>(document.size()), document.data(), nullptr);
}

void CProject::LoadConfigMap() {
  // Cleared first, so a failure below leaves an empty map and GetConfig finds no key.
  config_.clear();
  IFile* file = files_[kConfigFile];
  if (file == nullptr) return;
  int64_t size = 0;
  if (!file->GetSize(&size) || size <= 0) return;
  if (size > kMaxConfigFileSize) {
    LOG(WARNING) << "project configuration of " << size << " bytes refused";
    return;
  }
  std::string text(static_cast<size_t>(size), '\0');
  if (!file->Read(0, 0, static_cast<os::DWORD>(size), text.data(), nullptr)) return;
  CXMLAccess xml;
  if (!xml.LoadXml(text)) return;
  XmlNodeList pairs = xml.SelectNodes("//pair");
  for (size_t i = 0; i < pairs.size(); ++i) {
    XmlNode pair = pairs[i].node();
    // For a name that appears twice, the later pair wins.
    config_[pair.attribute("name").value()] = pair.attribute("value").value();
  }
}

os::BOOL CProject::GetConfig(int channel, const std::string& key, std::string& value) {
  base::AutoRecursiveLock lock(mu_);
  // The file is the source of the value, and the map is rebuilt from it on each call.
  LoadConfigMap();
  auto it = config_.find(ConfigKey(channel, key));
  if (it == config_.end()) return 0;
  value = it->second;
  return 1;
}

IFile* CProject::Entry(unsigned family, unsigned index, unsigned limit) {
  // `limit` keeps the index inside its family: kRawWaveFile with limit 2 accepts 0 and 1, entries
  // 1 and 2.
  if (index >= limit) return nullptr;
  return files_[family + index];
}

os::BOOL CProject::AppendTo(unsigned family, unsigned index, unsigned limit, const void* data, uint32_t length) {
  base::AutoRecursiveLock lock(mu_);
  IFile* file = Entry(family, index, limit);
  if (file == nullptr) return 0;
  return file->Write(kAppend, kAppend, length, data, nullptr);
}

os::BOOL CProject::ReadFrom(unsigned family, unsigned index, unsigned limit, uint64_t offset, uint32_t length,
                            void* buffer) {
  base::AutoRecursiveLock lock(mu_);
  IFile* file = Entry(family, index, limit);
  if (file == nullptr) return 0;
  // The 64-bit offset is split into words: 0x100000010 gives low 0x10 and high 1.
  return file->Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32), length, buffer, nullptr);
}

uint64_t CProject::SizeOf(unsigned family, unsigned index, unsigned limit) {
  base::AutoRecursiveLock lock(mu_);
  IFile* file = Entry(family, index, limit);
  int64_t size = 0;
  // A failing or negative size reads as 0, like an empty file.
  if (file == nullptr || !file->GetSize(&size) || size < 0) return 0;
  return static_cast<uint64_t>(size);
}

os::BOOL CProject::AppendFrame(unsigned channel, const void* data, uint32_t length) {
  // The limit 8 is the channel count; an index of 8 or more gives 0.
  return AppendTo(kFrameFile, channel, 8, data, length);
}
os::BOOL CProject::AppendWave(unsigned disk, const void* data, uint32_t length) {
  return AppendTo(kRawWaveFile, disk, 2, data, length);
}
os::BOOL CProject::AppendWaveIdx(unsigned index, const void* data, uint32_t length) {
  return AppendTo(kWaveIdxFile, index, 4, data, length);
}
os::BOOL CProject::AppendWidx(unsigned channel, const void* data, uint32_t length) {
  return AppendTo(kWidxFile, channel, 8, data, length);
}
os::BOOL CProject::AppendTime(unsigned channel, const void* data, uint32_t length) {
  return AppendTo(kTimeFile, channel, 8, data, length);
}

os::BOOL CProject::ReadFrame(unsigned channel, uint64_t offset, uint32_t length, void* buffer) {
  return ReadFrom(kFrameFile, channel, 8, offset, length, buffer);
}
os::BOOL CProject::ReadWave(unsigned disk, uint64_t offset, uint32_t length, void* buffer) {
  return ReadFrom(kRawWaveFile, disk, 2, offset, length, buffer);
}
os::BOOL CProject::ReadTime(unsigned channel, uint64_t offset, uint32_t length, void* buffer) {
  return ReadFrom(kTimeFile, channel, 8, offset, length, buffer);
}
os::BOOL CProject::ReadWaveIdx(unsigned index, uint64_t offset, uint32_t length, void* buffer) {
  return ReadFrom(kWaveIdxFile, index, 4, offset, length, buffer);
}
os::BOOL CProject::ReadWidx(unsigned channel, uint64_t offset, uint32_t length, void* buffer) {
  return ReadFrom(kWidxFile, channel, 8, offset, length, buffer);
}

uint64_t CProject::GetFrameFileSize(unsigned channel) { return SizeOf(kFrameFile, channel, 8); }
uint64_t CProject::GetWaveFileSize(unsigned disk) { return SizeOf(kRawWaveFile, disk, 2); }
uint64_t CProject::GetWaveIdxSize(unsigned index) { return SizeOf(kWaveIdxFile, index, 4); }
uint64_t CProject::GetWidxSize(unsigned channel) { return SizeOf(kWidxFile, channel, 8); }
uint64_t CProject::GetTimeSize(unsigned channel) { return SizeOf(kTimeFile, channel, 8); }

IFile* CProject::GetWaveFile(unsigned disk) {
  base::AutoRecursiveLock lock(mu_);
  return Entry(kRawWaveFile, disk, 2);
}

os::BOOL CProject::AddByteCount(unsigned channel, uint64_t bytes) {
  base::AutoRecursiveLock lock(mu_);
  if (channel >= kProjectChannels) return 0;
  // The counts are kept in memory only.
  byte_counts_[channel] += bytes;
  return 1;
}

os::BOOL CProject::GetByteCount(unsigned channel, uint64_t* bytes) {
  base::AutoRecursiveLock lock(mu_);
  if (channel >= kProjectChannels || bytes == nullptr) return 0;
  *bytes = byte_counts_[channel];
  return 1;
}

os::BOOL CProject::FlushAll() {
  base::AutoRecursiveLock lock(mu_);
  for (IFile* file : files_) {
    if (file == nullptr) continue;
    os::HANDLE handle = file->GetHandle();
    // A remote file has no local handle: nothing to flush here.
    if (handle != nullptr && handle != os::INVALID_HANDLE_VALUE) os::FlushFileBuffers(handle);
  }
  return 1;
}

IChannelDataInfo* CProject::GetChannelDataInfo(unsigned channel) {
  base::AutoRecursiveLock lock(mu_);
  if (channel >= kProjectChannels) return nullptr;
  return channels_[channel].get();
}

IFile* CProject::GetFile(unsigned index, unsigned family) {
  // Index comes before family here. The default case is bounded only by the table's end, so
  // GetFile(9, kFrameFile) gives entry 16, the phead file of channel 1.
  switch (family) {
    case kConfigFile:
      return files_[kConfigFile];
    case kRawWaveFile:
      return index < 2 ? files_[kRawWaveFile + index] : nullptr;
    case kWaveIdxFile:
      return index < 4 ? files_[kWaveIdxFile + index] : nullptr;
    default:
      return family + static_cast<uint64_t>(index) < kProjectFileCount ? files_[family + index] : nullptr;
  }
}

os::BOOL CProject::StopIndexBuilders() {
  os::BOOL result = 1;
  for (auto& channel : channels_) {
    // The result is the last builder's Stop, or 1 when no channel has a builder.
    if (channel && channel->index_builder() != nullptr) result = channel->index_builder()->Stop();
  }
  return result;
}

void CProject::ResetTimeIndexes() {
  for (int i = 0; i < kProjectChannels; ++i) {
    // All widx files are truncated before any time file.
    if (files_[kWidxFile + i] != nullptr) files_[kWidxFile + i]->SetSize(0, 0);
  }
  for (int i = 0; i < kProjectChannels; ++i) {
    if (files_[kTimeFile + i] != nullptr) files_[kTimeFile + i]->SetSize(0, 0);
  }
}

os::BOOL CProject::IsRunning() { return comm_ != nullptr && comm_->IsDirectoryRunning(name_); }

os::BOOL CProject::FindWaveIdxEntry(unsigned index, uint64_t number, WaveIdxRecord* record) {
  base::AutoRecursiveLock lock(mu_);
  IFile* file = Entry(kWaveIdxFile, index, 4);
  int64_t size = 0;
  if (file == nullptr || record == nullptr || !file->GetSize(&size) || size < 0) return 0;
  // Whole records only; a trailing partial record is not counted.
  const int64_t count = size / static_cast<int64_t>(sizeof(WaveIdxRecord));
  int64_t lo = 0;
  // hi starts at count, so a probe can equal count, and the check below ends the search there.
  int64_t hi = count;
  while (lo <= hi) {
    // In a dense file record k holds number k: the first probe usually hits.
    const int64_t probe = (lo == 0 && hi == count && number < static_cast<uint64_t>(count))
                              ? static_cast<int64_t>(number)
                              : (lo + hi) / 2;
    if (probe >= count) return 0;
    const uint64_t offset = static_cast<uint64_t>(probe) * sizeof(WaveIdxRecord);
    WaveIdxRecord found;
    if (!file->Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32), sizeof(found), &found,
                    nullptr)) {
      return 0;
    }
    // The returned copy carries the position it was found at in record_number.
    if (found.record_number == number) {
      *record = found;
      record->record_number = static_cast<uint64_t>(probe);
      return 1;
    }
    // Halving assumes record numbers ascend through the file.
    if (found.record_number < number) {
      lo = probe + 1;
    } else {
      hi = probe - 1;
    }
  }
  return 0;
}

os::BOOL CProject::ReadWaveBlock(const WaveIdxRecord* record, ADCRecordHead* head, uint8_t* destination,
                                 uint32_t capacity, os::BOOL unpack) {
  base::AutoRecursiveLock lock(mu_);
  if (record == nullptr || head == nullptr) return 0;
  const unsigned file = record->location.file();
  const uint64_t offset = record->location.offset();
  if (!ReadWave(file, offset, sizeof(ADCRecordHead), head)) return 0;
  const uint32_t bytes = head->byte_count;
  // An empty payload, or one larger than the staging buffer, is refused before it is read.
  if (bytes == 0 || bytes > kWaveStagingSize) return 0;
  // Resizing keeps the staging allocation from one call to the next.
  payload_.resize(kWaveStagingSize);
  if (!ReadWave(file, offset + sizeof(ADCRecordHead), bytes, payload_.data())) return 0;
  // Without `unpack`, a packed payload is copied as raw bytes.
  if (head->packed != 0 && unpack) {
    const int32_t n = GetPackedSampleCount(payload_.data(), bytes);
    if (n < 1 || static_cast<uint32_t>(n) > capacity || destination == nullptr) return 0;
    // The head now gives samples rather than packed bytes: a 40-byte payload of 300 samples leaves
    // byte_count 300.
    head->byte_count = static_cast<uint32_t>(n);
    // A stream that breaks off or holds a bad code is a failed read, not samples.
    return UnpackWaveSamples(payload_.data(), bytes, destination, capacity) == n;
  }
  if (bytes > capacity || destination == nullptr) return 0;
  std::memcpy(destination, payload_.data(), bytes);
  return 1;
}

os::BOOL CProject::ReadFrameWave(_CAN_RECORD* frame, uint8_t* heads, std::vector<uint8_t>* samples, os::BOOL context) {
  base::AutoRecursiveLock lock(mu_);
  if (frame == nullptr || heads == nullptr || samples == nullptr) return 0;
  const uint64_t number = frame->wave_record;
  const unsigned first_input = frame->wave_select2;
  const unsigned second_input = frame->wave_select1;
  const uint32_t start = frame->wave_start;
  uint64_t length = frame->wave_length;
  samples->clear();
  // A frame that asks for nothing fails at once.
  if (start + length == 0) return 0;
  // Both buffers are full size, because each block is written at offset p.
  for (auto& staging : staging_) staging.resize(kWaveStagingSize);

  WaveIdxRecord record;
  // With context, reading starts one record earlier, at number - 1.
  bool with_context = context && number > 0 && FindWaveIdxEntry(first_input, number - 1, &record);
  uint64_t current = with_context ? number - 1 : number;
  uint64_t p = 0;
  bool first = true;
  // Each round reads record `current` from both inputs into their staging buffers at p, until p
  // covers start + length.
  while (p < start + length) {
    WaveIdxRecord a, b;
    ADCRecordHead head_a, head_b;
    // A block that would not fit the staging buffer at p ends the read with what it has.
    const uint32_t room = static_cast<uint32_t>(kWaveStagingSize - p);
    if (!FindWaveIdxEntry(first_input, current, &a) || !ReadWaveBlock(&a, &head_a, staging_[0].data() + p, room, 1) ||
        !FindWaveIdxEntry(second_input, current, &b) || !ReadWaveBlock(&b, &head_b, staging_[1].data() + p, room, 1)) {
      break;
    }
    // Only the first input's sample count advances p; the second block is placed at the same
    // offsets.
    const uint32_t c = head_a.byte_count;
    if (first && with_context && start + c > 0xFFFF) {
      // The 16-bit start would wrap: read without the record before.
      with_context = false;
      current = number;
      continue;
    }
    if (first) {
      std::memcpy(heads, &head_a, sizeof(head_a));
      std::memcpy(heads + sizeof(head_a), &head_b, sizeof(head_b));
      if (with_context) {
        // Start 100, length 50 and a context block of 300 give wave_start 400, and the loop runs
        // until p reaches 750.
        frame->wave_start = start + c;
        length += 2 * uint64_t{c};
      }
      first = false;
    }
    p += c;
    ++current;
  }
  // No block was read.
  if (p == 0) return 0;
  // The first input's p bytes come first, then the second input's p bytes.
  samples->resize(2 * p);
  std::memcpy(samples->data(), staging_[0].data(), p);
  std::memcpy(samples->data() + p, staging_[1].data(), p);
  return 1;
}
