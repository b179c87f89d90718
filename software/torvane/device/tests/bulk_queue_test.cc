#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/logging.h"
#include "platform/base/ref_counted.h"
#include "torvane/device/sequenced_bulk_queue.h"

namespace torvane {
namespace {

// A bulk that reports its own destruction, so a test sees what the queue still holds.
class TestBulk : public base::RefCountedThreadSafe<TestBulk> {
 public:
  TestBulk(int id, std::vector<int>* destroyed) : id_(id), destroyed_(destroyed) {}
  int id() const { return id_; }

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<TestBulk>;
  ~TestBulk() {
    if (destroyed_) destroyed_->push_back(id_);
  }
  int id_;
  std::vector<int>* destroyed_;
};

using Bulk = scoped_refptr<TestBulk>;
using Queue = SequencedBulkQueue<Bulk>;
using Reader = AdapterBulkReader<Bulk>;

// A registered reader key without a reader object, for the bookkeeping calls.
BulkQueueReader* Key(int n) { return reinterpret_cast<BulkQueueReader*>(static_cast<uintptr_t>(0x1000 + n * 16)); }

class BulkQueueTest : public ::testing::Test {
 protected:
  void MakeQueue(bool over_write, bool keep_without_reader) { queue_ = new Queue(over_write, keep_without_reader); }
  void Push(int count) {
    for (int i = 0; i < count; ++i) queue_->Push(Bulk(new TestBulk(next_id_++, &destroyed_)));
  }
  // The next bulk's id when it was there to read; -1 (and nothing left registered) otherwise.
  int ReadNow(Reader* reader) {
    if (reader->Prepare()) return reader->current()->id();
    queue_->RemoveCallback(reader);
    return -1;
  }

  std::vector<int> destroyed_;
  int next_id_ = 0;
  scoped_refptr<Queue> queue_;
};

TEST_F(BulkQueueTest, ThreePushesBeforeAnyReader) {
  struct Case {
    bool keep_without_reader;
    std::vector<int> destroyed_after_push;
    std::vector<int> first_reads;  // what a reader made afterwards reads at once
  };
  const Case cases[] = {
      {true, {}, {0, 1, 2, -1}},
      {false, {0, 1, 2}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep_without_reader);
    destroyed_.clear();
    next_id_ = 0;
    MakeQueue(false, c.keep_without_reader);
    Push(3);
    EXPECT_EQ(c.destroyed_after_push, destroyed_);
    EXPECT_EQ(2, queue_->LastSequence());
    {
      Reader reader(queue_);
      std::vector<int> reads;
      for (size_t i = 0; i < c.first_reads.size(); ++i) reads.push_back(ReadNow(&reader));
      EXPECT_EQ(c.first_reads, reads);
      // Everything read has left the queue: only the reader's current bulk is alive.
      EXPECT_EQ(3u, destroyed_.size() + (reader.current() ? 1 : 0));

      // A later push reaches the waiting reader through its notification.
      EXPECT_FALSE(reader.Prepare());
      Push(1);
      EXPECT_TRUE(reader.event()->IsSignaled());
      EXPECT_FALSE(queue_->RemoveCallback(&reader));  // it has fired
      EXPECT_EQ(3, reader.current()->id());
      EXPECT_EQ(3, reader.temp_count());
      EXPECT_EQ(4, reader.Count());
    }
    queue_ = nullptr;
  }
}

TEST_F(BulkQueueTest, SlowestReaderHoldsTheTrim) {
  MakeQueue(false, true);
  auto slow = std::make_unique<Reader>(queue_);
  Reader fast(queue_);
  Push(6);
  for (int i = 0; i <= 2; ++i) EXPECT_EQ(i, ReadNow(slow.get()));
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(i, ReadNow(&fast));
  int64_t lowest = 0, highest = 0;
  EXPECT_TRUE(queue_->GetReaderRange(&lowest, &highest));
  EXPECT_EQ(2, lowest);
  EXPECT_EQ(5, highest);
  EXPECT_EQ((std::vector<int>{0, 1}), destroyed_);  // 2 is the slow reader's current

  slow.reset();  // leaves the range at once, but trims only at the next push or read
  EXPECT_EQ((std::vector<int>{0, 1, 2}), destroyed_);
  EXPECT_TRUE(queue_->GetReaderRange(&lowest, nullptr));
  EXPECT_EQ(5, lowest);
  Push(1);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), destroyed_);  // 5 is the fast reader's current
  EXPECT_EQ(6, ReadNow(&fast));
}

