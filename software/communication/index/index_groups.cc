#include "communication/index/index_groups.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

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
  std::vector<uint8_t> bytes;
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
    bytes.resize(static_cast<size_t>(size));
    uint8_t* p = bytes.data();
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
    for (const LoggedEntry& logged : log_) {
      const uint32_t words =
          logged.entry.kind() == kFrameList && logged.entry.count() > 1 ? logged.entry.count() - 1 : 0;
      if (uint8_t*& entry = entry_at[logged.group]) {
        os::StoreLE64(entry, logged.entry.first);
        os::StoreLE64(entry + 8, logged.entry.second);
        entry += sizeof(FrameIndexEntry);
        uint8_t*& word = word_at[logged.group];
        for (uint32_t w = 0; w < words; ++w, word += 2) os::StoreLE16(word, logged_word[w]);
      }
      logged_word += words;
    }
    if (!sink(bytes.data(), bytes.size())) return false;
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
  const uint32_t count = summary.count();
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
  switch (words_reachable ? summary.mode() : ChunkSummary::kCounters) {
    case ChunkSummary::kList: {
      const uint16_t* offsets = summary.offsets();
      entry = FrameIndexEntry::Make(kFrameList, summary.listed(), 0, chunk_first + offsets[0],
                                    static_cast<uint32_t>(word_count), earlier);
      for (uint32_t i = 1; i < summary.listed(); ++i) logged_words_.push_back(offsets[i] - offsets[0]);
      group.logged_words += summary.listed() - 1;
      break;
    }
    case ChunkSummary::kCounters: {
      const uint32_t low = (summary.counter(1) << 16) | (summary.counter(2) << 8) | summary.counter(3);
      entry = FrameIndexEntry::Make(kFrameCounters, count, summary.counter(0), chunk_first, low, earlier);
      break;
    }
    case ChunkSummary::kTotal:
      entry = FrameIndexEntry::Make(kFrameTotal, count, 0, chunk_first, 0, earlier);
      break;
  }
  log_.push_back(LoggedEntry{index, entry});
  if (log_.size() >= kMaxLogged) Flush();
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

void ChunkGrouper::Reset() {
  used_.clear();
  // Stamps tell this chunk's groups from those of older chunks without clearing.
  if (++stamp_ == 0) {
    for (Met& met : met_) met.stamp = 0;
    stamp_ = 1;
  }
}

void ChunkGrouper::AppendTo(IndexGroupMap& groups, uint64_t chunk_first) {
  // Each key's entries go to its own group, so the keys need no order here.
  for (size_t slot = 0; slot < used_.size(); ++slot) groups.AppendAt(used_[slot], chunk_first, summaries_[slot]);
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
