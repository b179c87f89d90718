#include "communication/index/index_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <string_view>

#include "busforge/crc.h"
#include "communication/store/recording_guard.h"
#include "communication/store/store_name.h"
#include "platform/base/logging.h"
#include "platform/os/drives.h"
#include "platform/os/endian.h"
#include "platform/os/file.h"
#include "platform/os/overlapped.h"
#include "platform/os/text.h"
#include "torvane/device/pelmar_interface.h"

namespace comm {

namespace {

constexpr const char* kKindNames[] = {"frame", "phead", "pidx", "imp", "filter", "head", "idx", "widx", "time"};
// Bytes of canN.frame taken per step: one chunk of the identifier index.
constexpr uint64_t kChunkBytes = uint64_t{kFramesPerBlock} * kFrameRecordSize;
// Chunks of canN.frame read per transfer (640 kB): the transfers under way of all parts of a
// pass stay few megabytes.
constexpr uint64_t kChunksPerRead = 4;
// A pass over canN.frame is taken in at most this many parts side by side, each of at least
// kMinPartChunks chunks.
constexpr unsigned kMaxParts = 4;
constexpr uint64_t kMinPartChunks = 8;
// More primary index blocks than this are not read (about 16 G frames).
constexpr uint64_t kMaxPrimaryHeads = 1u << 22;
// canN.idx is written in pieces of this size: one buffer that stays in the cache.
constexpr size_t kWriteBatch = 1u << 20;
// Progress stays below this until a build has finished.
constexpr double kUnfinishedProgressCap = 99.9;

int64_t SizeOf(IFile* file) {
  int64_t size = 0;
  if (!file || !file->GetSize(&size) || size < 0) return 0;
  return size;
}

bool ReadAt(IFile* file, uint64_t offset, uint64_t length, void* buffer) {
  if (length == 0) return true;
  return file && length <= 0xFFFFFFFFu &&
         file->Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                    static_cast<os::DWORD>(length), buffer, nullptr);
}

bool WriteAt(IFile* file, uint64_t offset, uint64_t length, const void* data) {
  if (length == 0) return true;
  return file && length <= 0xFFFFFFFFu &&
         file->Write(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                     static_cast<os::DWORD>(length), data, nullptr);
}

// Writes pieces of a file with the last one still under way (carried out by the file layer's
// threads) while the caller fills the next: a piece's bytes are read until the next Write, or
// Finish, returns.
class PieceWriter {
 public:
  PieceWriter(IFile* file, uint64_t at) : file_(file), at_(at) {}
  ~PieceWriter() { Finish(); }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Starts writing `length` bytes after those before, and waits for the piece before them; false
  // when that one or this one failed. No bytes: Finish.
  bool Write(const uint8_t* data, size_t length) {
    if (length == 0) return Finish();
    Piece& piece = pieces_[next_];
    next_ ^= 1;
    bool ok = file_ && length <= 0xFFFFFFFFu;
    if (ok) {
      piece.overlapped = os::OVERLAPPED{};
      // Low bit set: the completion goes to no completion port; it is waited for here.
      piece.overlapped.hEvent = reinterpret_cast<os::HANDLE>(1);
      piece.length = length;
      ok = file_->Write(static_cast<os::DWORD>(at_), static_cast<os::DWORD>(at_ >> 32), static_cast<os::DWORD>(length),
                        data, &piece.overlapped) != 0;
      piece.pending = ok;
    }
    at_ += length;
    return Wait(pieces_[next_]) && ok;
  }
  // Waits for every piece under way; false when one failed.
  bool Finish() {
    const bool first = Wait(pieces_[0]);
    return Wait(pieces_[1]) && first;
  }
  uint64_t end() const { return at_; }

 private:
  struct Piece {
    os::OVERLAPPED overlapped{};
    size_t length = 0;
    bool pending = false;
  };
  bool Wait(Piece& piece) {
    if (!piece.pending) return true;
    piece.pending = false;
    os::DWORD done = 0;
    return os::GetOverlappedResult(file_->GetHandle(), &piece.overlapped, &done, 1) != 0 && done == piece.length;
  }

