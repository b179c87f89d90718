// A queue that hands every pushed bulk to any number of readers, each at its own position.
//
// Each pushed bulk gets the next 64-bit sequence number; a bulk leaves the queue once every
// registered reader has consumed it (or, with no reader, at once unless the queue keeps items
// while nobody reads). The queue has no size bound: the producers' pools bound the memory.
// A client that wants to block waits on its readers through a `BulkQueueWaiter`.
//
// Threads: producers push on the device thread; readers and waiters run on client threads, one
// client thread per reader and per waiter. The queue is reference counted and every reader holds
// a reference.
//
// Locking (one lock per queue, `lock_`):
// - `Push`, `HasData`, `DropForOverWrite`, `AddReader`, `RemoveReader`, `AddCallback`,
//   `RemoveCallback`, `LastSequence` and `GetReaderRange` take it. `Get`, `Read`, `UpdateReader`
//   and the trim take none and must be called with it held (inside a `HasData` closure or a
//   reader's `OnDataReady`).
// - A reader's notification, and with it its `OnDataReady` and its read, runs under the queue's
//   lock on the notifying thread (inside `Push`, `AddCallback` or `HasData`) and takes no other
//   lock of the device layer; it ends by signalling the reader's event.
// - A bulk whose last reference is dropped under the queue's lock (trimmed, dropped, or replaced
//   in a reader) returns its memory to its pool there: a queue's lock is taken before a pool's
//   lock, never after. Pools run their have-free callbacks outside their own lock, but then
//   still under the queue's lock, so such a callback only posts.
// - A waiter blocks on its readers' events holding no lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/export.h"
#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/ref_counted.h"
#include "platform/base/time.h"
#include "platform/base/waitable_event.h"

namespace torvane {

class BulkQueueReader;

class TORVANE_EXPORT SequencedBulkQueueBase : public base::RefCountedThreadSafe<SequencedBulkQueueBase> {
 public:
  // Called with the last sequence number and the quit flag.
  using NotifyCallback = base::Callback<void(int64_t last_sequence, bool quit)>;

  // True when a bulk at or after `position` is queued; `on_data` then runs under the lock.
  virtual bool HasData(int64_t position, const base::Closure& on_data) = 0;

  // The last pushed sequence number; -1 before the first push.
  int64_t LastSequence();
  // Whether any reader is registered; fills the lowest and highest consumed numbers (either
  // pointer may be null).
  bool GetReaderRange(int64_t* lowest, int64_t* highest);

  // Reader bookkeeping. A reader at `position` has consumed position - 1.
  void AddReader(BulkQueueReader* reader, int64_t position);
  void RemoveReader(BulkQueueReader* reader);
  // Lock held. A reader's consumed number only grows.
  void UpdateReader(BulkQueueReader* reader, int64_t count) EXCLUSIVE_LOCKS_REQUIRED(lock_);
  // One pending notification per reader, fired once a bulk at or after `position` is queued:
  // at once when there is one already, else from the push that brings it.
  void AddCallback(BulkQueueReader* reader, int64_t position, NotifyCallback callback);
  // False when the reader had no pending notification (it has fired).
  bool RemoveCallback(BulkQueueReader* reader);

  // For a reader's notification, which runs under this lock though it did not take it.
  void AssertLockHeld() const ASSERT_EXCLUSIVE_LOCK(lock_) { lock_.AssertAcquired(); }

 protected:
  friend struct base::DefaultRefCountedThreadSafeTraits<SequencedBulkQueueBase>;
  SequencedBulkQueueBase() = default;
  virtual ~SequencedBulkQueueBase();

  // Lock held: the sequence number of the newest queued bulk, -1 when none is queued.
  virtual int64_t NewestQueued() const EXCLUSIVE_LOCKS_REQUIRED(lock_) = 0;
  // Lock held: fires every pending notification whose wanted bulk is queued.
  void NotifyLocked() EXCLUSIVE_LOCKS_REQUIRED(lock_);

