/*
 * Tests ObserverList, covering the add-once rule, removal during notification and the
 * NOTIFY_EXISTING_ONLY mode, and ObserverListThreadSafe, which calls each observer on the thread
 * that added it. Recorder stores each value and runs an optional hook, which the tests use to
 * change the list during a notification.
 */
#include "platform/base/observer_list.h"

#include <gtest/gtest.h>

#include "platform/base/observer_list_threadsafe.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"

namespace base {
namespace {

struct Obs {
  virtual ~Obs() = default;
  virtual void OnEvent(int v) = 0;
};

struct Recorder : Obs {
  void OnEvent(int v) override {
    seen.push_back(v);
    if (on_event) on_event();
  }
  std::vector<int> seen;
  std::function<void()> on_event;
};

TEST(ObserverListTest, AddOnceAndRemoveDuringNotification) {
  ObserverList<Obs> list;
  Recorder a, b, c;
  list.AddObserver(&a);
  {
    logging::ScopedLogCapture capture;
    list.AddObserver(&a);
    // A duplicate add is logged and not stored: once a and b are removed, only c is left.
    EXPECT_TRUE(capture.Contains("Observers can only be added once!"));
  }
  list.AddObserver(&b);
  list.AddObserver(&c);
  // During the first notification, a removes itself and b. b comes after a, so it is skipped. c is
  // still called.
  a.on_event = [&] {
    list.RemoveObserver(&a);  // itself
    list.RemoveObserver(&b);  // one not yet called
  };
  FOR_EACH_OBSERVER(Obs, list, OnEvent(1));
  EXPECT_EQ(std::vector<int>{1}, a.seen);
  EXPECT_TRUE(b.seen.empty());
  EXPECT_EQ(std::vector<int>{1}, c.seen);
  EXPECT_EQ(1u, list.size());
  EXPECT_FALSE(list.HasObserver(&a));
  FOR_EACH_OBSERVER(Obs, list, OnEvent(2));
  EXPECT_EQ((std::vector<int>{1, 2}), c.seen);
}

TEST(ObserverListTest, ExistingOnlySkipsObserversAddedDuringNotification) {
  ObserverList<Obs> list(ObserverList<Obs>::NOTIFY_EXISTING_ONLY);
  Recorder a, late;
  // During notification, a adds late. In this mode, late is not called in the pass that added it.
  a.on_event = [&] { list.AddObserver(&late); };
  list.AddObserver(&a);
  FOR_EACH_OBSERVER(Obs, list, OnEvent(1));
  EXPECT_TRUE(late.seen.empty());
  // The hook is cleared so the second pass does not add late again, which would log a duplicate.
  a.on_event = nullptr;
  FOR_EACH_OBSERVER(Obs, list, OnEvent(2));
  EXPECT_EQ(std::vector<int>{2}, late.seen);
}

TEST(ObserverListThreadSafeTest, EachObserverIsCalledOnItsOwnThread) {
  scoped_refptr<ObserverListThreadSafe<Obs>> list(new ObserverListThreadSafe<Obs>);
  Thread t1("one"), t2("two");
  t1.Start();
  t2.Start();
  struct ThreadRecorder : Obs {
    void OnEvent(int v) override {
      value = v;
      thread = PlatformThread::CurrentId();
      done.Signal();
    }
    int value = 0;
    PlatformThreadId thread = 0;
    WaitableEvent done{false, false};
  } o1, o2;
  WaitableEvent added(false, false);
  // Each observer is added on its own thread. added is auto-reset, so it is reused as a separate
  // wait for each step.
  t1.task_runner()->PostTask(FROM_HERE, [&] {
    list->AddObserver(&o1);
    added.Signal();
  });
  added.Wait();
  t2.task_runner()->PostTask(FROM_HERE, [&] {
    list->AddObserver(&o2);
    added.Signal();
  });
  added.Wait();

  // Notify posts the call to each observer's thread, so the values are read only after the two
  // done events.
  list->Notify(FROM_HERE, &Obs::OnEvent, 7);
  o1.done.Wait();
  o2.done.Wait();
  EXPECT_EQ(7, o1.value);
  EXPECT_EQ(t1.thread_id(), o1.thread);
  EXPECT_EQ(t2.thread_id(), o2.thread);

  // Removed before the posted notification runs there: not called.
  WaitableEvent release(false, false);
  // t1 is blocked on release, so the notification for value 8 queues behind this task. The removal
  // then runs first and o1 is never called with 8.
  t1.task_runner()->PostTask(FROM_HERE, [&] {
    release.Wait();
    list->RemoveObserver(&o1);
  });
  list->Notify(FROM_HERE, &Obs::OnEvent, 8);
  release.Signal();
  o2.done.Wait();
  WaitableEvent flushed(false, false);
  // This round trip ensures t1 has processed the queued notification before o1 is checked.
  t1.task_runner()->PostTask(FROM_HERE, [&] { flushed.Signal(); });
  flushed.Wait();
  EXPECT_EQ(7, o1.value);
  EXPECT_EQ(8, o2.value);
  // o2 is removed on its own thread before it goes out of scope, so the list does not keep a
  // pointer to it.
  t2.task_runner()->PostTask(FROM_HERE, [&] {
    list->RemoveObserver(&o2);
    added.Signal();
  });
  added.Wait();
}

}  // namespace
}  // namespace base
