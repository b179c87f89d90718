// A window class for the skin tests whose procedure records what it is given.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/skin/modal_loop.h"
#include "platform/skin/user.h"

namespace skin::testing {

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  int modal_depth;
};

// What the windows made with it saw, in order. Used on the windows' thread; read it elsewhere
// only after that thread is done.
class WindowLog {
 public:
  // Answers a message in place of the default procedure when it returns a value.
  std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> handler;
  std::vector<Seen> seen;

  // The messages at or above WM_USER, and any of `also`, in order.
  std::vector<UINT> Messages(std::vector<UINT> also = {}) const {
    std::vector<UINT> out;
    for (const Seen& s : seen) {
      bool wanted = s.message >= WM_USER;
      for (UINT m : also) wanted = wanted || s.message == m;
      if (wanted) out.push_back(s.message);
    }
    return out;
  }
  int Count(HWND hwnd, UINT message) const {
    int n = 0;
    for (const Seen& s : seen) n += s.hwnd == hwnd && s.message == message;
    return n;
  }
};

inline LRESULT LoggingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lparam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* log = reinterpret_cast<WindowLog*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (log != nullptr) {
    log->seen.push_back({hwnd, message, wparam, lparam, ModalLoopDepth()});
    if (log->handler) {
      if (auto answer = log->handler(hwnd, message, wparam, lparam)) return *answer;
    }
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

constexpr char kTestClass[] = "SkinTestWindow";

inline void RegisterTestClass() {
  static const bool registered = [] {
    WNDCLASSEX wc;
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = kTestClass;
    return RegisterClassEx(&wc) != 0;
  }();
  (void)registered;
}

// A window of the test class on the calling thread, recording into `log`.
inline HWND MakeWindow(WindowLog* log, DWORD style = WS_POPUP | WS_VISIBLE, RECT rect = {0, 0, 800, 480},
                       HWND parent = nullptr, const char* title = "") {
  RegisterTestClass();
  return CreateWindowEx(0, kTestClass, title, style, rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top, parent, nullptr, nullptr, log);
}

}  // namespace skin::testing
