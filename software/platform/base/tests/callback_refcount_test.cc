/*
 * Checks CancelableClosure cancelling and replacing, deletion through a custom ref-count trait on
 * the owner's thread, per-thread ThreadLocalPointer values, and one-time LazyInstance creation
 * that an AtExitManager undoes.
 */
#include <gtest/gtest.h>

#include "platform/base/callback.h"
#include "platform/base/lazy_instance.h"
#include "platform/base/manual_task_runner.h"
#include "platform/base/ref_counted.h"
#include "platform/base/thread.h"
#include "platform/base/thread_local.h"
#include "platform/base/waitable_event.h"

namespace base {
namespace {

TEST(CancelableClosureTest, CancelBeforeRunAndReset) {
  scoped_refptr<ManualTaskRunner> runner(new ManualTaskRunner);
  int runs = 0;
  CancelableClosure closure([&] { ++runs; });
  // The runner holds a copy of the callback, and Cancel turns that copy into a no-op.
  runner->PostDelayedTask(FROM_HERE, closure.callback(), TimeDelta::FromSeconds(1));
  closure.Cancel();
  EXPECT_TRUE(closure.IsCancelled());
  runner->FastForwardBy(TimeDelta::FromSeconds(2));
  EXPECT_EQ(0, runs);

  closure.Reset([&] { runs += 10; });
  Closure first = closure.callback();
  closure.Reset([&] { runs += 100; });  // replaces: the first copy goes dead
  first();
  closure.callback()();
  // The first callback was invalidated by the second Reset, so it adds 0; the current one adds
  // 100.
  EXPECT_EQ(100, runs);
  EXPECT_FALSE(CancelableClosure().callback());  // nothing held: an empty function
}

// Deletes itself on its owner's runner, whichever thread drops the last reference.
class SelfDeleting;
struct DeleteOnOwner {
  static void Destruct(const SelfDeleting* x);
};

class SelfDeleting : public RefCountedThreadSafe<SelfDeleting, DeleteOnOwner> {
 public:
  SelfDeleting(scoped_refptr<SingleThreadTaskRunner> owner, bool* deleted_on_owner, WaitableEvent* deleted)
      : owner_(std::move(owner)), deleted_on_owner_(deleted_on_owner), deleted_(deleted) {}
  scoped_refptr<SingleThreadTaskRunner> owner_;

 private:
  friend struct DeleteOnOwner;
  friend struct DefaultRefCountedThreadSafeTraits<SelfDeleting>;
  ~SelfDeleting() {
    *deleted_on_owner_ = owner_->BelongsToCurrentThread();
    deleted_->Signal();
  }
  bool* deleted_on_owner_;
  WaitableEvent* deleted_;
};

void DeleteOnOwner::Destruct(const SelfDeleting* x) {
  // Releasing on any thread only posts the delete, so the destructor runs on the owner's thread.
  x->owner_->PostTask(FROM_HERE_WITH_NAME("SelfDeleting::Delete"), [x] { delete x; });
}

TEST(RefCountedTest, LastReleaseOnOtherThreadPostsDeletionToOwner) {
  Thread owner("owner");
  owner.Start();
  bool deleted_on_owner = false;
  WaitableEvent deleted(true, false);
  scoped_refptr<SelfDeleting> obj(new SelfDeleting(owner.task_runner(), &deleted_on_owner, &deleted));
  scoped_refptr<SelfDeleting> second = obj;
  EXPECT_FALSE(obj->HasOneRef());
  second = nullptr;
  EXPECT_TRUE(obj->HasOneRef());
  // The last reference is dropped on a fresh thread; deleted.Wait then blocks until the posted
  // delete has run.
  std::thread([o = std::move(obj)]() mutable { o = nullptr; }).join();
  deleted.Wait();
  EXPECT_TRUE(deleted_on_owner);
}

TEST(ThreadLocalTest, EachThreadSeesItsOwnValue) {
  static LazyInstance<ThreadLocalPointer<int>> slot = LAZY_INSTANCE_INITIALIZER;
  int here = 1;
  slot.Pointer()->Set(&here);
  int* seen_elsewhere = &here;
  // The other thread never set the slot, so it reads null.
  std::thread([&] { seen_elsewhere = slot.Pointer()->Get(); }).join();
  EXPECT_EQ(nullptr, seen_elsewhere);
  EXPECT_EQ(&here, slot.Get().Get());
  // Cleared so that the static slot does not keep pointing at this test's stack variable.
  slot.Pointer()->Set(nullptr);
}

struct Counted {
  Counted() { ++constructed; }
  ~Counted() { ++destroyed; }
  static inline int constructed = 0;
  static inline int destroyed = 0;
};

TEST(LazyInstanceTest, CreatedOnceAndDestroyedWithAtExitManager) {
  static LazyInstance<Counted> lazy = LAZY_INSTANCE_INITIALIZER;
  // The counters are static and shared, so the expectations are made relative to their values at
  // entry.
  const int constructed = Counted::constructed;
  const int destroyed = Counted::destroyed;
  {
    AtExitManager exit_manager;
    Counted* a = nullptr;
    Counted* b = nullptr;
    std::thread t1([&] { a = lazy.Pointer(); });
    std::thread t2([&] { b = lazy.Pointer(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
    // Two racing Pointer calls construct exactly one instance.
    EXPECT_EQ(constructed + 1, Counted::constructed);
  }
  EXPECT_EQ(destroyed + 1, Counted::destroyed);
  // Leaving the AtExitManager's scope destroyed the instance and reset the stored pointer to null.
  EXPECT_EQ(nullptr, lazy.instance_.load());
}

}  // namespace
}  // namespace base
