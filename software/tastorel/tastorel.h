// The key-board service: reads the front panel's serial key board on a thread of its own and
// reports keys, supply, temperatures and the power key to an IKeyboardNotify.
//
// The serial port is named by /Config/ComService/name of "app_config.xml" in the program
// folder ("COM" and a number; COM1 when the file or the key cannot be read). Call both from
// one thread (the host's start-up and shut-down).
#pragma once

#include "platform/base/export.h"
#include "tastorel/keyboard_notify.h"

extern "C" {

// Opens and configures the port and starts the reader: 1, or 0 when the port cannot be
// opened or configured (nothing is ever notified then). `reserved` is kept and never read.
// A reader still running from an earlier call is stopped first.
TORVANE_EXPORT int StartTastorel(IKeyboardNotify* notify, const char* reserved);

// Stops the reader and waits for it (at most one read time-out, 250 ms, and the parse of that
// read); nothing is notified after it returns. The port stays open until process exit.
TORVANE_EXPORT int StopTastorel();
}
