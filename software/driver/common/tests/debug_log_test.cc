/*
 * Tests the debug-line macros by capturing debug output and checking each line's exact text.
 * KD_LINE writes "prefix : level : function<line> : message", joining the prefix to the function
 * name; KD_LINE_AS leaves the name as given. LibLog lines start with the library's own name, and
 * LIB_PLAIN drops the function part. Debug flags and a LibLog's enabled flag gate DBG lines, and
 * library lines are cut to a fixed length.
 */
#include "driver/common/debug_log.h"

#include <string>

#include "driver/common/names.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/kernel/wdm.h"
#include "platform/os/debug_output.h"

namespace driver {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts the line number in place of the first "<N>": ("F<N> : x", 29) gives "F<29> : x". The text
// must contain "<N>".
std::string WithLine(const char* text, int line) {
  std::string s(text);
  s.replace(s.find("<N>"), 3, "<" + std::to_string(line) + ">");
  return s;
}

TEST(DebugLogTest, LinesHaveTheirExactForm) {
  os::ScopedDebugOutputCapture capture;
  LibLog daq_lib{"TvDaqLib", true};
  uint64_t va = 0x12345678ABCDEF00ULL;
  // Each lN is set one line above its macro, so __LINE__ + 1 is the line that macro records.
  int l1 = __LINE__ + 1;
  KD_LINE_AS(INF, "TvDaq", "DriverEntry", "*** %s %s", "Dec 14 2026", "19:30:00");
  int l2 = __LINE__ + 1;
  KD_LINE(ERR, "TvDsp", "StartDevice", "status=0x%08x(%s)", STATUS_IO_TIMEOUT, NtStatusName(STATUS_IO_TIMEOUT));
  int l3 = __LINE__ + 1;
  // The cast keeps only the low 32 bits, so %08x prints 0xabcdef00. %I64x prints the 64-bit length
  // without leading zeros.
  KD_LINE(INF, "TvDaq", "HwInit", "VA=0x%08x, len=%I64x", static_cast<uint32_t>(va), 0x1000000000ULL);
  int l4 = __LINE__ + 1;
  KD_LINE(DBG, "TvDaq", "AddDevice", "Interface: %ws", u"\\??\\PCI#VEN_1");
  int l5 = __LINE__ + 1;
  LIB_DBG(daq_lib, "ControlDevice", "+++");
  LIB_PLAIN(daq_lib, INF, "Debug=%d", 1);
  LIB_PLAIN(daq_lib, INF, "built: %s, %s - DLL_PROCESS_ATTACH", "Dec 14 2026", "19:30:00");

  EXPECT_THAT(capture.texts(),
              ElementsAre(WithLine("TvDaq : INF : DriverEntry<N> : *** Dec 14 2026 19:30:00\n", l1),
                          WithLine("TvDsp : ERR : TvDspStartDevice<N> : status=0xc00000b5(STATUS_IO_TIMEOUT)\n", l2),
                          WithLine("TvDaq : INF : TvDaqHwInit<N> : VA=0xabcdef00, len=1000000000\n", l3),
                          WithLine("TvDaq : DBG : TvDaqAddDevice<N> : Interface: \\??\\PCI#VEN_1\n", l4),
                          WithLine("TvDaqLib : DBG : ControlDevice<N> : +++\n", l5), "TvDaqLib : INF : Debug=1\n",
                          "TvDaqLib : INF : built: Dec 14 2026, 19:30:00 - DLL_PROCESS_ATTACH\n"));
}

TEST(DebugLogTest, DriverDebugFlagsGateEachKindOfDbgLine) {
  os::ScopedDebugOutputCapture capture;
  uint32_t flags = 6;  // timing and verbose, no plain tracing
  KD_DBG(flags, kDebugTrace, "TvDaq", "DpcForIsr", "***");
  KD_DBG(flags, kDebugTiming, "TvDaq", "DmaCheckIrp", "DMA-IRP started");
  KD_DBG(flags, kDebugVerbose, "TvDaq", "DmaExecution", "SG[%d]: 0x%08x", 0, 0x1000u);
  KD_LINE(WRN, "TvDaq", "DpcForTimer", "Device resource unavailable");
  // Two of the three DBG lines pass the flags; the WRN line is not gated, which makes three.
  ASSERT_EQ(capture.texts().size(), 3u);
  EXPECT_THAT(capture.Matching("DBG : TvDaqDpcForIsr"), IsEmpty());
  EXPECT_EQ(capture.Matching("DMA-IRP started").size(), 1u);
  EXPECT_EQ(capture.Matching("SG[0]: 0x00001000").size(), 1u);

  // A line that is off formats nothing: its arguments are not evaluated.
  int evaluated = 0;
  // Zero flags here, and a LibLog built with false below, both skip the line before the ++ in its
  // arguments runs.
  KD_DBG(0u, kDebugTrace, "TvDaq", "Control", "%d", ++evaluated);
  LibLog quiet{"TvDspLib", false};
  LIB_DBG(quiet, "OpenDevice", "%d", ++evaluated);
  EXPECT_EQ(evaluated, 0);
}

TEST(DebugLogTest, LibraryLineIsCutToItsBuffer) {
  os::ScopedDebugOutputCapture capture;
  LibLog log{"TvDspLib", true};
  std::string long_text(600, 'x');
  LIB_LINE(log, ERR, "OpenDevice", "%s", long_text.c_str());
  ASSERT_EQ(capture.texts().size(), 1u);
  std::string line = capture.texts()[0];
  // The 600 characters do not fit, so the line keeps 511 characters. It ends in 'x', which means
  // the newline was cut off too.
  EXPECT_EQ(line.size(), 511u);
  EXPECT_EQ(line.rfind("TvDspLib : ERR : OpenDevice<", 0), 0u);
  EXPECT_EQ(line.back(), 'x');
}

}  // namespace
}  // namespace driver
