// The open windows of the front-panel application, oldest first: the main window, then each
// open dialog. The top (newest) window receives the keys.
//
// One process-wide instance, created on first use and deleted by the at-exit manager. The
// user-interface thread changes it; the key-board thread, the IPC thread and the store's
// service threads read it. Every call takes the one lock, and Top returns a copy, so a
// reader never holds on to the list.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/lock.h"
#include "platform/os/window_message.h"

class WindowStack {
 public:
  WindowStack();
  ~WindowStack();
  WindowStack(const WindowStack&) = delete;
  WindowStack& operator=(const WindowStack&) = delete;

  static WindowStack* GetInstance();

  void Push(os::HWND window);
  // Removes the first entry equal to `window`; nothing when it is absent.
  void Remove(os::HWND window);
  // The newest window, or null when none is open.
  os::HWND Top();
  // How many windows were pushed so far: a window that notes it can tell later whether another
  // one has taken the keys meanwhile.
  uint64_t pushes();

  void SetMainWindow(os::HWND window);
  os::HWND GetMainWindow();

 private:
  base::Lock mu_;
  // State below is protected by mu_.
  std::vector<os::HWND> windows_ GUARDED_BY(mu_);
  uint64_t pushes_ GUARDED_BY(mu_) = 0;
  os::HWND main_window_ GUARDED_BY(mu_) = nullptr;
};
