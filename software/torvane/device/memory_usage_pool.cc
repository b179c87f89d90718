#include "torvane/device/memory_usage_pool.h"

#include "platform/base/logging.h"

namespace torvane {

MemoryUsagePool::MemoryUsagePool(int budget) : budget_(budget) {}

MemoryUsagePool::~MemoryUsagePool() {
  if (!alloced_.empty()) LOG(WARNING) << "have memory no free";
}

char* MemoryUsagePool::Alloc(int size) {
  if (!DEBUG_CHECK(size >= 0)) return nullptr;
  base::AutoLock lock(lock_);
  // In 64 bits, so the sum cannot wrap past the budget.
  if (used_ + size > budget_) return nullptr;
  char* block = new char[static_cast<size_t>(size)];
  alloced_[block] = size;
  used_ += size;
  return block;
}

void MemoryUsagePool::Free(char* block) {
  base::AutoLock lock(lock_);
  auto it = alloced_.find(block);
  // A block the pool did not hand out is left alone.
  if (!DEBUG_CHECK(it != alloced_.end())) return;
  delete[] block;
  used_ -= it->second;
  alloced_.erase(it);
}

}  // namespace torvane
