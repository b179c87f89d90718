// The key groups of an identifier index while it is being built: per key the FrameIndexEntry
// array and the 16-bit word array that canN.idx stores (channel_files.h), filled one chunk of
// at most 4000 frames at a time, in ascending frame order.
//
// Owned and used by one index builder's worker thread; not thread-safe.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "communication/channel_files.h"

namespace comm {

// One key's frames in one chunk, summarised the way an entry stores them: a list of up to
// kMaxListedFrames offsets, else four per-thousand counters of up to kMaxQuarterCounter each,
// else a total.
class ChunkSummary {
 public:
  enum Mode { kList, kCounters, kTotal };

  // Empties the summary for another chunk.
  void Reset() {
    mode_ = kList;
    listed_ = 0;
    counters_[0] = counters_[1] = counters_[2] = counters_[3] = 0;
    total_ = 0;
  }
  // Offsets must come in ascending order (0 to kFramesPerBlock - 1). Inline: it runs per frame.
  void AddOffset(uint32_t offset) {
    const uint32_t quarter = offset < 3000 ? offset / 1000 : 3;
    switch (mode_) {
      case kList:
        if (listed_ < kMaxListedFrames) {
          offsets_[listed_++] = static_cast<uint16_t>(offset);
        } else {
          mode_ = kCounters;
        }
        ++counters_[quarter];
        return;
      case kCounters:
        if (counters_[quarter] < kMaxQuarterCounter) {
          ++counters_[quarter];
        } else {
          mode_ = kTotal;
          total_ = counters_[0] + counters_[1] + counters_[2] + counters_[3] + 1;
        }
        return;
      case kTotal:
        ++total_;
        return;
    }
  }
  // Adds the four per-thousand counts of a counted primary index entry.
  void AddCounters(const uint8_t counters[4]);
  // Adds a count of frames whose positions are not known.
  void AddTotal(uint32_t count);

  Mode mode() const { return mode_; }
  uint32_t count() const;
  // The listed offsets (list mode).
  const uint16_t* offsets() const { return offsets_; }
  uint32_t listed() const { return listed_; }
  uint32_t counter(int quarter) const { return counters_[quarter]; }

 private:
  Mode mode_ = kList;
  uint32_t listed_ = 0;
  uint32_t counters_[4] = {0, 0, 0, 0};
  uint32_t total_ = 0;
  uint16_t offsets_[kMaxListedFrames];
};

// Largest index of a group's first word that a list entry can hold (24 bits).
constexpr uint64_t kMaxWordIndex = 0xFFFFFF;

struct IndexGroup {
  std::vector<FrameIndexEntry> entries;
  std::vector<uint16_t> words;
  uint64_t frames = 0;  // the key's frames in all entries, those still logged included
  // Entries and words logged by IndexGroupMap::Append and not yet in the arrays.
  uint32_t logged_entries = 0;
  uint64_t logged_words = 0;

  uint64_t FrameCount() const { return frames; }
  // The bytes this group takes in canN.idx or canN.imp.
  uint64_t ByteSize() const { return entries.size() * sizeof(FrameIndexEntry) + words.size() * 2; }
};

// The groups of a pass by key. A build meets the keys of every chunk in frame order, so they are
// found through a hash of the key, and each chunk's entries go to one log in the order they come
// (a few thousand groups growing side by side would cost a cache miss and regrowth per entry);
// the log is sorted into the groups' arrays when they are looked at, and key order is made only
// when the groups are written out.
class IndexGroupMap {
 public:
  // Appends the entry of one key's chunk summary (nothing for an empty one). `chunk_first` is the
  // number of the chunk's first frame record.
  void Append(uint32_t key, uint64_t chunk_first, const ChunkSummary& summary) {
    AppendAt(IndexOf(key), chunk_first, summary);
  }
  // The same for the group at `index` (from IndexOf).
  void AppendAt(uint32_t index, uint64_t chunk_first, const ChunkSummary& summary);
  // The same for `count` frames (below 4096) summarised by `mode`: `offsets` lists them in list
  // mode; `counters` holds their per-thousand counts in counters mode.
  void AppendFrames(uint32_t index, uint64_t chunk_first, ChunkSummary::Mode mode, uint32_t count,
                    const uint16_t* offsets, const uint32_t counters[4]);

