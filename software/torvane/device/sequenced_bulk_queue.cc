/*
 * Keeps the per-reader consumed numbers, the one-shot notifications and the blocking wait of the
 * sequenced bulk queue. A reader registers when it is built. Each Prepare either reads at once
 * through HasData or leaves a callback keyed by the reader. Push or AddCallback later fires that
 * callback under the queue's lock, which reads the bulk and signals the reader's event.
 * BulkQueueWaiter prepares its readers, blocks on the pending ones' events, then removes leftover
 * callbacks to learn which fired.
 */
#include "torvane/device/sequenced_bulk_queue.h"

#include <algorithm>
#include <string>
#include <vector>

namespace torvane {

SequencedBulkQueueBase::~SequencedBulkQueueBase() {
  // Every reader holds a reference, so at the last release every reader must have detached; a
  // leftover entry ends the process.
  FATAL_CHECK(count_map_.size() == 0);
  FATAL_CHECK(callback_map_.size() == 0);
}

int64_t SequencedBulkQueueBase::LastSequence() {
  base::AutoLock lock(lock_);
  // push_count_ counts the pushes so far: after three pushes the last sequence is 2, and before
  // any push it is 0 - 1 = -1.
  return push_count_ - 1;
}

bool SequencedBulkQueueBase::GetReaderRange(int64_t* lowest, int64_t* highest) {
  base::AutoLock lock(lock_);
  if (lowest) *lowest = lowest_consumed_;
  if (highest) *highest = highest_consumed_;
  return !count_map_.empty();
}

void SequencedBulkQueueBase::AddReader(BulkQueueReader* reader, int64_t position) {
  base::AutoLock lock(lock_);
  // Position 5 means sequences 0..4 are consumed and is stored as 4; a reader at 0 is stored as
  // -1.
  const int64_t consumed = position - 1;
  // With no reader the old range is stale, so the new value seeds both ends before the min and
  // max.
  if (count_map_.empty()) lowest_consumed_ = highest_consumed_ = consumed;
  auto it = count_map_.find(reader);
  DEBUG_CHECK(it == count_map_.end());
  count_map_[reader] = consumed;
  lowest_consumed_ = std::min(lowest_consumed_, consumed);
  highest_consumed_ = std::max(highest_consumed_, consumed);
}

void SequencedBulkQueueBase::RemoveReader(BulkQueueReader* reader) {
  base::AutoLock lock(lock_);
  auto it = count_map_.find(reader);
  if (!DEBUG_CHECK(it != count_map_.end())) return;
  count_map_.erase(it);
  // Recomputed because the removed reader may have held either end; with no reader left, the range
  // keeps its old values.
  if (!count_map_.empty()) RecomputeRangeLocked();
}

void SequencedBulkQueueBase::UpdateReader(BulkQueueReader* reader, int64_t count) {
  // Reached from a reader's read inside HasData or a notification, where the lock is already held.
  lock_.AssertAcquired();
  auto it = count_map_.find(reader);
  if (!DEBUG_CHECK(it != count_map_.end())) return;
  if (it->second == count) return;
  DEBUG_CHECK(it->second <= count);
  it->second = count;
  highest_consumed_ = std::max(highest_consumed_, count);
  // The full recompute is still needed because this reader may have been the only one at the
  // lowest value, which Trim uses.
  RecomputeRangeLocked();
}

void SequencedBulkQueueBase::RecomputeRangeLocked() {
  auto it = count_map_.begin();
  // The map is never empty here: RemoveReader checks it, and UpdateReader has just found an entry.
  lowest_consumed_ = highest_consumed_ = it->second;
  for (++it; it != count_map_.end(); ++it) {
    lowest_consumed_ = std::min(lowest_consumed_, it->second);
    highest_consumed_ = std::max(highest_consumed_, it->second);
  }
}

void SequencedBulkQueueBase::AddCallback(BulkQueueReader* reader, int64_t position, NotifyCallback callback) {
  base::AutoLock lock(lock_);
  auto it = callback_map_.find(reader);
  DEBUG_CHECK_MSG(it == callback_map_.end(), "one reader one callback");
  callback_map_[reader] = Pending{position, std::move(callback)};
  // A bulk pushed between the caller's HasData and this call is not missed.
  NotifyLocked();
}

bool SequencedBulkQueueBase::RemoveCallback(BulkQueueReader* reader) {
  base::AutoLock lock(lock_);
  // erase returns 0 once the notification has fired and taken its entry out; the waiter uses this
  // to tell fired from unfired.
  return callback_map_.erase(reader) != 0;
}

void SequencedBulkQueueBase::NotifyLocked() {
  const int64_t newest = NewestQueued();
  // Nothing is queued, so no wanted position can be met.
  if (newest < 0) return;
  const int64_t last = push_count_ - 1;
  for (auto it = callback_map_.begin(); it != callback_map_.end();) {
    // A reader that wants 7 stays pending while the newest queued bulk is 6.
    if (it->second.wanted > newest) {
      ++it;
      continue;
    }
    // Out of the map before it runs; a notification reads and trims but never touches the map.
    NotifyCallback callback = std::move(it->second.callback);
    it = callback_map_.erase(it);
    // The callback gets the last pushed number, not the wanted one, and quit is always false from
    // here.
    callback(last, false);
  }
}

BulkQueueReader::BulkQueueReader(scoped_refptr<SequencedBulkQueueBase> buffer) : event_(true, false) {
  FATAL_CHECK(buffer);
  queue_ = std::move(buffer);
  // At position 0 the reader counts as having consumed -1, so Trim keeps every queued bulk for it.
  queue_->AddReader(this, 0);
}

BulkQueueReader::~BulkQueueReader() { Detach(); }

void BulkQueueReader::Detach() {
  // Both the derived and the base destructor call this, so the second call must do nothing.
  if (detached_) return;
  detached_ = true;
  // The callback goes first, so no notification can run a read for a reader that count_map_ no
  // longer holds.
  queue_->RemoveCallback(this);
  queue_->RemoveReader(this);
}

bool BulkQueueReader::Prepare() {
  FATAL_CHECK(!IsQuit());
  // HasData and AddCallback lock separately; a bulk pushed between them is still caught by the
  // NotifyLocked in AddCallback.
  if (queue_->HasData(Count(), [this] { OnDataReady(); })) return true;
  queue_->AddCallback(this, Count(), [this](int64_t last_sequence, bool quit) { OnNotify(last_sequence, quit); });
  return false;
}

void BulkQueueReader::OnNotify(int64_t /*last_sequence*/, bool quit) {
  quit_ = quit;
  // On quit no read is made, but the event is still signalled so the waiter wakes.
  if (!quit) OnDataReady();
  event_.Signal();
}

void BulkQueueWaiter::AddReader(BulkQueueReader* reader) { wait_list_.insert(reader); }

void BulkQueueWaiter::RemoveReader(BulkQueueReader* reader) {
  wait_list_.erase(reader);
  // Also drops the reader from the last result, so IsReady stops reporting it.
  ready_.erase(std::remove(ready_.begin(), ready_.end(), reader), ready_.end());
}

bool BulkQueueWaiter::Wait(base::TimeDelta max_time) {
  ready_.clear();
  if (!DEBUG_CHECK(wait_list_.size())) return false;
  pending_.clear();
  for (BulkQueueReader* reader : wait_list_) {
    if (reader->Prepare())
      ready_.push_back(reader);
    else
      pending_.push_back(reader);
  }
  // Every reader had data at once, so no event is waited on.
  if (pending_.empty()) return true;

  // With a reader ready already there is nothing to wait for: the pending ones are only
  // collected, so data at hand is never held back by a quiet queue.
  if (ready_.empty()) {
    events_.clear();
    for (BulkQueueReader* reader : pending_) events_.push_back(reader->event());
    // The returned index is not used: the loop below checks every pending reader, since more than
    // one may have fired.
    WaitMany(events_.data(), events_.size(), max_time);
  }

  for (BulkQueueReader* reader : pending_) {
    if (reader->queue()->RemoveCallback(reader)) {
      reader->event()->Reset();  // nothing came for it
    } else {
      // Its notification has run (under the queue's lock, which RemoveCallback just took), so
      // the event is signalled and the bulk read.
      reader->event()->Wait();
      reader->event()->Reset();
      ready_.push_back(reader);
    }
  }
  // Sorted so that IsReady can binary-search by pointer.
  std::sort(ready_.begin(), ready_.end());
  return !ready_.empty();
}

bool BulkQueueWaiter::IsReady(BulkQueueReader* reader) const {
  return std::binary_search(ready_.begin(), ready_.end(), reader);
}

size_t WaitMany(base::WaitableEvent** events, size_t count, base::TimeDelta max_time) {
  if (count > base::WaitableEvent::kMaxWaitObjects) {
    const std::string text =
        "static_cast<int>(count) <= 64 (" + std::to_string(count) + " vs. 64). Can only wait on 64 with WaitMany";
    logging::ReportFatalCheckFailure(text.c_str(), __FILE__, __LINE__);
  }
  using base::TimeDelta;
  // In release builds a negative time becomes zero, which polls.
  if (!DEBUG_CHECK(max_time >= TimeDelta::FromMicroseconds(0))) max_time = TimeDelta();
  if (count == 0) return 0;
  // Rounded up, so 1.2 ms waits 2 ms, and 0.3 ms waits 1 ms instead of becoming a poll.
  const base::TimeDelta wait =
      max_time.is_max() ? max_time : base::TimeDelta::FromMilliseconds(max_time.InMillisecondsRoundedUp());
  const size_t index = base::WaitableEvent::WaitAny(events, count, wait);
  // An index outside the range is folded to 0, like a time-out.
  return index < count ? index : 0;
}

}  // namespace torvane
