#include "communication/index/index_groups.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "platform/base/lock.h"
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
// A list's counters are not counted: a list entry is made from its offsets.
void SummarizeOffsets(const uint16_t* first, const uint16_t* last, ChunkSummary::Mode& mode, uint32_t counters[4]) {
  mode = ChunkSummary::kList;
  if (last - first <= kMaxListedFrames) return;
  const uint16_t* bounds[5] = {first, std::lower_bound(first, last, uint16_t{1000}),
                               std::lower_bound(first, last, uint16_t{2000}),
                               std::lower_bound(first, last, uint16_t{3000}), last};
  uint32_t largest = 0;
  for (int q = 0; q < 4; ++q) {
    counters[q] = static_cast<uint32_t>(bounds[q + 1] - bounds[q]);
    largest = std::max(largest, counters[q]);
  }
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

// Inline: it runs per group of each chunk.
[[gnu::always_inline]] inline void IndexGroupMap::AppendFrames(uint32_t index, uint64_t chunk_first,
                                                               ChunkSummary::Mode mode, uint32_t count,
                                                               const uint16_t* offsets, const uint32_t counters[4]) {
  if (count == 0) return;
  if (sealed_ || stale_) Unseal();
  Tail& tail = tails_[index];
  if (mode != ChunkSummary::kList || tail.words > kMaxWordIndex) {
    AppendOther(index, chunk_first, mode, count, offsets, counters);
    return;
  }
  // A list, as mostly.
  Log& log = logs_[index % kLogParts];
  *log.entries.Extend(1) = FrameIndexEntry::Make(kFrameList, count, 0, chunk_first + offsets[0],
                                                 static_cast<uint32_t>(tail.words), EarlierField(index, tail));
  tail.frames += count;
  ++tail.logged_entries;
  if (count > 1) {
    uint16_t* words = log.words.Extend(count - 1);
    for (uint32_t i = 1; i < count; ++i) words[i - 1] = static_cast<uint16_t>(offsets[i] - offsets[0]);
    tail.logged_words += count - 1;
    tail.words += count - 1;
  }
}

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

void IndexGroupMap::Reserve(size_t entries) {
  // Groups spread about evenly over the parts of the log.
  const size_t deferred = std::min(entries, kMaxDeferredFrames) / kLogParts * 5 / 4;
  for (LogArray<uint64_t>& frames : deferred_) {
    if (frames.capacity < deferred) frames.Grow(deferred);
  }
  // A list entry has a word for each frame but its first: no more words than entries.
  for (Log& log : logs_) {
    if (log.entries.capacity < entries / kLogParts) log.entries.Grow(entries / kLogParts);
    if (log.words.capacity < entries / kLogParts) log.words.Grow(entries / kLogParts);
  }
}

void IndexGroupMap::Seal() {
  AppendDeferred();
  if (sealed_ || stale_) return;
  // Each part of the log is placed by group on its own: its groups' places are side by side, and
  // what it is placed in stays in the cache.
  places_.assign(keys_.size(), Place{});
  struct Cursor {
    Place at;
    uint64_t frames;
  };
  std::vector<Cursor> cursors(keys_.size());
  // Where a part's entries are placed, then its array in turn: the array of the part before,
  // still in the cache.
  LogArray<FrameIndexEntry> placed;
  std::vector<uint16_t> words;
  constexpr uint64_t kLow = 0xFFFFFF;
  for (uint32_t part = 0; part < kLogParts; ++part) {
    Log& log = logs_[part];
    uint64_t entry_count = 0;
    uint64_t word_count = 0;
    for (size_t index = part; index < keys_.size(); index += kLogParts) {
      places_[index] = Place{entry_count, word_count};
      cursors[index] = Cursor{places_[index], groups_[index].frames};
      entry_count += tails_[index].logged_entries;
      word_count += tails_[index].logged_words;
    }
    if (entry_count == 0 || in_place_) continue;
    if (placed.capacity < entry_count) {
      placed = LogArray<FrameIndexEntry>();
      placed.Grow(entry_count);
    }
    FrameIndexEntry* const entries = placed.items.get();
    if (!log.words.items) log.words.Extend(0);
    // The last slot takes the words not wanted below.
    words.resize(word_count + 1);
    uint16_t* const spare = &words[word_count];
    const FrameIndexEntry* logged = log.entries.items.get();
    const uint16_t* log_words = log.words.items.get();
    for (size_t i = 0; i < entry_count; ++i) {
      // The group's index stands where its earlier frames go (AppendFrames).
      FrameIndexEntry entry = logged[i];
      Cursor& cursor = cursors[entry.second >> 24];
      entry.second = (entry.second & kLow) | (cursor.frames << 24);
      cursor.frames += entry.count();
      entries[cursor.at.entries++] = entry;
      const uint32_t n = entry.kind() == kFrameList ? entry.count() - 1 : 0;
      uint16_t* const to = words.data() + cursor.at.words;
      if (n <= 2) {
        // Most lists have a word or two, or none: taken without a branch on which.
        *(n >= 1 ? to : spare) = log_words[0];
        *(n >= 2 ? to + 1 : spare) = log_words[1];
      } else {
        for (uint32_t w = 0; w < n; ++w) to[w] = log_words[w];
      }
      cursor.at.words += n;
      log_words += n;
    }
    placed.size = entry_count;
    std::swap(log.entries, placed);
    if (word_count != 0) std::memcpy(log.words.items.get(), words.data(), word_count * 2);
  }
  sealed_ = true;
  in_place_ = false;
}

void IndexGroupMap::Flush() {
  AppendDeferred();
  if (stale_) return;
  Seal();
  for (size_t index = 0; index < groups_.size(); ++index) {
    IndexGroup& group = groups_[index];
    const Tail& tail = tails_[index];
    group.frames = tail.frames;
    const Place& place = places_[index];
    const Log& log = logs_[index % kLogParts];
    const FrameIndexEntry* entries = log.entries.items.get() + place.entries;
    group.entries.insert(group.entries.end(), entries, entries + tail.logged_entries);
    const uint16_t* words = log.words.items.get() + place.words;
    group.words.insert(group.words.end(), words, words + tail.logged_words);
  }
  FreeLog();
  stale_ = true;
}

void IndexGroupMap::Resync() {
  for (size_t index = 0; index < groups_.size(); ++index) {
    tails_[index] = Tail{};
    tails_[index].frames = groups_[index].frames;
    tails_[index].words = groups_[index].words.size();
  }
  stale_ = false;
}

void IndexGroupMap::FreeLog() {
  for (Log& log : logs_) log = Log{};
  in_place_ = false;
  places_ = std::vector<Place>();
  sealed_ = false;
}

void IndexGroupMap::clear() {
  FreeLog();
  deferred_chunks_.clear();
  for (LogArray<uint64_t>& frames : deferred_) frames = LogArray<uint64_t>();
  deferred_count_ = 0;
  deferred_sorted_.reset();
  deferred_sorted_size_ = 0;
  keys_.clear();
  groups_.clear();
  tails_.clear();
  stale_ = false;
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

void IndexGroupMap::PrefetchFirst(uint32_t index) const {
  if (stale_ || !sealed_) return;
  const Place& place = places_[index];
  const Log& log = logs_[index % kLogParts];
  if (tails_[index].logged_entries != 0) __builtin_prefetch(log.entries.items.get() + place.entries);
  if (tails_[index].logged_words != 0) __builtin_prefetch(log.words.items.get() + place.words);
}

template <typename F>
void IndexGroupMap::ForEachEntryRun(uint32_t index, F f) const {
  const std::vector<FrameIndexEntry>& array = groups_[index].entries;
  if (!array.empty()) f(array.data(), array.size());
  if (const uint32_t logged = LoggedEntries(index)) {
    f(logs_[index % kLogParts].entries.items.get() + places_[index].entries, logged);
  }
}

template <typename F>
void IndexGroupMap::ForEachWordRun(uint32_t index, F f) const {
  const std::vector<uint16_t>& array = groups_[index].words;
  if (!array.empty()) f(array.data(), array.size());
  if (const uint64_t logged = LoggedWords(index))
    f(logs_[index % kLogParts].words.items.get() + places_[index].words, logged);
}

bool IndexGroupMap::WriteOut(uint64_t base, size_t piece, std::vector<IFrameIndexHead>& heads,
                             const std::function<bool(const uint8_t*, size_t)>& sink) {
  return WriteOut({this}, 0xFFFFFFFF, SIZE_MAX, base, piece, 1, heads, sink);
}

namespace {

// Stores little-endian entries and words from a place whose room was counted before.
class Cursor {
 public:
  explicit Cursor(uint8_t* at) : at_(at) {}

  void Entries(const FrameIndexEntry* entries, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, entries, count * sizeof(FrameIndexEntry));
      at_ += count * sizeof(FrameIndexEntry);
    } else {
      for (size_t i = 0; i < count; ++i) Entry(entries[i]);
    }
  }
  void Entry(const FrameIndexEntry& entry) {
    os::StoreLE64(at_, entry.first);
    os::StoreLE64(at_ + 8, entry.second);
    at_ += sizeof(FrameIndexEntry);
  }
  void Words(const uint16_t* words, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, words, count * 2);
      at_ += count * 2;
    } else {
      for (size_t i = 0; i < count; ++i, at_ += 2) os::StoreLE16(at_, words[i]);
    }
  }

 private:
  uint8_t* at_;
};

