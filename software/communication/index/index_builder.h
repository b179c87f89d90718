// CIndexBuilderLocal: builds the identifier index (canN.head, canN.idx) of one CAN channel of
// one project of the local store, and first rebuilds the channel's time and waveform indexes
// when canN.time is empty. The local store makes one per name prefix ("<project>\can<N>.")
// through the factory this file registers with it, and destroys it when its last reference is
// released.
//
// A build runs on a worker thread of its own and reaches its files only through the store's
// IFile objects (each call takes the store's lock). The build reads canN.frame in chunks of
// 4000 frames (or canN.phead/pidx when the primary index is there), keeps the key groups in
// memory (at most kMaxGroups keys per pass; further keys are taken by later passes over the
// source) and writes them out at the end of each pass. Without a filter, canN.frame is taken
// in a few parts side by side, the later ones on threads of their own, and their groups are
// joined as they are written out. A build that is stopped moves its
// groups to canN.imp and saves where it was in canN.filter; the next Start without SetFilter
// takes them back and goes on from there, giving the same index as an uninterrupted build.
//
// Threads: any thread may call the operations; Start, Stop, SetFilter and destruction are
// serialised among themselves (control_mu_, taken before filter_mu_). None of them may be called with the store's lock
// held (Stop and destruction wait for the worker, which needs that lock). GetProgress never blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "busforge/filter_checker.h"
#include "communication/channel_files.h"
#include "communication/comm.h"
#include "communication/index/frame_reader.h"
#include "communication/index/index_groups.h"
#include "communication/index/time_index_rebuild.h"
#include "communication/index_builder_factory.h"
#include "platform/base/lock.h"

namespace comm {

class CIndexBuilderLocal final : public IIndexBuild {
 public:
  // Keys held in memory before the key range of a pass is narrowed (a group costs little
  // beyond its entries: tens of thousands of identifiers take one pass).
  static constexpr size_t kMaxGroups = 0x10000;
  // Largest filter data a builder keeps (SetFilter and the saved state).
  static constexpr uint32_t kMaxFilterData = 1u << 20;
  // Space the store's volume must have free for a build to start.
  static constexpr uint64_t kMinFreeSpace = 1ull << 30;

  // `root`: the store's Windows root ("d:\pelmar\"), for its free space and to tell the
  // channel files of two stores apart. Null when `prefix` is not "<project>\can<channel>."
  // with channel 0-7, or when canN.imp, canN.filter, canN.head or canN.idx cannot be opened.
  static CIndexBuilderLocal* Create(IComm* store, const std::string& root, const std::string& prefix, int channel);

  ~CIndexBuilderLocal() override;
  CIndexBuilderLocal(const CIndexBuilderLocal&) = delete;
  CIndexBuilderLocal& operator=(const CIndexBuilderLocal&) = delete;

  double GetProgress() override;
  // Refused (0) while a build runs, and for filter data that is missing or too large.
  os::BOOL SetFilter(const IndexFilter* filter) override;
  os::BOOL GetFilter(IndexFilter* filter) override;
  IFile* GetIdxFile() override;
  IFile* GetHeadFile() override;
  // Refused (0) while a build runs (the reported progress drops to 0), when the store's volume
  // has less than kMinFreeSpace free, or when the project is being recorded.
  os::BOOL Start() override;
  // Stops a running build and waits for its worker; 1.
  os::BOOL Stop() override;

  bool running() const { return running_; }

 private:
  enum FileKind { kFrame, kPhead, kPidx, kImp, kFilter, kHead, kIdx, kWidx, kTime, kFileCount };

  // What canN.filter holds, checked against the file's size and the caps.
  struct SavedState {
    bool finished = false;
    uint32_t enable = 0;
    uint32_t size = kNoFilterSize;
    std::vector<uint8_t> data;
    ImpBlockDescriptor block{};  // the pending block (unfinished builds only)
    IndexBuilderState counters{};
  };

