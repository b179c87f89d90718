/*
 * Tests starting, posting to and shutting down the managed threads, delayed tasks on a test clock,
 * the notification service on one thread and across threads, the stack size a manager asks for,
 * and binding a thread id to a test's own loop. The fixture installs one `RecordingDelegate` for
 * all four ids. It logs each init and clean-up call and gives each thread a notification service
 * from its init until its clean-up, so the cross-thread test finds a service on both ends. Tasks
 * posted to other threads report back through waitable events, and the test thread waits on those
 * before reading what the tasks wrote.
 */
#include "platform/common/common_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/message_loop.h"
#include "platform/base/run_loop.h"
#include "platform/base/waitable_event.h"
#include "platform/common/common_thread_manager.h"
#include "platform/common/notification_registrar.h"
#include "platform/common/notification_service.h"

namespace common {
namespace {

// Records the delegate calls and gives each thread a notification service, as a host would.
class RecordingDelegate : public CommonThreadDelegate {
 public:
  void InitThread(int id) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The suffix records whether the call runs on the thread it names: '+' when `CurrentlyOn(id)`
    // holds.
    calls.push_back("init" + std::to_string(id) + (CommonThread::CurrentlyOn(id) ? "+" : "-"));
    services[id] = NotificationService::Create();
  }
  void CleanUpThread(int id) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("cleanup" + std::to_string(id) + (CommonThread::CurrentlyOn(id) ? "+" : "-"));
    delete services[id];
    services[id] = nullptr;
  }
  // Guards `calls` and `services`, since the threads initialise concurrently.
  std::mutex mutex;
  std::vector<std::string> calls;
  NotificationService* services[4] = {};
};

class RecordingManager : public CommonThreadManager {
 public:
  void MessageLoopStart() override { started = base::MessageLoopForUI::current() != nullptr; }
  // True only when the IO thread's loop is still valid at quit time, which shows the quit comes
  // before the threads are shut down.
  void MessageLoopQuit() override { quit_while_threads_ran = CommonThread::IsMessageLoopValid(CommonThread::ID_IO); }
  bool started = false;
  bool quit_while_threads_ran = false;
};

class CommonThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id = 0; id < 4; ++id) CommonThread::SetDelegate(id, &delegate_);
  }
  void TearDown() override {
    // Threads are shut down before the delegates are unset, so their clean-up calls still reach
    // `delegate_`.
    manager_.ShutdownThreadsAndCleanUp();
    for (int id = 0; id < 4; ++id) CommonThread::SetDelegate(id, nullptr);
  }
  RecordingDelegate delegate_;
  RecordingManager manager_;
};

TEST_F(CommonThreadTest, StartPostAndOrderlyShutdown) {
  EXPECT_FALSE(CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [] {}));  // not started yet
  ASSERT_TRUE(manager_.Init());
  EXPECT_TRUE(manager_.started);
  EXPECT_FALSE(manager_.Init());

  base::WaitableEvent done(false, false);
  // `on_0` starts true, so only a task that really ran somewhere other than ID_0 can make it
  // false.
  bool on_io = false, on_0 = true, is_io_loop = false;
  int reported_id = -1;
  EXPECT_TRUE(CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [&] {
    on_io = CommonThread::CurrentlyOn(CommonThread::ID_IO);
    on_0 = CommonThread::CurrentlyOn(CommonThread::ID_0);
    is_io_loop = base::MessageLoopForIO::current() != nullptr;
    CommonThread::GetCurrentThreadIdentifier(&reported_id);
    done.Signal();
  }));
  done.Wait();
  EXPECT_TRUE(on_io);
  EXPECT_FALSE(on_0);
  EXPECT_TRUE(is_io_loop);
  EXPECT_EQ(CommonThread::ID_IO, reported_id);
  // The test's own thread is not the IO thread.
  EXPECT_FALSE(CommonThread::CurrentlyOn(CommonThread::ID_IO));

  // A task posted just before shut-down still runs on its thread before it ends.
  std::atomic<bool> late_task_ran{false};
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [&] { late_task_ran = true; });
  // Held past shut-down to show that a proxy kept by a caller refuses posts once its thread has
  // ended.
  scoped_refptr<base::MessageLoopProxy> io = CommonThread::GetMessageLoopProxyForThread(CommonThread::ID_IO);
  manager_.ShutdownThreadsAndCleanUp();
  EXPECT_TRUE(late_task_ran.load());
  EXPECT_TRUE(manager_.quit_while_threads_ran);
  EXPECT_FALSE(io->PostTask(FROM_HERE, [] {}));
  EXPECT_FALSE(CommonThread::PostTask(CommonThread::ID_0, FROM_HERE, [] {}));
  EXPECT_FALSE(CommonThread::IsMessageLoopValid(CommonThread::ID_0));

  // The four inits run on their own threads at once, so their order varies and they are sorted
  // before comparing. Clean-ups run one by one in reverse id order, 3 down to 0, each on its own
  // thread.
  std::vector<std::string> inits(delegate_.calls.begin(), delegate_.calls.begin() + 4);
  std::sort(inits.begin(), inits.end());
  EXPECT_EQ((std::vector<std::string>{"init0+", "init1+", "init2+", "init3+"}), inits);
  std::vector<std::string> cleanups(delegate_.calls.begin() + 4, delegate_.calls.end());
  EXPECT_EQ((std::vector<std::string>{"cleanup3+", "cleanup2+", "cleanup1+", "cleanup0+"}), cleanups);
}