  IFile* const file_;
  uint64_t at_;
  Piece pieces_[2];
  size_t next_ = 0;
};

bool Truncate(IFile* file, uint64_t size) {
  return file && file->SetSize(static_cast<os::DWORD>(size), static_cast<os::DWORD>(size >> 32));
}

// Checksum of a saved unfinished state: every byte of it, its own four bytes (the first of the
// descriptor's second reserved field) taken as 0.
uint32_t StateChecksum(std::vector<uint8_t> bytes) {
  const size_t at =
      bytes.size() - sizeof(IndexBuilderState) - sizeof(ImpBlockDescriptor) + offsetof(ImpBlockDescriptor, reserved1);
  std::memset(bytes.data() + at, 0, 4);
  return CRC32(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

template <typename T>
void AppendBytes(std::vector<uint8_t>& out, const T& value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// "<project>\can<channel>." in the store's canonical form, channel 0-7.
bool IsValidPrefix(const std::string& prefix, int channel) {
  std::optional<std::string> canonical = store_name::Canonical(prefix, store_name::Shape::kPrefix);
  return canonical && *canonical == prefix && store_name::IsChannelPrefix(*canonical, channel);
}

// One lock per channel file family of a store root, alive while a builder uses it.
std::shared_ptr<base::Lock> FamilyLock(const std::string& family) {
  struct Registry {
    base::Lock mu;
    std::map<std::string, std::weak_ptr<base::Lock>> families GUARDED_BY(mu);
  };
  static Registry registry;
  base::AutoLock lock(registry.mu);
  auto& families = registry.families;
  for (auto it = families.begin(); it != families.end();) {
    it = it->second.expired() ? families.erase(it) : std::next(it);
  }
  std::weak_ptr<base::Lock>& slot = families[family];
  std::shared_ptr<base::Lock> family_lock = slot.lock();
  if (!family_lock) {
    family_lock = std::make_shared<base::Lock>();
    slot = family_lock;
  }
  return family_lock;
}

// A stopped time index rebuild. Its files hold what it had written; while it is kept, canN.time
// does not count as present, and the next Start goes on with it.
struct ParkedRebuild {
  std::unique_ptr<TimeIndexRebuild> rebuild;
  std::string time_path;  // Windows path of canN.time, emptied should the rebuild be dropped
};

// Stopped time index rebuilds, by channel file family, kept for the next Start in this process.
// A few at most (each holds its caches): one that is dropped empties its canN.time, so that the
// next rebuild starts over.
constexpr size_t kMaxParkedRebuilds = 8;
base::Lock g_parked_mu;
std::map<std::string, std::pair<uint64_t, ParkedRebuild>> g_parked GUARDED_BY(g_parked_mu);
uint64_t g_parked_serial GUARDED_BY(g_parked_mu) = 0;

ParkedRebuild TakeParkedRebuild(const std::string& family) {
  base::AutoLock lock(g_parked_mu);
  auto it = g_parked.find(family);
  if (it == g_parked.end()) return {};
  ParkedRebuild parked = std::move(it->second.second);
  g_parked.erase(it);
  return parked;
}

bool IsRebuildParked(const std::string& family) {
  base::AutoLock lock(g_parked_mu);
  return g_parked.count(family) != 0;
}

void ParkRebuild(const std::string& family, ParkedRebuild parked) {
  std::string dropped_path;
  {
    base::AutoLock lock(g_parked_mu);
    if (g_parked.size() >= kMaxParkedRebuilds && g_parked.find(family) == g_parked.end()) {
      auto oldest = std::min_element(g_parked.begin(), g_parked.end(),
                                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
      dropped_path = oldest->second.second.time_path;
      g_parked.erase(oldest);
    }
    g_parked[family] = {++g_parked_serial, std::move(parked)};
  }
  if (!dropped_path.empty()) {
    os::ScopedHandle time(os::CreateFile(dropped_path, os::GENERIC_WRITE, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                         os::TRUNCATE_EXISTING, os::FILE_ATTRIBUTE_NORMAL));
  }
}

// How far ahead of the frame being keyed its successors are asked for.
constexpr size_t kPrefetchBytes = 1024;

// Groups the frames of one chunk keyed as mode 0 does (MaskKey with `mask`), those with keys in
// [lower, upper]; the frames in range are gathered without a branch.
void GroupMaskedChunk(const _CAN_RECORD* records, uint32_t frames, uint64_t chunk_first, uint32_t mask, uint32_t lower,
                      uint32_t upper, IndexGroupMap& groups, ChunkScratch& scratch) {
  scratch.keys.resize(frames);
  scratch.offsets.resize(frames);
  uint32_t* keys = scratch.keys.data();
  uint16_t* offsets = scratch.offsets.data();
  size_t kept = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // The frames were read by another thread: asked for well ahead.
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(records + i) + kPrefetchBytes);
    const uint32_t key = MaskKey(records[i], mask);
    keys[kept] = key;
    offsets[kept] = static_cast<uint16_t>(i);
    kept += key >= lower && key <= upper ? 1 : 0;
  }
  AppendChunkFrames(groups, chunk_first, keys, offsets, kept);
}

// Entries a part of `bytes` of canN.frame is given room for: one per frame at most, and no
// more than a few million, beyond which the room grows as needed.
size_t LogRoom(uint64_t bytes) { return static_cast<size_t>(std::min<uint64_t>(bytes / kFrameRecordSize, 1u << 22)); }

// Threads a build keeps busy at once.
unsigned PartCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxParts); }

IIndexBuild* MakeLocalIndexBuilder(IComm* store, const std::string& root, const std::string& prefix, int channel) {
  return CIndexBuilderLocal::Create(store, root, prefix, channel);
}

const bool g_factory_registered = (RegisterLocalIndexBuilderFactory(), true);

}  // namespace

void RegisterLocalIndexBuilderFactory() { SetLocalIndexBuilderFactory(&MakeLocalIndexBuilder); }

CIndexBuilderLocal* CIndexBuilderLocal::Create(IComm* store, const std::string& root, const std::string& prefix,
                                               int channel) {
  (void)g_factory_registered;
  if (!store || !IsValidPrefix(prefix, channel)) {
    LOG_RATE_LIMITED(WARNING) << "index builder refused for \"" << store_name::EscapeForLog(prefix) << "\", channel "
                              << channel;
    return nullptr;
  }
  CIndexBuilderLocal* builder = new (std::nothrow) CIndexBuilderLocal(store, root, prefix, channel);
  if (builder && !builder->OpenFiles()) {
    delete builder;
    return nullptr;
  }
  return builder;
}

