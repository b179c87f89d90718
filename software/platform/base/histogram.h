// Counting histograms, found by name.
//
// `LinearHistogram::FactoryGet` returns the process-wide histogram of that name, creating it at
// the first call (later calls ignore their ranges). Histograms are never deleted. Any thread may
// add samples and read counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/lock.h"
namespace base {

class Histogram {
 public:
  enum Flags { kNoFlags = 0, kUmaTargetedHistogramFlag = 1 };

  const std::string& histogram_name() const { return name_; }
  // Samples below the minimum count in bucket 0, above the maximum in the last bucket.
  void Add(int sample);
  // Count of each bucket, in bucket order.
  std::vector<int64_t> SnapshotCounts() const;
  int64_t TotalCount() const;
  int flags() const { return flags_; }

 protected:
  Histogram(const std::string& name, int minimum, int maximum, size_t bucket_count, int flags);

 private:
  friend class LinearHistogram;
  size_t BucketIndex(int sample) const EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::string name_;
  const int minimum_;
  const int maximum_;
  const int flags_;
  mutable Lock mutex_;
  std::vector<int64_t> counts_ GUARDED_BY(mutex_);
};

// Buckets of equal width between minimum and maximum, plus an underflow and an overflow bucket
// (bucket_count includes both).
class LinearHistogram : public Histogram {
 public:
  static Histogram* FactoryGet(const std::string& name, int minimum, int maximum, size_t bucket_count, int flags);
  // The histogram of that name, or null.
  static Histogram* Find(const std::string& name);

 private:
  using Histogram::Histogram;
};

}  // namespace base