  base::Lock lock_;
  int64_t push_count_ GUARDED_BY(lock_) = 0;
  std::map<BulkQueueReader*, int64_t> count_map_ GUARDED_BY(lock_);  // consumed numbers
  int64_t lowest_consumed_ GUARDED_BY(lock_) = -1;
  int64_t highest_consumed_ GUARDED_BY(lock_) = -1;

 private:
  struct Pending {
    int64_t wanted;
    NotifyCallback callback;
  };
  void RecomputeRangeLocked() EXCLUSIVE_LOCKS_REQUIRED(lock_);

  std::map<BulkQueueReader*, Pending> callback_map_ GUARDED_BY(lock_);
};

// T is a counted reference to a bulk type (e.g. scoped_refptr<FrameRawData>).
template <typename T>
class SequencedBulkQueue : public SequencedBulkQueueBase {
 public:
  // `over_write`: unread items may be dropped (`DropForOverWrite`). `keep_without_reader`:
  // items stay while no reader is registered.
  SequencedBulkQueue(bool over_write, bool keep_without_reader)
      : over_write_(over_write), keep_without_reader_(keep_without_reader) {}

  void Push(T bulk) {
    base::AutoLock lock(lock_);
    items_.push_back(Item{std::move(bulk), push_count_});
    ++push_count_;
    NotifyLocked();
    Trim();
  }

  bool HasData(int64_t position, const base::Closure& on_data) override {
    base::AutoLock lock(lock_);
    if (position > push_count_ - 1 || items_.empty()) return false;
    if (items_.back().sequence < position) return false;
    on_data();
    return true;
  }

  // Lock held. The first queued item at or after `position` (the oldest one left when the
  // position lies before it); false when there is none.
  bool Get(T* bulk, int64_t* sequence, int64_t position) EXCLUSIVE_LOCKS_REQUIRED(lock_) {
    lock_.AssertAcquired();
    if (position > push_count_ - 1) return false;
    auto it = std::lower_bound(items_.begin(), items_.end(), position,
                               [](const Item& item, int64_t p) { return item.sequence < p; });
    if (it == items_.end()) return false;
    *bulk = it->data;
    *sequence = it->sequence;
    return true;
  }

  // Lock held. `Get`, then the reader has consumed the item; outputs may be null.
  bool Read(BulkQueueReader* reader, T* bulk, int64_t* sequence, int64_t position) EXCLUSIVE_LOCKS_REQUIRED(lock_) {
    T data;
    int64_t seq = -1;
    if (!Get(&data, &seq, position)) return false;
    UpdateReader(reader, seq);
    Trim();
    if (sequence) *sequence = seq;
    if (bulk) *bulk = std::move(data);
    return true;
  }

  // Overwrite queues only: drops the oldest item no reader has read yet, else the oldest one
  // read by some readers only. False when nothing may be dropped (or no reader is registered).
  bool DropForOverWrite() {
    base::AutoLock lock(lock_);
    if (!DEBUG_CHECK(over_write_)) return false;  // a queue that must not lose data
    if (count_map_.empty()) return false;
    // Copies: the lambdas are not seen to run under the lock.
    const int64_t lowest = lowest_consumed_;
    const int64_t highest = highest_consumed_;
    auto unread =
        std::find_if(items_.begin(), items_.end(), [highest](const Item& item) { return item.sequence > highest; });
    if (unread != items_.end()) {
      items_.erase(unread);
      return true;
    }
    auto partly = std::find_if(items_.begin(), items_.end(), [lowest, highest](const Item& item) {
      return item.sequence > lowest && item.sequence <= highest;
    });
    if (partly == items_.end()) return false;
    items_.erase(partly);
    return true;
  }

 protected:
  ~SequencedBulkQueue() override = default;

  int64_t NewestQueued() const override EXCLUSIVE_LOCKS_REQUIRED(lock_) {
    return items_.empty() ? -1 : items_.back().sequence;
  }

 private:
  struct Item {
    T data;
    int64_t sequence;
  };

  // Lock held.
  void Trim() EXCLUSIVE_LOCKS_REQUIRED(lock_) {
    if (count_map_.empty()) {
      if (!keep_without_reader_) items_.clear();
      return;
    }
    while (!items_.empty() && items_.front().sequence <= lowest_consumed_) items_.pop_front();
  }