CIndexBuilderLocal::CIndexBuilderLocal(IComm* store, const std::string& root, const std::string& prefix, int channel)
    : store_(store),
      root_(root),
      prefix_(prefix),
      project_(prefix.substr(0, prefix.rfind('\\'))),
      channel_(channel),
      checker_(CreatFilterChecker()) {
  family_key_ = os::AsciiToLower(root + prefix);
  family_mu_ = FamilyLock(family_key_);
}

CIndexBuilderLocal::~CIndexBuilderLocal() {
  Stop();
  CloseFiles();
}

bool CIndexBuilderLocal::OpenFiles() {
  for (int kind = 0; kind < kFileCount; ++kind) {
    const bool existing = kind == kFrame || kind == kPhead || kind == kPidx;
    files_[kind] = store_->OpenFile(prefix_ + kKindNames[kind], existing ? os::OPEN_EXISTING : os::OPEN_ALWAYS);
  }
  if (!checker_ || !files_[kImp] || !files_[kFilter] || !files_[kHead] || !files_[kIdx]) return false;
  SavedState state;
  if (LoadState(state)) {
    ApplyFilter(state);
    progress_ = state.finished ? 100.0 : state.counters.progress;
  }
  time_present_ = TimeIndexPresent();
  return true;
}

void CIndexBuilderLocal::CloseFiles() {
  for (IFile*& file : files_) {
    if (file) store_->CloseFile(file);
    file = nullptr;
  }
}

double CIndexBuilderLocal::GetProgress() {
  if (time_present_) return progress_;
  return 0.2 * rebuild_progress_ + 0.8 * progress_;
}

os::BOOL CIndexBuilderLocal::SetFilter(const IndexFilter* filter) {
  if (!filter) return 0;
  base::AutoLock control(control_mu_);
  // The worker reads the filter and the build counters without a lock.
  if (running_) {
    LOG_RATE_LIMITED(WARNING) << "index builder " << store_name::EscapeForLog(prefix_)
                              << ": filter not changed during a build";
    return 0;
  }
  const bool with_data = filter->enable != 0 && filter->size != 0;
  if (with_data && (filter->size > kMaxFilterData || !filter->data)) return 0;
  {
    base::AutoLock lock(filter_mu_);
    filter_enable_ = filter->enable;
    filter_size_ = filter->size;
    if (with_data) {
      filter_data_.assign(filter->data, filter->data + filter->size);
    } else {
      filter_data_.clear();
    }
  }
  lower_key_ = 0;
  position_ = 0;
  key_span_ = upper_key_ = 0xFFFFFFFF;
  Truncate(files_[kFilter], 0);
  return 1;
}

os::BOOL CIndexBuilderLocal::GetFilter(IndexFilter* filter) {
  if (!filter) return 0;
  base::AutoLock lock(filter_mu_);
  filter->enable = filter_enable_;
  filter->size = filter_size_;
  filter->data = nullptr;
  if (filter_enable_ != 0 && !filter_data_.empty()) {
    filter->data = new (std::nothrow) uint8_t[filter_data_.size()];
    if (!filter->data) return 0;
    std::memcpy(filter->data, filter_data_.data(), filter_data_.size());
  }
  return 1;
}

IFile* CIndexBuilderLocal::GetIdxFile() { return files_[kIdx]; }

IFile* CIndexBuilderLocal::GetHeadFile() { return files_[kHead]; }

os::BOOL CIndexBuilderLocal::Start() {
  base::AutoLock control(control_mu_);
  if (!root_.empty()) {
    uint64_t free_bytes = 0;
    // A failed query counts as enough.
    if (os::GetDiskFreeSpaceEx(root_, &free_bytes, nullptr, nullptr) && free_bytes < kMinFreeSpace) {
      LOG_RATE_LIMITED(WARNING) << "index build refused: less than 1 GiB free";
      return 0;
    }
  }
  // The recording engine writes canN.time while it records; the rebuild would empty it.
  if (recording_guard::IsRecordingProject(store_, project_)) {
    LOG_RATE_LIMITED(WARNING) << "index build refused: " << store_name::EscapeForLog(project_) << " is being recorded";
    return 0;
  }
  progress_ = 0.0;
  if (running_) return 0;
  if (worker_.joinable()) worker_.join();
  stop_ = false;
  if (IFile* time = files_[kTime]) os::FlushFileBuffers(time->GetHandle());
  time_present_ = TimeIndexPresent();
  running_ = true;
  try {
    worker_ = std::thread(&CIndexBuilderLocal::Work, this);
  } catch (const std::exception&) {
    running_ = false;
    return 0;
  }
  return 1;
}

os::BOOL CIndexBuilderLocal::Stop() {
  base::AutoLock control(control_mu_);
  if (worker_.joinable()) {
    stop_ = true;
    worker_.join();
  }
  return 1;
}

void CIndexBuilderLocal::Work() {
  base::AutoLock family(*family_mu_);
  // Nothing a build meets (damaged files, memory running out) may end the process: a build
  // that throws has failed, like one that meets a file error.
  try {
    RunBuild();
  } catch (const std::exception& e) {
    groups_.clear();
    Truncate(files_[kFilter], 0);
    LOG_RATE_LIMITED(ERROR) << "index build of " << store_name::EscapeForLog(prefix_) << " failed: " << e.what();
  }
  running_ = false;
}