  // The index of the group of `key`, made when missing; stays until the map is cleared or
  // KeepSmallest runs.
  uint32_t IndexOf(uint32_t key) {
    const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
    for (uint32_t at = (key * 0x9E3779B1u) >> shift_;; at = (at + 1) & mask) {
      const Slot slot = slots_[at];
      if (slot.index == kFree) return Insert(key, at);
      if (slot.key == key) return slot.index;
    }
  }

  // Room for `words` logged words at once, so that a build with many frames per key does not
  // copy its words over and over as they grow.
  void ReserveWords(size_t words) { logged_words_.reserve(words); }
  // Asks for the group at `index` (from IndexOf) to be brought near, ahead of an append to it.
  void Prefetch(uint32_t index) const {
    const char* group = reinterpret_cast<const char*>(&groups_[index]);
    __builtin_prefetch(group);
    __builtin_prefetch(group + sizeof(IndexGroup) - 1);
  }
  // Replaces each of `count` keys by IndexOf(key).
  void IndexesOf(uint32_t* keys, size_t count);

  IndexGroup& operator[](uint32_t key);
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  void clear();
  // The keys and their groups in ascending key order; valid until the map changes.
  std::vector<std::pair<uint32_t, const IndexGroup*>> Sorted();
  // Serialises every group in ascending key order as canN.idx holds them (entries, then words),
  // handing the bytes to `sink` in pieces of about `piece` bytes, straight from the log; `heads`
  // gets one head per group, its offset counted from `base`. False when `sink` fails.
  bool WriteOut(uint64_t base, size_t piece, std::vector<IFrameIndexHead>& heads,
                const std::function<bool(const uint8_t*, size_t)>& sink);
  // Keeps the groups of the `count` smallest keys only (count > 0); returns the largest key kept.
  uint32_t KeepSmallest(size_t count);

 private:
  static constexpr uint32_t kFree = 0xFFFFFFFF;
  // Entries logged before the log is sorted into the groups (80 MB): a build of a few million
  // frames with tens of thousands of keys writes its log out without moving it first.
  static constexpr size_t kMaxLogged = 1u << 22;

  struct LoggedEntry {
    uint32_t group;
    FrameIndexEntry entry;
  };

  void Rehash(size_t slots);
  // Makes the group of `key`, missing from the table, whose probe ended at the free slot `at`.
  uint32_t Insert(uint32_t key, uint32_t at);
  // Moves the logged entries and words into their groups' arrays.
  void Flush();

  std::vector<uint32_t> keys_;  // of groups_, index for index
  std::vector<IndexGroup> groups_;
  struct Slot {
    uint32_t key;
    uint32_t index;  // into groups_, or kFree
  };
  std::vector<Slot> slots_ = std::vector<Slot>(64, Slot{0, kFree});  // open addressing, at most half full
  uint32_t shift_ = 26;                                              // 64 slots
  std::vector<LoggedEntry> log_;
  std::vector<uint16_t> logged_words_;  // of the logged list entries, in log order
};

// One key's frames in one chunk, as (key << 32 | offset) values.
inline uint64_t KeyOffset(uint32_t key, uint32_t offset) { return (uint64_t{key} << 32) | offset; }

// Frames of a key in a chunk known only by count: four per-thousand counters (kind
// kFrameCounters) or a total (kFrameTotal).
struct ChunkCount {
  uint32_t key;
  uint32_t kind;
  uint8_t counters[4];
  uint32_t total;
};

// Sorts `pairs` (KeyOffset values of one chunk) and `counts`, and appends one entry per key to
// `groups`. Duplicate pairs count once.
void AppendChunk(IndexGroupMap& groups, uint64_t chunk_first, std::vector<uint64_t>& pairs,
                 std::vector<ChunkCount>& counts);

// The frames of one chunk by key, each key's summarised as its entry will be (what
// ChunkSummarizer makes of a chunk). The hot path of a build over canN.frame: a frame costs a
// lookup in a small table of the chunk's keys, and the frames are then placed by key with one
// counting pass, instead of each going to a summary of its own.
struct ChunkKeys {
  struct Key {
    uint32_t key;
    uint32_t count;  // frames
    uint32_t begin;  // of its offsets in `offsets` (list mode)
    ChunkSummary::Mode mode;
    uint32_t counters[4];  // per-thousand counts, as ChunkSummary leaves them
  };
  std::vector<Key> keys;          // in the order the frames first met them
  std::vector<uint16_t> offsets;  // by key, ascending within each
};

// Summarises chunks by key with a table of its own.
class ChunkSummarizer {
 public:
  // `keys[i]` is the key of the frame at `offsets[i]` (ascending, below kFramesPerBlock).
  void Summarize(const uint32_t* keys, const uint16_t* offsets, size_t count, ChunkKeys& out);
  // The same with each frame's group index (below `group_count`) in place of its key, so
  // that the entries go to the groups without another lookup: `out.keys[i].key` is then a
  // group index.
  void SummarizeGroups(const uint32_t* groups, const uint16_t* offsets, size_t count, uint32_t group_count,
                       ChunkKeys& out);