// Per-thousand counts of a list entry's frames: the first at `first`, the others `words` after it.
void ListCounters(uint32_t first, const uint16_t* words, uint32_t count, uint32_t counters[4]) {
  counters[0] = counters[1] = counters[2] = counters[3] = 0;
  auto add = [&](uint32_t offset) { ++counters[offset < 3000 ? offset / 1000 : 3]; };
  add(first);
  for (uint32_t i = 0; i + 1 < count; ++i) add(first + words[i]);
}

}  // namespace

bool IndexGroupMap::WriteOut(const std::vector<IndexGroupMap*>& parts, uint32_t upper_key, size_t max_keys,
                             uint64_t base, size_t piece, size_t threads, std::vector<IFrameIndexHead>& heads,
                             const std::function<bool(const uint8_t*, size_t)>& sink) {
  for (IndexGroupMap* part : parts) part->Seal();
  // Each key's groups, in key order and then part order.
  struct Ref {
    uint32_t key;
    uint32_t part;
    uint32_t index;
  };
  std::vector<Ref> refs;
  for (uint32_t part = 0; part < parts.size(); ++part) {
    const std::vector<uint32_t>& keys = parts[part]->keys_;
    for (uint32_t index = 0; index < keys.size(); ++index) {
      if (keys[index] <= upper_key) refs.push_back(Ref{keys[index], part, index});
    }
  }
  std::sort(refs.begin(), refs.end(),
            [](const Ref& a, const Ref& b) { return a.key != b.key ? a.key < b.key : a.part < b.part; });

  // Per key its refs [first, last), the words kept and its bytes, and its head.
  struct Run {
    size_t first;
    size_t last;
    uint64_t words;
    uint64_t bytes;
  };
  std::vector<Run> runs;
  heads.clear();
  uint64_t offset = base;
  for (size_t first = 0; first < refs.size() && runs.size() < max_keys;) {
    size_t last = first + 1;
    while (last < refs.size() && refs[last].key == refs[first].key) ++last;
    uint64_t frames = 0;
    uint64_t entries = 0;
    uint64_t words = 0;
    for (size_t r = first; r < last; ++r) {
      const IndexGroupMap& map = *parts[refs[r].part];
      const uint32_t index = refs[r].index;
      frames += map.FramesOf(index);
      entries += map.groups_[index].entries.size() + map.LoggedEntries(index);
      words += map.groups_[index].words.size() + map.LoggedWords(index);
    }
    // Words that the 24-bit word index of a later part's lists cannot reach are left out, their
    // lists entered by counters as one map would have done: only with that many words at all.
    if (words > kMaxWordIndex && last - first > 1) {
      uint64_t kept = 0;
      for (size_t r = first; r < last; ++r) {
        const IndexGroupMap& map = *parts[refs[r].part];
        if (!map.later_part_ && r == first) {
          // A first part's words are all kept, as written below.
          kept += map.groups_[refs[r].index].words.size() + map.LoggedWords(refs[r].index);
          continue;
        }
        map.ForEachEntryRun(refs[r].index, [&](const FrameIndexEntry* run, size_t count) {
          for (size_t i = 0; i < count; ++i) {
            if (run[i].kind() == kFrameList && kept <= kMaxWordIndex) kept += run[i].count() - 1;
          }
        });
      }
      words = kept;
    }
    IFrameIndexHead head{};
    head.key = refs[first].key;
    head.set_count(frames);
    head.offset = offset;
    head.entry_count = static_cast<uint32_t>(entries);
    head.word_count = static_cast<uint32_t>(words);
    heads.push_back(head);
    const uint64_t bytes = entries * sizeof(FrameIndexEntry) + words * 2;
    offset += bytes;
    runs.push_back(Run{first, last, words, bytes});
    first = last;
  }

  // The bytes of one key's groups.
  auto emit = [&](const Run& key, Cursor& out, std::vector<uint16_t>& part_words) {
    // A key's words decide alike in all parts (a key of one part decided them itself), unless
    // they are more than the word index reaches.
    const bool alike = key.words <= kMaxWordIndex || key.last - key.first == 1;
    uint64_t earlier = 0;  // the key's frames in the parts before
    uint64_t held = 0;     // its words kept from the parts before
    for (size_t r = key.first; r < key.last; ++r) {
      const IndexGroupMap& map = *parts[refs[r].part];
      const uint32_t index = refs[r].index;
      const uint64_t part_frames = map.FramesOf(index);
      const uint64_t part_held = map.groups_[index].words.size() + map.LoggedWords(index);
      if (!map.later_part_ && r == key.first) {
        // A first part is as one map holds it.
        map.ForEachEntryRun(index, [&](const FrameIndexEntry* run, size_t count) { out.Entries(run, count); });
      } else if (alike) {
        // Lists point past the words of the parts before, and every entry counts their frames;
        // totals drop the counters they kept.
        const uint64_t add = earlier << 24;
        const uint64_t words_before = held;
        map.ForEachEntryRun(index, [&](const FrameIndexEntry* run, size_t count) {
          constexpr size_t kBatch = 16;
          FrameIndexEntry fixed[kBatch];
          for (size_t at = 0; at < count; at += kBatch) {
            const size_t n = std::min<size_t>(count - at, kBatch);
            for (size_t i = 0; i < n; ++i) {
              FrameIndexEntry e = run[at + i];
              const uint32_t kind = e.kind();
              e.second += add + (kind == kFrameList ? words_before : 0);
              if (kind == kFrameTotal) {
                e.first &= ~(uint64_t{0xFF} << 16);
                e.second &= ~uint64_t{0xFFFFFF};
              }
              fixed[i] = e;
            }
            out.Entries(fixed, n);
          }
        });
      } else {
        // Entry by entry, as one map would have taken them.
        part_words.clear();
        map.ForEachWordRun(
            index, [&](const uint16_t* run, size_t count) { part_words.insert(part_words.end(), run, run + count); });
        uint64_t kept = held;
        map.ForEachEntryRun(index, [&](const FrameIndexEntry* run, size_t count) {
          for (size_t i = 0; i < count; ++i) {
            const FrameIndexEntry& e = run[i];
            const uint64_t before = earlier + e.earlier_count();
            const uint32_t n = e.count();
            const uint64_t chunk_first = e.frame_number() - e.frame_number() % kFramesPerBlock;
            switch (e.kind()) {
              case kFrameList:
                if (kept <= kMaxWordIndex) {
                  out.Entry(
                      FrameIndexEntry::Make(kFrameList, n, 0, e.frame_number(), static_cast<uint32_t>(kept), before));
                  kept += n - 1;
                } else {
                  uint32_t counters[4];
                  ListCounters(static_cast<uint32_t>(e.frame_number() - chunk_first), part_words.data() + e.low_field(),
                               n, counters);
                  out.Entry(FrameIndexEntry::Make(kFrameCounters, n, counters[0], chunk_first,
                                                  (counters[1] << 16) | (counters[2] << 8) | counters[3], before));
                }
                break;
              case kFrameTotal:
                if (kept <= kMaxWordIndex) {
                  out.Entry(FrameIndexEntry::Make(kFrameTotal, n, 0, chunk_first, 0, before));
                } else {
                  out.Entry(
                      FrameIndexEntry::Make(kFrameCounters, n, e.first_counter(), chunk_first, e.low_field(), before));
                }
                break;
              default:
                out.Entry(
                    FrameIndexEntry::Make(e.kind(), n, e.first_counter(), e.frame_number(), e.low_field(), before));
                break;
            }
          }
        });
      }
      held += part_held;
      earlier += part_frames;
    }
    // The words kept: those of the lists entered as lists, the first ones of all parts.
    uint64_t left = key.words;
    for (size_t r = key.first; r < key.last && left != 0; ++r) {
      parts[refs[r].part]->ForEachWordRun(refs[r].index, [&](const uint16_t* run, size_t count) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, count));
        out.Words(run, n);
        left -= n;
      });
    }
  };

  // Pieces of whole keys of about `piece` bytes: piece k holds runs [starts[k], starts[k + 1]).
  std::vector<size_t> starts;
  std::vector<uint64_t> sizes;
  for (size_t r = 0; r < runs.size();) {
    starts.push_back(r);
    uint64_t bytes = 0;
    do {
      bytes += runs[r++].bytes;
    } while (r < runs.size() && bytes < piece);
    sizes.push_back(bytes);
  }
  starts.push_back(runs.size());
  const size_t pieces = sizes.size();
  auto fill = [&](size_t k, uint8_t* to, std::vector<uint16_t>& part_words) {
    Cursor out(to);
    // The groups of a few keys ahead are asked for while one is written.
    constexpr size_t kKeysAhead = 4;
    auto prefetch = [&](size_t r) {
      for (size_t n = runs[r].first; n < runs[r].last; ++n) parts[refs[n].part]->PrefetchFirst(refs[n].index);
    };
    for (size_t r = starts[k]; r < starts[k + 1] && r < starts[k] + kKeysAhead; ++r) prefetch(r);
    for (size_t r = starts[k]; r < starts[k + 1]; ++r) {
      if (r + kKeysAhead < starts[k + 1]) prefetch(r + kKeysAhead);
      emit(runs[r], out, part_words);
    }
  };
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t capacity = 0;
    uint8_t* Room(uint64_t size) {
      if (size > capacity) {
        bytes.reset();
        bytes.reset(new uint8_t[size]);  // every byte is written before it is handed on
        capacity = size;
      }
      return bytes.get();
    }
  };
  // However this ends, the sink is done with every buffer before they go.
  struct Drain {
    const std::function<bool(const uint8_t*, size_t)>& sink;
    bool needed = false;
    ~Drain() {
      if (needed) sink(nullptr, 0);
    }
    bool Finish() {
      needed = false;
      return sink(nullptr, 0);
    }
  };
  if (threads <= 1 || pieces <= 1) {
    // Two buffers in turn: the sink may still read the one it was handed before.
    Buffer buffers[2];
    Drain drain{sink};
    std::vector<uint16_t> part_words;
    for (size_t k = 0; k < pieces; ++k) {
      Buffer& buffer = buffers[k % 2];
      fill(k, buffer.Room(sizes[k]), part_words);
      drain.needed = true;
      if (!sink(buffer.bytes.get(), sizes[k])) return false;
    }
    return drain.Finish();
  }

  // Several threads fill the pieces side by side, each its own in turn, into a ring of buffers;
  // this thread hands them on in order. A piece's buffer is free again once the piece after it
  // was handed on.
  const size_t fillers = std::min(threads, pieces);
  const size_t slots = 2 * fillers;
  std::vector<Buffer> ring(slots);
  Drain drain{sink};
  base::Lock mu;
  base::ConditionVariable cv(&mu);
  // Guarded by mu: pieces handed on, pieces filled, the end of the work and its exception.
  size_t handed = 0;
  std::vector<char> filled(pieces, 0);
  bool quit = false;
  std::exception_ptr error;
  auto filler = [&](size_t first) {
    std::vector<uint16_t> part_words;
    for (size_t k = first; k < pieces; k += fillers) {
      {
        base::AutoLock lock(mu);
        while (!quit && k + 1 >= handed + slots) cv.Wait();
        if (quit) return;
      }
      try {
        Buffer& buffer = ring[k % slots];
        fill(k, buffer.Room(sizes[k]), part_words);
      } catch (...) {
        base::AutoLock lock(mu);
        if (!error) error = std::current_exception();
        quit = true;
        cv.Broadcast();
        return;
      }
      base::AutoLock lock(mu);
      filled[k] = 1;
      cv.Broadcast();
    }
  };
  std::vector<std::thread> workers;
  // However this ends (a thread that cannot be made throws), every filler has returned.
  struct Joiner {
    std::vector<std::thread>& workers;
    base::Lock& mu;
    base::ConditionVariable& cv;
    bool& quit;
    ~Joiner() {
      {
        base::AutoLock lock(mu);
        quit = true;
        cv.Broadcast();
      }
      for (std::thread& worker : workers) worker.join();
    }
  };
  bool ok = true;
  {
    Joiner joiner{workers, mu, cv, quit};
    for (size_t n = 0; n < fillers; ++n) workers.emplace_back(filler, n);
    for (size_t k = 0; k < pieces && ok; ++k) {
      {
        base::AutoLock lock(mu);
        while (!quit && !filled[k]) cv.Wait();
        if (!filled[k]) break;
      }
      drain.needed = true;
      ok = sink(ring[k % slots].bytes.get(), sizes[k]);
      base::AutoLock lock(mu);
      handed = k + 1;
      cv.Broadcast();
    }
  }
  if (error) std::rethrow_exception(error);
  return drain.Finish() && ok && handed == pieces;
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
    tails_.resize(count);
    Rehash(slots_.size());
  }
  return *std::max_element(keys_.begin(), keys_.end());
}

