// The host screen: one SDL2 window of the screen's size shows the composed windows of the
// thread that made it, and its mouse and keys become window input.
//
// Made, used and destroyed on one thread, the one whose queue it serves (SDL's video calls
// belong to one thread); `Wake` alone may come from any thread (it pushes an SDL event).
//
// Input: the left mouse button becomes WM_LBUTTONDOWN/WM_LBUTTONUP and the wheel WM_MOUSEWHEEL
// for the window under the pointer. With a panel-key sink installed, the keys of the front panel
// go to it (F1-F5 soft keys 10-14, Up/Down 2/3, Left/Right 4/5, Backspace the panel's Esc 6,
// Enter OK 7, Space 8, F12 the power key); every other key, and without a sink every key,
// down and up, goes through the keyboard entry (DeliverKeyboardInput), whose hooks decide what
// reaches the focus window (the host Esc as VK_ESCAPE, Backspace as VK_BACK...). The text a
// key types follows as WM_CHAR (DeliverTextInput) only when the key itself went there.
// Closing the SDL window posts WM_CLOSE to the first top-level window. ShowCursor shows or
// hides the pointer. The window takes the host's keyboard focus on a click, and when it is shown
// or uncovered while no window holds that focus (a program that had it ended).
#pragma once

#include <atomic>
#include <memory>

#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/skin/backend.h"

struct SDL_Window;
union SDL_Event;

namespace skin {

// The front panel's keys from the host keyboard; the application installs it.
class PanelKeySink {
 public:
  virtual void OnPanelKeyDown(int key) = 0;
  virtual void OnPanelKeyUp(int key) = 0;
  virtual void OnPowerKey() = 0;

 protected:
  ~PanelKeySink() = default;
};

class SdlBackend : public Backend {
 public:
  // Null (logged) when SDL's video cannot start or the window cannot be opened.
  static std::shared_ptr<SdlBackend> Create(SIZE screen = NullBackend::kDefaultScreen);
  ~SdlBackend() override;

  void WaitForEvents(base::TimeTicks deadline, const base::TickClock* clock) override;
  void Wake() override;
  void Present(HWND window) override;
  SIZE ScreenSize() const override { return size_; }
  void PointerChanged(bool visible, POINT position) override;
  Screen* GetScreen() override { return screen_.get(); }

  // Null: the panel's keys are ordinary keys. Owner thread.
  void SetPanelKeySink(PanelKeySink* sink) { sink_ = sink; }
  SDL_Window* sdl_window() const { return window_; }
  // A pixel of what the SDL window shows now, 0xFFRRGGBB (0 outside).
  uint32_t ShownPixelAt(int x, int y);

 private:
  SdlBackend(SIZE screen, SDL_Window* window, uint32_t wake_event);
  void Upload();
  void Handle(const SDL_Event& event);
  // Raises the window and gives it the host's keyboard focus, unless it has it.
  void TakeHostFocus();

  const SIZE size_;
  SDL_Window* window_;
  const uint32_t wake_event_;
  std::unique_ptr<Screen> screen_;
  PanelKeySink* sink_ = nullptr;
  // Whether the last key down reached the keyboard entry, so its text may follow.
  bool text_follows_key_ = false;
  uint64_t shown_generation_ = 0;
  bool exposed_ = true;
  // Other threads wake the loop only while SDL runs.
  base::Lock wake_mu_;
  bool open_ GUARDED_BY(wake_mu_) = true;
};

// The back end for a program's user-interface thread: SDL2 when a display is present, else
// the off-screen one; TORVANE_SCREEN=offscreen asks for the off-screen one in any case.
std::shared_ptr<Backend> CreateHostBackend(SIZE screen = NullBackend::kDefaultScreen);

}  // namespace skin
