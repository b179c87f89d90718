#include "communication/net/request_handler.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "busforge/bus_timing.h"
#include "communication/commands.h"
#include "communication/store/recording_guard.h"
#include "communication/store/remote_request.h"
#include "communication/store/store_name.h"
#include "platform/base/logging.h"
#include "platform/os/text.h"
#include "torvane/device/recording_config_rule.h"

namespace comm {

namespace {

using namespace protocol;

constexpr uint32_t kRecordSize = sizeof(_CAN_RECORD);
static_assert(sizeof(_ADC_RECORD_INDEX_K) == kRecordSize);
// A live read starts over this often when the engine's window moved under it; each move grows
// the file by thousands of records, so a second move within one read is already rare.
constexpr int kReadRaceRetries = 3;
// A live size is asked again this often when the file grew while its count was asked; the
// engine grows a file once a second and at its window moves, so a second try already agrees.
constexpr int kSizeRaceRetries = 8;

// Highest bit rate of a CAN channel, and the board's sample clock.
constexpr uint32_t kMaxCanBitRate = 1000000;
constexpr uint32_t kMaxSampleRate = 100000000;
// The waveform mode lands in a 2-bit field of the waveform index.
constexpr uint8_t kMaxWaveMode = 3;

void Result(MessageBuffer& reply, uint32_t result) { reply.AppendU32Field(result); }

// Writes a reply with its fields. One that cannot be written whole (a text that is not valid
// UTF-8, a message beyond 32 bits) is answered as a failure, never as a result without its data.
template <typename Reply>
void Answer(MessageBuffer& reply, const Reply& answer) {
  if (WriteReply(reply, answer)) return;
  reply.BeginMessage();
  Result(reply, 0);
}

// A name field lower-cased as the tables keep it; nullopt for malformed text.
std::optional<std::string> NextLowerName(FieldReader& fields) {
  NameRequest request;
  if (!ReadRequest(fields, &request)) return std::nullopt;
  return os::AsciiToLower(request.name);
}

// The project directory of a file name: the text before its first separator.
std::string DirectoryOf(const std::string& name) { return name.substr(0, name.find_first_of("\\/")); }

// The table's non-null entry for `name`, or null.
template <typename T>
T* EntryOf(std::map<std::string, T*>& table, const std::string& name) {
  auto it = table.find(name);
  return it != table.end() ? it->second : nullptr;
}

// The same, removed from the table.
template <typename T>
T* TakeEntry(std::map<std::string, T*>& table, const std::string& name) {
  T* entry = EntryOf(table, name);
  if (entry != nullptr) table.erase(name);
  return entry;
}

// Logs a change a peer may not make; true when `why` refuses it.
bool GuardRefused(const char* operation, const std::string& name, const char* why) {
  if (why == nullptr) return false;
  LOG_RATE_LIMITED(WARNING) << operation << " refused for \"" << store_name::EscapeForLog(name) << "\": " << why;
  return true;
}

void SplitOffset(int64_t offset, os::DWORD* low, os::DWORD* high) {
  uint64_t bits = static_cast<uint64_t>(offset);
  *low = static_cast<os::DWORD>(bits);
  *high = static_cast<os::DWORD>(bits >> 32);
}

}  // namespace

void ReleaseTables(IComm* store, ClientTables& tables) {
  std::map<std::string, IFile*> files;
  std::map<std::string, IIndexBuild*> builders;
  files.swap(tables.files);
  builders.swap(tables.builders);
  if (store == nullptr) return;
  for (auto& [name, file] : files) {
    if (file != nullptr) store->CloseFile(file);
  }
  for (auto& [name, builder] : builders) {
    if (builder != nullptr) store->ReleaseIndexBuilder(builder);
  }
}

const char* CheckRemoteConfig(const _PELMAR_CONFIG& config) {
  if (config.selector > kConfigSelectAll) return "selector names records that do not exist";
  for (uint32_t n = 0; n < 8; ++n) {
    if ((config.selector & (1u << n)) == 0) continue;
    const _CAN_CHNL_CONFIG& can = config.can[n];
    if (can.baud_rate > kMaxCanBitRate) return "CAN bit rate above 1 Mbit/s";
    if (can.enable != 0 && SjaBtrBitRate(can.btr) > kMaxCanBitRate) return "CAN bus timing above 1 Mbit/s";
  }
  for (uint32_t w = 0; w < 4; ++w) {
    if ((config.selector & (1u << w)) == 0) continue;
    const _WAVE_CHNL_CONFIG& wave = config.wave[w];
    if (wave.sample_rate > kMaxSampleRate) return "sample rate above 100 MHz";
    if (wave.wave_mode > kMaxWaveMode) return "unknown waveform mode";
  }
  return nullptr;
}

RecordingChannelFile RecordingChannelOf(const std::string& lower_name) {
  RecordingChannelFile file;
  size_t at = lower_name.find(".frame");
  file.frame = at != std::string::npos;
  if (!file.frame) at = lower_name.find(".widx");
  if (at == std::string::npos || at == 0) return {};
  char digit = lower_name[at - 1];
  if (digit < '0' || digit > '7') return {};
  file.channel = digit - '0';
  return file;
}

RequestHandler::RequestHandler(std::string link, HandlerLimits limits) : link_(std::move(link)), limits_(limits) {}

bool RequestHandler::ShrinkReadBuffer(size_t keep) {
  if (read_buffer_.capacity() <= keep) return false;
  decltype(read_buffer_)().swap(read_buffer_);
  read_size_ = 0;
  return true;
}

bool RequestHandler::Handles(uint32_t command) {
  return (command >= kGetDirectoryXML && command <= kCloseAllFiles) ||
         (command >= kGetDeviceStatus && command <= kGetChannelStatistics) ||
         (command >= kCreateIndexBuilder && command <= kStopIndexBuild);
}

std::span<const uint8_t> RequestHandler::Handle(IComm* store, ClientTables& tables, const Message& request,
                                                MessageBuffer& reply) {
  reply.BeginMessage();
  tail_ = {};
  if (store != nullptr && Handles(request.command)) {
    ScopedRemoteRequest remote;
    Dispatch(store, tables, request, reply);
  } else {
    Result(reply, 0);
  }
  if (reply.size() == kMessageHeaderSize) {
    // A reply that could not be written falls back to the result 0 alone.
    Result(reply, 0);
  }
  std::span<const uint8_t> message = reply.FinishReply(request.command, request.sequence, tail_);
  if (message.empty()) {
    tail_ = {};
    reply.BeginMessage();
    Result(reply, 0);
    message = reply.FinishReply(request.command, request.sequence);
  }
  return message;
}

void RequestHandler::Dispatch(IComm* store, ClientTables& tables, const Message& request, MessageBuffer& reply) {
  FieldReader fields(request);
  switch (request.command) {
    case kGetDirectoryXML:
      return GetDirectoryXML(store, reply);
    case kCreateDirectory:
    case kDeleteDirectory:
      return DirectoryCommand(store, request.command, fields, reply);
    case kOpenFile:
      return OpenFile(store, tables, fields, reply);
    case kCloseFile:
      return CloseFile(store, tables, fields, reply);
    case kGetFileSize:
      return GetFileSize(store, tables, fields, reply);
    case kSetFileSize:
      return SetFileSize(store, tables, fields, reply);
    case kWriteFile:
      return WriteFile(store, tables, fields, reply);
    case kReadFile:
      return ReadFile(store, tables, fields, reply);
    case kCloseAllFiles:
      return CloseAllFiles(store, tables, reply);
    case kCreateIndexBuilder:
      return CreateIndexBuilder(store, tables, fields, reply);
    case kReleaseIndexBuilder:
      return ReleaseIndexBuilder(store, tables, fields, reply);
    case kGetProgress:
    case kSetFilter:
    case kGetFilter:
    case kStartIndexBuild:
    case kStopIndexBuild:
      return BuilderCommand(store, tables, request.command, fields, reply);
    default:
      return ControllerCommand(store, request.command, fields, reply);
  }
}

// ---- Store and files ----

void RequestHandler::GetDirectoryXML(IComm* store, MessageBuffer& reply) {
  DirectoryReply answer;
  answer.result = store->GetDirectoryXML(answer.text) ? 1 : 0;
  Answer(reply, answer);
}

void RequestHandler::DirectoryCommand(IComm* store, uint32_t command, FieldReader& fields, MessageBuffer& reply) {
  NameRequest request;
  if (!ReadRequest(fields, &request)) return Result(reply, 0);
  if (command == kDeleteDirectory &&
      GuardRefused("DeleteDirectory", request.name, recording_guard::RefuseDelete(store, request.name))) {
    return Result(reply, 0);
  }
  os::BOOL result =
      command == kCreateDirectory ? store->CreateDirectory(request.name) : store->DeleteDirectory(request.name);
  Result(reply, result ? 1 : 0);
}

void RequestHandler::OpenFile(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply) {
  OpenFileRequest request;
  if (!ReadRequest(fields, &request)) return Result(reply, 0);
  std::string name = os::AsciiToLower(request.name);
  if (GuardRefused("OpenFile", name, recording_guard::RefuseOpen(store, name, request.disposition))) {
    return Result(reply, 0);
  }
  if (EntryOf(tables.files, name) != nullptr) return Result(reply, 1);
  if (tables.files.size() >= limits_.max_files) {
    LOG_RATE_LIMITED(WARNING) << link_ << ": open-file table full (" << limits_.max_files << " files)";
    return Result(reply, 0);
  }
  // A failed open is not entered: the next request for the name simply tries again.
  IFile* file = store->OpenFile(name, request.disposition);
  if (file != nullptr) tables.files[name] = file;
  Result(reply, file != nullptr ? 1 : 0);
}

void RequestHandler::CloseFile(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply) {
  std::optional<std::string> name = NextLowerName(fields);
  if (!name) return Result(reply, 0);
  IFile* file = TakeEntry(tables.files, *name);
  Result(reply, file != nullptr && store->CloseFile(file) ? 1 : 0);
}

RequestHandler::RequestFile RequestHandler::FileFor(IComm* store, ClientTables& tables, const std::string& name) {
  if (IFile* file = EntryOf(tables.files, name)) return RequestFile(store, file, false);
  return RequestFile(store, store->OpenFile(name, os::OPEN_EXISTING), true);
}

void RequestHandler::GetFileSize(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply) {
  std::optional<std::string> name = NextLowerName(fields);
  if (!name) return Result(reply, 0);
  FileSizeReply answer;
  RequestFile named = FileFor(store, tables, *name);
  IFile* file = named.get();
  int64_t size = 0;
  answer.result = file != nullptr && file->GetSize(&size) ? 1 : 0;
  // While the project records, the engine's records not yet written count as part of the file.
  RecordingChannelFile live = RecordingChannelOf(*name);
  ICANController* controller = store->GetCANController();
  if (answer.result != 0 && live.channel >= 0 && controller != nullptr &&
      store->IsDirectoryRunning(DirectoryOf(*name))) {
    answer.result = LiveFileSize(file, controller, live, &size) ? 1 : 0;
  }
  answer.size = answer.result != 0 ? size : 0;
  Answer(reply, answer);
}

bool RequestHandler::LiveFileSize(IFile* file, ICANController* controller, const RecordingChannelFile& live,
                                  int64_t* size) {
  const uint8_t channel = static_cast<uint8_t>(live.channel);
  // The engine writes the file and lowers its count under one lock, so a count asked between
  // two equal readings of the size is the count of that size: the sum is then the records the
  // engine tells of, which never goes down. A file that grew in between (a write through or a
  // window move) is asked again.
  for (int attempt = 0;; ++attempt) {
    const int pending =
        live.frame ? controller->GetPendingFrameCount(channel) : controller->GetPendingWaveCount(channel);
    int64_t after = 0;
    if (!file->GetSize(&after)) return false;
    const bool agreed = after == *size;
    if (agreed || attempt == kSizeRaceRetries) {
      // Still growing: the reading before the count tells no record the engine does not,
      // though it may tell fewer than an earlier answer.
      if (!agreed) LOG_RATE_LIMITED(WARNING) << link_ << ".GetFileSize: the file kept growing under its count";
      // The file's whole records (the engine may be writing its end), then those the engine holds
      // beyond them. The waveform index count is below 0 when a window move wrote entries that are
      // not final yet: it takes them back, so the sum is floored at 0 only, never at the file's
      // whole records, which would tell those entries.
      const int64_t whole = *size - *size % kRecordSize;
      *size = std::max<int64_t>(0, whole + static_cast<int64_t>(pending) * kRecordSize);
      return true;
    }
    *size = after;
  }
}

void RequestHandler::SetFileSize(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply) {
  SetFileSizeRequest request;
  if (!ReadRequest(fields, &request) || !request.size || *request.size < 0) return Result(reply, 0);
  std::string name = os::AsciiToLower(request.name);
  if (GuardRefused("SetFileSize", name, recording_guard::RefuseChange(store, name))) return Result(reply, 0);
  RequestFile named = FileFor(store, tables, name);
  IFile* file = named.get();
  if (file == nullptr) return Result(reply, 0);
  int64_t size = 0;
  if (!file->GetSize(&size) ||
      GuardRefused("SetFileSize", name, recording_guard::RefuseResize(store, name, size, *request.size))) {
    return Result(reply, 0);
  }
  os::DWORD low, high;
  SplitOffset(*request.size, &low, &high);
  Result(reply, file->SetSize(low, high) ? 1 : 0);
}

void RequestHandler::WriteFile(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply) {
  WriteFileRequest request;
  if (!ReadRequest(fields, &request)) return Result(reply, 0);
  if (request.offset < 0 && request.offset != kAppendOffset) return Result(reply, 0);
  std::string name = os::AsciiToLower(request.name);
  if (GuardRefused("WriteFile", name, recording_guard::RefuseChange(store, name))) return Result(reply, 0);
  RequestFile named = FileFor(store, tables, name);
  IFile* file = named.get();
  if (file == nullptr) return Result(reply, 0);
  if (!request.data.empty()) {
    int64_t size = 0;
    if (!file->GetSize(&size)) return Result(reply, 0);
    // An append ends at the size plus its length, any other write at its offset plus its length.
    const int64_t start = request.offset == kAppendOffset ? size : request.offset;
    const int64_t length = static_cast<int64_t>(request.data.size());
    if (start > std::numeric_limits<int64_t>::max() - length) return Result(reply, 0);
    const int64_t end = start + length;
    if (GuardRefused("WriteFile", name, recording_guard::RefuseResize(store, name, size, end))) return Result(reply, 0);
  }
  os::DWORD low, high;
  SplitOffset(request.offset, &low, &high);
  os::BOOL result = file->Write(low, high, static_cast<os::DWORD>(request.data.size()), request.data.data(), nullptr);
  Result(reply, result ? 1 : 0);
}

uint32_t RequestHandler::ReadHeldRecords(ICANController* controller, const RecordingChannelFile& file, uint32_t count,
                                         uint64_t first, uint32_t skip, uint32_t limit) {
  // The engine hands out at most what a 16-bit count can ask for.
  uint16_t asked = static_cast<uint16_t>(std::min<uint32_t>(count, std::numeric_limits<uint16_t>::max()));
  uint8_t channel = static_cast<uint8_t>(file.channel);
  const void* records = nullptr;
  size_t held = 0;
  int32_t result = 0;
  std::vector<_CAN_RECORD> frames;
  std::vector<_ADC_RECORD_INDEX_K> waves;
  if (file.frame) {
    result = controller->ReadChannelFrames(channel, asked, first, &frames);
    records = frames.data();
    held = frames.size();
  } else {
    result = controller->ReadWaveIndex(channel, asked, first, &waves);
    records = waves.data();
    held = waves.size();
  }
  if (result == 0) return 0;
  held = std::min<size_t>(held, asked);
  const size_t bytes = held != 0 ? std::min<size_t>(held * kRecordSize - skip, limit) : 0;
  size_t at = read_size_;
  read_size_ += bytes;
  if (read_buffer_.size() < read_size_) read_buffer_.resize(read_size_);
  if (bytes != 0) std::memcpy(read_buffer_.data() + at, static_cast<const uint8_t*>(records) + skip, bytes);
  return 1;
}

void RequestHandler::ReadFile(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply) {
  ReadFileRequest request;
  if (!ReadRequest(fields, &request)) return Result(reply, 0);
  if (request.offset < 0 || request.count > limits_.max_read) {
    LOG_RATE_LIMITED(WARNING) << link_ << ".ReadFile refused: offset " << request.offset << ", count " << request.count;
    return Result(reply, 0);
  }
  std::string name = os::AsciiToLower(request.name);
  RequestFile named = FileFor(store, tables, name);
  IFile* file = named.get();
  if (file == nullptr) return Result(reply, 0);

  uint32_t count = request.count;
  RecordingChannelFile live = RecordingChannelOf(name);
  ICANController* controller = store->GetCANController();
  uint32_t result = 0;
  // A read racing the recording engine's window move finds the records it was told are held
  // already written: the file has grown past the size read, so the read starts over from it.
  for (int attempt = 0;; ++attempt) {
    int64_t size = 0;
    file->GetSize(&size);
    const bool held_too = live.channel >= 0 && controller != nullptr && store->IsDirectoryRunning(DirectoryOf(name));
    // The engine may be writing the file's end: its last record may not be whole yet, and the
    // engine serves it whole.
    if (held_too) size -= size % kRecordSize;
    uint32_t n = 0;
    result = 0;
    read_size_ = 0;
    if (request.offset < size) {
      n = static_cast<uint32_t>(std::min<int64_t>(count, size - request.offset));
      read_size_ = n;
      if (read_buffer_.size() < n) read_buffer_.resize(n);
      os::DWORD low, high;
      SplitOffset(request.offset, &low, &high);
      result = file->Read(low, high, n, read_buffer_.data(), nullptr) ? 1 : 0;
    }
    if (LOG_IS_ON(VERBOSE)) {
      LOG(VERBOSE) << fmt::sprintf("%s.ReadFile: %s nOffset:%lld nRead:%d fromFile:%d", link_,
                                   store_name::EscapeForLog(name), static_cast<long long>(request.offset),
                                   static_cast<int>(count), static_cast<int>(n));
    }

    // Past the end of a file of a recording project: the records the engine still holds.
    // Only after a good file part, so that no unread bytes are sent.
    if (n < count && (n == 0 || result != 0) && held_too) {
      // The records that hold the bytes asked for, the first and the last perhaps in part (a
      // PC's store reads in pieces that do not end on a record).
      const uint64_t from = static_cast<uint64_t>(request.offset) + n;
      const uint32_t skip = static_cast<uint32_t>(from % kRecordSize);
      uint32_t missing = (count - n + skip + kRecordSize - 1) / kRecordSize;
      uint64_t first = from / kRecordSize;
      result = ReadHeldRecords(controller, live, missing, first, skip, count - n);
      int64_t now = 0;
      if (result == 0 && attempt < kReadRaceRetries && file->GetSize(&now) && now > size) continue;
    }
    break;
  }
  if (result == 0) read_size_ = 0;
  Result(reply, result);
  // The data go out straight from the read buffer, behind the message (tail()).
  if (read_size_ != 0 && reply.AppendFieldHead(read_size_)) tail_ = {read_buffer_.data(), read_size_};
}

void RequestHandler::CloseAllFiles(IComm* store, ClientTables& tables, MessageBuffer& reply) {
  std::map<std::string, IFile*> files;
  files.swap(tables.files);
  uint32_t result = 0;
  for (auto& [name, file] : files) {
    if (file != nullptr) result = store->CloseFile(file) ? 1 : 0;
  }
  Result(reply, result);
}

// ---- CAN controller ----

void RequestHandler::ControllerCommand(IComm* store, uint32_t command, FieldReader& fields, MessageBuffer& reply) {
  ICANController* controller = store->GetCANController();
  switch (command) {
    case kGetDeviceStatus: {
      DeviceStatusReply answer;
      unsigned status = 0;
      if (controller != nullptr) answer.result = controller->GetDeviceStatus(status) ? 1 : 0;
      answer.status = status;
      Answer(reply, answer);
      return;
    }
    case kGetDeviceInfo: {
      DeviceInfoReply answer;
      _DEVICE_INFO info{};
      if (controller != nullptr) answer.result = controller->GetPlateward(info) ? 1 : 0;
      answer.info = info;
      Answer(reply, answer);
      return;
    }
    case kSetConfig: {
      SetConfigRequest request;
      ReadRequest(fields, &request);
      if (!request.config || controller == nullptr) return Result(reply, 0);
      const char* reason = CheckRemoteConfig(*request.config);
      if (reason == nullptr) reason = RecordingConfigRefusal(controller, *request.config);
      if (reason != nullptr) {
        LOG_RATE_LIMITED(WARNING) << link_ << ": configuration refused: " << reason;
        return Result(reply, 0);
      }
      return Result(reply, controller->SetConfig(*request.config) ? 1 : 0);
    }
    case kGetConfig: {
      ConfigReply answer;
      _PELMAR_CONFIG config{};
      config.selector = kConfigSelectAll;
      if (controller != nullptr) answer.result = controller->GetConfig(config) ? 1 : 0;
      answer.config = config;
      Answer(reply, answer);
      return;
    }
    case kStartRecord:
      return Result(reply, controller != nullptr && controller->StartRecord() ? 1 : 0);
    case kStopRecord:
      return Result(reply, controller != nullptr && controller->StopRecord() ? 1 : 0);
    case kGetChannelStatistics: {
      ChannelStatisticsReply answer;
      std::array<ChannelStatistics, kChannelStatisticsCount> statistics{};
      if (controller != nullptr) answer.result = store->GetChannelStatistics(statistics.data()) ? 1 : 0;
      answer.statistics = statistics;
      Answer(reply, answer);
      return;
    }
    default:
      return Result(reply, 0);
  }
}

// ---- Index builders ----

void RequestHandler::CreateIndexBuilder(IComm* store, ClientTables& tables, FieldReader& fields, MessageBuffer& reply) {
  CreateIndexBuilderRequest request;
  if (!ReadRequest(fields, &request) || !request.channel) return Result(reply, 0);
  tables.last_channel = *request.channel;
  std::string prefix = os::AsciiToLower(request.prefix);
  if (EntryOf(tables.builders, prefix) != nullptr) return Result(reply, 1);
  if (tables.builders.size() >= limits_.max_builders) {
    LOG_RATE_LIMITED(WARNING) << link_ << ": index-builder table full (" << limits_.max_builders << " builders)";
    return Result(reply, 0);
  }
  if (*request.channel > static_cast<uint32_t>(std::numeric_limits<int>::max())) return Result(reply, 0);
  IIndexBuild* builder = store->CreateIndexBuilder(prefix, static_cast<int>(*request.channel));
  if (builder != nullptr) tables.builders[prefix] = builder;
  Result(reply, builder != nullptr ? 1 : 0);
}

void RequestHandler::ReleaseIndexBuilder(IComm* store, ClientTables& tables, FieldReader& fields,
                                         MessageBuffer& reply) {
  std::optional<std::string> prefix = NextLowerName(fields);
  if (!prefix) return Result(reply, 0);
  IIndexBuild* builder = TakeEntry(tables.builders, *prefix);
  Result(reply, builder != nullptr && store->ReleaseIndexBuilder(builder) ? 1 : 0);
}

IIndexBuild* RequestHandler::BuilderFor(IComm* store, ClientTables& tables, const std::string& prefix) {
  if (IIndexBuild* builder = EntryOf(tables.builders, prefix)) return builder;
  if (tables.builders.size() >= limits_.max_builders ||
      tables.last_channel > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  IIndexBuild* builder = store->CreateIndexBuilder(prefix, static_cast<int>(tables.last_channel));
  if (builder != nullptr) tables.builders[prefix] = builder;
  return builder;
}

void RequestHandler::BuilderCommand(IComm* store, ClientTables& tables, uint32_t command, FieldReader& fields,
                                    MessageBuffer& reply) {
  if (command == kSetFilter) {
    SetFilterRequest request;
    if (!ReadRequest(fields, &request)) return Result(reply, 0);
    if (request.enable != 0 && (request.size > limits_.max_filter || (request.size != 0 && request.data.empty()))) {
      LOG_RATE_LIMITED(WARNING) << link_ << ": filter refused: " << request.size << " bytes announced, "
                                << request.data.size() << " received";
      return Result(reply, 0);
    }
    IIndexBuild* builder = BuilderFor(store, tables, os::AsciiToLower(request.prefix));
    if (builder == nullptr) return Result(reply, 0);
    IndexFilter filter;
    filter.enable = request.enable;
    filter.size = request.size;
    // The builder copies the data; they stay the request's.
    filter.data = request.data.empty() ? nullptr : const_cast<uint8_t*>(request.data.data());
    return Result(reply, builder->SetFilter(&filter) ? 1 : 0);
  }

  std::optional<std::string> prefix = NextLowerName(fields);
  IIndexBuild* builder = prefix ? BuilderFor(store, tables, *prefix) : nullptr;
  switch (command) {
    case kGetProgress:
      Answer(reply, ProgressReply{1, builder != nullptr ? builder->GetProgress() : 0.0});
      return;
    case kGetFilter: {
      if (builder == nullptr) return Result(reply, 0);
      IndexFilter filter;
      FilterReply answer;
      answer.result = builder->GetFilter(&filter) ? 1 : 0;
      answer.enable = filter.enable;
      answer.size = filter.size;
      if (filter.data != nullptr && filter.enable != 0 && filter.size != 0) {
        answer.data = std::span<const uint8_t>(filter.data, filter.size);
      }
      Answer(reply, answer);
      delete[] filter.data;
      return;
    }
    case kStartIndexBuild:
      return Result(reply, builder != nullptr && builder->Start() ? 1 : 0);
    case kStopIndexBuild:
      return Result(reply, builder != nullptr && builder->Stop() ? 1 : 0);
    default:
      return Result(reply, 0);
  }
}

}  // namespace comm
