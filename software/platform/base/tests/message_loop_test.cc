/*
 * Tests for the task-loop layer: how MessageLoop orders tasks, quitting and nesting through
 * RunLoop, starting and stopping Thread, posting across threads, IO completions and descriptor
 * watching on MessageLoopForIO, and ManualTaskRunner. Several tests pass a SimpleTestTickClock to
 * the loop, so delayed tasks become due only when the test calls Advance, which keeps timing
 * deterministic. Work between threads is ordered with WaitableEvent round trips: a thread posts a
 * task that signals, then waits for the signal. A rule checked in several places is that a post
 * returning true must run, and a post to a loop that has ended returns false.
 */
#include "platform/base/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/manual_task_runner.h"
#include "platform/base/run_loop.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"

namespace base {
namespace {

TEST(MessageLoopTest, ImmediateThenDelayedInTimeOrderOnFakeClock) {
  SimpleTestTickClock clock;
  MessageLoop loop(MessageLoop::TYPE_DEFAULT, &clock);
  std::vector<std::string> order;
  // push builds a closure that appends its label. The labels are string literals, so the captured
  // pointer stays valid for the whole test.
  auto push = [&](const char* s) { return [&order, s] { order.push_back(s); }; };
  // All five tasks are posted at fake time zero, and the immediate posts are interleaved with the
  // delayed ones.
  loop.PostDelayedTask(FROM_HERE, push("d2000"), TimeDelta::FromSeconds(2));
  loop.PostDelayedTask(FROM_HERE, push("d1000a"), TimeDelta::FromSeconds(1));
  loop.PostTask(FROM_HERE, push("i1"));
  loop.PostDelayedTask(FROM_HERE, push("d1000b"), TimeDelta::FromSeconds(1));
  loop.PostTask(FROM_HERE, push("i2"));

  // Immediate tasks run first, in post order, even though delayed ones were posted before them.
  loop.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"i1", "i2"}), order);
  // At 999 ms nothing is due yet.
  clock.Advance(TimeDelta::FromMilliseconds(999));
  loop.RunUntilIdle();
  EXPECT_EQ(2u, order.size());
  // At exactly 1000 ms both one-second tasks are due, which shows a task is due when now equals
  // its time. Equal delays run in post order: d1000a before d1000b.
  clock.Advance(TimeDelta::FromMilliseconds(1));
  loop.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"i1", "i2", "d1000a", "d1000b"}), order);
  // The clock is now at 6000 ms, past the two-second task's due time.
  clock.Advance(TimeDelta::FromSeconds(5));
  loop.RunUntilIdle();
  EXPECT_EQ("d2000", order.back());
}

// current() is per thread. Another thread sees BelongsToCurrentThread as false, and a default-type
// loop is not reported as an IO loop.
TEST(MessageLoopTest, CurrentAndProxyBelongToLoopThread) {
  MessageLoop loop;
  EXPECT_EQ(&loop, MessageLoop::current());
  EXPECT_EQ(loop.message_loop_proxy(), MessageLoopProxy::current());
  EXPECT_TRUE(loop.message_loop_proxy()->BelongsToCurrentThread());
  bool other_thread_belongs = true;
  std::thread([&] { other_thread_belongs = loop.message_loop_proxy()->BelongsToCurrentThread(); }).join();
  EXPECT_FALSE(other_thread_belongs);
  EXPECT_EQ(nullptr, MessageLoopForIO::current());
}

