#include "TorvaneApp/TorvaneApp/win_main.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
