#include "communication/index/index_groups.h"

#include <algorithm>
#include <cstring>

#include "platform/os/endian.h"

namespace comm {

void ChunkSummary::AddOffset(uint32_t offset) {
  const uint32_t quarter = std::min<uint32_t>(offset / 1000, 3);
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

void ChunkSummary::AddCounters(const uint8_t counters[4]) {
  if (mode_ == kTotal) {
    total_ += counters[0] + counters[1] + counters[2] + counters[3];
    return;
  }
  mode_ = kCounters;
  bool overflow = false;
  for (int q = 0; q < 4; ++q) {
    counters_[q] += counters[q];
    overflow = overflow || counters_[q] > kMaxQuarterCounter;
  }
  if (overflow) AddTotal(0);
}

void ChunkSummary::AddTotal(uint32_t count) {
  if (mode_ != kTotal) total_ = counters_[0] + counters_[1] + counters_[2] + counters_[3];
  mode_ = kTotal;
  total_ += count;
}

uint32_t ChunkSummary::count() const {
  // The entry's count field has 12 bits; a chunk holds at most 4000 frames.
  const uint32_t n = mode_ == kTotal ? total_ : counters_[0] + counters_[1] + counters_[2] + counters_[3];
  return std::min<uint32_t>(n, 0xFFF);
}

IndexGroup& GroupOf(IndexGroupMap& groups, IndexGroupMap::iterator& near, uint32_t key) {
  // A few steps forward first: a chunk's keys are mostly close together in the map.
  for (int step = 0; step < 2 && near != groups.end() && near->first < key; ++step) ++near;
  if (near == groups.end() || near->first < key) near = groups.lower_bound(key);
  if (near == groups.end() || near->first != key) near = groups.emplace_hint(near, key, IndexGroup());
  return near->second;
}

void AppendChunkEntry(IndexGroup& group, uint64_t chunk_first, const ChunkSummary& summary) {
  const uint32_t count = summary.count();
  if (count == 0) return;
  const uint64_t earlier = group.frames;
  group.frames += count;
  // A list's first word is found by a 24-bit index into the group's words: once a group holds
  // more words than that reaches, its further chunks are entered by their counters (a list holds
  // at most 100 frames, well below a counter's limit), so no index ever points at wrong words.
  const bool words_reachable = group.words.size() <= kMaxWordIndex;
  switch (words_reachable ? summary.mode() : ChunkSummary::kCounters) {
    case ChunkSummary::kList: {
      const uint16_t* offsets = summary.offsets();
      const uint32_t word_index = static_cast<uint32_t>(group.words.size());
      group.entries.push_back(
          FrameIndexEntry::Make(kFrameList, summary.listed(), 0, chunk_first + offsets[0], word_index, earlier));
      for (uint32_t i = 1; i < summary.listed(); ++i) group.words.push_back(offsets[i] - offsets[0]);
      return;
    }
    case ChunkSummary::kCounters: {
      const uint32_t low = (summary.counter(1) << 16) | (summary.counter(2) << 8) | summary.counter(3);
      group.entries.push_back(
          FrameIndexEntry::Make(kFrameCounters, count, summary.counter(0), chunk_first, low, earlier));
      return;
    }
    case ChunkSummary::kTotal:
      group.entries.push_back(FrameIndexEntry::Make(kFrameTotal, count, 0, chunk_first, 0, earlier));
      return;
  }
}

void AppendChunk(IndexGroupMap& groups, uint64_t chunk_first, std::vector<uint64_t>& pairs,
                 std::vector<ChunkCount>& counts) {
  std::sort(pairs.begin(), pairs.end());
  std::stable_sort(counts.begin(), counts.end(),
                   [](const ChunkCount& a, const ChunkCount& b) { return a.key < b.key; });
  size_t i = 0;
  size_t j = 0;
  auto near = groups.begin();
  while (i < pairs.size() || j < counts.size()) {
    uint32_t key = i < pairs.size() ? static_cast<uint32_t>(pairs[i] >> 32) : counts[j].key;
    if (j < counts.size()) key = std::min(key, counts[j].key);
    ChunkSummary summary;
    uint64_t previous = ~0ull;
    for (; i < pairs.size() && static_cast<uint32_t>(pairs[i] >> 32) == key; ++i) {
      if (pairs[i] == previous) continue;
      previous = pairs[i];
      summary.AddOffset(static_cast<uint32_t>(pairs[i]));
    }
    for (; j < counts.size() && counts[j].key == key; ++j) {
      if (counts[j].kind == kFrameCounters) {
        summary.AddCounters(counts[j].counters);
      } else {
        summary.AddTotal(counts[j].total);
      }
    }
    AppendChunkEntry(GroupOf(groups, near, key), chunk_first, summary);
  }
}

ChunkGrouper::ChunkGrouper()
    : table_key_(1u << kTableBits), table_slot_(1u << kTableBits), table_stamp_(1u << kTableBits) {
  summaries_.reserve(kFramesPerBlock);
  used_.reserve(kFramesPerBlock);
}

void ChunkGrouper::Reset() {
  used_.clear();
  // Stamps tell this chunk's table entries from older ones without clearing the table.
  if (++stamp_ == 0) {
    std::fill(table_stamp_.begin(), table_stamp_.end(), 0);
    stamp_ = 1;
  }
}

void ChunkGrouper::Add(uint32_t key, uint32_t offset) {
  const uint32_t mask = (1u << kTableBits) - 1;
  uint32_t at = (key * 0x9E3779B1u) >> (32 - kTableBits);
  while (table_stamp_[at] == stamp_ && table_key_[at] != key) at = (at + 1) & mask;
  if (table_stamp_[at] != stamp_) {
    table_stamp_[at] = stamp_;
    table_key_[at] = key;
    table_slot_[at] = static_cast<uint32_t>(used_.size());
    if (summaries_.size() <= used_.size()) summaries_.emplace_back();
    summaries_[used_.size()] = ChunkSummary();
    used_.push_back((uint64_t{key} << 32) | used_.size());
  }
  summaries_[table_slot_[at]].AddOffset(offset);
}

void ChunkGrouper::AppendTo(IndexGroupMap& groups, uint64_t chunk_first) {
  std::sort(used_.begin(), used_.end());
  auto near = groups.begin();
  for (uint64_t used : used_) {
    AppendChunkEntry(GroupOf(groups, near, static_cast<uint32_t>(used >> 32)), chunk_first,
                     summaries_[static_cast<uint32_t>(used)]);
  }
}

void SerializeGroup(const IndexGroup& group, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + group.ByteSize());
  uint8_t* p = out.data() + start;
  for (const FrameIndexEntry& entry : group.entries) {
    os::StoreLE64(p, entry.first);
    os::StoreLE64(p + 8, entry.second);
    p += sizeof(FrameIndexEntry);
  }
  for (uint16_t word : group.words) {
    os::StoreLE16(p, word);
    p += 2;
  }
}

void ParseGroup(const uint8_t* data, uint32_t entry_count, uint32_t word_count, IndexGroup& group) {
  group.entries.resize(entry_count);
  group.words.resize(word_count);
  for (uint32_t i = 0; i < entry_count; ++i, data += sizeof(FrameIndexEntry)) {
    group.entries[i].first = os::LoadLE64(data);
    group.entries[i].second = os::LoadLE64(data + 8);
  }
  for (uint32_t i = 0; i < word_count; ++i, data += 2) group.words[i] = os::LoadLE16(data);
  group.frames = entry_count == 0 ? 0 : group.entries.back().earlier_count() + group.entries.back().count();
}

IFrameIndexHead MakeHead(uint32_t key, const IndexGroup& group, uint64_t offset) {
  IFrameIndexHead head{};
  head.key = key;
  head.set_count(group.FrameCount());
  head.offset = offset;
  head.entry_count = static_cast<uint32_t>(group.entries.size());
  head.word_count = static_cast<uint32_t>(group.words.size());
  return head;
}

}  // namespace comm
