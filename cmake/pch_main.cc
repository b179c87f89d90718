// Compiled only to make the shared precompiled header of its build (see torvane_pch).
int main() { return 0; }
