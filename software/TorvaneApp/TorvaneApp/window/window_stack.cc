/*
 * Keeps the open window handles in a vector under one lock, plus the main window and a push
 * counter. There is one lazily created instance.
 */
#include "TorvaneApp/TorvaneApp/window/window_stack.h"

#include <algorithm>

#include "platform/base/lazy_instance.h"

namespace {
base::LazyInstance<WindowStack> g_window_stack = LAZY_INSTANCE_INITIALIZER;
}  // namespace

WindowStack::WindowStack() = default;
WindowStack::~WindowStack() = default;

WindowStack* WindowStack::GetInstance() { return g_window_stack.Pointer(); }

void WindowStack::Push(os::HWND window) {
  base::AutoLock lock(mu_);
  windows_.push_back(window);
  // Remove never decreases the counter, so a changed count always means a newer push.
  ++pushes_;
}

void WindowStack::Remove(os::HWND window) {
  base::AutoLock lock(mu_);
  auto it = std::find(windows_.begin(), windows_.end(), window);
  // Only the first match goes, so a window pushed twice needs two removes.
  if (it != windows_.end()) windows_.erase(it);
}

os::HWND WindowStack::Top() {
  base::AutoLock lock(mu_);
  return windows_.empty() ? nullptr : windows_.back();
}

uint64_t WindowStack::pushes() {
  base::AutoLock lock(mu_);
  return pushes_;
}

void WindowStack::SetMainWindow(os::HWND window) {
  base::AutoLock lock(mu_);
  main_window_ = window;
}

os::HWND WindowStack::GetMainWindow() {
  base::AutoLock lock(mu_);
  return main_window_;
}
