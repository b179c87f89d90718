/*
 * Entry point of the daemon executable, which hands its arguments unchanged to DaemonMain.
 */
#include "daemon/torvane_daemon_service.h"

int main(int argc, char** argv) { return DaemonMain(argc, argv); }
