// Allocation failures at the library's exported entry points: a thread of the test can make its
// next allocation fail; every other allocation of the binary goes to malloc as usual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "workfold/tests/workfold_fixture.h"
#include "workfold/workfold.h"

namespace {
thread_local bool fail_next_allocation = false;
}  // namespace

void* operator new(std::size_t size) {
  if (fail_next_allocation) {
    fail_next_allocation = false;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace workfold_test {
namespace {

TEST_F(WorkfoldTest, CreateWorkspaceOutOfMemoryAnswersNull) {
  IWorkspace* workspace = nullptr;
  fail_next_allocation = true;
  EXPECT_NO_THROW(workspace = CreateWorkspace(store_));
  fail_next_allocation = false;
  EXPECT_EQ(nullptr, workspace);
  workspace = CreateWorkspace(store_);
  ASSERT_NE(nullptr, workspace);
  workspace->Release();
}

}  // namespace
}  // namespace workfold_test
