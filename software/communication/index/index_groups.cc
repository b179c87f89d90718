#include "communication/index/index_groups.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/os/endian.h"

namespace comm {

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

namespace {

uint32_t HashSlot(uint32_t key, uint32_t shift) { return (key * 0x9E3779B1u) >> shift; }  // as IndexOf

// How ChunkSummary would hold a key's frames at the ascending offsets [first, last).
void SummarizeOffsets(const uint16_t* first, const uint16_t* last, ChunkSummary::Mode& mode, uint32_t counters[4]) {
  mode = ChunkSummary::kList;
  if (last - first <= 8) {
    // Most keys of a chunk with many keys have a frame or two.
    counters[0] = counters[1] = counters[2] = counters[3] = 0;
    for (const uint16_t* offset = first; offset != last; ++offset) ++counters[*offset < 3000 ? *offset / 1000 : 3];
    return;
  }
  const uint16_t* bounds[5] = {first, std::lower_bound(first, last, uint16_t{1000}),
                               std::lower_bound(first, last, uint16_t{2000}),
                               std::lower_bound(first, last, uint16_t{3000}), last};
  uint32_t largest = 0;
  for (int q = 0; q < 4; ++q) {
    counters[q] = static_cast<uint32_t>(bounds[q + 1] - bounds[q]);
    largest = std::max(largest, counters[q]);
  }
  if (last - first > kMaxListedFrames)
    mode = largest <= kMaxQuarterCounter ? ChunkSummary::kCounters : ChunkSummary::kTotal;
  if (mode == ChunkSummary::kTotal) {
    // Counted up to the quarter that overflowed, which stops at the cap, and none after it.
    bool capped = false;
    for (int q = 0; q < 4; ++q) {
      if (capped) {
        counters[q] = 0;
      } else if (counters[q] > kMaxQuarterCounter) {
        counters[q] = kMaxQuarterCounter;
        capped = true;
      }
    }
  }
}

}  // namespace

void IndexGroupMap::IndexesOf(uint32_t* keys, size_t count) {
  // The table held in locals, taken anew only after an insertion (which may rehash it).
  const Slot* slots = slots_.data();
  uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
  uint32_t shift = shift_;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t key = keys[i];
    uint32_t at = (key * 0x9E3779B1u) >> shift;
    while (slots[at].index != kFree && slots[at].key != key) at = (at + 1) & mask;
    if (slots[at].index != kFree) {
      keys[i] = slots[at].index;
      continue;
    }
    keys[i] = Insert(key, at);
    slots = slots_.data();
    mask = static_cast<uint32_t>(slots_.size() - 1);
    shift = shift_;
  }
}

IndexGroup& IndexGroupMap::operator[](uint32_t key) {
  Flush();
  return groups_[IndexOf(key)];
}

void IndexGroupMap::Flush() {
  if (log_.empty()) return;
  for (IndexGroup& group : groups_) {
    if (group.logged_entries == 0) continue;
    group.entries.reserve(group.entries.size() + group.logged_entries);
    group.words.reserve(group.words.size() + group.logged_words);
    group.logged_entries = 0;
    group.logged_words = 0;
  }
  const uint16_t* words = logged_words_.data();
  for (const LoggedEntry& logged : log_) {
    IndexGroup& group = groups_[logged.group];
    group.entries.push_back(logged.entry);
    if (logged.entry.kind() == kFrameList && logged.entry.count() > 1) {
      group.words.insert(group.words.end(), words, words + logged.entry.count() - 1);
      words += logged.entry.count() - 1;
    }
  }
  log_.clear();
  logged_words_.clear();
}

void IndexGroupMap::clear() {
  log_.clear();
  logged_words_.clear();
  keys_.clear();
  groups_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot{0, kFree});
}

void IndexGroupMap::Rehash(size_t slots) {
  slots_.assign(slots, Slot{0, kFree});
  shift_ = 32;
  for (size_t n = slots; n > 1; n >>= 1) --shift_;
  const uint32_t mask = static_cast<uint32_t>(slots - 1);
  for (uint32_t index = 0; index < keys_.size(); ++index) {
    uint32_t at = HashSlot(keys_[index], shift_);
    while (slots_[at].index != kFree) at = (at + 1) & mask;
    slots_[at] = Slot{keys_[index], index};
  }
}