TEST_F(BulkQueueTest, DropForOverWriteTakesUnreadItemsFirst) {
  MakeQueue(true, false);
  queue_->AddReader(Key(1), 5);  // consumed 4
  queue_->AddReader(Key(2), 8);  // consumed 7
  Push(10);                      // 0..4 are trimmed at once
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), destroyed_);
  destroyed_.clear();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(queue_->DropForOverWrite());
  EXPECT_EQ((std::vector<int>{8, 9, 5, 6, 7}), destroyed_);
  EXPECT_FALSE(queue_->DropForOverWrite());
  queue_->RemoveReader(Key(1));
  queue_->RemoveReader(Key(2));

  EXPECT_FALSE(queue_->DropForOverWrite());  // no reader
  scoped_refptr<Queue> kept(new Queue(false, true));
  kept->AddReader(Key(1), 0);
  kept->Push(Bulk(new TestBulk(100, nullptr)));
  logging::ScopedLogCapture capture;
  logging::SetCheckState(true);
  EXPECT_FALSE(kept->DropForOverWrite());  // a queue that must not lose data drops nothing
  logging::SetCheckState(false);
  EXPECT_TRUE(capture.Contains("Check failed: over_write_. "));
  kept->RemoveReader(Key(1));
}

TEST_F(BulkQueueTest, CallbackAddedAfterARacingPushStillFires) {
  MakeQueue(false, true);
  queue_->AddReader(Key(1), 0);
  EXPECT_FALSE(queue_->HasData(0, [] { FAIL(); }));
  Push(1);  // between the reader's HasData and its AddCallback
  std::vector<int64_t> fired;
  queue_->AddCallback(Key(1), 0, [&](int64_t last, bool quit) {
    fired.push_back(last);
    EXPECT_FALSE(quit);
  });
  EXPECT_EQ(std::vector<int64_t>{0}, fired);
  EXPECT_FALSE(queue_->RemoveCallback(Key(1)));

  // One wanting a later bulk waits for it.
  queue_->AddCallback(Key(1), 1, [&](int64_t last, bool) { fired.push_back(last); });
  EXPECT_EQ(1u, fired.size());
  Push(1);
  EXPECT_EQ((std::vector<int64_t>{0, 1}), fired);

  logging::ScopedLogCapture capture;
  logging::SetCheckState(true);
  queue_->AddCallback(Key(1), 5, [](int64_t, bool) {});
  queue_->AddCallback(Key(1), 5, [](int64_t, bool) {});
  logging::SetCheckState(false);
  EXPECT_TRUE(capture.Contains("one reader one callback"));
  EXPECT_TRUE(queue_->RemoveCallback(Key(1)));
  queue_->RemoveReader(Key(1));
}

TEST_F(BulkQueueTest, WaiterReturnsAtOnceWhenDataIsThere) {
  MakeQueue(false, true);
  Reader frames(queue_);
  scoped_refptr<Queue> waves(new Queue(false, true));
  Reader wave_reader(waves);
  BulkQueueWaiter waiter;
  waiter.AddReader(&frames);
  waiter.AddReader(&wave_reader);
  Push(1);
  EXPECT_TRUE(waiter.Wait(base::TimeDelta::FromSeconds(30)));
  EXPECT_TRUE(waiter.IsReady(&frames));
  EXPECT_FALSE(waiter.IsReady(&wave_reader));
  EXPECT_EQ(0, frames.current()->id());
  EXPECT_FALSE(wave_reader.event()->IsSignaled());
  EXPECT_FALSE(waves->RemoveCallback(&wave_reader));  // nothing left registered
}

