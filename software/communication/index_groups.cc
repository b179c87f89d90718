/*
 * Condenses the frames of one chunk into index entries grouped by key, and moves those groups to
 * and from little-endian bytes. AppendChunk sorts the chunk's (key, offset) pairs and its per-key
 * counts, then merges them key by key. Each key's frames go into a ChunkSummary, which keeps an
 * offset list and grows into quarter counters and then a single total as it fills.
 * AppendChunkEntry turns that summary into one entry at the end of the key's group. SerializeGroup
 * and ParseGroup write and read a group's entries followed by its words, and MakeHead describes a
 * group for its head record.
 */
#include "communication/index_groups.h"

#include <algorithm>
#include <cstring>

#include "platform/os/endian.h"

void ChunkSummary::AddOffset(uint32_t offset) {
  // Offsets 0–999 count in quarter 0, 1000–1999 in quarter 1, and so on; 3000 and above all count
  // in quarter 3.
  const uint32_t quarter = std::min<uint32_t>(offset / 1000, 3);
  switch (mode_) {
    case kList:
      if (offsets_.size() < kMaxListedFrames) {
        offsets_.push_back(static_cast<uint16_t>(offset));
      } else {
        mode_ = kCounters;
      }
      // In list mode the counters are kept up alongside the list, so switching to counters loses
      // nothing. The offset that overflows the list still counts here.
      ++counters_[quarter];
      return;
    case kCounters:
      if (counters_[quarter] < kMaxQuarterCounter) {
        ++counters_[quarter];
      } else {
        mode_ = kTotal;
        // The +1 counts the offset that found its counter full.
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
  // Any list kept so far is dropped; the counters already hold those offsets.
  mode_ = kCounters;
  bool overflow = false;
  for (int q = 0; q < 4; ++q) {
    counters_[q] += counters[q];
    overflow = overflow || counters_[q] > kMaxQuarterCounter;
  }
  // With a count of 0 this only converts the summed counters into a total.
  if (overflow) AddTotal(0);
}

void ChunkSummary::AddTotal(uint32_t count) {
  // Coming from list or counters mode, the counters seed the total so earlier frames stay counted.
  if (mode_ != kTotal) total_ = counters_[0] + counters_[1] + counters_[2] + counters_[3];
  mode_ = kTotal;
  total_ += count;
}

uint32_t ChunkSummary::count() const {
  // The entry's count field has 12 bits; a chunk holds at most 4000 frames.
  const uint32_t n = mode_ == kTotal ? total_ : counters_[0] + counters_[1] + counters_[2] + counters_[3];
  return std::min<uint32_t>(n, 0xFFF);
}

uint64_t IndexGroup::FrameCount() const {
  if (entries.empty()) return 0;
  // Each entry stores the frames of earlier entries, so the last entry gives the group's total.
  return entries.back().earlier_count() + entries.back().count();
}

void AppendChunkEntry(IndexGroup& group, uint64_t chunk_first, const ChunkSummary& summary) {
  const uint32_t count = summary.count();
  // An empty summary adds no entry.
  if (count == 0) return;
  const uint64_t earlier = group.FrameCount();
  switch (summary.mode()) {
    case ChunkSummary::kList: {
      const std::vector<uint16_t>& offsets = summary.offsets();
      const uint32_t word_index = static_cast<uint32_t>(group.words.size());
      group.entries.push_back(FrameIndexEntry::Make(kFrameList, static_cast<uint32_t>(offsets.size()), 0,
                                                    chunk_first + offsets[0], word_index, earlier));
      for (size_t i = 1; i < offsets.size(); ++i) group.words.push_back(offsets[i] - offsets[0]);
      return;
    }
    case ChunkSummary::kCounters: {
      // Quarters 1–3 are packed one byte each, as bits 16, 8 and 0; quarter 0 has its own field.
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
  auto hint = groups.begin();
  while (i < pairs.size() || j < counts.size()) {
    // Pairs hold the key in their high 32 bits and the offset in the low 32 bits. The smaller of
    // the two streams' next keys is taken first.
    uint32_t key = i < pairs.size() ? static_cast<uint32_t>(pairs[i] >> 32) : counts[j].key;
    if (j < counts.size()) key = std::min(key, counts[j].key);
    ChunkSummary summary;
    uint64_t previous = ~0ull;
    for (; i < pairs.size() && static_cast<uint32_t>(pairs[i] >> 32) == key; ++i) {
      // A repeated (key, offset) pair counts once.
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
    // Keys come in ascending order: the hint keeps the map walk short.
    hint = groups.try_emplace(hint, key);
    AppendChunkEntry(hint->second, chunk_first, summary);
  }
}

void SerializeGroup(const IndexGroup& group, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  // The bytes are reserved in one step; the writes below fill them and must match ByteSize.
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

// data must hold entry_count 16-byte entries followed by word_count 16-bit words, as
// SerializeGroup writes them.
void ParseGroup(const uint8_t* data, uint32_t entry_count, uint32_t word_count, IndexGroup& group) {
  group.entries.resize(entry_count);
  group.words.resize(word_count);
  for (uint32_t i = 0; i < entry_count; ++i, data += sizeof(FrameIndexEntry)) {
    group.entries[i].first = os::LoadLE64(data);
    group.entries[i].second = os::LoadLE64(data + 8);
  }
  for (uint32_t i = 0; i < word_count; ++i, data += 2) group.words[i] = os::LoadLE16(data);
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