std::vector<std::pair<uint32_t, const IndexGroup*>> IndexGroupMap::Sorted() {
  Flush();
  std::vector<std::pair<uint32_t, const IndexGroup*>> sorted;
  sorted.reserve(keys_.size());
  for (size_t index = 0; index < keys_.size(); ++index) sorted.emplace_back(keys_[index], &groups_[index]);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return sorted;
}

bool IndexGroupMap::WriteOut(uint64_t base, size_t piece, std::vector<IFrameIndexHead>& heads,
                             const std::function<bool(const uint8_t*, size_t)>& sink) {
  std::vector<uint32_t> order(keys_.size());
  for (uint32_t index = 0; index < order.size(); ++index) order[index] = index;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys_[a] < keys_[b]; });
  heads.clear();
  heads.reserve(order.size());
  // Where each group's next entry and word go in the piece being filled (null: another piece).
  std::vector<uint8_t*> entry_at(groups_.size(), nullptr);
  std::vector<uint8_t*> word_at(groups_.size(), nullptr);
  // Every byte of a piece is written below, so its buffer is not cleared first.
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t capacity = 0;
  uint64_t offset = base;
  for (size_t first = 0; first < order.size();) {
    // The groups of this piece, and their places in it.
    size_t last = first;
    uint64_t size = 0;
    while (last < order.size() && (last == first || size < piece)) {
      const IndexGroup& group = groups_[order[last]];
      size += (group.entries.size() + group.logged_entries) * sizeof(FrameIndexEntry) +
              (group.words.size() + group.logged_words) * 2;
      ++last;
    }
    if (size > capacity) {
      bytes.reset();
      bytes.reset(new uint8_t[static_cast<size_t>(size)]);
      capacity = size;
    }
    uint8_t* p = bytes.get();
    for (size_t n = first; n < last; ++n) {
      const uint32_t index = order[n];
      const IndexGroup& group = groups_[index];
      const uint64_t entries = group.entries.size() + group.logged_entries;
      const uint64_t words = group.words.size() + group.logged_words;
      IFrameIndexHead head = MakeHead(keys_[index], group, offset);
      head.entry_count = static_cast<uint32_t>(entries);
      head.word_count = static_cast<uint32_t>(words);
      heads.push_back(head);
      offset += entries * sizeof(FrameIndexEntry) + words * 2;
      uint8_t* entry = p;
      uint8_t* word = p + entries * sizeof(FrameIndexEntry);
      for (const FrameIndexEntry& e : group.entries) {
        os::StoreLE64(entry, e.first);
        os::StoreLE64(entry + 8, e.second);
        entry += sizeof(FrameIndexEntry);
      }
      for (uint16_t w : group.words) {
        os::StoreLE16(word, w);
        word += 2;
      }
      entry_at[index] = entry;
      word_at[index] = word;
      p += entries * sizeof(FrameIndexEntry) + words * 2;
    }
    // The logged entries, in log order, each to its group's place.
    const uint16_t* logged_word = logged_words_.data();
    // With many groups the places written lie far apart: each is asked for a few entries ahead,
    // so that its cache line is on the way when the entry gets there.
    constexpr size_t kAhead = 16;
    const LoggedEntry* log = log_.data();
    for (size_t i = 0; i < log_.size(); ++i) {
      if (i + kAhead < log_.size()) __builtin_prefetch(entry_at[log[i + kAhead].group], 1);
      const LoggedEntry& logged = log[i];
      const uint32_t words =
          logged.entry.kind() == kFrameList && logged.entry.count() > 1 ? logged.entry.count() - 1 : 0;
      if (uint8_t*& entry = entry_at[logged.group]) {
        os::StoreLE64(entry, logged.entry.first);
        os::StoreLE64(entry + 8, logged.entry.second);
        entry += sizeof(FrameIndexEntry);
        uint8_t*& word = word_at[logged.group];
        if constexpr (std::endian::native == std::endian::little) {
          if (words != 0) std::memcpy(word, logged_word, words * 2);
          word += words * 2;
        } else {
          for (uint32_t w = 0; w < words; ++w, word += 2) os::StoreLE16(word, logged_word[w]);
        }
      }
      logged_word += words;
    }
    if (!sink(bytes.get(), static_cast<size_t>(size))) return false;
    for (size_t n = first; n < last; ++n) entry_at[order[n]] = word_at[order[n]] = nullptr;
    first = last;
  }
  return true;
}

