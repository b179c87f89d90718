// The front panel's program: builds every long-lived object in a fixed order, runs the main
// window's message loop until the window ends it, then releases everything in a fixed order.
#pragma once

// 0 after a normal run; -1 when start-up fails (no data disk, no store, no window). SIGINT and
// SIGTERM close the main window, which stops a recording with its data on disk first.
int WinMain(int argc, const char* const* argv);

// Asks the running program's main window to close (what SIGINT and SIGTERM do); false when
// there is none yet: the window then closes as soon as it is made.
bool RequestMainWindowClose();
