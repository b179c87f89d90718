#include "pelmar/kept_memory.h"

#include <new>
#include <vector>

#include "platform/base/lock.h"

void KeepAllocated(const void* memory) {
  struct KeptList {
    base::Lock mu;
    std::vector<const void*> memory GUARDED_BY(mu);
  };
  // Never destroyed: the list outlives every static that could still free what it names.
  static KeptList* const kept = new KeptList;
  base::AutoLock lock(kept->mu);
  try {
    kept->memory.push_back(memory);
  } catch (const std::bad_alloc&) {
    // Still never freed, only no longer listed.
  }
}
