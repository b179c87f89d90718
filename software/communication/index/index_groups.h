// The key groups of an identifier index while it is being built: per key the FrameIndexEntry
// array and the 16-bit word array that canN.idx stores (channel_files.h), filled one chunk of
// at most 4000 frames at a time, in ascending frame order.
//
// Owned and used by one index builder's worker thread; not thread-safe.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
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
  uint64_t frames = 0;  // the key's frames in all entries

  uint64_t FrameCount() const { return frames; }
  // The bytes this group takes in canN.idx or canN.imp.
  uint64_t ByteSize() const { return entries.size() * sizeof(FrameIndexEntry) + words.size() * 2; }
};

// The groups of a pass by key. A build meets the keys of every chunk in frame order, so they are
// found through a hash of the key. Each group's appended entries and words go to chains of small
// blocks of its own: the last block of a few thousand groups stays in the cache, so an append
// costs no miss, and the groups are written out block by block in key order without a sort of
// their entries or a copy of the whole index. The arrays are filled from the blocks only when a
// group is looked at.
class IndexGroupMap {
 public:
  IndexGroupMap() = default;
  IndexGroupMap(const IndexGroupMap&) = delete;
  IndexGroupMap& operator=(const IndexGroupMap&) = delete;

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

  // Asks for what an append to the group at `index` (from IndexOf) touches to be brought near:
  // its tail some appends ahead (Prefetch), then the place of its next entry (PrefetchPlace).
  void Prefetch(uint32_t index) const { __builtin_prefetch(&tails_[index]); }
  void PrefetchPlace(uint32_t index) const { __builtin_prefetch(tails_[index].entry_at, 1); }
  // Replaces each of `count` keys by IndexOf(key).
  void IndexesOf(uint32_t* keys, size_t count);

  IndexGroup& operator[](uint32_t key);
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  void clear();
  // The keys and their groups in ascending key order; valid until the map changes.
  std::vector<std::pair<uint32_t, const IndexGroup*>> Sorted();
  // Serialises every group in ascending key order as canN.idx holds them (entries, then words),
  // handing the bytes to `sink` in pieces of whole groups of about `piece` bytes; `heads` gets
  // one head per group, its offset counted from `base`. False when `sink` fails.
  bool WriteOut(uint64_t base, size_t piece, std::vector<IFrameIndexHead>& heads,
                const std::function<bool(const uint8_t*, size_t)>& sink);
  // The same for the groups of the `max_keys` smallest keys up to `upper_key` in `parts`, maps
  // of consecutive parts of the source in source order, each part after the first made with
  // SetLaterPart: a key's entries and words are those one map would hold had it taken all the
  // parts in turn. Up to `threads` threads fill the pieces side by side; `sink` is called on
  // this thread.
  static bool WriteOut(const std::vector<IndexGroupMap*>& parts, uint32_t upper_key, size_t max_keys, uint64_t base,
                       size_t piece, size_t threads, std::vector<IFrameIndexHead>& heads,
                       const std::function<bool(const uint8_t*, size_t)>& sink);
  // Marks an empty map as holding a later part of the source than another map: its counts start
  // from 0 there, and its total entries keep their capped counters, which they need should the
  // words before them in all parts leave them as counter entries.
  void SetLaterPart() { later_part_ = true; }
  // Keeps the groups of the `count` smallest keys only (count > 0); returns the largest key kept.
  uint32_t KeepSmallest(size_t count);

 private:
  static constexpr uint32_t kFree = 0xFFFFFFFF;
  static constexpr uint32_t kNoBlock = 0xFFFFFFFF;
  static constexpr size_t kBlockBytes = 256;
  static constexpr uint32_t kEntriesPerBlock = kBlockBytes / sizeof(FrameIndexEntry);
  static constexpr uint32_t kWordsPerBlock = kBlockBytes / 2;
  // Blocks are taken from slabs of this many (2 MiB), freed when the map is cleared.
  static constexpr uint32_t kSlabShift = 13;

  // What an append to a group needs, in one cache line: its counts and its blocks (the first
  // and last of its entries and of its words) with the places of the next entry and word.
  struct alignas(64) Tail {
    uint8_t* entry_at = nullptr;
    uint16_t* word_at = nullptr;
    uint64_t frames = 0;
    uint64_t words = 0;  // in the array and the blocks
    uint64_t logged_words = 0;
    uint32_t logged_entries = 0;
    uint32_t first_entries = kNoBlock;
    uint32_t last_entries = kNoBlock;
    uint32_t first_words = kNoBlock;
    uint32_t last_words = kNoBlock;
  };

