#include "pelmar/kept_memory.h"

#include <mutex>
#include <new>
#include <vector>

void KeepAllocated(const void* memory) {
  // Never destroyed: the list outlives every static that could still free what it names.
  static std::mutex* const mu = new std::mutex;
  static std::vector<const void*>* const kept = new std::vector<const void*>;
  std::lock_guard<std::mutex> lock(*mu);
  try {
    kept->push_back(memory);
  } catch (const std::bad_alloc&) {
    // Still never freed, only no longer listed.
  }
}
