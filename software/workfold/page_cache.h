// my_file_read_buffer<T>: a file of fixed-size records T cached in pages of 512 records, 256
// pages at most, read through a store file. The least used page leaves first (hit counts age
// by the evicted page's count). Each cache has one lock, always taken last (after a channel
// data object's and a project's). The file is not owned and must outlive the attachment.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "communication/comm.h"
#include "platform/base/lock.h"

template <typename T>
class my_file_read_buffer {
 public:
  static constexpr uint32_t kPageRecords = 512;
  static constexpr uint32_t kSlots = 256;

  my_file_read_buffer() { std::memset(&missing_, 0xFF, sizeof(T)); }
  virtual ~my_file_read_buffer() = default;
  my_file_read_buffer(const my_file_read_buffer&) = delete;
  my_file_read_buffer& operator=(const my_file_read_buffer&) = delete;

  // Binds the cache to a file and forgets every page. Storage is allocated by the first page
  // load: most attached caches are never read.
  void Attach(IFile* file) {
    base::AutoLock lock(mu_);
    file_ = file;
    pages_.clear();
  }

  // A copy of the record at `position`: a zero record past the end of the file inside a loaded
  // page or in an empty file, the missing value (every byte 0xFF) when its page cannot be read.
  T Lookup(uint64_t position) {
    base::AutoLock lock(mu_);
    const uint64_t page = position - position % kPageRecords;
    auto it = pages_.find(page);
    // A record beyond what the page loaded may exist by now: the file grows while it is read.
    if (it != pages_.end() && position - page >= it->second.loaded && FileRecords() > position) {
      ForgetPage(it);
      it = pages_.end();
    }
    if (it == pages_.end()) {
      if (!LoadPage(position, page)) return missing_;
      it = pages_.find(page);
      if (it == pages_.end()) return T{};  // empty file
    }
    ++it->second.hits;
    T record;
    std::memcpy(&record, &storage_[it->second.slot + (position - page)], sizeof(T));
    return record;
  }

  // Forgets the page holding `position`, so that the next lookup reads it again.
  void DropPage(uint64_t position) {
    base::AutoLock lock(mu_);
    auto it = pages_.find(position - position % kPageRecords);
    if (it != pages_.end()) ForgetPage(it);
  }

  const T& missing() const { return missing_; }
  size_t page_count() {
    base::AutoLock lock(mu_);
    return pages_.size();
  }
  // Hit count of the page holding `position`, -1 when it is not cached (for tests).
  int64_t HitsOf(uint64_t position) {
    base::AutoLock lock(mu_);
    auto it = pages_.find(position - position % kPageRecords);
    return it == pages_.end() ? int64_t{-1} : static_cast<int64_t>(it->second.hits);
  }

 protected:
  // Reads one page into a free slot; called with the lock held. Success with nothing entered
  // for an empty file.
  virtual bool LoadPage(uint64_t position, uint64_t page) EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    (void)position;
    const uint32_t slot = TakeSlot();
    int64_t size = 0;
    if (file_ == nullptr || !file_->GetSize(&size)) return false;
    if (size <= 0) return true;
    const uint64_t count = static_cast<uint64_t>(size) / sizeof(T);
    uint64_t records = kPageRecords;
    if (count >= page && count - page < kPageRecords) records = count - page;
    const uint64_t offset = page * sizeof(T);
    if (records > 0 && !file_->Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32),
                                    static_cast<os::DWORD>(records * sizeof(T)), &storage_[slot], nullptr)) {
      return false;
    }
    pages_[page] = PageEntry{slot, 0, static_cast<uint32_t>(records)};
    return true;
  }

  // The slot for a new page: a free one, else the least hit page's (the lowest page on ties),
  // whose count is taken from every other page's.
  uint32_t TakeSlot() EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (storage_.empty()) storage_.assign(size_t{kSlots} * kPageRecords, T{});
    if (pages_.size() < kSlots) {
      std::vector<bool> used(kSlots, false);
      for (const auto& [page, entry] : pages_) used[entry.slot / kPageRecords] = true;
      for (uint32_t s = 0; s < kSlots; ++s) {
        if (!used[s]) return s * kPageRecords;
      }
    }
    auto victim = pages_.begin();
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
      if (it->second.hits < victim->second.hits) victim = it;
    }
    const uint32_t hits = victim->second.hits;
    const uint32_t slot = victim->second.slot;
    pages_.erase(victim);
    for (auto& [page, entry] : pages_) entry.hits -= hits;
    ClearSlot(slot);
    return slot;
  }

 private:
  struct PageEntry {
    uint32_t slot;  // storage position of the page's first record
    uint32_t hits;
    uint32_t loaded;  // records the page read from the file
  };

  void ClearSlot(uint32_t slot) EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    std::memset(static_cast<void*>(&storage_[slot]), 0, sizeof(T) * kPageRecords);
  }
  void ForgetPage(typename std::map<uint64_t, PageEntry>::iterator it) EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    ClearSlot(it->second.slot);
    pages_.erase(it);
  }
  uint64_t FileRecords() EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    int64_t size = 0;
    if (file_ == nullptr || !file_->GetSize(&size) || size <= 0) return 0;
    return static_cast<uint64_t>(size) / sizeof(T);
  }

  base::Lock mu_;
  // State below is protected by mu_.
  std::vector<T> storage_ GUARDED_BY(mu_);
  std::map<uint64_t, PageEntry> pages_ GUARDED_BY(mu_);  // first record of a page -> its slot
  IFile* file_ GUARDED_BY(mu_) = nullptr;                // not owned
  // Set once by the constructor.
  T missing_;
};
