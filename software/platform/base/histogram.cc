/*
 * Keeps histograms in a name-keyed registry that is allocated once and never freed, so the
 * pointers returned by FactoryGet and Find stay valid even during static destruction. Each
 * histogram guards its bucket counts with its own lock.
 */
#include "platform/base/histogram.h"

#include <map>
#include <memory>

namespace base {

namespace {
struct Registry {
  Lock mutex;
  std::map<std::string, std::unique_ptr<Histogram>> histograms GUARDED_BY(mutex);
};
Registry& R() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

// The range is clamped: minimum to at least 1, maximum to above minimum, and the bucket count to
// at least 3. maximum_ can read minimum_ because minimum_ is declared first.
Histogram::Histogram(const std::string& name, int minimum, int maximum, size_t bucket_count, int flags)
    : name_(name),
      minimum_(minimum < 1 ? 1 : minimum),
      maximum_(maximum > minimum_ ? maximum : minimum_ + 1),
      flags_(flags),
      counts_(bucket_count < 3 ? 3 : bucket_count, 0) {}

size_t Histogram::BucketIndex(int sample) const {
  if (sample < minimum_) return 0;
  if (sample >= maximum_) return counts_.size() - 1;
  // Buckets 1 .. n-2 split [minimum, maximum) evenly.
  size_t inner = counts_.size() - 2;
  int64_t offset = static_cast<int64_t>(sample) - minimum_;
  int64_t width = static_cast<int64_t>(maximum_) - minimum_;
  // Example: minimum 1, maximum 11 and 12 buckets give inner 10 and width 10, so sample 5 lands in
  // 1 + 4*10/10 = 5. 64-bit arithmetic keeps offset*inner from overflowing, and offset < width
  // keeps the index at most n-2.
  return 1 + static_cast<size_t>(offset * static_cast<int64_t>(inner) / width);
}

void Histogram::Add(int sample) {
  AutoLock lock(mutex_);
  ++counts_[BucketIndex(sample)];
}

std::vector<int64_t> Histogram::SnapshotCounts() const {
  AutoLock lock(mutex_);
  return counts_;
}

int64_t Histogram::TotalCount() const {
  int64_t total = 0;
  for (int64_t c : SnapshotCounts()) total += c;
  return total;
}

Histogram* LinearHistogram::FactoryGet(const std::string& name, int minimum, int maximum, size_t bucket_count,
                                       int flags) {
  AutoLock lock(R().mutex);
  auto& slot = R().histograms[name];
  // Only the first call builds the histogram; later calls get it whatever range they pass.
  if (!slot) slot.reset(new LinearHistogram(name, minimum, maximum, bucket_count, flags));
  return slot.get();
}

Histogram* LinearHistogram::Find(const std::string& name) {
  AutoLock lock(R().mutex);
  auto it = R().histograms.find(name);
  return it == R().histograms.end() ? nullptr : it->second.get();
}

}  // namespace base