void IndexGroupMap::AppendAt(uint32_t index, uint64_t chunk_first, const ChunkSummary& summary) {
  // A group's chunks are appended in order; direct appends come in any group order.
  AppendDeferred();
  if (in_place_) Seal();
  const uint32_t counters[4] = {summary.counter(0), summary.counter(1), summary.counter(2), summary.counter(3)};
  // A list's frames are all listed.
  const uint32_t count = summary.mode() == ChunkSummary::kList ? summary.listed() : summary.count();
  AppendFrames(index, chunk_first, summary.mode(), count, summary.offsets(), counters);
}

void IndexGroupMap::Defer(uint64_t chunk_first, const uint32_t* indexes, const uint16_t* offsets, size_t count) {
  if (count == 0) return;
  constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
  if (deferred_count_ == 0 && count >= kFramesPerGroupAtOnce * keys_.size()) {
    // With few groups, each has many frames in a chunk: its counts and log places stay in the
    // cache anyway, and the chunk is appended at once, while its frames are in the cache too.
    PrepareLog(false);
    AppendByGroup(
        count, keys_.size(), [&](size_t i) { return indexes[i]; },
        [&](size_t i) { return static_cast<uint32_t>(offsets[i] & kOffsetMask); }, [](uint32_t g) { return g; },
        &chunk_first);
    return;
  }
  if (deferred_count_ + count > kMaxDeferredFrames || deferred_chunks_.size() == kMaxDeferredChunks) {
    AppendDeferred();
  }
  const uint32_t chunk = static_cast<uint32_t>(deferred_chunks_.size()) << kOffsetBits;
  deferred_chunks_.push_back(chunk_first);
  deferred_count_ += count;
  // Each frame to the part of the log its group's entries go to: the parts are taken one by one,
  // with few groups each.
  for (size_t i = 0; i < count; ++i) {
    const uint32_t index = indexes[i];
    *deferred_[index % kLogParts].Extend(1) = (uint64_t{index / kLogParts} << 32) | chunk | (offsets[i] & kOffsetMask);
  }
}