uint32_t IndexGroupMap::KeepSmallest(size_t count) {
  Flush();
  std::vector<uint32_t> order(keys_.size());
  for (uint32_t index = 0; index < order.size(); ++index) order[index] = index;
  if (count < order.size()) {
    std::nth_element(order.begin(), order.begin() + static_cast<ptrdiff_t>(count), order.end(),
                     [&](uint32_t a, uint32_t b) { return keys_[a] < keys_[b]; });
    order.resize(count);
    std::vector<uint32_t> keys;
    std::vector<IndexGroup> groups;
    keys.reserve(count);
    groups.reserve(count);
    for (uint32_t index : order) {
      keys.push_back(keys_[index]);
      groups.push_back(std::move(groups_[index]));
    }
    keys_.swap(keys);
    groups_.swap(groups);
    Rehash(slots_.size());
  }
  return *std::max_element(keys_.begin(), keys_.end());
}

void IndexGroupMap::AppendAt(uint32_t index, uint64_t chunk_first, const ChunkSummary& summary) {
  const uint32_t counters[4] = {summary.counter(0), summary.counter(1), summary.counter(2), summary.counter(3)};
  // A list's frames are all listed.
  const uint32_t count = summary.mode() == ChunkSummary::kList ? summary.listed() : summary.count();
  AppendFrames(index, chunk_first, summary.mode(), count, summary.offsets(), counters);
}

void IndexGroupMap::AppendFrames(uint32_t index, uint64_t chunk_first, ChunkSummary::Mode mode, uint32_t count,
                                 const uint16_t* offsets, const uint32_t counters[4]) {
  if (count == 0) return;
  IndexGroup& group = groups_[index];
  const uint64_t earlier = group.frames;
  const uint64_t word_count = group.words.size() + group.logged_words;
  group.frames += count;
  ++group.logged_entries;
  FrameIndexEntry entry;
  // A list's first word is found by a 24-bit index into the group's words: once a group holds
  // more words than that reaches, its further chunks are entered by their counters (a list holds
  // at most 100 frames, well below a counter's limit), so no index ever points at wrong words.
  const bool words_reachable = word_count <= kMaxWordIndex;
  switch (words_reachable ? mode : ChunkSummary::kCounters) {
    case ChunkSummary::kList: {
      entry = FrameIndexEntry::Make(kFrameList, count, 0, chunk_first + offsets[0], static_cast<uint32_t>(word_count),
                                    earlier);
      // The words at once: a push per word costs more than the rest of the entry.
      const size_t at = logged_words_.size();
      logged_words_.resize(at + count - 1);
      uint16_t* word = logged_words_.data() + at;
      for (uint32_t i = 1; i < count; ++i) word[i - 1] = static_cast<uint16_t>(offsets[i] - offsets[0]);
      group.logged_words += count - 1;
      break;
    }
    case ChunkSummary::kCounters: {
      const uint32_t low = (counters[1] << 16) | (counters[2] << 8) | counters[3];
      entry = FrameIndexEntry::Make(kFrameCounters, count, counters[0], chunk_first, low, earlier);
      break;
    }
    case ChunkSummary::kTotal:
      entry = FrameIndexEntry::Make(kFrameTotal, count, 0, chunk_first, 0, earlier);
      break;
  }
  // The log's room is taken once: growing it step by step would copy it over and over.
  if (log_.capacity() < kMaxLogged) log_.reserve(kMaxLogged);
  log_.push_back(LoggedEntry{index, entry});
  if (log_.size() >= kMaxLogged) Flush();
}

uint32_t IndexGroupMap::Insert(uint32_t key, uint32_t at) {
  if (keys_.size() * 2 >= slots_.size()) {
    Rehash(slots_.size() * 2);
    const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
    for (at = HashSlot(key, shift_); slots_[at].index != kFree;) at = (at + 1) & mask;
  }
  const uint32_t index = static_cast<uint32_t>(keys_.size());
  slots_[at] = Slot{key, index};
  keys_.push_back(key);
  groups_.emplace_back();
  return index;
}

