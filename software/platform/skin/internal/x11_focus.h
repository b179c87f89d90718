// The host display's keyboard focus as X11 holds it, apart from SDL's own view (which knows only
// whether one of its windows has it).
//
// Compiled on its own, never in a batch with other files: the X11 headers define macros (None,
// Status, Bool...) that must not reach the rest of the library.
#pragma once

struct SDL_Window;

namespace skin::internal {

// Whether no window of the display holds the keyboard focus: the program whose window had it
// ended and the focus reverted to nothing. False on other hosts or when it cannot be read.
bool HostFocusIsNone(SDL_Window* window);

}  // namespace skin::internal
