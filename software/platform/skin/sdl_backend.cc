/*
 * Shows the composed screen in one SDL window and turns SDL events into the program's input.
 * Create starts SDL video, opens the window and reserves a user event type. Wake pushes that event
 * so that a waiting WaitForEvents returns, and Wake checks open_ under a lock that the destructor
 * also takes. WaitForEvents first uploads the composed screen when its generation changed or the
 * window was exposed, then waits until the deadline and handles every queued event. Handle gives
 * keys to the sink as panel keys when a sink exists and sends other keys, clicks, the wheel and
 * typed text on as window input.
 */
#include "platform/skin/sdl_backend.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/logging.h"
#include "platform/skin/input.h"
#include "platform/skin/internal/thread_queue.h"
#include "platform/skin/internal/x11_focus.h"
#include "platform/skin/screen.h"
#include "platform/skin/user.h"

namespace skin {
namespace {

// Values PanelKeyOf returns in place of a panel key; the panel keys themselves are never negative.
constexpr int kPowerKey = -2;
constexpr int kNoPanelKey = -1;
constexpr int kWheelDelta = 120;  // one notch of the wheel

// The panel key a host key stands for.
int PanelKeyOf(SDL_Keycode key) {
  switch (key) {
    case SDLK_F1:
    case SDLK_F2:
    case SDLK_F3:
    case SDLK_F4:
    case SDLK_F5:
      // SDL's F1 to F5 keycodes are consecutive, so F3 gives 12.
      return 10 + static_cast<int>(key - SDLK_F1);
    case SDLK_UP:
      return 2;
    case SDLK_DOWN:
      return 3;
    case SDLK_LEFT:
      return 4;
    case SDLK_RIGHT:
      return 5;
    case SDLK_BACKSPACE:
      return 6;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return 7;
    case SDLK_SPACE:
      return 8;
    case SDLK_F12:
      return kPowerKey;
    default:
      return kNoPanelKey;
  }
}

// The virtual key of a host key when no panel takes it; 0 for keys with none (dropped).
WPARAM VirtualKeyOf(SDL_Keycode key) {
  // SDL letter keycodes are lowercase ASCII and map to uppercase virtual keys: 'c' gives 'C'.
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + static_cast<WPARAM>(key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + static_cast<WPARAM>(key - SDLK_0);
  // Keypad 1 to 9 are consecutive in SDL, but keypad 0 comes after 9 and has its own case below.
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD0 + 1 + static_cast<WPARAM>(key - SDLK_KP_1);
  // F12 falls outside this range, so without a sink F12 gives no key at all.
  if (key >= SDLK_F1 && key <= SDLK_F11) return VK_F1 + static_cast<WPARAM>(key - SDLK_F1);
  switch (key) {
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_PERIOD:
      return VK_OEM_PERIOD;
    case SDLK_MINUS:
      return VK_OEM_MINUS;
    case SDLK_KP_0:
      return VK_NUMPAD0;
    case SDLK_KP_PERIOD:
      return VK_DECIMAL;
    case SDLK_KP_MINUS:
      return VK_SUBTRACT;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_END:
      return VK_END;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_INSERT:
      return 0x2D;
    case SDLK_DELETE:
      return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return VK_CONTROL;
    case SDLK_LALT:
      return VK_LMENU;
    case SDLK_RALT:
      return VK_RMENU;
    default:
      return 0;
  }
}

// The first top-level window of the calling thread: the oldest shown one that is not
// top-most (notices) and has no owner.
HWND FirstTopLevelWindow() {
  internal::ThreadQueue* queue = internal::ThreadQueue::Current();
  if (queue == nullptr) return nullptr;
  HWND first = nullptr;
  uint64_t first_z = 0;
  for (HWND hwnd : queue->Windows()) {
    internal::WindowRecord r;
    if (!queue->Snapshot(hwnd, &r) || r.message_only || r.destroying || r.parent != nullptr || !r.visible ||
        (r.ex_style & WS_EX_TOPMOST) != 0) {
      continue;
    }
    // Among the candidates the window with the lowest z wins.
    if (first == nullptr || r.z < first_z) {
      first = hwnd;
      first_z = r.z;
    }
  }
  return first;
}

}  // namespace

std::shared_ptr<SdlBackend> SdlBackend::Create(SIZE screen) {
  // The program keeps its own signal handling.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    LOG(ERROR) << "SDL video cannot start: " << SDL_GetError();
    return nullptr;
  }
  // SDL_RegisterEvents returns (Uint32)-1 when no event type is left; the check below treats that
  // as a failure.
  const uint32_t wake_event = SDL_RegisterEvents(1);
  SDL_Window* window =
      SDL_CreateWindow("Torvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, screen.cx, screen.cy, 0);
  if (window == nullptr || wake_event == static_cast<uint32_t>(-1)) {
    LOG(ERROR) << "SDL window cannot be opened: " << SDL_GetError();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_StartTextInput();  // typed characters for the focus window's edits
  return std::shared_ptr<SdlBackend>(new SdlBackend(screen, window, wake_event));
}

SdlBackend::SdlBackend(SIZE screen, SDL_Window* window, uint32_t wake_event)
    : size_(screen), window_(window), wake_event_(wake_event), screen_(std::make_unique<Screen>(screen)) {}

SdlBackend::~SdlBackend() {
  {
    base::AutoLock lock(wake_mu_);
    // Once open_ is false under the lock, no Wake that races the destructor pushes an event into a
    // closing SDL.
    open_ = false;
  }
  SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // With no part of SDL left in use, its own connections (the session bus) go too.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void SdlBackend::Wake() {
  base::AutoLock lock(wake_mu_);
  if (!open_) return;
  SDL_Event event;
  std::memset(&event, 0, sizeof(event));
  event.type = wake_event_;
  SDL_PushEvent(&event);
}

// Only marks the screen; the upload happens in the next WaitForEvents.
void SdlBackend::Present(HWND /*window*/) { screen_->MarkDirty(); }

void SdlBackend::PointerChanged(bool visible, POINT /*position*/) {
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void SdlBackend::Upload() {
  cairo_surface_t* composed = screen_->Compose();
  // Compose still runs each time so that it can notice layout changes. The upload is skipped when
  // the generation is the one already shown and the window was not exposed.
  if (screen_->generation() == shown_generation_ && !exposed_) return;
  shown_generation_ = screen_->generation();
  exposed_ = false;
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr) return;
  cairo_surface_flush(composed);
  // Wraps cairo's pixels without copying them; ARGB8888 matches cairo's ARGB32 words.
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
      cairo_image_surface_get_data(composed), cairo_image_surface_get_width(composed),
      cairo_image_surface_get_height(composed), 32, cairo_image_surface_get_stride(composed), SDL_PIXELFORMAT_ARGB8888);
  if (source == nullptr) return;
  // With no blending the pixels replace the old content instead of being mixed with it.
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  SDL_BlitSurface(source, nullptr, target, nullptr);
  SDL_FreeSurface(source);
  SDL_UpdateWindowSurface(window_);
}

void SdlBackend::WaitForEvents(base::TimeTicks deadline, const base::TickClock* clock) {
  Upload();
  SDL_Event event;
  bool got;
  if (deadline.is_null()) {
    got = SDL_WaitEvent(&event) != 0;
  } else {
    if (!clock) clock = base::DefaultTickClock::GetInstance();
    const int64_t left_us = (deadline - clock->NowTicks()).InMicroseconds();
    // Rounds up to whole milliseconds so the wait never ends before the deadline: 1500 µs gives 2
    // ms. The cap keeps the value within an int, and a deadline already passed only polls.
    const int ms = left_us <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left_us + 999) / 1000, 1 << 30));
    got = ms > 0 ? SDL_WaitEventTimeout(&event, ms) != 0 : SDL_PollEvent(&event) != 0;
  }
  // After the first event, every event already queued is handled before returning.
  while (got) {
    Handle(event);
    got = SDL_PollEvent(&event) != 0;
  }
}

