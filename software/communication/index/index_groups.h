// The key groups of an identifier index while it is being built: per key the FrameIndexEntry
// array and the 16-bit word array that canN.idx stores (channel_files.h), filled one chunk of
// at most 4000 frames at a time, in ascending frame order.
//
// Owned and used by one index builder's worker thread; not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "communication/channel_files.h"

namespace comm {

// One key's frames in one chunk, summarised the way an entry stores them: a list of up to
// kMaxListedFrames offsets, else four per-thousand counters of up to kMaxQuarterCounter each,
// else a total.
class ChunkSummary {
 public:
  enum Mode { kList, kCounters, kTotal };

  // Offsets must come in ascending order (0 to kFramesPerBlock - 1).
  void AddOffset(uint32_t offset);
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

using IndexGroupMap = std::map<uint32_t, IndexGroup>;

// The group of `key`, made when missing. `near` is an iterator at or before the key's place
// (keys asked in ascending order make the search short); it is moved to the group.
IndexGroup& GroupOf(IndexGroupMap& groups, IndexGroupMap::iterator& near, uint32_t key);

// Appends the entry of one key's chunk summary (nothing for an empty one). `chunk_first` is the
// number of the chunk's first frame record.
void AppendChunkEntry(IndexGroup& group, uint64_t chunk_first, const ChunkSummary& summary);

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

// Groups the frames of one chunk by key as they come, in frame order, without sorting the
// frames: the hot path of a build over canN.frame.
class ChunkGrouper {
 public:
  ChunkGrouper();
  // Starts a chunk.
  void Reset();
  // The frame at `offset` (ascending within the chunk, below kFramesPerBlock) has `key`.
  void Add(uint32_t key, uint32_t offset);
  // Appends one entry per key, in ascending key order.
  void AppendTo(IndexGroupMap& groups, uint64_t chunk_first);

 private:
  static constexpr uint32_t kTableBits = 13;  // twice the keys a chunk can hold
  std::vector<uint32_t> table_key_;
  std::vector<uint32_t> table_slot_;
  std::vector<uint32_t> table_stamp_;
  uint32_t stamp_ = 0;
  std::vector<ChunkSummary> summaries_;
  std::vector<uint64_t> used_;  // key << 32 | slot of each key met in the chunk
};

// The bytes of a group as canN.idx holds it: entries, then words.
void SerializeGroup(const IndexGroup& group, std::vector<uint8_t>& out);

// Rebuilds a group from `entry_count` entries and `word_count` words at `data`.
void ParseGroup(const uint8_t* data, uint32_t entry_count, uint32_t word_count, IndexGroup& group);

// The head of a group stored at `offset`.
IFrameIndexHead MakeHead(uint32_t key, const IndexGroup& group, uint64_t offset);

}  // namespace comm
