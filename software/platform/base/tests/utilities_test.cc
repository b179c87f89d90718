/*
 * Tests utility modules: CommandLine parsing and the process-wide instance, Version parsing and
 * comparison, file helpers, process launching and exit codes, trace capture by category, and
 * LinearHistogram buckets.
 */
#include <gtest/gtest.h>

#include "platform/base/command_line.h"
#include "platform/base/file_util.h"
#include "platform/base/process.h"
#include "platform/base/trace_event.h"
#include "platform/base/version.h"

namespace base {
namespace {

TEST(CommandLineTest, SwitchesValuesAndArguments) {
  // Switch names match without regard to case. A value splits at the first '=' only. After "--",
  // everything is an argument, even text that looks like a switch.
  CommandLine cl({"prog", "--Simulate", "--port=5000", "file.txt", "--mode=a=b", "--", "--not-a-switch"});
  EXPECT_TRUE(cl.HasSwitch("Simulate"));
  EXPECT_TRUE(cl.HasSwitch("simulate"));
  EXPECT_FALSE(cl.HasSwitch("update"));
  EXPECT_EQ("5000", cl.GetSwitchValueASCII("port"));
  EXPECT_EQ("a=b", cl.GetSwitchValueASCII("mode"));
  EXPECT_EQ("", cl.GetSwitchValueASCII("Simulate"));
  EXPECT_EQ((CommandLine::StringVector{"file.txt", "--not-a-switch"}), cl.GetArgs());
  EXPECT_EQ("prog", cl.GetProgram());

  CommandLine built("app");
  built.AppendArg("x");
  built.AppendSwitch("update");
  built.AppendArg("--y");
  // The reparsed argv keeps "--y" as an argument, so argv() must write it in a form that parsing
  // does not take as a switch.
  CommandLine reparsed(built.argv());
  EXPECT_TRUE(reparsed.HasSwitch("update"));
  EXPECT_EQ((CommandLine::StringVector{"x", "--y"}), reparsed.GetArgs());
}

TEST(CommandLineTest, ProcessWideIsSetOnce) {
  // The reset before and after keeps the process-wide state from affecting other tests. The second
  // Init is refused and keeps the first command line.
  CommandLine::ResetForTesting();
  const char* argv1[] = {"a", "--one"};
  const char* argv2[] = {"b", "--two"};
  EXPECT_TRUE(CommandLine::Init(2, argv1));
  EXPECT_FALSE(CommandLine::Init(2, argv2));
  EXPECT_TRUE(CommandLine::ForCurrentProcess()->HasSwitch("one"));
  CommandLine::ResetForTesting();
}

TEST(VersionTest, ParseAndCompare) {
  // Components compare as numbers, not text (1.10 > 1.9). Missing components count as zero. Each
  // component fits in 32 bits, so 4294967295 is accepted and 4294967296 is rejected below.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4", 0}, {"1.2", "1.2.0.0", 0},    {"1.10", "1.9", 1},
      {"2.0", "10.0", -1},       {"1.2.3", "1.2.3.1", -1}, {"4294967295", "0", 1},
  };
  for (const Case& c : cases) {
    Version a(c.a), b(c.b);
    ASSERT_TRUE(a.IsValid() && b.IsValid()) << c.a << " " << c.b;
    EXPECT_EQ(c.expected, a.CompareTo(b)) << c.a << " vs " << c.b;
  }
  // Rejected: empty components, signs, spaces, letters and values that overflow 32 bits.
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "-1", "+1", "1 .2", "a.b", "4294967296"})
    EXPECT_FALSE(Version(bad).IsValid()) << bad;
  // Leading zeros are dropped when the version is written back.
  EXPECT_EQ("1.2.3", Version("01.2.3").GetString());
}

