/*
 * Checks that a UI-loop pump factory can be installed once per process, and that an embedder can
 * drive the loop without the pump's Run: it calls DoWork and DoDelayedWork itself, and the pump
 * only records what the loop asks it to schedule.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/message_loop.h"
#include "platform/base/run_loop.h"

namespace base {
namespace {

// A pump that never runs a loop of its own: someone else calls the loop's DoWork, as a bridge
// into another framework's message loop does.
class EmbeddedPump : public MessagePump {
 public:
  void Run(Delegate*) override { ++run_calls; }
  void Quit() override {}
  void ScheduleWork() override { work_scheduled = true; }
  void ScheduleDelayedWork(const TimeTicks& t) override { delayed = t; }
  std::atomic<bool> work_scheduled{false};
  int run_calls = 0;
  TimeTicks delayed;
};

EmbeddedPump* g_last_pump = nullptr;

// Records each pump it creates in g_last_pump. The returned scoped_refptr owns the pump.
scoped_refptr<MessagePump> MakeEmbeddedPump(const TickClock*) {
  g_last_pump = new EmbeddedPump;
  return scoped_refptr<MessagePump>(g_last_pump);
}

TEST(PumpFactoryTest, OneFactoryPerProcessAndAnEmbedderDrivesTheLoop) {
  // The static makes the install run once even when the test runs more than once in a process. A
  // second install is refused.
  static const bool installed = MessageLoop::InitMessagePumpForUIFactory(&MakeEmbeddedPump);  // once per process
  ASSERT_TRUE(installed);
  EXPECT_FALSE(MessageLoop::InitMessagePumpForUIFactory(&MakeEmbeddedPump));

  SimpleTestTickClock clock;
  MessageLoopForUI loop(&clock);
  ASSERT_EQ(g_last_pump, loop.pump());
  EXPECT_EQ(&loop, MessageLoopForUI::current());

  RunLoop run_loop;
  // BeforeRun marks the loop as running without calling the pump's Run; run_calls stays 0 at the
  // end.
  ASSERT_TRUE(run_loop.BeforeRun());  // entered without running
  EXPECT_TRUE(loop.is_running());

  int ran = 0;
  loop.PostTask(FROM_HERE, [&] { ++ran; });
  EXPECT_TRUE(g_last_pump->work_scheduled.load());
  loop.PostDelayedTask(
      FROM_HERE, [&] { ran += 10; }, TimeDelta::FromMilliseconds(25));
  // DoWork runs the immediate task and asks the pump for delayed work at now plus 25 ms.
  EXPECT_TRUE(loop.DoWork());
  EXPECT_EQ(1, ran);
  EXPECT_EQ(clock.NowTicks() + TimeDelta::FromMilliseconds(25), g_last_pump->delayed);

  TimeTicks next;
  // Nothing is due yet, so next reports the pending due time. After the 25 ms advance the task
  // runs and next is null, because nothing remains.
  EXPECT_FALSE(loop.DoDelayedWork(&next));
  EXPECT_EQ(g_last_pump->delayed, next);
  clock.Advance(TimeDelta::FromMilliseconds(25));
  EXPECT_TRUE(loop.DoDelayedWork(&next));
  EXPECT_EQ(11, ran);
  EXPECT_TRUE(next.is_null());

  run_loop.AfterRun();
  EXPECT_FALSE(loop.is_running());
  EXPECT_EQ(0, g_last_pump->run_calls);
}

}  // namespace
}  // namespace base
