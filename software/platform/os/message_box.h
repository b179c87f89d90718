// Message boxes of programs without a window (the update service): the text goes to stderr as
// "<caption>: <text>" and the answer is IDOK. Any thread.
#pragma once

namespace os {

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr int IDOK = 1;

int MessageBox(void* window, const char* text, const char* caption, unsigned type);

}  // namespace os