TEST_F(CommonThreadTest, DelayedTaskOnFakeClock) {
  base::SimpleTestTickClock clock;
  ASSERT_TRUE(manager_.Init(&clock));
  base::WaitableEvent fired(true, false);
  CommonThread::PostDelayedTask(
      CommonThread::ID_IO, FROM_HERE, [&] { fired.Signal(); }, base::TimeDelta::FromSeconds(1));
  // A 20 ms wait that times out shows the one-second task does not fire before the fake clock is
  // advanced.
  EXPECT_FALSE(fired.TimedWait(base::TimeDelta::FromMilliseconds(20)));
  clock.Advance(base::TimeDelta::FromSeconds(1));
  fired.Wait();
}

class CountingObserver : public NotificationObserver {
 public:
  // The hook runs before the event is signalled, so a waiter sees whatever the hook did.
  void Observe(int type, const NotificationSource& source, const NotificationDetails&) override {
    types.push_back(type);
    last_source = source.map_key();
    thread = base::PlatformThread::CurrentId();
    if (on_observe) on_observe();
    if (event) event->Signal();
  }
  std::vector<int> types;
  const void* last_source = nullptr;
  base::PlatformThreadId thread = 0;
  std::function<void()> on_observe;
  base::WaitableEvent* event = nullptr;
};

// Traced: (5, device) reaches both observers, (5, other) reaches only the all-sources one, and (6,
// device) reaches neither, giving {5} and {5, 5}.
TEST(NotificationServiceTest, SameThreadDeliveryBySourceAndType) {
  base::MessageLoop loop;
  std::unique_ptr<NotificationService> service(NotificationService::Create());
  int device = 0, other = 0;
  CountingObserver by_source, all_sources;
  NotificationRegistrar r1, r2;
  EXPECT_TRUE(r1.Add(&by_source, 5, Source<int>(&device)));
  EXPECT_FALSE(r1.Add(&by_source, 5, Source<int>(&device)));  // already there
  EXPECT_TRUE(r2.Add(&all_sources, 5, NotificationService::AllSources()));

  NotificationService::NotifyAll(5, Source<int>(&device), NotificationService::NoDetails());
  NotificationService::NotifyAll(5, Source<int>(&other), NotificationService::NoDetails());
  NotificationService::NotifyAll(6, Source<int>(&device), NotificationService::NoDetails());
  EXPECT_EQ(std::vector<int>{5}, by_source.types);  // synchronous on the sending thread
  EXPECT_EQ(&device, by_source.last_source);
  EXPECT_EQ((std::vector<int>{5, 5}), all_sources.types);

  // Removing `r1`'s registrations leaves `r2`'s in place, so the next notification reaches only
  // `all_sources`.
  r1.RemoveAll();
  NotificationService::NotifyAll(5, Source<int>(&device), NotificationService::NoDetails());
  EXPECT_EQ(1u, by_source.types.size());
}

TEST(NotificationServiceTest, ObserverThatDestroysItsRegistrarDuringNotification) {
  base::MessageLoop loop;
  std::unique_ptr<NotificationService> service(NotificationService::Create());
  int device = 0;
  auto registrar = std::make_unique<NotificationRegistrar>();
  CountingObserver self_removing, next;
  // `self_removing` is registered first, so it is called first, and the registrar it destroys
  // holds both registrations.
  self_removing.on_observe = [&] { registrar.reset(); };  // like a handle ending itself
  registrar->Add(&self_removing, 5, Source<int>(&device));
  registrar->Add(&next, 5, Source<int>(&device));
  // The list being walked keeps its slots and only empties them, so the walk goes on past the
  // emptied slot and calls nobody more.
  NotificationService::NotifyAll(5, Source<int>(&device), NotificationService::NoDetails());
  EXPECT_EQ(1u, self_removing.types.size());
  EXPECT_TRUE(next.types.empty());  // its registration went with the registrar
  NotificationService::NotifyAll(5, Source<int>(&device), NotificationService::NoDetails());
  EXPECT_EQ(1u, self_removing.types.size());
}

