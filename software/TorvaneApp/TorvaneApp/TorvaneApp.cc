/*
 * Entry point: passes the arguments to WinMain and returns its result.
 */
#include "TorvaneApp/TorvaneApp/startup/win_main.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
