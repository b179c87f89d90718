/*
 * Tests the start and shutdown of TorvaneProcess, with a fake device-layer starter in place of a
 * real one. SetUp moves the current folder to a temporary one so the log file lands there. It also
 * gives the command line a --Simulate switch and installs a factory that records the simulate flag
 * it receives. The test builds the process and calls Init. It then checks that the device layer
 * was created once in simulate mode, that the old log was replaced, and that the common threads
 * are distinct. Last, it checks that StartDestroy runs queued IO work, destroys the starter, and
 * only logs when called a second time.
 */
#include "TorvaneApp/TorvaneApp/startup/torvane_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/at_exit.h"
#include "platform/base/command_line.h"
#include "platform/base/logging.h"
#include "platform/base/waitable_event.h"
#include "platform/common/common_thread.h"
#include "platform/skin/message_queue.h"

namespace {

namespace fs = std::filesystem;

// A starter that records what the process asks of it.
struct Recorded {
  // The test locks this on every read, and the factory and the starter lock it on every write,
  // because they may run on other threads.
  std::mutex mu;
  bool simulate = false;
  int created = 0;
  int destroyed = 0;
};

// Counts its own creation and destruction into the shared Recorded; CreateAndInit always reports
// 0.
class FakeStarter : public DeviceLayerStarter {
 public:
  explicit FakeStarter(Recorded* recorded) : recorded_(recorded) {}
  ~FakeStarter() override {
    std::lock_guard<std::mutex> lock(recorded_->mu);
    ++recorded_->destroyed;
  }
  int CreateAndInit() override {
    std::lock_guard<std::mutex> lock(recorded_->mu);
    ++recorded_->created;
    return 0;
  }

 private:
  Recorded* recorded_;
};

class TorvaneProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/torvane_process_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    folder_ = templ;
    cwd_ = fs::current_path();
    fs::current_path(folder_);  // the log file goes to the current folder
    base::CommandLine::ResetForTesting();
    const char* argv[] = {"TorvaneApp", "--Simulate"};
    base::CommandLine::Init(2, argv);
    // Installed before any process is built, so that Init goes through it; TearDown sets it back
    // to null so no later test reaches this fixture's recorded_.
    TorvaneProcess::SetStarterFactory([this](scoped_refptr<base::MessageLoopProxy> io, bool simulate) {
      std::lock_guard<std::mutex> lock(recorded_.mu);
      recorded_.simulate = simulate;
      EXPECT_TRUE(io != nullptr);
      return std::make_unique<FakeStarter>(&recorded_);
    });
  }
  void TearDown() override {
    // The loop bridge's window gave this thread a message queue; the next test starts without.
    skin::EndThreadMessageQueue();
    TorvaneProcess::SetStarterFactory(nullptr);
    logging::SetLogFile("", false);
    base::CommandLine::ResetForTesting();
    fs::current_path(cwd_);
    fs::remove_all(folder_);
  }
  base::AtExitManager at_exit_;
  fs::path folder_, cwd_;
  Recorded recorded_;
};

TEST_F(TorvaneProcessTest, ThreadsDeviceLayerLogAndDestruction) {
  // A stale log that Init must replace, not append to.
  std::ofstream(folder_ / "TorvaneApp.log") << "the last run's log\n";
  auto* process = new TorvaneProcess();
  EXPECT_EQ(process, TorvaneProcess::Get());
  process->Init();
  EXPECT_TRUE(process->simulate());
  {
    std::lock_guard<std::mutex> lock(recorded_.mu);
    EXPECT_TRUE(recorded_.simulate);
    EXPECT_EQ(1, recorded_.created);
  }
  std::ifstream log(folder_ / "TorvaneApp.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string::npos, text.find("the last run's log")) << "a new log file each start";
  EXPECT_NE(std::string::npos, text.find("log init"));

  // Each common thread runs; a task posted to thread 3 before the end still runs.
  std::atomic<bool> ran{false};
  std::set<std::thread::id> ids;
  for (int id = 0; id < common::CommonThread::ID_COUNT; ++id) {
    // Manual-reset and initially unsignaled, so Wait blocks until the task has stored its thread
    // id.
    base::WaitableEvent done(true, false);
    std::thread::id thread_id;
    ASSERT_TRUE(common::CommonThread::PostTask(id, FROM_HERE, [&] {
      thread_id = std::this_thread::get_id();
      done.Signal();
    }));
    done.Wait();
    ids.insert(thread_id);
  }
  // Four distinct ids means no two of the posted tasks ran on the same thread.
  EXPECT_EQ(4u, ids.size());
  // Posted without waiting, so ran is true afterwards only if StartDestroy drains the IO thread's
  // queue before it returns.
  common::CommonThread::PostTask(common::CommonThread::ID_IO, FROM_HERE, [&] { ran = true; });
  TorvaneProcess::StartDestroy();
  EXPECT_TRUE(ran.load());
  {
    std::lock_guard<std::mutex> lock(recorded_.mu);
    EXPECT_EQ(1, recorded_.destroyed);
  }
  // A second destroy only logs.
  logging::SetCheckState(true);
  // Captures what the second StartDestroy logs once no process is left to destroy.
  logging::ScopedLogCapture capture;
  TorvaneProcess::StartDestroy();
  EXPECT_TRUE(capture.Contains("call StartDestroy without OscProcess created."));
  logging::SetCheckState(false);
}

}  // namespace