// The proxy outlives the loop. The task queued before the loop is destroyed never runs, and later
// posts through the proxy are refused.
TEST(MessageLoopTest, PostAfterLoopEndedReturnsFalseAndQueuedTasksAreDropped) {
  scoped_refptr<MessageLoopProxy> proxy;
  bool ran = false;
  {
    MessageLoop loop;
    proxy = loop.message_loop_proxy();
    EXPECT_TRUE(proxy->PostTask(FROM_HERE, [&] { ran = true; }));
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(proxy->PostTask(FROM_HERE, [] {}));
  EXPECT_EQ(nullptr, MessageLoop::current());
}

// QuitNow stops Run right after the task that calls it. Task 3 stays queued and runs on the next
// RunUntilIdle.
TEST(MessageLoopTest, QuitNowLeavesLaterTasksForTheNextRun) {
  MessageLoop loop;
  std::vector<int> order;
  loop.PostTask(FROM_HERE, [&] { order.push_back(1); });
  loop.PostTask(FROM_HERE, [&] {
    order.push_back(2);
    loop.QuitNow();
  });
  loop.PostTask(FROM_HERE, [&] { order.push_back(3); });
  loop.Run();
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  loop.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

// Trace: the queue starts as [outer, 1]. The outer task posts 2 and the quit closure, giving [1,
// 2, quit]. The nested inner.Run runs 1, then 2, then quit, and returns, so the outer task pushes
// 3 last.
TEST(MessageLoopTest, NestedRunLoopRunsTasksAndReturns) {
  MessageLoop loop;
  std::vector<int> order;
  loop.PostTask(FROM_HERE, [&] {
    RunLoop inner;
    loop.PostTask(FROM_HERE, [&] { order.push_back(2); });
    loop.PostTask(FROM_HERE, inner.QuitClosure());
    inner.Run();
    order.push_back(3);
  });
  loop.PostTask(FROM_HERE, [&] { order.push_back(1); });
  loop.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

// The usual "run until done or time out" shape: the time-out's quit closure fires after the
// run loop that made it has gone, and must neither touch it nor quit a later run.
TEST(MessageLoopTest, QuitClosureOfEndedRunLoopDoesNothing) {
  SimpleTestTickClock clock;
  MessageLoop loop(MessageLoop::TYPE_DEFAULT, &clock);
  {
    RunLoop run;
    // This five-second quit closure is still queued after run is destroyed at the end of the
    // block.
    loop.PostDelayedTask(FROM_HERE, run.QuitClosure(), TimeDelta::FromSeconds(5));
    // The immediate quit closure ends run right away.
    loop.PostTask(FROM_HERE, run.QuitClosure());
    run.Run();
  }
  bool later_ran = false;
  RunLoop later;
  loop.PostDelayedTask(
      FROM_HERE, [&] { later_ran = true; }, TimeDelta::FromSeconds(6));
  // After the 10 s advance, three tasks are due in time order: the stale quit at 5 s, later_ran at
  // 6 s, then later's quit at 7 s. If the stale closure quit the new run, later_ran would stay
  // false.
  loop.PostDelayedTask(FROM_HERE, later.QuitClosure(), TimeDelta::FromSeconds(7));
  clock.Advance(TimeDelta::FromSeconds(10));
  later.Run();
  EXPECT_TRUE(later_ran);
}

TEST(ThreadTest, CrossThreadPostAndWait) {
  Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  WaitableEvent done(false, false);
  PlatformThreadId ran_on = 0;
  bool belongs = false;
  // The task records which thread it runs on and signals done, so the checks below read the values
  // only after the worker has written them.
  thread.message_loop_proxy()->PostTask(FROM_HERE, [&] {
    ran_on = PlatformThread::CurrentId();
    belongs = thread.message_loop_proxy()->BelongsToCurrentThread();
    done.Signal();
  });
  done.Wait();
  EXPECT_EQ(thread.thread_id(), ran_on);
  EXPECT_NE(PlatformThread::CurrentId(), ran_on);
  EXPECT_TRUE(belongs);

  // A reply comes back to the posting thread's loop.
  MessageLoop here;
  bool replied = false;
  // PostTaskAndReply runs the first closure on the worker and posts the reply back to this
  // thread's loop, which is `here`. The reply quits `here`, so Run below returns.
  thread.task_runner()->PostTaskAndReply(
      FROM_HERE, [] {},
      [&] {
        replied = true;
        here.QuitNow();
      });
  here.Run();
  EXPECT_TRUE(replied);

  // The proxy is taken before Stop so the post afterwards can show that a stopped thread refuses
  // tasks.
  scoped_refptr<MessageLoopProxy> proxy = thread.message_loop_proxy();
  thread.Stop();
  EXPECT_FALSE(proxy->PostTask(FROM_HERE, [] {}));
}

// Stop lets tasks already queued run before the loop quits, so all 100 increments happen.
TEST(ThreadTest, StopRunsReadyTasksFirst) {
  Thread thread("worker");
  thread.Start();
  std::atomic<int> count{0};
  for (int i = 0; i < 100; ++i) thread.message_loop_proxy()->PostTask(FROM_HERE, [&] { ++count; });
  thread.Stop();
  EXPECT_EQ(100, count.load());
}

// A post that returns true must run: a poster that waits for its task would otherwise hang.
TEST(ThreadTest, PostsRacingStopEitherRunOrAreRefused) {
  // CleanUp runs on the thread after its loop has finished. A post made there must be refused. The
  // flag starts true so the check passes only if CleanUp ran and the post failed.
  class CleanUpPoster : public Thread {
   public:
    CleanUpPoster() : Thread("cleanup") {}
    ~CleanUpPoster() override { Stop(); }
    bool accepted_in_cleanup = true;

   protected:
    void CleanUp() override {
      accepted_in_cleanup = message_loop_proxy()->PostTask(FROM_HERE, [] {});
    }
  };
  CleanUpPoster quiet;
  quiet.Start();
  quiet.Stop();
  EXPECT_FALSE(quiet.accepted_in_cleanup);

  // Twenty rounds repeat the race. The poster stops at its first refused post. After Stop and
  // join, every accepted task must have run.
  for (int round = 0; round < 20; ++round) {
    Thread thread("worker");
    thread.Start();
    scoped_refptr<MessageLoopProxy> proxy = thread.message_loop_proxy();
    std::atomic<int> ran{0};
    int accepted = 0;
    // Bounded: the loop quits only once idle, so a poster that never ends could keep it busy
    // for ever when tasks run slower than they are posted.
    std::thread poster([&] {
      // The loop condition posts before counting, so accepted counts only posts that returned
      // true.
      for (int i = 0; i < 20000 && proxy->PostTask(FROM_HERE, [&] { ++ran; }); ++i) ++accepted;
    });
    thread.Stop();
    poster.join();
    EXPECT_EQ(accepted, ran.load());
  }
}

TEST(ThreadTest, DelayedTaskOnRealClockRuns) {
  Thread thread("worker");
  thread.Start();
  WaitableEvent done(false, false);
  TimeTicks start = TimeTicks::Now();
  thread.message_loop_proxy()->PostDelayedTask(
      FROM_HERE, [&] { done.Signal(); }, TimeDelta::FromMilliseconds(20));
  done.Wait();
  // On the real clock, the task cannot run earlier than its delay.
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::FromMilliseconds(20));
}

TEST(ThreadTest, LoopOnFakeClockWakesWhenClockAdvances) {
  SimpleTestTickClock clock;
  Thread thread("fake");
  Thread::Options options;
  // The thread's loop uses the fake clock, so the five-second task waits for Advance rather than
  // for real time.
  options.clock = &clock;
  thread.StartWithOptions(options);
  // Manual reset, so the event stays signaled once set.
  WaitableEvent done(true, false);
  thread.message_loop_proxy()->PostDelayedTask(
      FROM_HERE, [&] { done.Signal(); }, TimeDelta::FromSeconds(5));
  // Posting is asynchronous; a round trip makes sure the delayed task is queued before advancing.
  WaitableEvent queued(false, false);
  thread.message_loop_proxy()->PostTask(FROM_HERE, [&] { queued.Signal(); });
  queued.Wait();
  // Ten real milliseconds pass without the task running, because fake time has not moved.
  EXPECT_FALSE(done.TimedWait(TimeDelta::FromMilliseconds(10)));
  // Advancing the clock must wake the sleeping loop on the other thread.
  clock.Advance(TimeDelta::FromSeconds(5));
  done.Wait();
}

// Logs each completion in the order the loop delivers it.
class RecordingHandler : public MessagePumpForIO::IOHandler {
 public:
  void OnIOCompleted(MessagePumpForIO::IOContext* context, uint32_t bytes, uint32_t error) override {
    log.push_back({context, bytes, error});
  }
  struct Entry {
    MessagePumpForIO::IOContext* context;
    uint32_t bytes, error;
  };
  std::vector<Entry> log;
};

// Completions posted by handle from another thread wait in the loop's queue and reach the handler
// only when the loop runs, in post order.
TEST(MessageLoopForIOTest, CompletionsReachHandlerOnLoopThreadInOrder) {
  MessageLoopForIO loop;
  ASSERT_EQ(&loop, MessageLoopForIO::current());
  EXPECT_TRUE(MessageLoop::current()->IsType(MessageLoop::TYPE_IO));
  RecordingHandler handler;
  MessagePumpForIO::IOContext c1{}, c2{};
  const IOHandle handle = 77;
  loop.RegisterIOHandler(handle, &handler);

  std::thread completer([&] {
    EXPECT_TRUE(MessagePumpForIO::PostIOCompletion(handle, &c1, 100, 0));
    EXPECT_TRUE(MessagePumpForIO::PostIOCompletion(handle, &c2, 0, 121));
    EXPECT_FALSE(MessagePumpForIO::PostIOCompletion(handle + 1, &c2, 0, 0));  // not registered
  });
  completer.join();
  // The completer has been joined, so both completions are queued before the loop drains them.
  loop.RunUntilIdle();
  ASSERT_EQ(2u, handler.log.size());
  EXPECT_EQ(&c1, handler.log[0].context);
  EXPECT_EQ(100u, handler.log[0].bytes);
  EXPECT_EQ(&c2, handler.log[1].context);
  EXPECT_EQ(121u, handler.log[1].error);

  // A context that names its handler completes without a registered handle.
  RecordingHandler other;
  MessagePumpForIO::IOContext c3{};
  c3.handler = &other;
  // c3 names its own handler, so it is delivered without any handle being registered.
  EXPECT_TRUE(loop.PostCompletion(&c3, 5, 0));
  loop.RunUntilIdle();
  ASSERT_EQ(1u, other.log.size());
}

// A forwarding thread posts completions by handle while the IO loop that registered the handle
// ends: each post either reaches the live loop or is refused, and never wakes a pump whose
// descriptor is closed already.
TEST(MessageLoopForIOTest, CompletionsByHandleRacingLoopEndAreRefusedOrQueued) {
  const IOHandle handle = 4242;
  std::atomic<bool> stop{false};
  RecordingHandler handler;
  MessagePumpForIO::IOContext context{};
  // The forwarder posts without pause while, in each round, a loop registers the handle, runs once
  // and is destroyed. Its return values are not checked; the test requires the race to end without
  // a hang or fault.
  std::thread forwarder([&] {
    while (!stop.load()) MessagePumpForIO::PostIOCompletion(handle, &context, 1, 0);
  });
  for (int round = 0; round < 200; ++round) {
    MessageLoopForIO loop;
    loop.RegisterIOHandler(handle, &handler);
    loop.RunUntilIdle();
  }
  stop.store(true);
  forwarder.join();
  // Once every loop is gone, the handle is no longer registered, so the post is refused.
  EXPECT_FALSE(MessagePumpForIO::PostIOCompletion(handle, &context, 1, 0));
}

TEST(MessageLoopForIOTest, CompletionWakesRunningIOThread) {
  Thread thread("io");
  Thread::Options options;
  options.message_loop_type = MessageLoop::TYPE_IO;
  thread.StartWithOptions(options);
  WaitableEvent done(false, false);
  struct Handler : MessagePumpForIO::IOHandler {
    WaitableEvent* done;
    PlatformThreadId ran_on = 0;
    void OnIOCompleted(MessagePumpForIO::IOContext*, uint32_t, uint32_t) override {
      ran_on = PlatformThread::CurrentId();
      done->Signal();
    }
  } handler;
  handler.done = &done;
  WaitableEvent registered(false, false);
  // Registration happens on the IO thread, and registered.Wait ensures it is done before the post
  // below. Without that wait, the post could be refused.
  thread.message_loop_proxy()->PostTask(FROM_HERE, [&] {
    MessageLoopForIO::current()->RegisterIOHandler(5, &handler);
    registered.Signal();
  });
  registered.Wait();
  MessagePumpForIO::IOContext ctx{};
  // The post from this thread must wake the IO thread, which is idle in its pump.
  EXPECT_TRUE(MessagePumpForIO::PostIOCompletion(5, &ctx, 1, 0));
  done.Wait();
  EXPECT_EQ(thread.thread_id(), handler.ran_on);
  thread.Stop();
  // Stopping the thread removes the handle's registration.
  EXPECT_FALSE(MessagePumpForIO::PostIOCompletion(5, &ctx, 1, 0));  // the loop is gone
}

// Trace: RunPendingTasks runs only "now", because "posted by now" arrived during the call.
// RunUntilIdle then runs it, which leaves the 1 s task as the next delay. FastForwardBy(2 s) runs
// "1s" at 1 s and its follow-up, due at exactly 2 s, and leaves fake time advanced by exactly 2 s.
TEST(ManualTaskRunnerTest, RunsDueTasksInOrderAndFastForwards) {
  scoped_refptr<ManualTaskRunner> runner(new ManualTaskRunner);
  std::vector<std::string> order;
  runner->PostDelayedTask(
      FROM_HERE, [&] { order.push_back("5s"); }, TimeDelta::FromSeconds(5));
  runner->PostDelayedTask(
      FROM_HERE,
      [&] {
        order.push_back("1s");
        runner->PostDelayedTask(
            FROM_HERE, [&] { order.push_back("1s+1s"); }, TimeDelta::FromSeconds(1));
      },
      TimeDelta::FromSeconds(1));
  runner->PostTask(FROM_HERE, [&] {
    order.push_back("now");
    runner->PostTask(FROM_HERE, [&] { order.push_back("posted by now"); });
  });
  EXPECT_TRUE(runner->BelongsToCurrentThread());
  // The three pending tasks are the 5 s task, the 1 s task and "now".
  EXPECT_EQ(3u, runner->GetPendingTaskCount());

  runner->RunPendingTasks();
  EXPECT_EQ((std::vector<std::string>{"now"}), order);  // the task it posted waits
  runner->RunUntilIdle();
  EXPECT_EQ(2u, order.size());
  EXPECT_EQ(TimeDelta::FromSeconds(1), runner->NextPendingTaskDelay());

  TimeTicks start = runner->NowTicks();
  runner->FastForwardBy(TimeDelta::FromSeconds(2));
  EXPECT_EQ((std::vector<std::string>{"now", "posted by now", "1s", "1s+1s"}), order);
  EXPECT_EQ(TimeDelta::FromSeconds(2), runner->NowTicks() - start);
  runner->FastForwardUntilNoTasksRemain();
  EXPECT_EQ("5s", order.back());
  EXPECT_FALSE(runner->HasPendingTask());

  runner->StopAcceptingTasks();
  EXPECT_FALSE(runner->PostTask(FROM_HERE, [] {}));
}

// The handle installs the runner as this thread's current runner only for its own scope.
TEST(ManualTaskRunnerTest, InstalledAsCurrentRunner) {
  scoped_refptr<ManualTaskRunner> runner(new ManualTaskRunner);
  EXPECT_FALSE(ThreadTaskRunnerHandle::IsSet());
  {
    ThreadTaskRunnerHandle handle(runner);
    EXPECT_EQ(runner.get(), MessageLoopProxy::current().get());
  }
  EXPECT_EQ(nullptr, MessageLoopProxy::current().get());
}

}  // namespace
}  // namespace base