void IndexGroupMap::PrepareLog(bool in_place) {
  bool log_empty = !sealed_;
  for (const Log& log : logs_) log_empty = log_empty && log.entries.size == 0;
  if (log_empty) {
    in_place_ = in_place;
  } else if (in_place_) {
    Flush();
    Resync();
    in_place_ = in_place;
  }
}

uint32_t* IndexGroupMap::SortRoom(size_t count) {
  if (deferred_sorted_size_ < count) {
    deferred_sorted_.reset();
    deferred_sorted_.reset(new uint32_t[count]);
    deferred_sorted_size_ = count;
  }
  return deferred_sorted_.get();
}

void IndexGroupMap::AppendRuns(uint32_t index, const uint32_t* frames, size_t count, const uint64_t* chunk_firsts) {
  constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
  uint16_t offsets[kOffsetMask + 1];
  const uint32_t no_counters[4] = {0, 0, 0, 0};
  size_t i = 0;
  while (i < count) {
    const uint32_t chunk = frames[i] >> kOffsetBits;
    uint32_t n = 0;
    do {
      offsets[n++] = static_cast<uint16_t>(frames[i++] & kOffsetMask);
    } while (i < count && (frames[i] >> kOffsetBits) == chunk && n <= kOffsetMask);
    if (n <= kMaxListedFrames) {
      AppendFrames(index, chunk_firsts[chunk], ChunkSummary::kList, n, offsets, no_counters);
    } else {
      ChunkSummary::Mode mode;
      uint32_t counters[4];
      SummarizeOffsets(offsets, offsets + n, mode, counters);
      AppendFrames(index, chunk_firsts[chunk], mode, std::min<uint32_t>(n, 0xFFF), offsets, counters);
    }
  }
}

