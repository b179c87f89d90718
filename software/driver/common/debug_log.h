// The trace lines of the two drivers and the two access libraries:
//   "<prefix> : <LEVEL> : <routine><line> : <text>\n"
// with levels INF, ERR, WRN and DBG. Drivers write through DbgPrintEx (component
// DPFLTR_IHVDRIVER_ID, level DPFLTR_ERROR_LEVEL, whatever the line's level); libraries format
// into a 512-byte buffer (a longer line is cut) and hand it to os::OutputDebugStringA.
//
// INF, ERR and WRN lines are always written. A driver's DBG lines are gated by its Debug
// flags (below), a library's by its one Debug switch; a line that is off costs one test and
// formats nothing. Texts use the Windows runtime's printf (os/debug_output.h): %I64x, %ws, ...
// Formats written for 32-bit pointers ("VA=0x%08x") take the low 32 bits through an explicit
// cast, never a pointer.
#pragma once

#include <cstdint>

namespace driver {

// Bits of a driver's Debug flags (the "Debug" value of its device key).
inline constexpr uint32_t kDebugTrace = 0x1;    // the DBG lines not named below
inline constexpr uint32_t kDebugTiming = 0x2;   // DMA start and completion timing lines
inline constexpr uint32_t kDebugVerbose = 0x4;  // scatter/gather elements, descriptors, cache dumps

// A driver line. `routine_prefix` is written before `routine`: shared code passes its driver's
// prefix and the routine's base name ("TvDaq" + "StartDevice"); DriverEntry passes "".
void KdLine(const char* prefix, const char* level, const char* routine_prefix, const char* routine, int line,
            const char* format, ...);

// An access library's switch and prefix; each library owns one.
struct LibLog {
  const char* prefix;  // "TvDaqLib", "TvDspLib"
  bool debug = false;  // the library's Debug setting is non-zero
};

inline constexpr int kLibLineBuffer = 512;

void LibLine(const LibLog& log, const char* level, const char* routine, int line, const char* format, ...);
// The libraries' lines without a routine: "<prefix> : <LEVEL> : <text>\n".
void LibPlainLine(const LibLog& log, const char* level, const char* format, ...);

}  // namespace driver

// Driver lines: KD_LINE(INF, "TvDaq", "StartDevice", "Initialization succeeded") from shared
// code; KD_LINE_AS(INF, "TvDaq", "DriverEntry", ...) writes the routine's name as given.
#define KD_LINE(level, prefix, routine, ...) ::driver::KdLine(prefix, #level, prefix, routine, __LINE__, __VA_ARGS__)
#define KD_LINE_AS(level, prefix, routine, ...) ::driver::KdLine(prefix, #level, "", routine, __LINE__, __VA_ARGS__)
// A DBG line written when `flags` has `bit` (kDebugTrace, kDebugTiming or kDebugVerbose).
#define KD_DBG(flags, bit, prefix, routine, ...)                            \
  do {                                                                      \
    if (((flags) & (bit)) != 0) KD_LINE(DBG, prefix, routine, __VA_ARGS__); \
  } while (0)
#define KD_DBG_AS(flags, bit, prefix, routine, ...)                            \
  do {                                                                         \
    if (((flags) & (bit)) != 0) KD_LINE_AS(DBG, prefix, routine, __VA_ARGS__); \
  } while (0)

// Library lines: LIB_LINE(log, ERR, "OpenDevice", "...") and LIB_DBG(log, "ControlDevice", "+++").
#define LIB_LINE(log, level, routine, ...) ::driver::LibLine(log, #level, routine, __LINE__, __VA_ARGS__)
#define LIB_DBG(log, routine, ...)                             \
  do {                                                         \
    if ((log).debug) LIB_LINE(log, DBG, routine, __VA_ARGS__); \
  } while (0)
#define LIB_PLAIN(log, level, ...) ::driver::LibPlainLine(log, #level, __VA_ARGS__)