TEST(FileUtilTest, WriteReadCopyMoveDelete) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  std::string sub = JoinPath(dir.path(), "a/b");
  ASSERT_TRUE(CreateDirectory(sub));
  std::string file = JoinPath(sub, "f.txt");
  EXPECT_EQ(5, WriteFile(file, "hello", 5));
  EXPECT_TRUE(AppendToFile(file, "!", 1));
  std::string contents;
  EXPECT_TRUE(ReadFileToString(file, &contents));
  EXPECT_EQ("hello!", contents);
  // A file larger than the cap makes the read fail, yet the first 3 bytes are still stored.
  EXPECT_FALSE(ReadFileToString(file, &contents, 3));  // over the cap
  EXPECT_EQ("hel", contents);
  int64_t size = 0;
  EXPECT_TRUE(GetFileSize(file, &size));
  EXPECT_EQ(6, size);

  std::string copy = JoinPath(dir.path(), "copy");
  // true copies recursively, as the nested b/f.txt in the copy shows.
  EXPECT_TRUE(CopyDirectory(JoinPath(dir.path(), "a"), copy, true));
  EXPECT_TRUE(PathExists(JoinPath(copy, "b/f.txt")));
  std::string moved = JoinPath(dir.path(), "moved");
  // After the move, the temp directory holds exactly "a" and "moved".
  EXPECT_TRUE(Move(copy, moved));
  EXPECT_FALSE(PathExists(copy));
  std::vector<std::string> names;
  EXPECT_TRUE(ListDirectory(dir.path(), &names));
  EXPECT_EQ((std::vector<std::string>{"a", "moved"}), names);
  EXPECT_TRUE(DeleteFile(moved, true));
  EXPECT_FALSE(DirectoryExists(moved));
  EXPECT_FALSE(ReadFileToString(JoinPath(dir.path(), "missing"), &contents));
  std::string path = dir.path();
  EXPECT_TRUE(dir.Delete());
  EXPECT_FALSE(PathExists(path));
}

TEST(ProcessTest, ArgumentsReachTheProgramUninterpreted) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // Contains shell metacharacters. Only a file with exactly this name appears, which shows the
  // argument reached touch without any shell expanding it.
  const std::string odd = "a; touch pwned $(id) `x` *";
  LaunchOptions options;
  options.wait = true;
  options.current_directory = dir.path();
  ProcessHandle handle = kNullProcessHandle;
  ASSERT_TRUE(LaunchProcess({"touch", odd}, options, &handle));
  std::vector<std::string> names;
  ASSERT_TRUE(ListDirectory(dir.path(), &names));
  EXPECT_EQ(std::vector<std::string>{odd}, names);

  // A launch that fails resets the handle, which still held the earlier process.
  EXPECT_FALSE(LaunchProcess({"/nonexistent/program"}, LaunchOptions(), &handle));
  EXPECT_EQ(kNullProcessHandle, handle);
}

TEST(ProcessTest, ExitCodeTimeoutAndKill) {
  ProcessHandle handle = kNullProcessHandle;
  ASSERT_TRUE(LaunchProcess({"sh", "-c", "exit 3"}, LaunchOptions(), &handle));
  int code = -1;
  EXPECT_TRUE(WaitForExitCode(handle, &code));
  EXPECT_EQ(3, code);

  ASSERT_TRUE(LaunchProcess({"sleep", "30"}, LaunchOptions(), &handle));
  EXPECT_FALSE(WaitForExitCodeWithTimeout(handle, &code, TimeDelta::FromMilliseconds(10)));
  // The expected code is 128 plus signal 9, not the exit code 1 passed to KillProcess.
  EXPECT_TRUE(KillProcess(handle, 1, false));
  EXPECT_TRUE(WaitForExitCode(handle, &code));
  EXPECT_EQ(128 + 9, code);
}