void IndexGroupMap::AppendDeferred() {
  if (deferred_count_ == 0) return;
  deferred_count_ = 0;
  // Into an empty log the groups go one after another, as Seal would place them.
  PrepareLog(true);
  const size_t group_count = keys_.size();
  for (uint32_t part = 0; part < kLogParts; ++part) {
    LogArray<uint64_t>& frames = deferred_[part];
    const size_t count = frames.size;
    if (count == 0) continue;
    frames.size = 0;
    const uint64_t* const items = frames.items.get();
    AppendByGroup(
        count, (group_count + kLogParts - 1 - part) / kLogParts,
        [&](size_t i) { return static_cast<uint32_t>(items[i] >> 32); },
        [&](size_t i) { return static_cast<uint32_t>(items[i]); }, [&](uint32_t g) { return g * kLogParts + part; },
        deferred_chunks_.data());
  }
  deferred_chunks_.clear();
}

template <typename Group, typename Frame, typename IndexAt>
void IndexGroupMap::AppendByGroup(size_t count, size_t groups, Group group, Frame frame, IndexAt index_of,
                                  const uint64_t* chunk_firsts) {
  // The frames by group with one counting pass, each group's in the order they came: ends[g] is
  // group g's start, then its end.
  std::vector<uint32_t>& ends = deferred_starts_;
  ends.assign(groups + 1, 0);
  for (size_t i = 0; i < count; ++i) ++ends[group(i) + 1];
  for (size_t g = 0; g < groups; ++g) ends[g + 1] += ends[g];
  uint32_t* const sorted = SortRoom(count);
  for (size_t i = 0; i < count; ++i) sorted[ends[group(i)]++] = frame(i);
  size_t begin = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    AppendRuns(index_of(g), sorted + begin, ends[g] - begin, chunk_firsts);
    begin = ends[g];
  }
}