void CIndexBuilderLocal::RunBuild() {
  // Looked at again: a builder of these files that was still stopping may have emptied it.
  time_present_ = TimeIndexPresent();
  if (!time_present_) {
    TimeIndexRebuildResult result = TimeIndexRebuildResult::kComplete;
    if (files_[kTime]) {
      TimeIndexRebuildFiles files;
      files.frame = files_[kFrame];
      files.time = files_[kTime];
      IFile* waves[2] = {nullptr, nullptr};
      if (channel_ < 4) {
        files.widx = files_[kWidx];
        for (int input = 0; input < 2; ++input) {
          const int number = (channel_ & ~1) | input;
          waves[input] = store_->OpenFile(project_ + "\\wave" + std::to_string(number) + ".idx", os::OPEN_EXISTING);
        }
        files.wave_first = waves[0];
        files.wave_second = waves[1];
      }
      result = RebuildTimeIndexResumable(files);
      for (IFile* wave : waves) store_->CloseFile(wave);
    }
    // An unfinished rebuild leaves canN.time empty and no build runs: the next Start does both
    // (a stopped one goes on from where it was).
    if (result != TimeIndexRebuildResult::kComplete) return;
    time_present_ = true;
  }
  if (!Build()) {
    // Not recorded as finished: the next Start builds from scratch.
    Truncate(files_[kFilter], 0);
    groups_.clear();
    LOG_RATE_LIMITED(ERROR) << "index build of " << store_name::EscapeForLog(prefix_) << " failed on a file error";
  }
}

TimeIndexRebuildResult CIndexBuilderLocal::RebuildTimeIndexResumable(const TimeIndexRebuildFiles& files) {
  ParkedRebuild parked = TakeParkedRebuild(family_key_);
  TimeIndexRebuildResult result;
  if (parked.rebuild && parked.rebuild->CanResume(files)) {
    result = parked.rebuild->Resume(files, stop_, rebuild_progress_);
  } else {
    // The volume must keep room for the rest of the recording's work as the files grow.
    parked.rebuild = std::make_unique<TimeIndexRebuild>([root = root_] {
      uint64_t free_bytes = 0;
      return root.empty() || !os::GetDiskFreeSpaceEx(root, &free_bytes, nullptr, nullptr) ||
             free_bytes >= kMinFreeSpace;
    });
    result = parked.rebuild->Run(files, stop_, rebuild_progress_);
  }
  if (result != TimeIndexRebuildResult::kStopped) return result;
  if (root_.empty()) {
    Truncate(files.time, 0);
  } else {
    parked.time_path = root_ + prefix_ + kKindNames[kTime];
    ParkRebuild(family_key_, std::move(parked));
  }
  return result;
}

bool CIndexBuilderLocal::TimeIndexPresent() { return SizeOf(files_[kTime]) > 0 && !IsRebuildParked(family_key_); }

bool CIndexBuilderLocal::LoadState(SavedState& state) {
  IFile* file = files_[kFilter];
  const int64_t size = SizeOf(file);
  if (size == 0) return false;
  const uint64_t head_size = sizeof(IndexBuilderStateHead);
  const uint64_t tail_size = sizeof(ImpBlockDescriptor) + sizeof(IndexBuilderState);
  std::vector<uint8_t> bytes;
  auto bad = [&](const char* why) {
    LOG_RATE_LIMITED(WARNING) << "saved index state of " << store_name::EscapeForLog(prefix_) << " ignored: " << why;
    return false;
  };
  if (static_cast<uint64_t>(size) < head_size) return bad("too short");
  if (static_cast<uint64_t>(size) > head_size + kMaxFilterData + tail_size) return bad("too long");
  bytes.resize(static_cast<size_t>(size));
  if (!ReadAt(file, 0, bytes.size(), bytes.data())) return bad("unreadable");
  IndexBuilderStateHead head;
  std::memcpy(&head, bytes.data(), sizeof(head));
  const uint64_t data_size = head.filter_enable != 0 ? head.filter_size : 0;
  if (data_size > kMaxFilterData || head_size + data_size > bytes.size()) return bad("filter size out of range");
  state.enable = head.filter_enable;
  state.size = head.filter_size;
  state.data.assign(bytes.begin() + head_size, bytes.begin() + static_cast<ptrdiff_t>(head_size + data_size));
  if (head.pending_count == 0) {
    state.finished = true;
    return true;
  }
  // This builder leaves at most one spilled block when it stops.
  if (head.pending_count != 1) return bad("pending block count out of range");
  if (bytes.size() != head_size + data_size + tail_size) return bad("size does not match its counts");
  std::memcpy(&state.block, bytes.data() + head_size + data_size, sizeof(state.block));
  std::memcpy(&state.counters, bytes.data() + head_size + data_size + sizeof(state.block), sizeof(state.counters));
  if (StateChecksum(bytes) != os::LoadLE32(state.block.reserved1)) return bad("checksum does not match");
  const IndexBuilderState& c = state.counters;
  if (c.key_span == 0 || c.lower_key > c.upper_key || c.position > c.end || !std::isfinite(c.progress) ||
      c.progress < 0.0 || c.progress > 100.0) {
    return bad("counters out of range");
  }
  return true;
}

void CIndexBuilderLocal::ApplyFilter(const SavedState& state) {
  base::AutoLock lock(filter_mu_);
  filter_enable_ = state.enable;
  filter_size_ = state.size;
  filter_data_ = state.data;
}

