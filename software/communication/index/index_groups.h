// The key groups of an identifier index while it is being built: per key the FrameIndexEntry
// array and the 16-bit word array that canN.idx stores (channel_files.h), filled one chunk of
// at most 4000 frames at a time, in ascending frame order.
//
// Owned and used by one index builder's worker thread; not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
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
// found through a hash of the key. Appended entries and words go to a log in the order they
// come (an append writes next to the last one, never to a group's own place far away); Seal
// then places them by group with one counting pass, so that writing the groups out reads each
// group's entries and words in one run. Frames a build defers are appended group by group into
// an empty log, which leaves it as Seal would place it. The arrays are filled only when a group
// is looked at.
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

  // Takes the frames of one chunk, frame i of group `indexes[i]` (from IndexesOf) at `offsets[i]`
  // (ascending, below 4096), to be appended later group by group: a group's chunks appended in a
  // row find its counts and its place in the log in the cache, where chunk by chunk the groups
  // come at random. Whatever reads the groups appends what waits first; an entry is the one
  // Append would make of the same frames.
  void Defer(uint64_t chunk_first, const uint32_t* indexes, const uint16_t* offsets, size_t count);
  // Places the logged entries and words by group; an append after it moves them to the arrays
  // first. Called by the thread that filled the map once its part is done, so that the join at
  // write-out finds every part's groups in place.
  void Seal();
  // Room for about `entries` appends, so the log grows without copies.
  void Reserve(size_t entries);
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
  // one head per group, its offset counted from `base`. False when `sink` fails. `sink` may
  // still read the bytes it was handed until it is called again: a last call with no bytes
  // (null, 0) ends every write, whatever else ends the work.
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
  // What an append to a group needs: its counts and how many of its entries and words the log
  // (or the sealed places) hold.
  struct alignas(32) Tail {
    uint64_t frames = 0;
    uint64_t words = 0;  // in the array and the log
    uint64_t logged_words = 0;
    uint32_t logged_entries = 0;
  };

  // A group's logged entries and words once sealed: where they start in its part of the log.
  struct Place {
    uint64_t entries = 0;
    uint64_t words = 0;
  };
  void PrefetchFirst(uint32_t index) const;
  // Appends the entry of `count` frames (below 4096) summarised by `mode`: `offsets` lists them
  // in list mode; `counters` holds their per-thousand counts in counters mode.
  void AppendFrames(uint32_t index, uint64_t chunk_first, ChunkSummary::Mode mode, uint32_t count,
                    const uint16_t* offsets, const uint32_t counters[4]);
  // What a logged entry holds where its count of earlier frames goes: that count when the log is
  // in place, else the group's index, for Seal to place the entry and count them.
  uint64_t EarlierField(uint32_t index, const Tail& tail) const { return in_place_ ? tail.frames : index; }
  // Makes the map take appends again: moves sealed entries to the arrays, takes counts anew.
  void Unseal();
  // Appends the deferred frames.
  void AppendDeferred();
  // Readies the log for appends that leave it in place (`in_place`, when it is empty) or not.
  void PrepareLog(bool in_place);
  // Room for sorting `count` frames.
  uint32_t* SortRoom(size_t count);
  // Appends `count` frames of `groups` groups by group: frame i, `frame(i)` (its chunk, an index
  // into `chunk_firsts`, above its offset's 12 bits), belongs to the g = `group(i)`-th group, at
  // `index_of(g)`.
  template <typename Group, typename Frame, typename IndexAt>
  void AppendByGroup(size_t count, size_t groups, Group group, Frame frame, IndexAt index_of,
                     const uint64_t* chunk_firsts);
  // Appends the group's `count` frames, each its chunk (an index into `chunk_firsts`) above its
  // offset's 12 bits, in frame order.
  void AppendRuns(uint32_t index, const uint32_t* frames, size_t count, const uint64_t* chunk_firsts);
  // AppendFrames for all but a list whose words the word index reaches.
  void AppendOther(uint32_t index, uint64_t chunk_first, ChunkSummary::Mode mode, uint32_t count,
                   const uint16_t* offsets, const uint32_t counters[4]);
  // Takes the groups' counts anew after the arrays were handed out (operator[] and the like).
  void Resync();
  void Rehash(size_t slots);
  // Makes the group of `key`, missing from the table, whose probe ended at the free slot `at`.
  uint32_t Insert(uint32_t key, uint32_t at);
  // Moves the logged entries and words into their groups' arrays and frees the log; the
  // groups' counts are then those of the arrays until the next append.
  void Flush();
  void FreeLog();
  // A group's counts, whether the arrays or the log hold its latest ones.
  uint64_t FramesOf(uint32_t index) const { return stale_ ? groups_[index].frames : tails_[index].frames; }
  uint32_t LoggedEntries(uint32_t index) const { return stale_ ? 0 : tails_[index].logged_entries; }
  uint64_t LoggedWords(uint32_t index) const { return stale_ ? 0 : tails_[index].logged_words; }
  // Calls `f(items, count)` for each run of the group's entries (or words), oldest first; the
  // map is sealed or flushed.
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
  // The log, in a few parts by group index: the entries in the order appended, and the words of
  // its list entries in the same order. A logged entry holds its group's index where its count
  // of earlier frames goes: Seal counts those anew. An append writes to one of a few places that
  // stay in the cache; Seal then places each part's entries among its own groups only, which
  // stay in the cache too.
  static constexpr uint32_t kLogParts = 64;
  // A growing array that Extend hands out room of.
  template <typename T>
  struct LogArray {
    std::unique_ptr<T[]> items;
    size_t size = 0;
    size_t capacity = 0;

    // Items past the end that may be read (never used): Seal reads a few words ahead.
    static constexpr size_t kSlack = 2;

    // Room for `n` more items, counted as used.
    T* Extend(size_t n) {
      if (size + n + kSlack > capacity) Grow(size + n);
      T* at = items.get() + size;
      size += n;
      // The words past the last are set, as Seal reads them; entries are read only once written.
      if constexpr (std::is_same_v<T, uint16_t>) {
        for (size_t i = 0; i < kSlack; ++i) at[n + i] = 0;
      }
      return at;
    }
    void Grow(size_t needed) {
      const size_t room = std::max<size_t>({needed + kSlack, 2 * capacity, 256});
      std::unique_ptr<T[]> bigger(new T[room]);
      if (size != 0) std::memcpy(bigger.get(), items.get(), size * sizeof(T));
      items = std::move(bigger);
      capacity = room;
    }
  };
  struct Log {
    LogArray<FrameIndexEntry> entries;
    LogArray<uint16_t> words;
  };
  std::vector<Log> logs_ = std::vector<Log>(kLogParts);
  bool sealed_ = false;
  // The log holds each part's groups one after another, in index order, each with its count of
  // earlier frames: what Seal makes of it (AppendDeferred into an empty log appends so).
  bool in_place_ = false;
  std::vector<Place> places_;  // per group, once sealed

  // Frames not yet appended, by the part of the log their groups' entries go to: per frame its
  // group's index among the part's groups (above bit 32), and its chunk (an index into
  // deferred_chunks_) above its offset's 12 bits.
  static constexpr uint32_t kOffsetBits = 12;
  static constexpr size_t kMaxDeferredFrames = size_t{1} << 20;
  static constexpr size_t kMaxDeferredChunks = size_t{1} << (32 - kOffsetBits);
  // A chunk with at least this many frames to each group is appended at once.
  static constexpr size_t kFramesPerGroupAtOnce = 8;
  std::vector<uint64_t> deferred_chunks_;  // their first frames
  std::vector<LogArray<uint64_t>> deferred_ = std::vector<LogArray<uint64_t>>(kLogParts);
  size_t deferred_count_ = 0;
  // What AppendDeferred sorts with, kept for the next time.
  std::vector<uint32_t> deferred_starts_;
  std::unique_ptr<uint32_t[]> deferred_sorted_;
  size_t deferred_sorted_size_ = 0;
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

// Appends one chunk whose frames are `keys[i]` at `offsets[i]` (ascending, below 4096): each
// frame's group is found once (`keys` is overwritten with the group indexes) and the frames wait
// to be appended group by group.
inline void AppendChunkFrames(IndexGroupMap& groups, uint64_t chunk_first, uint32_t* keys, const uint16_t* offsets,
                              size_t count) {
  groups.IndexesOf(keys, count);
  groups.Defer(chunk_first, keys, offsets, count);
}

// The chunk's frames in range that grouping a chunk takes (their keys and offsets, filled by the
// caller).
struct ChunkScratch {
  std::vector<uint32_t> keys;
  std::vector<uint16_t> offsets;
};

// The bytes of a group as canN.idx holds it: entries, then words.
void SerializeGroup(const IndexGroup& group, std::vector<uint8_t>& out);

// Rebuilds a group from `entry_count` entries and `word_count` words at `data`.
void ParseGroup(const uint8_t* data, uint32_t entry_count, uint32_t word_count, IndexGroup& group);

// The head of a group stored at `offset`.
IFrameIndexHead MakeHead(uint32_t key, const IndexGroup& group, uint64_t offset);

}  // namespace comm