void AppendChunk(IndexGroupMap& groups, uint64_t chunk_first, std::vector<uint64_t>& pairs,
                 std::vector<ChunkCount>& counts) {
  std::sort(pairs.begin(), pairs.end());
  std::stable_sort(counts.begin(), counts.end(),
                   [](const ChunkCount& a, const ChunkCount& b) { return a.key < b.key; });
  size_t i = 0;
  size_t j = 0;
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
    groups.Append(key, chunk_first, summary);
  }
}

uint32_t ChunkSummarizer::NextStamp() {
  if (++stamp_ == 0) {
    for (Slot& slot : slots_) slot.stamp = 0;
    std::fill(group_stamp_.begin(), group_stamp_.end(), 0);
    stamp_ = 1;
  }
  return stamp_;
}

template <typename Find>
void ChunkSummarizer::Count(const uint16_t* offsets, size_t count, ChunkKeys& out, Find find) {
  // Per key met (by index, in the order met): the key and its frame count; per frame, its
  // key's index.
  met_keys_.resize(count);
  counts_.resize(count);
  frame_index_.resize(count);
  uint32_t* met_keys = met_keys_.data();
  uint32_t* counts = counts_.data();
  uint32_t* frame_index = frame_index_.data();
  uint32_t met = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t key = 0;
    const uint32_t index = find(i, met, key);
    if (index == met) {
      met_keys[met] = key;
      counts[met++] = 0;
    }
    ++counts[index];
    frame_index[i] = index;
  }
  Finish(offsets, count, met, out);
}

void ChunkSummarizer::Summarize(const uint32_t* keys, const uint16_t* offsets, size_t count, ChunkKeys& out) {
  // At most kFramesPerBlock keys: the table stays at most half full.
  if (slots_.empty()) slots_.assign(2 * 4096, Slot{0, 0, 0});
  const uint32_t stamp = NextStamp();
  const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
  Slot* slots = slots_.data();
  Count(offsets, count, out, [&](size_t i, uint32_t met, uint32_t& key) {
    key = keys[i];
    uint32_t at = HashSlot(key, 19);  // 13 bits: 8192 slots
    while (slots[at].stamp == stamp && slots[at].key != key) at = (at + 1) & mask;
    if (slots[at].stamp != stamp) slots[at] = Slot{key, stamp, met};
    return slots[at].index;
  });
}

void ChunkSummarizer::SummarizeGroups(const uint32_t* groups, const uint16_t* offsets, size_t count,
                                      uint32_t group_count, ChunkKeys& out) {
  if (group_stamp_.size() < group_count) {
    group_stamp_.resize(group_count, 0);
    group_local_.resize(group_count, 0);
  }
  const uint32_t stamp = NextStamp();
  uint32_t* group_stamp = group_stamp_.data();
  uint32_t* group_local = group_local_.data();
  Count(offsets, count, out, [&](size_t i, uint32_t met, uint32_t& group) {
    group = groups[i];
    if (group_stamp[group] != stamp) {
      group_stamp[group] = stamp;
      group_local[group] = met;
    }
    return group_local[group];
  });
}

void ChunkSummarizer::Finish(const uint16_t* offsets, size_t count, uint32_t met, ChunkKeys& out) {
  const uint32_t* met_keys = met_keys_.data();
  uint32_t* counts = counts_.data();
  const uint32_t* frame_index = frame_index_.data();
  // Each key's offsets to a run of their own, in frame order: counts become the runs' starts,
  // then their ends.
  out.keys.resize(met);
  uint32_t start = 0;
  for (uint32_t index = 0; index < met; ++index) {
    out.keys[index].key = met_keys[index];
    out.keys[index].begin = start;
    start += counts[index];
    counts[index] = out.keys[index].begin;
  }
  out.offsets.resize(count);
  uint16_t* sorted = out.offsets.data();
  for (size_t i = 0; i < count; ++i) sorted[counts[frame_index[i]]++] = offsets[i];
  for (ChunkKeys::Key& key : out.keys) {
    const uint32_t frames = counts[&key - out.keys.data()] - key.begin;
    SummarizeOffsets(sorted + key.begin, sorted + key.begin + frames, key.mode, key.counters);
    key.count = std::min<uint32_t>(frames, 0xFFF);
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