TEST_F(BulkQueueTest, WaiterTimesOutWithNothingPending) {
  MakeQueue(false, true);
  Reader reader(queue_);
  BulkQueueWaiter waiter;
  waiter.AddReader(&reader);
  EXPECT_FALSE(waiter.Wait(base::TimeDelta::FromMilliseconds(5)));
  EXPECT_FALSE(waiter.IsReady(&reader));
  EXPECT_EQ(0, reader.Count());
  EXPECT_FALSE(queue_->RemoveCallback(&reader));  // nothing left registered

  BulkQueueWaiter empty;
  EXPECT_FALSE(empty.Wait(base::TimeDelta()));
}

TEST_F(BulkQueueTest, WaiterWakesForAPushFromAnotherThread) {
  MakeQueue(false, false);
  Reader reader(queue_);
  BulkQueueWaiter waiter;
  waiter.AddReader(&reader);
  std::thread producer([this] {
    // Push once the reader is waiting for it (or, if the wait has not begun yet, before).
    queue_->Push(Bulk(new TestBulk(42, nullptr)));
  });
  EXPECT_TRUE(waiter.Wait(base::TimeDelta::FromSeconds(30)));
  producer.join();
  EXPECT_TRUE(waiter.IsReady(&reader));
  EXPECT_EQ(42, reader.current()->id());
  EXPECT_EQ(1, reader.Count());
}

// One producer, two readers that block in their waiters and one that polls slowly: each sees
// every sequence number once, in order, so nothing was trimmed past the slowest.
TEST(BulkQueueStressTest, EveryReaderSeesEveryBulkInOrder) {
  constexpr int kBulks = 3000;
  scoped_refptr<Queue> queue(new Queue(false, false));
  std::atomic<int> failures{0};
  auto check = [&](Reader& reader, int expected) {
    if (reader.temp_count() != expected || reader.current()->id() != expected) ++failures;
  };
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(std::make_unique<Reader>(queue));
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, reader = readers[i].get()] {
      BulkQueueWaiter waiter;
      waiter.AddReader(reader);
      for (int expected = 0; expected < kBulks;) {
        if (!waiter.Wait(base::TimeDelta::FromSeconds(30))) {
          ++failures;
          return;
        }
        check(*reader, expected++);
      }
    });
  }
  threads.emplace_back([&, reader = readers[2].get()] {
    for (int expected = 0; expected < kBulks;) {
      if (reader->Prepare()) {
        check(*reader, expected++);
      } else if (!queue->RemoveCallback(reader)) {
        // Its notification came first and has read the bulk.
        reader->event()->Reset();
        check(*reader, expected++);
      } else {
        reader->event()->Reset();
        std::this_thread::yield();
      }
    }
  });
  std::thread producer([&] {
    for (int i = 0; i < kBulks; ++i) queue->Push(Bulk(new TestBulk(i, nullptr)));
  });
  producer.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  for (auto& r : readers) EXPECT_EQ(kBulks, r->Count());
}

TEST(WaitManyTest, IndexOfTheSignalledEventOrZero) {
  base::WaitableEvent a(true, false), b(true, false), c(true, false);
  base::WaitableEvent* events[] = {&a, &b, &c};
  c.Signal();
  EXPECT_EQ(2u, WaitMany(events, 3, base::TimeDelta::FromSeconds(30)));
  c.Reset();
  EXPECT_EQ(0u, WaitMany(events, 3, base::TimeDelta::FromMicroseconds(1500)));  // time-out
  logging::ScopedLogCapture capture;
  logging::SetCheckState(true);
  EXPECT_EQ(0u, WaitMany(events, 3, base::TimeDelta::FromMilliseconds(-5)));
  logging::SetCheckState(false);
  EXPECT_TRUE(capture.Contains("Check failed: max_time >= TimeDelta::FromMicroseconds(0). "));
}

TEST(WaitManyDeathTest, MoreThanSixtyFourEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<base::WaitableEvent*> events(65, nullptr);
  EXPECT_DEATH(WaitMany(events.data(), events.size(), base::TimeDelta()), "Can only wait on 64 with WaitMany");
}

}  // namespace
}  // namespace torvane
