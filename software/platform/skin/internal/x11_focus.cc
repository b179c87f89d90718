/*
 * Asks the X server, through the display behind SDL's window, whether the input focus is None;
 * false for a null window, a failed query, a non-X11 subsystem or a non-X11 build.
 */
#include "platform/skin/internal/x11_focus.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace skin::internal {

bool HostFocusIsNone(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  ::Window focus = 0;
  int revert_to = 0;
  XGetInputFocus(info.info.x11.display, &focus, &revert_to);
  return focus == None;
#else
  (void)window;
  return false;
#endif
}

}  // namespace skin::internal