void SdlBackend::TakeHostFocus() {
  // Raising an already focused window would only add work.
  if (SDL_GetKeyboardFocus() == window_) return;
  SDL_RaiseWindow(window_);
  SDL_SetWindowInputFocus(window_);
}

void SdlBackend::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      // A quit request closes the first top-level window; with none it is ignored.
      if (HWND first = FirstTopLevelWindow()) PostMessage(first, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        if (HWND first = FirstTopLevelWindow()) PostMessage(first, WM_CLOSE, 0, 0);
      } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN) {
        exposed_ = true;
        // Shown again from under a program that ended (a recorder started from here): with no
        // window manager the focus it had went to nothing, and no key would reach anyone.
        if (internal::HostFocusIsNone(window_)) TakeHostFocus();
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // A click takes the host's keyboard focus, as a window manager would give it.
      if (event.type == SDL_MOUSEBUTTONDOWN) TakeHostFocus();
      // Only the left button reaches the windows; other buttons only take the focus.
      if (event.button.button == SDL_BUTTON_LEFT) {
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        DeliverMouseInput(down ? WM_LBUTTONDOWN : WM_LBUTTONUP, POINT{event.button.x, event.button.y},
                          down ? MK_LBUTTON : 0);
      }
      break;
    case SDL_MOUSEWHEEL: {
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      int notches = event.wheel.y;
      // A flipped wheel is negated so that positive notches always mean the same direction.
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      if (notches == 0) break;
      // The wheel delta goes in the high word of wParam as a signed 16-bit value: -1 notch gives
      // -120, stored as 0xFF88.
      const auto delta = static_cast<uint16_t>(static_cast<int16_t>(notches * kWheelDelta));
      DeliverMouseInput(WM_MOUSEWHEEL, POINT{x, y}, static_cast<WPARAM>(delta) << 16);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool down = event.type == SDL_KEYDOWN;
      // Without a sink every key takes the virtual-key path.
      const int panel = sink_ != nullptr ? PanelKeyOf(event.key.keysym.sym) : kNoPanelKey;
      // The text a key gives follows it; it goes only where the key itself went.
      if (down) text_follows_key_ = false;
      if (panel == kPowerKey) {
        if (down && !event.key.repeat) sink_->OnPowerKey();
      } else if (panel != kNoPanelKey) {
        if (event.key.repeat) break;  // the key board reports a held key once
        if (down) {
          sink_->OnPanelKeyDown(panel);
        } else {
          sink_->OnPanelKeyUp(panel);
        }
      } else if (WPARAM vk = VirtualKeyOf(event.key.keysym.sym); vk != 0) {
        // As in Win32, the lParam holds a repeat count of 1 and the scan code in bits 16 to 23. A
        // key-up also sets bits 30 and 31.
        const LPARAM lparam = 1 | (static_cast<LPARAM>(event.key.keysym.scancode & 0xFF) << 16) |
                              (down ? 0 : static_cast<LPARAM>(0xC0000000u));
        const bool delivered = DeliverKeyboardInput(down ? WM_KEYDOWN : WM_KEYUP, vk, lparam);
        if (down) text_follows_key_ = delivered;
      } else if (down) {
        text_follows_key_ = true;  // a key without a virtual key of its own may still type
      }
      break;
    }
    case SDL_TEXTINPUT:
      // The text is delivered only when the key that made it was itself delivered or had no
      // virtual key.
      if (text_follows_key_) DeliverTextInput(event.text.text);
      break;
    default:
      break;
  }
}