 private:
  // A new stamp for a chunk; every slot and group mark of earlier chunks is then stale.
  uint32_t NextStamp();
  // Counts the frames of each key met, `find(i, met, key)` giving frame i's key and its index
  // among the keys met (`met` for a key not met before), then calls Finish.
  template <typename Find>
  void Count(const uint16_t* offsets, size_t count, ChunkKeys& out, Find find);
  // Places the offsets by key and summarises each key, from the `met` keys and per-frame
  // indexes gathered in met_keys_, counts_ and frame_index_.
  void Finish(const uint16_t* offsets, size_t count, uint32_t met, ChunkKeys& out);

  struct Slot {
    uint32_t key;
    uint32_t stamp;  // the chunk that filled it; free in other chunks
    uint32_t index;  // into out.keys
  };
  std::vector<Slot> slots_;
  uint32_t stamp_ = 0;
  std::vector<uint32_t> met_keys_;
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> frame_index_;
  // Per group index: the chunk that met it last and its index among that chunk's keys.
  std::vector<uint32_t> group_stamp_;
  std::vector<uint32_t> group_local_;
};

// Appends the entries of a summarised chunk to `groups`.
inline void AppendChunkKeys(IndexGroupMap& groups, uint64_t chunk_first, const ChunkKeys& chunk) {
  for (const ChunkKeys::Key& key : chunk.keys) {
    groups.AppendFrames(groups.IndexOf(key.key), chunk_first, key.mode, key.count, chunk.offsets.data() + key.begin,
                        key.counters);
  }
}

// Appends one chunk whose frames are `keys[i]` at `offsets[i]` (ascending): each frame's
// group is found once (`keys` is overwritten with the group indexes), the chunk is summarised
// by group into `scratch`, and the entries go to their groups without another lookup.
inline void AppendChunkFrames(IndexGroupMap& groups, ChunkSummarizer& summarizer, uint64_t chunk_first, uint32_t* keys,
                              const uint16_t* offsets, size_t count, ChunkKeys& scratch) {
  groups.IndexesOf(keys, count);
  summarizer.SummarizeGroups(keys, offsets, count, static_cast<uint32_t>(groups.size()), scratch);
  // With many groups most are far from the cache: each is asked for a few keys ahead.
  constexpr size_t kAhead = 8;
  const size_t keys_met = scratch.keys.size();
  for (size_t k = 0; k < keys_met; ++k) {
    if (k + kAhead < keys_met) groups.Prefetch(scratch.keys[k + kAhead].key);
    const ChunkKeys::Key& key = scratch.keys[k];
    groups.AppendFrames(key.key, chunk_first, key.mode, key.count, scratch.offsets.data() + key.begin, key.counters);
  }
}

// The bytes of a group as canN.idx holds it: entries, then words.
void SerializeGroup(const IndexGroup& group, std::vector<uint8_t>& out);

// Rebuilds a group from `entry_count` entries and `word_count` words at `data`.
void ParseGroup(const uint8_t* data, uint32_t entry_count, uint32_t word_count, IndexGroup& group);

// The head of a group stored at `offset`.
IFrameIndexHead MakeHead(uint32_t key, const IndexGroup& group, uint64_t offset);

}  // namespace comm
