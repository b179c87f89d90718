// The machine's 32-bit physical address space as boards see it: pages of locked buffers (MDLs)
// and contiguous allocations, each backed by host memory. How a locked buffer's pages are
// placed is the test's choice (`PagePolicy`), so scatter/gather code meets contiguous,
// scattered and reversed pages. A board's access outside these pages is refused and reported.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/base/lock.h"
#include "platform/kernel/wdm.h"

namespace kernel {

class PhysicalMemory {
 public:
  enum class PagePolicy {
    kContiguous,  // consecutive frames in buffer order
    kScattered,   // a free frame between any two pages
    kReversed,    // consecutive frames in reverse order
  };

  PhysicalMemory() = default;
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  void set_page_policy(PagePolicy policy);

  // Gives each page of [address, address + length) a frame; `frames` gets `count` of them.
  void Lock(const void* address, size_t length, PFN_NUMBER* frames, size_t count);
  void Unlock(const PFN_NUMBER* frames, size_t count);

  // Page-aligned memory whose frames are consecutive and end at or below `highest`; null when
  // the space below it is used up.
  void* AllocateContiguous(size_t bytes, uint64_t highest);
  void FreeContiguous(void* address);

  // The physical address of a byte of a locked page or contiguous allocation; 0 otherwise.
  uint64_t PhysicalAddressOf(const void* address) const;

  // A board's bus-master access; false (and a report) when any byte lies outside the pages.
  bool Read(uint64_t physical, void* data, size_t size);
  bool Write(uint64_t physical, const void* data, size_t size);

 private:
  struct Frame {
    uintptr_t host_page;
    int locks;
  };
  // The host address of `physical`, or 0.
  uintptr_t HostAddressLocked(uint64_t physical) const EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool Move(uint64_t physical, void* data, size_t size, bool write);

  mutable base::Lock mu_;
  // State below is protected by mu_.
  PagePolicy policy_ GUARDED_BY(mu_) = PagePolicy::kContiguous;
  std::map<PFN_NUMBER, Frame> frames_ GUARDED_BY(mu_);
  PFN_NUMBER next_locked_frame_ GUARDED_BY(mu_) = 0x10000;    // locked pages from 256 MiB
  PFN_NUMBER next_contiguous_frame_ GUARDED_BY(mu_) = 0x100;  // allocations from 1 MiB
  struct Allocation {
    PFN_NUMBER first;
    size_t pages;
    void* memory;
  };
  std::map<uintptr_t, Allocation> allocations_ GUARDED_BY(mu_);  // by host address
};

}  // namespace kernel
