// The host side of a thread's windows: where its loop sleeps, where host input comes from and
// where painted windows are shown.
//
// Each thread's message queue holds one back end (given when the queue is set up; the null back
// end otherwise). The queue calls `WaitForEvents` and `Present` on its own thread only; `Wake`
// may be called from any thread at any time, before or during a wait. A back end turns host
// input into window input by calling `DeliverKeyboardInput`/`DeliverMouseInput` (input.h) from
// inside `WaitForEvents`, on the queue's thread.
#pragma once

#include <memory>
#include <string>

#include "platform/base/time.h"
#include "platform/base/waitable_event.h"
#include "platform/skin/user_types.h"

namespace skin {

class Screen;

class Backend {
 public:
  virtual ~Backend();

  // Hands over pending host events, then sleeps until a host event or a `Wake` comes or
  // `deadline` passes on `clock` (null deadline: no limit; a deadline already past: no sleep).
  // A `Wake` made before the call and not yet consumed makes it return at once.
  virtual void WaitForEvents(base::TimeTicks deadline, const base::TickClock* clock) = 0;

  // Ends the current or next `WaitForEvents` soon. Any thread.
  virtual void Wake() = 0;

  // Shows what was painted into `window` (called after its WM_PAINT was handled).
  virtual void Present(HWND window) = 0;

  // Screen size in pixels (GetSystemMetrics).
  virtual SIZE ScreenSize() const = 0;

  // The screen's pixels per inch, turning font points into pixels; 96 unless the host says
  // otherwise.
  static constexpr int kDefaultPixelsPerInch = 96;
  virtual int PixelsPerInch() const { return kDefaultPixelsPerInch; }

  // The pointer's display state and position changed (ShowCursor, SetCursorPos).
  virtual void PointerChanged(bool visible, POINT position);

  // Where the thread's windows are drawn; null when nothing is drawn (painting then only keeps
  // the layout).
  virtual Screen* GetScreen();
};

// No host: never any host events, nothing shown. Sleeps on an event, so `Wake` and, with a
// manual clock, advancing the clock end the sleep.
class NullBackend : public Backend {
 public:
  static constexpr SIZE kDefaultScreen{800, 480};

  explicit NullBackend(SIZE screen = kDefaultScreen);
  ~NullBackend() override;

  void WaitForEvents(base::TimeTicks deadline, const base::TickClock* clock) override;
  void Wake() override;
  void Present(HWND window) override;
  SIZE ScreenSize() const override;

 private:
  const SIZE screen_;
  base::WaitableEvent wake_{false, false};
};

// Draws every window into a screen in memory and shows it nowhere: for tests (PNG snapshots,
// pixels) and for running without a display. Sleeps as the null back end does.
class OffscreenBackend : public NullBackend {
 public:
  explicit OffscreenBackend(SIZE screen = kDefaultScreen);
  ~OffscreenBackend() override;

  void Present(HWND window) override;
  Screen* GetScreen() override { return screen_.get(); }

  // PNG snapshots of the composed screen or of one window; false when it cannot be written.
  bool SaveScreenPng(const std::string& path);
  bool SaveWindowPng(HWND window, const std::string& path);

 private:
  std::unique_ptr<Screen> screen_;
};

}  // namespace skin