  uint8_t* BlockAt(uint32_t block) const {
    return slabs_[block >> kSlabShift].get() + size_t{block & ((1u << kSlabShift) - 1)} * kBlockBytes;
  }
  void PrefetchBlock(uint32_t block) const;
  // Asks for the first kPrefetchBlocks blocks of entries and the first of words of the group at
  // `index` to be brought near.
  static constexpr int kPrefetchBlocks = 4;
  void PrefetchFirst(uint32_t index) const;
  // A new block linked after `last` (kNoBlock: the first of a chain, stored in `first`).
  uint32_t NewBlock(uint32_t& first, uint32_t last);
  // Appends the words of the `count` listed frames at `offsets` (their offsets from the first).
  void AppendWords(Tail& tail, const uint16_t* offsets, uint32_t count);
  // Takes the groups' counts anew after the arrays were handed out (operator[] and the like).
  void Resync();
  void Rehash(size_t slots);
  // Makes the group of `key`, missing from the table, whose probe ended at the free slot `at`.
  uint32_t Insert(uint32_t key, uint32_t at);
  // Moves the entries and words of the blocks into their groups' arrays and frees the blocks;
  // the groups' counts are then those of the arrays until the next append.
  void Flush();
  void FreeBlocks();
  // A group's counts, whether the arrays or the blocks hold its latest ones.
  uint64_t FramesOf(uint32_t index) const { return stale_ ? groups_[index].frames : tails_[index].frames; }
  uint32_t LoggedEntries(uint32_t index) const { return stale_ ? 0 : tails_[index].logged_entries; }
  uint64_t LoggedWords(uint32_t index) const { return stale_ ? 0 : tails_[index].logged_words; }
  // Calls `f(items, count)` for each run of the group's entries (or words), oldest first.
  template <typename T, typename F>
  void ForEachRun(const std::vector<T>& array, uint32_t first, uint64_t left, uint32_t per_block, F f) const;
  template <typename F>
  void ForEachEntryRun(uint32_t index, F f) const;
  template <typename F>
  void ForEachWordRun(uint32_t index, F f) const;

  std::vector<uint32_t> keys_;  // of groups_, index for index
  std::vector<IndexGroup> groups_;
  std::vector<Tail> tails_;  // of groups_, index for index; stale after a Flush
  bool stale_ = false;
  bool later_part_ = false;
  struct Slot {
    uint32_t key;
    uint32_t index;  // into groups_, or kFree
  };
  std::vector<Slot> slots_ = std::vector<Slot>(64, Slot{0, kFree});  // open addressing, at most half full
  uint32_t shift_ = 26;                                              // 64 slots
  std::vector<std::unique_ptr<uint8_t[]>> slabs_;
  std::vector<uint32_t> next_block_;  // per block the next of its chain, or kNoBlock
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
    uint32_t counters[4];  // per-thousand counts as ChunkSummary leaves them (not in list mode)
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
    if (k + 2 * kAhead < keys_met) groups.Prefetch(scratch.keys[k + 2 * kAhead].key);
    if (k + kAhead < keys_met) groups.PrefetchPlace(scratch.keys[k + kAhead].key);
    const ChunkKeys::Key& key = scratch.keys[k];
    groups.AppendFrames(key.key, chunk_first, key.mode, key.count, scratch.offsets.data() + key.begin, key.counters);
  }
}

// What grouping a chunk of frames needs besides the groups: the chunk's frames in range (their
// keys and offsets, filled by the caller), and the summariser and its output.
struct ChunkScratch {
  std::vector<uint32_t> keys;
  std::vector<uint16_t> offsets;
  ChunkSummarizer summarizer;
  ChunkKeys chunk_keys;
};

// The bytes of a group as canN.idx holds it: entries, then words.
void SerializeGroup(const IndexGroup& group, std::vector<uint8_t>& out);

// Rebuilds a group from `entry_count` entries and `word_count` words at `data`.
void ParseGroup(const uint8_t* data, uint32_t entry_count, uint32_t word_count, IndexGroup& group);

// The head of a group stored at `offset`.
IFrameIndexHead MakeHead(uint32_t key, const IndexGroup& group, uint64_t offset);

}  // namespace comm