void IndexGroupMap::Unseal() {
  if (sealed_) Flush();
  if (stale_) Resync();
}

void IndexGroupMap::AppendOther(uint32_t index, uint64_t chunk_first, ChunkSummary::Mode mode, uint32_t count,
                                const uint16_t* offsets, const uint32_t counters[4]) {
  Tail& tail = tails_[index];
  const uint64_t earlier = EarlierField(index, tail);
  const uint64_t word_count = tail.words;
  tail.frames += count;
  FrameIndexEntry entry;
  // A list's first word is found by a 24-bit index into the group's words: once a group holds
  // more words than that reaches, its further chunks are entered by their counters (a list holds
  // at most 100 frames, well below a counter's limit), so no index ever points at wrong words.
  const bool words_reachable = word_count <= kMaxWordIndex;
  uint32_t list_counters[4];
  if (!words_reachable && mode == ChunkSummary::kList) {
    list_counters[0] = list_counters[1] = list_counters[2] = list_counters[3] = 0;
    for (uint32_t i = 0; i < count; ++i) ++list_counters[offsets[i] < 3000 ? offsets[i] / 1000 : 3];
    counters = list_counters;
  }
  switch (words_reachable ? mode : ChunkSummary::kCounters) {
    case ChunkSummary::kList:
      entry = FrameIndexEntry::Make(kFrameList, count, 0, chunk_first + offsets[0], static_cast<uint32_t>(word_count),
                                    earlier);
      if (count > 1) {
        uint16_t* words = logs_[index % kLogParts].words.Extend(count - 1);
        for (uint32_t i = 1; i < count; ++i) words[i - 1] = static_cast<uint16_t>(offsets[i] - offsets[0]);
        tail.logged_words += count - 1;
        tail.words += count - 1;
      }
      break;
    case ChunkSummary::kCounters: {
      const uint32_t low = (counters[1] << 16) | (counters[2] << 8) | counters[3];
      entry = FrameIndexEntry::Make(kFrameCounters, count, counters[0], chunk_first, low, earlier);
      break;
    }
    case ChunkSummary::kTotal:
      entry = later_part_ ? FrameIndexEntry::Make(kFrameTotal, count, counters[0], chunk_first,
                                                  (counters[1] << 16) | (counters[2] << 8) | counters[3], earlier)
                          : FrameIndexEntry::Make(kFrameTotal, count, 0, chunk_first, 0, earlier);
      break;
  }
  *logs_[index % kLogParts].entries.Extend(1) = entry;
  ++tail.logged_entries;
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
  tails_.emplace_back();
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