bool CIndexBuilderLocal::SaveState(bool finished) {
  std::vector<uint8_t> bytes;
  {
    base::AutoLock lock(filter_mu_);
    IndexBuilderStateHead head{finished ? 0u : 1u, filter_enable_, filter_size_};
    AppendBytes(bytes, head);
    if (filter_enable_ != 0) bytes.insert(bytes.end(), filter_data_.begin(), filter_data_.end());
  }
  if (!finished) {
    const size_t block_at = bytes.size();
    ImpBlockDescriptor block = spilled_;
    std::memset(block.reserved1, 0, sizeof(block.reserved1));
    AppendBytes(bytes, block);
    IndexBuilderState counters{key_span_, lower_key_, upper_key_, position_, end_, progress_.load()};
    AppendBytes(bytes, counters);
    os::StoreLE32(bytes.data() + block_at + offsetof(ImpBlockDescriptor, reserved1), StateChecksum(bytes));
  }
  return WriteAt(files_[kFilter], 0, bytes.size(), bytes.data()) && Truncate(files_[kFilter], bytes.size());
}

// A later part of a pass: its range of canN.frame, the thread that groups it and its groups.
struct CIndexBuilderLocal::LaterPart {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint32_t upper = 0;  // its key range's upper bound, lowered as its keys are narrowed
  IndexGroupMap groups;
  bool read_failed = false;
  bool finished = false;  // every chunk grouped
  std::exception_ptr error;
  std::thread thread;

  // Groups the part's chunks until it is done or `quit` is set.
  void Run(IFile* file, uint32_t mask, uint32_t lower, std::atomic<uint64_t>& done, const std::atomic<bool>& quit) {
    try {
      FrameReader reader(file, kChunkBytes * kChunksPerRead);
      ChunkScratch scratch;
      groups.Reserve(LogRoom(end - begin));
      for (uint64_t at = begin; at < end && !quit; at += kChunkBytes) {
        const uint64_t bytes = std::min(end - at, kChunkBytes);
        const uint8_t* chunk = reader.Get(at, bytes, end);
        if (!chunk) {
          read_failed = true;
          return;
        }
        GroupMaskedChunk(reinterpret_cast<const _CAN_RECORD*>(chunk), static_cast<uint32_t>(bytes / kFrameRecordSize),
                         at / kFrameRecordSize, mask, lower, upper, groups, scratch);
        if (groups.size() > CIndexBuilderLocal::kMaxGroups) upper = groups.KeepSmallest(CIndexBuilderLocal::kMaxGroups);
        done += bytes;
      }
      finished = !quit;
      // Placed by group here, side by side with the other parts, not at the join.
      if (finished) groups.Seal();
    } catch (...) {
      error = std::current_exception();
    }
  }
};

bool CIndexBuilderLocal::Build() {
  // However the build ends, no read may still be filling its buffer, and no part is grouped.
  struct Guard {
    CIndexBuilderLocal* builder;
    ~Guard() {
      if (builder->frames_) builder->frames_->Wait();
      builder->later_parts_.clear();
    }
  } guard{this};
  SavedState saved;
  const bool have_state = LoadState(saved);
  // A build without SetFilter goes on with the filter it was saved with.
  if (have_state) ApplyFilter(saved);
  if (!ChooseSource()) return false;
  {
    base::AutoLock lock(filter_mu_);
    FilterParam param{filter_enable_, filter_size_, filter_data_.empty() ? nullptr : filter_data_.data()};
    checker_->Init(&param);
    mask_keys_ = filter_enable_ == 0;
    key_mask_ = filter_size_;
  }
  const bool resumed = have_state && !saved.finished && ResumeFrom(saved);
  if (!resumed && !StartFresh()) return false;
  progress_ = resumed ? saved.counters.progress : 0.0;

  while (true) {
    if (position_ >= end_) {
      if (!WriteGroups()) return false;
      groups_.clear();
      if (upper_key_ == 0xFFFFFFFF) break;
      // Keys above this pass's range are taken by another pass over the source.
      lower_key_ = upper_key_ + 1;
      upper_key_ = 0xFFFFFFFF;
      position_ = 0;
      continue;
    }
    if (stop_) return CutIndex() && Spill() && SaveState(false);
    bool in_parts = false;
    if (!primary_source_ && mask_keys_ && !BuildInParts(in_parts)) return false;
    if (in_parts) continue;
    const uint64_t before = position_;
    if (!(primary_source_ ? PrimaryStep() : FrameStep(end_))) return false;
    AddProgress(position_ - before);
    if (position_ < end_ && groups_.size() > kMaxGroups) NarrowKeyRange();
  }
  // The old index may have been longer.
  if (!CutIndex()) return false;
  progress_ = 100.0;
  return SaveState(true);
}

bool CIndexBuilderLocal::ChooseSource() {
  frames_ = std::make_unique<FrameReader>(files_[kFrame], kChunkBytes * kChunksPerRead);
  primary_source_ = false;
  primary_heads_.clear();
  end_ = 0;
  uint32_t enable = 0;
  {
    base::AutoLock lock(filter_mu_);
    enable = filter_enable_;
  }
  // An enabled filter reads the frames themselves: the checker decides which it keeps.
  if (enable == 0 && files_[kPhead] && files_[kPidx]) {
    const uint64_t phead_size = static_cast<uint64_t>(SizeOf(files_[kPhead]));
    if (phead_size > 0 || !files_[kFrame]) {
      uint64_t count = phead_size / sizeof(PrimaryIndexHead);
      if (count > kMaxPrimaryHeads) {
        LOG_RATE_LIMITED(WARNING) << "primary index of " << store_name::EscapeForLog(prefix_) << " read only in part";
        count = kMaxPrimaryHeads;
      }
      primary_heads_.resize(count);
      if (!ReadAt(files_[kPhead], 0, count * sizeof(PrimaryIndexHead), primary_heads_.data())) return false;
      pidx_size_ = static_cast<uint64_t>(SizeOf(files_[kPidx]));
      primary_source_ = true;
      end_ = count;
      return true;
    }
  }
  end_ = static_cast<uint64_t>(SizeOf(files_[kFrame]));
  return true;
}

