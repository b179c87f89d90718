/*
 * Keeps, under one lock, the table from frame numbers to host pages that makes up the machine's
 * physical memory. Lock and AllocateContiguous add frames, and Unlock and FreeContiguous remove
 * them. PhysicalAddressOf maps host addresses to physical ones. Read and Write, through Move, map
 * physical addresses to host ones for a board's transfers. Locked buffers and contiguous
 * allocations take frames from two separate counters that only grow, and contiguous frames stay
 * below where locked frames start, so no frame number is handed out twice.
 */
#include "platform/kernel/physical_memory.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/verifier.h"

namespace kernel {

void PhysicalMemory::set_page_policy(PagePolicy policy) {
  base::AutoLock lock(mu_);
  policy_ = policy;
}

void PhysicalMemory::Lock(const void* address, size_t length, PFN_NUMBER* frames, size_t count) {
  base::AutoLock lock(mu_);
  uintptr_t first_page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{PAGE_SIZE - 1};
  std::vector<PFN_NUMBER> placed(count);
  // For 3 pages from frame N: contiguous gives N, N+1, N+2; scattered gives N, N+2, N+4; reversed
  // gives N+2, N+1, N.
  for (size_t i = 0; i < count; ++i) {
    switch (policy_) {
      case PagePolicy::kContiguous:
        placed[i] = next_locked_frame_ + static_cast<PFN_NUMBER>(i);
        break;
      case PagePolicy::kScattered:
        placed[i] = next_locked_frame_ + static_cast<PFN_NUMBER>(2 * i);
        break;
      case PagePolicy::kReversed:
        placed[i] = next_locked_frame_ + static_cast<PFN_NUMBER>(count - 1 - i);
        break;
    }
  }
  // One frame more than used is skipped (2*count+1 for scattered), so the next buffer never starts
  // right after this one.
  next_locked_frame_ += static_cast<PFN_NUMBER>(policy_ == PagePolicy::kScattered ? 2 * count + 1 : count + 1);
  for (size_t i = 0; i < count; ++i) {
    frames[i] = placed[i];
    frames_[placed[i]] = Frame{first_page + i * PAGE_SIZE, 1};
  }
  (void)length;
}

void PhysicalMemory::Unlock(const PFN_NUMBER* frames, size_t count) {
  base::AutoLock lock(mu_);
  for (size_t i = 0; i < count; ++i) frames_.erase(frames[i]);
}

void* PhysicalMemory::AllocateContiguous(size_t bytes, uint64_t highest) {
  size_t pages = (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
  if (pages == 0) return nullptr;
  base::AutoLock lock(mu_);
  uint64_t end = (static_cast<uint64_t>(next_contiguous_frame_) + pages) * PAGE_SIZE - 1;
  // Refused when the last byte would lie above `highest`, or when the frames would reach 0x10000,
  // where locked pages begin. With 4 KiB pages, from frame 0x100, 5000 bytes take 2 pages that end
  // at 0x101FFF.
  if (end > highest || next_contiguous_frame_ + pages >= 0x10000) return nullptr;
  void* memory = aligned_alloc(PAGE_SIZE, pages * PAGE_SIZE);
  if (memory == nullptr) return nullptr;
  memset(memory, 0, pages * PAGE_SIZE);
  PFN_NUMBER first = next_contiguous_frame_;
  // The counter only grows, so freed frames are not reused.
  next_contiguous_frame_ += static_cast<PFN_NUMBER>(pages);
  for (size_t i = 0; i < pages; ++i) {
    frames_[first + static_cast<PFN_NUMBER>(i)] = Frame{reinterpret_cast<uintptr_t>(memory) + i * PAGE_SIZE, 1};
  }
  allocations_[reinterpret_cast<uintptr_t>(memory)] = Allocation{first, pages, memory};
  return memory;
}

void PhysicalMemory::FreeContiguous(void* address) {
  base::AutoLock lock(mu_);
  auto it = allocations_.find(reinterpret_cast<uintptr_t>(address));
  if (it == allocations_.end()) {
    ReportViolation("MmFreeContiguousMemory of memory not allocated so");
    return;
  }
  for (size_t i = 0; i < it->second.pages; ++i) frames_.erase(it->second.first + static_cast<PFN_NUMBER>(i));
  free(it->second.memory);
  allocations_.erase(it);
}

uint64_t PhysicalMemory::PhysicalAddressOf(const void* address) const {
  base::AutoLock lock(mu_);
  uintptr_t page = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{PAGE_SIZE - 1};
  // This is a linear search. The map is in frame order, so the lowest frame holding that page
  // wins, and contiguous frames sort below locked ones.
  for (const auto& [frame, f] : frames_) {
    if (f.host_page == page) {
      return (static_cast<uint64_t>(frame) << PAGE_SHIFT) | (reinterpret_cast<uintptr_t>(address) & (PAGE_SIZE - 1));
    }
  }
  return 0;
}

uintptr_t PhysicalMemory::HostAddressLocked(uint64_t physical) const {
  auto it = frames_.find(static_cast<PFN_NUMBER>(physical >> PAGE_SHIFT));
  if (it == frames_.end()) return 0;
  return it->second.host_page + (physical & (PAGE_SIZE - 1));
}

bool PhysicalMemory::Move(uint64_t physical, void* data, size_t size, bool write) {
  base::AutoLock lock(mu_);
  // Checked whole before anything moves.
  for (uint64_t p = physical; p < physical + size; p = (p | (PAGE_SIZE - 1)) + 1) {
    if (HostAddressLocked(p) == 0) {
      ReportViolation("board access outside locked pages and contiguous memory");
      return false;
    }
  }
  auto* bytes = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    uint64_t p = physical + done;
    // Each copy stops at a page boundary, because consecutive physical pages need not be
    // consecutive on the host.
    size_t chunk = std::min<size_t>(size - done, PAGE_SIZE - (p & (PAGE_SIZE - 1)));
    auto* host = reinterpret_cast<uint8_t*>(HostAddressLocked(p));
    if (write) {
      memcpy(host, bytes + done, chunk);
    } else {
      memcpy(bytes + done, host, chunk);
    }
    done += chunk;
  }
  return true;
}

bool PhysicalMemory::Read(uint64_t physical, void* data, size_t size) { return Move(physical, data, size, false); }

bool PhysicalMemory::Write(uint64_t physical, const void* data, size_t size) {
  // Move only reads from `data` when writing, so the cast never leads to a write into it.
  return Move(physical, const_cast<void*>(data), size, true);
}

}  // namespace kernel
