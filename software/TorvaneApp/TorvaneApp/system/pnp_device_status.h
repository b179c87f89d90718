// Attached input devices.
#pragma once

// Mice a user plugged in: pointing devices whose name does not hold "ROOT" (root-enumerated
// pointers, such as a remote session's, do not count). 0 when the list cannot be read.
int CountMice();