bool CIndexBuilderLocal::StartFresh() {
  groups_.clear();
  key_span_ = 0xFFFFFFFF;
  lower_key_ = 0;
  upper_key_ = 0xFFFFFFFF;
  position_ = 0;
  idx_end_ = 0;
  // canN.idx keeps its old bytes until the new groups overwrite them: emptying it first would
  // cost more than the writes. With canN.head empty, none of them is reachable.
  return Truncate(files_[kHead], 0) && Truncate(files_[kImp], 0) && Truncate(files_[kFilter], 0);
}

bool CIndexBuilderLocal::ResumeFrom(const SavedState& state) {
  const IndexBuilderState& c = state.counters;
  const ImpBlockDescriptor& block = state.block;
  auto bad = [&](const char* why) {
    LOG_RATE_LIMITED(WARNING) << "stopped build of " << store_name::EscapeForLog(prefix_) << " not resumed: " << why;
    groups_.clear();
    return false;
  };
  // The source must be the one the build was stopped on, and the position a step boundary.
  if (c.end != end_) return bad("the source changed");
  if (!primary_source_ && c.position != end_ && c.position % kChunkBytes != 0) return bad("position off a chunk");
  if (block.position != c.position || block.upper_key != c.upper_key) return bad("block does not match");

  // canN.head and canN.idx hold the finished passes, whose keys lie below the lower bound.
  const uint64_t head_size = static_cast<uint64_t>(SizeOf(files_[kHead]));
  const uint64_t idx_size = static_cast<uint64_t>(SizeOf(files_[kIdx]));
  if (c.lower_key == 0) {
    if (head_size != 0 || idx_size != 0) return bad("index files not empty");
  } else {
    IFrameIndexHead last;
    if (head_size == 0 || head_size % sizeof(IFrameIndexHead) != 0) return bad("head file size");
    if (!ReadAt(files_[kHead], head_size - sizeof(last), sizeof(last), &last)) return bad("head file unreadable");
    const uint64_t group_bytes = uint64_t{last.entry_count} * sizeof(FrameIndexEntry) + uint64_t{last.word_count} * 2;
    if (last.key >= c.lower_key || last.offset > idx_size || idx_size - last.offset != group_bytes) {
      return bad("index files do not match");
    }
  }

  // The spilled block: its groups, then its heads, all inside canN.imp. What it may hold is
  // bounded before anything is allocated: a stop leaves at most kMaxGroups heads, and an entry
  // (16 bytes) or a word (2 bytes) stands for at least one frame read before the stop.
  const uint64_t imp_size = static_cast<uint64_t>(SizeOf(files_[kImp]));
  const uint64_t heads_bytes = uint64_t{block.head_count} * sizeof(IFrameIndexHead);
  const uint64_t frames_read = primary_source_ ? c.position * kFramesPerBlock : c.position / kFrameRecordSize;
  if (block.head_count > kMaxGroups) return bad("more groups than a build holds");
  if (block.head_offset > frames_read * (sizeof(FrameIndexEntry) + 2)) return bad("more group data than frames read");
  if (block.offset > imp_size || block.head_offset > imp_size - block.offset ||
      heads_bytes > imp_size - block.offset - block.head_offset) {
    return bad("block beyond the spill file");
  }
  // The heads first: every group must lie inside the block, in key range, once.
  std::vector<IFrameIndexHead> heads(block.head_count);
  if (!ReadAt(files_[kImp], block.offset + block.head_offset, heads_bytes, heads.data())) {
    return bad("spill file unreadable");
  }
  uint64_t listed_bytes = 0;
  uint32_t previous_key = 0;
  for (uint32_t i = 0; i < block.head_count; ++i) {
    const IFrameIndexHead& head = heads[i];
    const uint64_t group_bytes = uint64_t{head.entry_count} * sizeof(FrameIndexEntry) + uint64_t{head.word_count} * 2;
    if (head.offset < block.offset || head.offset - block.offset > block.head_offset ||
        group_bytes > block.head_offset - (head.offset - block.offset)) {
      return bad("group beyond its block");
    }
    if (head.key < c.lower_key || head.key > c.upper_key) return bad("group key out of range");
    // Spilled from the largest key down.
    if (i > 0 && head.key >= previous_key) return bad("group keys out of order");
    previous_key = head.key;
    listed_bytes += group_bytes;
  }
  if (listed_bytes != block.head_offset) return bad("groups do not fill their block");
  std::vector<uint8_t> bytes(static_cast<size_t>(block.head_offset + heads_bytes));
  if (!ReadAt(files_[kImp], block.offset, bytes.size(), bytes.data())) return bad("spill file unreadable");
  if (bytes.size() > 0xFFFFFFFFu || CRC32(bytes.data(), static_cast<uint32_t>(bytes.size())) != block.reserved0) {
    return bad("spilled block checksum does not match");
  }
  groups_.clear();
  for (const IFrameIndexHead& head : heads) {
    ParseGroup(bytes.data() + (head.offset - block.offset), head.entry_count, head.word_count, groups_[head.key]);
  }
  if (!Truncate(files_[kImp], block.offset)) return bad("spill file not cut back");
  idx_end_ = idx_size;
  key_span_ = c.key_span;
  lower_key_ = c.lower_key;
  upper_key_ = c.upper_key;
  position_ = c.position;
  return true;
}