TEST(NotificationServiceTest, NoServiceOnThreadMeansNothingHappens) {
  base::MessageLoop loop;
  CountingObserver obs;
  NotificationRegistrar registrar;
  {
    // The failed check's message is caught here so the test can look for it.
    logging::ScopedLogCapture capture;
    logging::SetCheckState(true);
    EXPECT_FALSE(registrar.Add(&obs, 1, NotificationService::AllSources()));
    logging::SetCheckState(false);
    EXPECT_TRUE(capture.Contains("Check failed: service"));
  }
  NotificationService::NotifyAll(1, NotificationService::AllSources(), NotificationService::NoDetails());
  EXPECT_TRUE(obs.types.empty());
}

TEST_F(CommonThreadTest, CrossThreadNotificationIsPostedToObserversThread) {
  ASSERT_TRUE(manager_.Init());
  int device = 0;
  CountingObserver on_io;
  base::WaitableEvent delivered(false, false);
  on_io.event = &delivered;
  // Created and deleted by tasks on the IO thread, because a registrar is used and destroyed on
  // one thread and registers with that thread's service.
  NotificationRegistrar* registrar = nullptr;
  base::WaitableEvent step(false, false);
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [&] {
    registrar = new NotificationRegistrar;
    registrar->Add(&on_io, 5, Source<int>(&device));
    step.Signal();
  });
  step.Wait();

  // Sent on thread 0, observed on thread 3.
  CommonThread::PostTask(CommonThread::ID_0, FROM_HERE, [&] {
    // Delivered at once on thread 0, where nobody observes, and posted to the IO thread's service.
    NotificationService::NotifyAll(5, Source<int>(&device), NotificationService::NoDetails());
  });
  delivered.Wait();
  EXPECT_EQ(std::vector<int>{5}, on_io.types);
  base::PlatformThreadId io_thread = 0;
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [&] {
    io_thread = base::PlatformThread::CurrentId();
    step.Signal();
  });
  step.Wait();
  // The observer ran on the IO thread, not on thread 0 where the notification was sent.
  EXPECT_EQ(io_thread, on_io.thread);

  // Unregistered before the posted delivery arrives: re-checked there, not called.
  base::WaitableEvent hold(false, false);
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [&] {
    // Blocks the IO thread so the registrar's deletion runs only after thread 0 has sent the
    // notification.
    hold.Wait();
    delete registrar;
  });
  CommonThread::PostTask(CommonThread::ID_0, FROM_HERE, [&] {
    NotificationService::NotifyAll(5, Source<int>(&device), NotificationService::NoDetails());
    hold.Signal();
  });
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [&] { step.Signal(); });
  step.Wait();
  EXPECT_EQ(1u, on_io.types.size());
}

TEST(CommonThreadManagerTest, ThreadsGetTheManagersStackSize) {
  class BigStacks : public CommonThreadManager {
   public:
    // 4 << 20 is 4 MiB, 4194304 bytes.
    int GetThreadStackSize() const override { return 4 << 20; }
  } manager;
  ASSERT_TRUE(manager.Init());
  size_t size = 0;
  base::WaitableEvent done(false, false);
  CommonThread::PostTask(CommonThread::ID_2, FROM_HERE, [&] {
    pthread_attr_t attr;
    // Reads the running thread's actual stack size; `EXPECT_GE` allows the system to round it up.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    done.Signal();
  });
  done.Wait();
  manager.ShutdownThreadsAndCleanUp();
  EXPECT_GE(size, size_t{4} << 20);
}

TEST(CommonThreadTestingHooks, IdCanBeBoundToATestLoop) {
  base::MessageLoopForIO loop;
  // Binds ID_IO to this test's loop on the current thread, so `CurrentlyOn` holds here and a
  // posted task runs at `RunUntilIdle`.
  CommonThread::SetMessageLoopProxyForTesting(CommonThread::ID_IO, loop.message_loop_proxy());
  EXPECT_TRUE(CommonThread::CurrentlyOn(CommonThread::ID_IO));
  bool ran = false;
  CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [&] { ran = true; });
  loop.RunUntilIdle();
  EXPECT_TRUE(ran);
  // Unbinding with null leaves the id without a loop, so posting to it fails again.
  CommonThread::SetMessageLoopProxyForTesting(CommonThread::ID_IO, nullptr);
  EXPECT_FALSE(CommonThread::PostTask(CommonThread::ID_IO, FROM_HERE, [] {}));
}

}  // namespace
}  // namespace common