#include <sys/socket.h>
#include <unistd.h>

namespace base {
namespace {

// Each test gets a fresh non-blocking Unix stream pair. Tests that close an end themselves set it
// to -1 so that TearDown closes only ends still open.
class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_)); }
  void TearDown() override {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

class Reader : public MessageLoopForIO::Watcher {
 public:
  // Reads at most 64 bytes per callback. A result of 0 marks end of stream, and a failed read adds
  // nothing but is still counted.
  void OnFileCanReadWithoutBlocking(int fd) override {
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) data.append(buf, static_cast<size_t>(n));
    if (n == 0) eof = true;
    ++reads;
    if (on_read) on_read();
  }
  void OnFileCanWriteWithoutBlocking(int) override { ++writes; }
  std::string data;
  bool eof = false;
  int reads = 0;
  int writes = 0;
  std::function<void()> on_read;
};

TEST_F(SocketPairTest, IOLoopWatchesDescriptorsOnItsThread) {
  MessageLoopForIO loop;
  Reader reader;
  MessageLoopForIO::FileDescriptorWatcher controller;
  // The second argument, true, keeps the watch active after each event. The descriptor -1 below is
  // refused.
  ASSERT_TRUE(loop.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ, &controller, &reader));
  EXPECT_FALSE(loop.WatchFileDescriptor(-1, true, MessageLoopForIO::WATCH_READ, &controller, &reader));

  // Data written by another thread wakes the loop, which reads it on its own thread.
  reader.on_read = [&] {
    if (reader.data.size() >= 5) loop.QuitNow();
  };
  // The write from another thread wakes the loop, and the read callback quits it once all 5 bytes
  // have arrived.
  std::thread writer([&] { ASSERT_EQ(5, write(fds_[1], "hello", 5)); });
  loop.Run();
  writer.join();
  EXPECT_EQ("hello", reader.data);

  // The peer closing counts as readable: the reader sees the end.
  reader.on_read = [&] {
    if (reader.eof) loop.QuitNow();
  };
  // The fd is marked closed so that TearDown does not close it again.
  close(fds_[1]);
  fds_[1] = -1;
  loop.Run();
  EXPECT_TRUE(reader.eof);

  // Stopped: no more calls.
  EXPECT_TRUE(controller.StopWatchingFileDescriptor());
  int reads = reader.reads;
  loop.RunUntilIdle();
  EXPECT_EQ(reads, reader.reads);
}

TEST_F(SocketPairTest, OneShotWatchFiresOnce) {
  MessageLoopForIO loop;
  Reader reader;
  MessageLoopForIO::FileDescriptorWatcher controller;
  // false makes the watch one-shot: the first event fires it and then ends it.
  ASSERT_TRUE(loop.WatchFileDescriptor(fds_[0], false, MessageLoopForIO::WATCH_WRITE, &controller, &reader));
  loop.RunUntilIdle();  // a fresh socket is writable at once
  loop.RunUntilIdle();
  EXPECT_EQ(1, reader.writes);
  EXPECT_FALSE(controller.StopWatchingFileDescriptor());  // already ended by the event
}

}  // namespace
}  // namespace base