bool CIndexBuilderLocal::FrameStep(uint64_t end) {
  const uint64_t bytes = std::min<uint64_t>(end - position_, kChunkBytes);
  const uint8_t* chunk = frames_->Get(position_, bytes, end);
  if (!chunk) return false;
  const uint64_t chunk_first = position_ / kFrameRecordSize;
  const uint32_t frames = static_cast<uint32_t>(bytes / kFrameRecordSize);
  const auto* records = reinterpret_cast<const _CAN_RECORD*>(chunk);
  if (mask_keys_) {
    // The checker's mode-0 rule, without a call per frame.
    GroupMaskedChunk(records, frames, chunk_first, key_mask_, lower_key_, upper_key_, groups_, scratch_);
  } else {
    scratch_.keys.resize(frames);
    scratch_.offsets.resize(frames);
    size_t kept = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      uint32_t key = 0;
      if (!checker_->KeyOf(&records[i], &key) || !InRange(key)) continue;
      scratch_.keys[kept] = key;
      scratch_.offsets[kept++] = static_cast<uint16_t>(i);
    }
    AppendChunkFrames(groups_, chunk_first, scratch_.keys.data(), scratch_.offsets.data(), kept);
  }
  position_ += bytes;
  return true;
}

bool CIndexBuilderLocal::BuildInParts(bool& taken) {
  taken = false;
  const uint64_t chunks = (end_ - position_ + kChunkBytes - 1) / kChunkBytes;
  const uint64_t parts = std::min<uint64_t>(PartCount(), chunks / kMinPartChunks);
  if (parts < 2) return true;
  taken = true;
  const uint64_t start = position_;
  const double start_progress = progress_;
  auto bound = [&](uint64_t part) { return part == parts ? end_ : start + part * chunks / parts * kChunkBytes; };
  std::atomic<uint64_t> done{0};
  std::atomic<bool> quit{false};
  later_parts_.clear();
  // However this ends (a thread that cannot be made throws), no part is still being grouped.
  struct Joiner {
    std::vector<std::unique_ptr<LaterPart>>& parts;
    std::atomic<bool>& quit;
    ~Joiner() {
      quit = true;
      for (auto& part : parts) {
        if (part->thread.joinable()) part->thread.join();
      }
    }
  } joiner{later_parts_, quit};
  for (uint64_t n = 1; n < parts; ++n) {
    auto part = std::make_unique<LaterPart>();
    part->begin = bound(n);
    part->end = bound(n + 1);
    part->upper = upper_key_;
    part->groups.SetLaterPart();
    LaterPart* p = part.get();
    later_parts_.push_back(std::move(part));
    p->thread = std::thread(&LaterPart::Run, p, files_[kFrame], key_mask_, lower_key_, std::ref(done), std::cref(quit));
  }
  // The first part on this thread, as a pass of its own would take it.
  const uint64_t first_end = bound(1);
  groups_.Reserve(LogRoom(first_end - start));
  uint64_t counted = 0;
  bool ok = true;
  while (position_ < first_end && !stop_) {
    if (!FrameStep(first_end)) {
      ok = false;
      break;
    }
    if (groups_.size() > kMaxGroups) NarrowKeyRange();
    const uint64_t all = position_ - start + done;
    AddProgress(all - counted);
    counted = all;
  }
  if (!ok || stop_) quit = true;
  bool finished = ok && position_ == first_end;
  if (finished) groups_.Seal();
  for (auto& part : later_parts_) {
    part->thread.join();
    if (part->error) std::rethrow_exception(part->error);
    if (part->read_failed) ok = false;
    finished = finished && part->finished;
  }
  if (!finished) {
    // What the later parts grouped is dropped: a stop is saved where the first part got to.
    later_parts_.clear();
    progress_ = start_progress;
    AddProgress(position_ - start);
    return ok;
  }
  for (auto& part : later_parts_) upper_key_ = std::min(upper_key_, part->upper);
  AddProgress(end_ - start - counted);
  position_ = end_;
  return true;
}

