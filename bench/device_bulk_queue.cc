// Bulk hand-over from the device thread to clients: one producer pushes reference-counted bulks
// through a sequenced bulk queue to one or two adapter readers, each blocking in its own waiter
// on its own thread. The same bulks go, in the same run, through a mutex and condition-variable
// deque per reader, the plain alternative; the counters show both rates and their ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/ref_counted.h"
#include "torvane/device/sequenced_bulk_queue.h"

namespace {

constexpr int kBulksPerRound = 20000;

class BenchBulk : public base::RefCountedThreadSafe<BenchBulk> {
 public:
  explicit BenchBulk(int64_t v) : value(v) {}
  const int64_t value;

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<BenchBulk>;
  ~BenchBulk() = default;
};

using Bulk = scoped_refptr<BenchBulk>;
using Queue = torvane::SequencedBulkQueue<Bulk>;
using Reader = torvane::AdapterBulkReader<Bulk>;
using Clock = std::chrono::steady_clock;

// Starts the readers, lets them all wait for the go, then times the producer and the readers
// until every reader has taken every bulk.
template <typename ReaderFn, typename ProducerFn>
double TimeRound(int readers, ReaderFn reader_fn, ProducerFn producer_fn) {
  std::atomic<bool> go{false};
  std::atomic<int64_t> checksum{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      checksum += reader_fn(r);
    });
  }
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  producer_fn();
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  benchmark::DoNotOptimize(checksum.load());
  return seconds;
}

double QueueRound(int readers, const std::vector<Bulk>& bulks) {
  scoped_refptr<Queue> queue(new Queue(false, false));
  std::vector<std::unique_ptr<Reader>> rs;
  for (int r = 0; r < readers; ++r) rs.push_back(std::make_unique<Reader>(queue));
  return TimeRound(
      readers,
      [&](int r) {
        Reader* reader = rs[r].get();
        torvane::BulkQueueWaiter waiter;
        waiter.AddReader(reader);
        int64_t sum = 0;
        while (reader->Count() < static_cast<int64_t>(bulks.size())) {
          if (waiter.Wait(base::TimeDelta::FromSeconds(10))) sum += reader->current()->value;
        }
        return sum;
      },
      [&] {
        for (const Bulk& b : bulks) queue->Push(b);
      });
}

double DequeRound(int readers, const std::vector<Bulk>& bulks) {
  struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Bulk> items;
  };
  std::vector<Channel> channels(readers);
  return TimeRound(
      readers,
      [&](int r) {
        Channel& ch = channels[r];
        int64_t sum = 0;
        for (size_t n = 0; n < bulks.size(); ++n) {
          Bulk bulk;
          {
            std::unique_lock<std::mutex> lock(ch.mu);
            ch.cv.wait(lock, [&] { return !ch.items.empty(); });
            bulk = std::move(ch.items.front());
            ch.items.pop_front();
          }
          sum += bulk->value;
        }
        return sum;
      },
      [&] {
        for (const Bulk& b : bulks) {
          for (Channel& ch : channels) {
            {
              std::lock_guard<std::mutex> lock(ch.mu);
              ch.items.push_back(b);
            }
            ch.cv.notify_one();
          }
        }
      });
}

// Iteration time is the queue's; both variants run on every iteration, in turn.
void BM_BulkQueueHandOver(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  std::vector<Bulk> bulks;
  for (int i = 0; i < kBulksPerRound; ++i) bulks.push_back(Bulk(new BenchBulk(i)));
  double queue_seconds = 0;
  double deque_seconds = 0;
  for (auto _ : state) {
    const double q = QueueRound(readers, bulks);
    deque_seconds += DequeRound(readers, bulks);
    queue_seconds += q;
    state.SetIterationTime(q);
  }
  const double total = static_cast<double>(kBulksPerRound) * static_cast<double>(state.iterations());
  state.counters["queue_bulks_per_s"] = total / queue_seconds;
  state.counters["deque_bulks_per_s"] = total / deque_seconds;
  state.counters["queue_to_deque"] = deque_seconds / queue_seconds;
  state.SetItemsProcessed(static_cast<int64_t>(total));
  state.SetLabel(std::to_string(readers) + " reader(s), " + std::to_string(kBulksPerRound) + " bulks per round");
}
BENCHMARK(BM_BulkQueueHandOver)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