TEST(TraceEventTest, CaptureSeesOnlyEnabledCategories) {
  {
    // Only the listed category is recorded, and only while the capture exists.
    debug::ScopedTraceCapture capture({"PropertyStore"});
    int object = 0;
    TRACE_EVENT_OBJECT_CREATED_WITH_ID("PropertyStore", "ValueMapDevicePropertyStore", &object);
    TRACE_EVENT_OBJECT_SNAPSHOT_WITH_ID("PropertyStore", "ValueMapDevicePropertyStore", &object,
                                        std::string("{\"command\":\"RemoveValue\",\"A\"}"));
    TRACE_EVENT_INSTANT0("device_error", "change");  // not enabled
    { TRACE_EVENT0("PropertyStore", "Scoped"); }
    // Trace: the object's creation and its snapshot, two events. The snapshot argument is flagged
    // as JSON, and the id is the object's address.
    auto snapshots = capture.Find("ValueMapDevicePropertyStore", "PropertyStore");
    ASSERT_EQ(2u, snapshots.size());
    EXPECT_EQ(debug::TraceEvent::PHASE_SNAPSHOT_OBJECT, snapshots[1].phase);
    EXPECT_EQ("{\"command\":\"RemoveValue\",\"A\"}", snapshots[1].Arg("snapshot"));
    EXPECT_TRUE(snapshots[1].args[0].is_json);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&object), snapshots[1].id);
    EXPECT_TRUE(capture.Find("change").empty());
    // A scoped event records a begin and an end.
    EXPECT_EQ(2u, capture.Find("Scoped").size());  // begin and end
  }
  EXPECT_FALSE(TRACE_EVENT_CATEGORY_ENABLED("PropertyStore"));
}

TEST(TraceEventTest, AsyncEventsShareTheirId) {
  // Begin, step and end of one async operation share its address as id. The step's name is stored
  // as its "step" argument.
  debug::ScopedTraceCapture capture({"Property"});
  int operation = 0;
  TRACE_EVENT_ASYNC_BEGIN0("Property", "SetValueSync", &operation);
  TRACE_EVENT_ASYNC_STEP0("Property", "SetValueSync", &operation, "CheckValue");
  TRACE_EVENT_ASYNC_END0("Property", "SetValueSync", &operation);
  auto events = capture.Find("SetValueSync", "Property");
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(debug::TraceEvent::PHASE_ASYNC_BEGIN, events[0].phase);
  EXPECT_EQ(debug::TraceEvent::PHASE_ASYNC_STEP, events[1].phase);
  EXPECT_EQ("CheckValue", events[1].Arg("step"));
  EXPECT_EQ(debug::TraceEvent::PHASE_ASYNC_END, events[2].phase);
  for (const auto& e : events) EXPECT_EQ(reinterpret_cast<uintptr_t>(&operation), e.id);
}

}  // namespace
}  // namespace base

#include "platform/base/histogram.h"

namespace base {
namespace {

TEST(HistogramTest, LinearBucketsAndLookupByName) {
  // Range 1 to 3 with 4 buckets: underflow below 1, then 1, 2, and overflow from 3. Trace: 0 goes
  // to underflow, both 2s to bucket 2, and 7 to overflow, giving {1, 0, 2, 1}.
  Histogram* h = LinearHistogram::FactoryGet("Test.Linear", 1, 3, 4, Histogram::kUmaTargetedHistogramFlag);
  // Getting the same name again returns the existing histogram and ignores the new parameters.
  EXPECT_EQ(h, LinearHistogram::FactoryGet("Test.Linear", 1, 100, 50, 0));  // same one
  EXPECT_EQ(h, LinearHistogram::Find("Test.Linear"));
  EXPECT_EQ(nullptr, LinearHistogram::Find("Test.Missing"));
  // Counts are compared as differences because the histogram is process-wide and may already hold
  // counts from an earlier run.
  const std::vector<int64_t> before = h->SnapshotCounts();
  h->Add(0);  // underflow
  h->Add(2);
  h->Add(2);
  h->Add(7);  // overflow
  std::vector<int64_t> added = h->SnapshotCounts();
  for (size_t i = 0; i < added.size(); ++i) added[i] -= before[i];
  EXPECT_EQ((std::vector<int64_t>{1, 0, 2, 1}), added);
}

}  // namespace
}  // namespace base
