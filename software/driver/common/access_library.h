// The driver access libraries (TvDaqLib, TvDspLib), built from this one source: each library
// describes itself by a `LibraryDescription`, calls Attach when loaded and Detach when
// unloaded, and exports QueryInterface through `QueryInterfaceFor`. Entries turn calls into I/O
// control requests on the board's device interface and wait for them on an event of their own
// (the asynchronous DSP read excepted). Calls may come from any threads at once.
#pragma once

#include <cstdint>

#include "driver/common/debug_log.h"
#include "driver/common/ioctl_codes.h"
#include "platform/os/device_io.h"
#include "torvane/device/driver_tables.h"

namespace driver::lib {

struct LibraryDescription {
  const char* Prefix;  // "TvDaqLib", "TvDspLib"
  os::GUID InterfaceGuid;
  IoctlTable Codes;  // names in the lines
  uint32_t Version;  // QueryInterface's version: the table's size
  uint32_t IoctlRead;
  uint32_t IoctlWrite;
  uint32_t IoctlDmaRead;
  uint32_t IoctlDmaWrite;
  uint32_t IoctlListen;
  const char* IniPath;  // ".\TvDaqLib.ini", in the current folder
  bool InitialDebug;    // the Debug flag until the settings were first read
};

// Load: the build line and the first reading of the settings (no thread); Detach is arranged
// to run at unload (or process exit) before the libraries this one uses are torn down.
void Attach(const LibraryDescription* description, const char* build_date, const char* build_time);
// Unload: the build line; the settings timer is stopped and joined.
void Detach();

// Fills the library's table for its own version and returns 1 (the first call starts the
// settings timer); else 0, the table untouched.
uint32_t QueryInterface(uint32_t version, void* table);

// The current Debug flag (for tests).
bool DebugEnabled();

}  // namespace driver::lib