  CIndexBuilderLocal(IComm* store, const std::string& root, const std::string& prefix, int channel);
  bool OpenFiles();
  void CloseFiles();

  bool LoadState(SavedState& state);
  void ApplyFilter(const SavedState& state);
  bool SaveState(bool finished);

  void Work();
  void RunBuild();
  // The time index rebuild, going on from where a stopped one of these files was left.
  TimeIndexRebuildResult RebuildTimeIndexResumable(const TimeIndexRebuildFiles& files);
  // canN.time is there and no stopped rebuild of it waits to go on.
  bool TimeIndexPresent();
  // False when the build could not finish for a file error.
  bool Build();
  bool ChooseSource();
  bool ResumeFrom(const SavedState& state);
  bool StartFresh();
  // One chunk of canN.frame from position_, none of it past `end`.
  bool FrameStep(uint64_t end);
  // Takes the rest of the pass in parts side by side when it is long enough (`taken`), the
  // first part on this thread; a stop leaves position_ where the first part got to.
  bool BuildInParts(bool& taken);
  bool PrimaryStep();
  void AddProgress(uint64_t gain);
  void NarrowKeyRange();
  // Writes the groups of groups_ and later_parts_ up to upper_key_.
  bool WriteGroups();
  // Cuts canN.idx back to the groups written by this build.
  bool CutIndex();
  bool Spill();

  bool InRange(uint32_t key) const { return key >= lower_key_ && key <= upper_key_; }

  IComm* const store_;
  const std::string root_;
  const std::string prefix_;
  const std::string project_;
  const int channel_;
  IFile* files_[kFileCount] = {};
  std::unique_ptr<IFilterChecker> checker_;

  // The filter; read by the worker, changed only while no build runs.
  base::Lock filter_mu_;
  uint32_t filter_enable_ GUARDED_BY(filter_mu_) = 0;
  uint32_t filter_size_ GUARDED_BY(filter_mu_) = kNoFilterSize;
  std::vector<uint8_t> filter_data_ GUARDED_BY(filter_mu_);

  std::atomic<double> progress_{0.0};
  std::atomic<double> rebuild_progress_{0.0};
  std::atomic<bool> time_present_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};

  // Serialises Start, Stop, SetFilter and destruction; never taken by the worker. Taken before
  // filter_mu_.
  base::Lock control_mu_ ACQUIRED_BEFORE(filter_mu_);
  // Held by the worker for its whole run, shared by every builder object of the same channel
  // files: a builder made for the prefix while the previous one still stops waits for it.
  std::shared_ptr<base::Lock> family_mu_;
  std::string family_key_;
  std::thread worker_;

  // Build state, owned by the worker while it runs.
  IndexGroupMap groups_;
  bool primary_source_ = false;
  std::vector<PrimaryIndexHead> primary_heads_;
  uint64_t pidx_size_ = 0;
  uint32_t key_span_ = 0xFFFFFFFF;
  uint32_t lower_key_ = 0;
  uint32_t upper_key_ = 0xFFFFFFFF;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
  // Bytes of canN.idx that hold this build's groups; any bytes beyond are an older index's.
  uint64_t idx_end_ = 0;
  std::vector<uint8_t> read_buffer_;
  std::unique_ptr<FrameReader> frames_;
  ChunkScratch scratch_;
  // The groups of the later parts of a pass taken in parts, in source order.
  struct LaterPart;
  std::vector<std::unique_ptr<LaterPart>> later_parts_;
  // Mode 0: frames are keyed by MaskKey with key_mask_, as the checker does.
  bool mask_keys_ = false;
  uint32_t key_mask_ = kNoFilterSize;
  std::vector<uint64_t> pairs_;
  std::vector<ChunkCount> counts_;
  ImpBlockDescriptor spilled_{};  // the block the last stop left in canN.imp
};

}  // namespace comm