bool CIndexBuilderLocal::PrimaryStep() {
  const PrimaryIndexHead head = primary_heads_[position_];
  const uint64_t chunk_first = position_ * kFramesPerBlock;
  ++position_;
  const uint64_t word_start = uint64_t{head.entry_count} * sizeof(PrimaryIndexEntry);
  const uint64_t bytes = word_start + uint64_t{head.word_count} * 2;
  auto skip = [&](const char* why) {
    LOG_RATE_LIMITED(WARNING) << "primary index block " << (position_ - 1) << " of "
                              << store_name::EscapeForLog(prefix_) << " skipped: " << why;
    return true;
  };
  if (head.offset > pidx_size_ || bytes > pidx_size_ - head.offset) return skip("beyond the file");
  read_buffer_.resize(static_cast<size_t>(bytes));
  if (!ReadAt(files_[kPidx], head.offset, bytes, read_buffer_.data())) return false;
  pairs_.clear();
  counts_.clear();
  const uint8_t* block = read_buffer_.data();
  for (uint32_t e = 0; e < head.entry_count; ++e) {
    PrimaryIndexEntry entry;
    std::memcpy(&entry, block + uint64_t{e} * sizeof(entry), sizeof(entry));
    const uint32_t value = entry.key() | (entry.error_key() ? kErrorKeyBit : 0);
    uint32_t key = 0;
    if (!checker_->KeyOfValue(value, &key) || !InRange(key)) continue;
    switch (entry.kind()) {
      case kPrimaryOffsets:
        if (entry.a >= kFramesPerBlock || (entry.b > entry.a && entry.b >= kFramesPerBlock)) {
          return skip("frame offset out of range");
        }
        pairs_.push_back(KeyOffset(key, entry.a));
        if (entry.b > entry.a) pairs_.push_back(KeyOffset(key, entry.b));
        break;
      case kPrimaryWords:
        // The words from byte a up to byte b of the block.
        if (entry.a > entry.b || entry.a < word_start || entry.b > bytes || (entry.b - entry.a) % 2 != 0 ||
            (entry.a - word_start) % 2 != 0) {
          return skip("word range out of range");
        }
        for (uint32_t at = entry.a; at < entry.b; at += 2) {
          const uint16_t offset = os::LoadLE16(block + at);
          if (offset >= kFramesPerBlock) return skip("frame offset out of range");
          pairs_.push_back(KeyOffset(key, offset));
        }
        break;
      case kPrimaryCounters: {
        ChunkCount count{key, kFrameCounters, {}, 0};
        std::memcpy(count.counters, block + uint64_t{e} * sizeof(entry) + 4, 4);
        counts_.push_back(count);
        break;
      }
      case kPrimaryCount: {
        const uint32_t total = os::LoadLE32(block + uint64_t{e} * sizeof(entry) + 4);
        if (total > kFramesPerBlock) return skip("frame count out of range");
        counts_.push_back(ChunkCount{key, kFrameTotal, {}, total});
        break;
      }
    }
  }
  AppendChunk(groups_, chunk_first, pairs_, counts_);
  return true;
}

void CIndexBuilderLocal::AddProgress(uint64_t gain) {
  if (end_ == 0 || key_span_ == 0) return;
  const double share = static_cast<double>(upper_key_ - lower_key_) / key_span_;
  const double progress = progress_ + static_cast<double>(gain) * 100.0 / static_cast<double>(end_) * share;
  progress_ = std::min(progress, kUnfinishedProgressCap);
}

void CIndexBuilderLocal::NarrowKeyRange() { upper_key_ = groups_.KeepSmallest(kMaxGroups); }

bool CIndexBuilderLocal::WriteGroups() {
  // The first part may have no key in range where a later one has.
  bool empty = groups_.empty();
  for (auto& part : later_parts_) empty = empty && part->groups.empty();
  if (empty) {
    later_parts_.clear();
    return true;
  }
  const uint64_t head_size = static_cast<uint64_t>(SizeOf(files_[kHead]));
  std::vector<IFrameIndexHead> heads;
  std::vector<IndexGroupMap*> parts{&groups_};
  for (auto& part : later_parts_) parts.push_back(&part->groups);
  // Parts side by side may hold more keys than a pass keeps: the smallest of them are written,
  // and a further pass takes the others.
  const size_t max_keys = later_parts_.empty() ? SIZE_MAX : kMaxGroups;
  PieceWriter writer(files_[kIdx], idx_end_);
  const bool written =
      IndexGroupMap::WriteOut(parts, upper_key_, max_keys, idx_end_, kWriteBatch, PartCount(), heads,
                              [&](const uint8_t* bytes, size_t size) { return writer.Write(bytes, size); });
  if (heads.size() == max_keys) upper_key_ = std::min(upper_key_, heads.back().key);
  idx_end_ = writer.end();
  later_parts_.clear();
  return written && WriteAt(files_[kHead], head_size, heads.size() * sizeof(IFrameIndexHead), heads.data());
}

bool CIndexBuilderLocal::CutIndex() {
  return static_cast<uint64_t>(SizeOf(files_[kIdx])) <= idx_end_ || Truncate(files_[kIdx], idx_end_);
}

bool CIndexBuilderLocal::Spill() {
  const uint64_t block_start = static_cast<uint64_t>(SizeOf(files_[kImp]));
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> heads;
  const auto sorted = groups_.Sorted();
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    AppendBytes(heads, MakeHead(it->first, *it->second, block_start + bytes.size()));
    SerializeGroup(*it->second, bytes);
  }
  if (bytes.size() > 0xFFFFFFFFu) return false;
  spilled_ = ImpBlockDescriptor{};
  spilled_.upper_key = upper_key_;
  spilled_.position = position_;
  spilled_.offset = block_start;
  spilled_.head_offset = static_cast<uint32_t>(bytes.size());
  spilled_.head_count = static_cast<uint32_t>(groups_.size());
  bytes.insert(bytes.end(), heads.begin(), heads.end());
  if (bytes.size() > 0xFFFFFFFFu) return false;
  spilled_.reserved0 = CRC32(bytes.data(), static_cast<uint32_t>(bytes.size()));
  groups_.clear();
  return WriteAt(files_[kImp], block_start, bytes.size(), bytes.data());
}

}  // namespace comm