uint32_t SdlBackend::ShownPixelAt(int x, int y) {
  SDL_Surface* shown = SDL_GetWindowSurface(window_);
  // Points outside the window surface give 0.
  if (shown == nullptr || x < 0 || y < 0 || x >= shown->w || y >= shown->h) return 0;
  SDL_LockSurface(shown);
  const auto* row = static_cast<const uint8_t*>(shown->pixels) + static_cast<ptrdiff_t>(y) * shown->pitch;
  uint32_t pixel = 0;
  // Only BytesPerPixel bytes are copied, and SDL_GetRGB decodes them for the surface's own format.
  // The alpha is always reported as opaque.
  std::memcpy(&pixel, row + static_cast<ptrdiff_t>(x) * shown->format->BytesPerPixel,
              std::min<int>(shown->format->BytesPerPixel, 4));
  SDL_UnlockSurface(shown);
  uint8_t r = 0, g = 0, b = 0;
  SDL_GetRGB(pixel, shown->format, &r, &g, &b);
  return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

std::shared_ptr<Backend> CreateHostBackend(SIZE screen) {
  const char* asked = std::getenv("TORVANE_SCREEN");
  // Setting TORVANE_SCREEN to "offscreen", or having neither display variable set, gives the
  // off-screen back end. If the SDL window fails, the code also falls back to it after a warning.
  const bool offscreen = asked != nullptr && std::strcmp(asked, "offscreen") == 0;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool display = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
  if (!offscreen && display) {
    if (std::shared_ptr<SdlBackend> sdl = SdlBackend::Create(screen)) return sdl;
    LOG(WARNING) << "no SDL window: drawing off-screen";
  }
  return std::make_shared<OffscreenBackend>(screen);
}

}  // namespace skin