  const bool over_write_;
  const bool keep_without_reader_;
  std::deque<Item> items_ GUARDED_BY(lock_);  // oldest first, sequence numbers ascending
};

// A reader of one queue: its position (the next sequence number it wants), an event that its
// notification signals, and a quit flag. Registered with the queue from construction to
// destruction. Used by one client thread; its `OnDataReady` runs under the queue's lock, on
// whichever thread notifies. A subclass's destructor calls `Detach` first, so no notification
// reaches a half-destroyed reader.
class TORVANE_EXPORT BulkQueueReader {
 public:
  // A null queue ends the process.
  explicit BulkQueueReader(scoped_refptr<SequencedBulkQueueBase> buffer);
  virtual ~BulkQueueReader();
  BulkQueueReader(const BulkQueueReader&) = delete;
  BulkQueueReader& operator=(const BulkQueueReader&) = delete;

  // True when the next bulk was there and has been read; otherwise registers for the
  // notification that reads it and signals the event, and returns false.
  bool Prepare();
  void OnNotify(int64_t last_sequence, bool quit);

  int64_t Count() const { return position_; }
  bool IsQuit() const { return quit_; }
  base::WaitableEvent* event() { return &event_; }
  SequencedBulkQueueBase* queue() const { return queue_.get(); }

 protected:
  // Reads at `Count()`; runs under the queue's lock.
  virtual void OnDataReady() = 0;
  void set_count(int64_t position) { position_ = position; }
  // Leaves the queue (idempotent).
  void Detach();

 private:
  scoped_refptr<SequencedBulkQueueBase> queue_;
  // Written under the queue's lock while a notification is pending or inside `Prepare`; the
  // client reads it after `Prepare` or the waiter has returned.
  int64_t position_ = 0;
  base::WaitableEvent event_;
  bool quit_ = false;
  bool detached_ = false;
};

// The board access adapter's reader: keeps the bulk it read last (`current`) and its number.
template <typename T>
class AdapterBulkReader : public BulkQueueReader {
 public:
  explicit AdapterBulkReader(scoped_refptr<SequencedBulkQueue<T>> queue)
      : BulkQueueReader(queue), typed_queue_(queue.get()) {}
  ~AdapterBulkReader() override { Detach(); }

  // Client thread, after `Prepare` or the waiter returned.
  const T& current() const { return current_; }
  int64_t temp_count() const { return temp_count_; }

 protected:
  void OnDataReady() override {
    typed_queue_->AssertLockHeld();
    const bool ret = typed_queue_->Read(this, &current_, &temp_count_, Count());
    DEBUG_CHECK(ret);
    DEBUG_CHECK(Count() <= temp_count_);
    if (ret) set_count(temp_count_ + 1);
  }

 private:
  SequencedBulkQueue<T>* typed_queue_;  // the base holds the reference
  T current_;
  int64_t temp_count_ = 0xDEADBEEF;
};

// Waits on several readers at once. One client thread.
class TORVANE_EXPORT BulkQueueWaiter {
 public:
  void AddReader(BulkQueueReader* reader);
  void RemoveReader(BulkQueueReader* reader);
  // Waits up to `max_time` until at least one reader has its next bulk; every reader found
  // with data has read it when this returns. False after a time-out (or with no reader).
  bool Wait(base::TimeDelta max_time);
  // Whether the last `Wait` found `reader` with data.
  bool IsReady(BulkQueueReader* reader) const;

 private:
  std::set<BulkQueueReader*> wait_list_;
  // Sorted after each `Wait`. Vectors, like the scratch ones, so a wait allocates nothing once
  // they have grown.
  std::vector<BulkQueueReader*> ready_;
  std::vector<BulkQueueReader*> pending_;
  std::vector<base::WaitableEvent*> events_;
};

// Waits until one of up to 64 events is signalled or `max_time` (rounded up to milliseconds)
// has passed; the index of the signalled event, 0 after a time-out or a failed wait. More than
// 64 events end the process.
size_t WaitMany(base::WaitableEvent** events, size_t count, base::TimeDelta max_time);

}  // namespace torvane
