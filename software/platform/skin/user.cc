/*
 * Implements the window API on per-thread ThreadQueue objects, where each window belongs to the
 * queue of the thread that created it. Calls that change a window go through OwnQueue and fail
 * with ERROR_WINDOW_OF_OTHER_THREAD when another thread asks. Calls that only read take a snapshot
 * through AnyRecord and work from any thread. A record is read as a copy with Snapshot and changed
 * inside an Update callback, and window procedures are reached through CallProc. Invalidation
 * works across threads and wakes the owner's backend so its idle loop paints.
 */
#include "platform/skin/user.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/skin/internal/thread_queue.h"
#include "platform/skin/internal/window_class.h"

namespace skin {
namespace {

using internal::ThreadQueue;
using internal::WindowRecord;

// The calling thread's queue when it owns `window`; null (with the last error set) otherwise.
ThreadQueue* OwnQueue(HWND window) {
  // Three outcomes. A window owned by this thread gives its queue. A window that some other queue
  // owns gives ERROR_WINDOW_OF_OTHER_THREAD. A window no queue owns gives
  // ERROR_INVALID_WINDOW_HANDLE. A thread with no queue yet can only reach one of the two error
  // cases.
  ThreadQueue* queue = ThreadQueue::Current();
  WindowRecord record;
  if (queue != nullptr && window != nullptr && queue->Snapshot(window, &record)) return queue;
  os::SetLastError(ThreadQueue::OfWindow(window) ? ERROR_WINDOW_OF_OTHER_THREAD : os::ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

// The record of `window` from whichever thread owns it.
bool AnyRecord(HWND window, WindowRecord* out) {
  // A null handle skips the lookup and ends up as ERROR_INVALID_WINDOW_HANDLE.
  std::shared_ptr<ThreadQueue> queue = window != nullptr ? ThreadQueue::OfWindow(window) : nullptr;
  if (queue && queue->Snapshot(window, out)) return true;
  os::SetLastError(os::ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// Disjoint inputs give an inverted result rather than a zero one: {0,0,10,10} and {20,20,30,30}
// give {20,20,10,10}. IsEmpty is what catches this.
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The bounding box of both, which can cover pixels neither one held: {0,0,10,10} and {20,20,30,30}
// give {0,0,30,30}.
RECT Union(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The client area is the whole window rectangle moved to the origin. There is no frame, so client
// and window coordinates differ only by the window's origin.
RECT ClientOf(const WindowRecord& record) {
  return {0, 0, record.rect.right - record.rect.left, record.rect.bottom - record.rect.top};
}

bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Places the window and tells it what changed.
void Place(ThreadQueue* queue, HWND window, RECT rect, WPARAM size_kind, bool repaint) {
  WindowRecord before;
  if (!queue->Snapshot(window, &before)) return;
  queue->Update(window, [&](WindowRecord& r) { r.rect = rect; });
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (rect.left != before.rect.left || rect.top != before.rect.top) {
    queue->CallProc(window, WM_MOVE, 0, MAKELPARAM(rect.left, rect.top));
  }
  // A size_kind other than SIZE_RESTORED forces WM_SIZE even when the size is unchanged.
  // Maximizing a window that already fills the screen still reports SIZE_MAXIMIZED.
  if (width != before.rect.right - before.rect.left || height != before.rect.bottom - before.rect.top ||
      size_kind != SIZE_RESTORED) {
    queue->CallProc(window, WM_SIZE, size_kind, MAKELPARAM(width, height));
  }
  if (repaint) InvalidateRect(window, nullptr, 1);
}

}  // namespace

ATOM RegisterClassEx(const WNDCLASSEX* wc) {
  // A null class description fails here with ERROR_INVALID_PARAMETER, before AddClass is reached.
  if (wc == nullptr) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return 0;
  }
  return internal::AddClass(*wc);
}

BOOL UnregisterClass(const char* class_name, HINSTANCE instance) { return internal::RemoveClass(class_name, instance); }

HWND CreateWindowEx(DWORD ex_style, const char* class_name, const char* window_name, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  internal::ClassInfo info;
  // Checks run in this order: the class, then the parent handle, then WS_CHILD without a parent.
  // Only the first failure sets the error.
  if (!internal::FindClass(class_name, instance, &info)) return nullptr;
  // HWND_MESSAGE is not a real parent. It marks the window message-only and leaves the recorded
  // parent null.
  const bool message_only = parent == HWND_MESSAGE;
  if (!message_only && parent != nullptr && !IsWindow(parent)) {
    os::SetLastError(os::ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if ((style & WS_CHILD) != 0 && parent == nullptr) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CREATESTRUCT cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = message_only ? nullptr : parent;
  // Negative sizes are clamped to 0, so the window rectangle is never inverted.
  cs.cx = std::max(width, 0);
  cs.cy = std::max(height, 0);
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = window_name;
  // lpszClass points into info. That is fine because info lives until Create returns.
  cs.lpszClass = info.name.c_str();
  cs.dwExStyle = ex_style;
  // The window joins the calling thread's queue, and a queue is created if the thread has none.
  // Whichever thread calls this becomes the owner that every later change must come from.
  ThreadQueue* queue = ThreadQueue::CurrentOrCreate();
  HWND window = queue->Create(cs, info.proc, info.key, message_only);
  // Showing happens only after Create returns, so WM_SHOWWINDOW follows WM_CREATE. A message-only
  // window is never shown, even with WS_VISIBLE set.
  if (window != nullptr && !message_only && (style & WS_VISIBLE) != 0) ShowWindow(window, SW_SHOW);
  return window;
}

BOOL DestroyWindow(HWND window) {
  ThreadQueue* queue = OwnQueue(window);
  return queue != nullptr ? queue->Destroy(window) : 0;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case WM_NCCREATE:
      // Returning 1 lets creation go on. A procedure that answers 0 here instead of falling
      // through has its own result.
      return 1;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT:
      // Painting validates the whole window, so a procedure that falls through here is not sent
      // WM_PAINT again for the same area.
      ValidateRect(window, nullptr);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off, so only the SC_ value is compared.
      switch (wparam & 0xFFF0) {
        case SC_CLOSE:
          SendMessage(window, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(window, SW_MINIMIZE);
          break;
        case SC_MAXIMIZE:
          ShowWindow(window, SW_MAXIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(window, SW_RESTORE);
          break;
        default:
          break;
      }
      return 0;
    default:
      return 0;
  }
}

// Readable from any thread. An unknown index also returns 0, with ERROR_INVALID_PARAMETER, so a
// stored 0 can only be told apart from an error through the last error.
LONG_PTR GetWindowLongPtr(HWND window, int index) {
  WindowRecord record;
  if (!AnyRecord(window, &record)) return 0;
  switch (index) {
    case GWLP_USERDATA:
      return record.user_data;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(record.proc);
    default:
      os::SetLastError(os::ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// Only the owning thread may write. A null GWLP_WNDPROC is refused with ERROR_INVALID_PARAMETER
// and returns 0. Otherwise the previous value is returned.
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  ThreadQueue* queue = OwnQueue(window);
  if (queue == nullptr) return 0;
  LONG_PTR previous = 0;
  if (index == GWLP_USERDATA) {
    queue->Update(window, [&](WindowRecord& r) {
      previous = r.user_data;
      r.user_data = value;
    });
  } else if (index == GWLP_WNDPROC && value != 0) {
    queue->Update(window, [&](WindowRecord& r) {
      previous = reinterpret_cast<LONG_PTR>(r.proc);
      r.proc = reinterpret_cast<WNDPROC>(value);
    });
  } else {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
  }
  return previous;
}

HWND FindWindow(const char* class_name, const char* window_name) {
  // Only the calling thread's windows are searched. Message-only windows, windows being destroyed
  // and child windows are skipped.
  ThreadQueue* own = ThreadQueue::Current();
  if (own == nullptr) return nullptr;
  for (HWND window : own->Windows()) {
    WindowRecord record;
    if (!own->Snapshot(window, &record) || record.message_only || record.destroying || (record.style & WS_CHILD))
      continue;
    // The class name is compared without case and the title exactly. A null name matches anything,
    // and the first match in Windows() order is returned.
    if (class_name != nullptr && strcasecmp(class_name, record.class_name.c_str()) != 0) continue;
    if (window_name != nullptr && record.text != window_name) continue;
    return window;
  }
  return nullptr;
}

BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last) {
  if (msg == nullptr) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    // -1, not 0, signals the null pointer, so a loop written as while (GetMessage(...)) would not
    // stop on it.
    return -1;
  }
  return ThreadQueue::CurrentOrCreate()->Get(msg, window, first, last);
}

BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
  if (msg == nullptr) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ThreadQueue::CurrentOrCreate()->Peek(msg, window, first, last, remove);
}

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  ThreadQueue* queue = OwnQueue(msg->hwnd);
  return queue != nullptr ? queue->Dispatch(msg) : 0;
}

BOOL WaitMessage() { return ThreadQueue::CurrentOrCreate()->WaitForMessage(); }

void PostQuitMessage(int exit_code) { ThreadQueue::CurrentOrCreate()->PostQuit(exit_code); }

DWORD GetQueueStatus(UINT flags) {
  ThreadQueue* queue = ThreadQueue::Current();
  DWORD status = queue != nullptr ? queue->Status() & flags : 0;
  // The masked status is copied into both the high and the low word.
  return (status << 16) | status;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  // The send never times out. If the send fails, result stays 0 and that is what is returned.
  os::SendMessageTimeout(window, message, wparam, lparam, os::SMTO_NORMAL, os::INFINITE, &result);
  return static_cast<LRESULT>(result);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  ThreadQueue* queue = OwnQueue(window);
  return queue != nullptr ? queue->SetTimer(window, id, elapse_ms, proc) : 0;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  ThreadQueue* queue = OwnQueue(window);
  return queue != nullptr ? queue->KillTimer(window, id) : 0;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  // Callable from any thread. The queue is held by shared_ptr so it stays alive while this runs.
  std::shared_ptr<ThreadQueue> queue = window != nullptr ? ThreadQueue::OfWindow(window) : nullptr;
  bool found = queue && queue->Update(window, [&](WindowRecord& r) {
    // The area is clipped to the client rectangle. An empty area, or a message-only window,
    // changes nothing but still returns 1 and still wakes the loop.
    RECT area = rect != nullptr ? Intersect(*rect, ClientOf(r)) : ClientOf(r);
    if (IsEmpty(area) || r.message_only) return;
    // Repeated invalidations grow one bounding rectangle, and a requested erase stays set until
    // the window is validated.
    r.invalid_rect = r.invalid ? Union(r.invalid_rect, area) : area;
    r.invalid = true;
    r.erase = r.erase || erase != 0;
  });
  if (!found) {
    os::SetLastError(os::ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The wake lets an invalidation from another thread reach an owner that is blocked waiting for
  // messages.
  queue->backend()->Wake();  // an idle loop looks again and paints
  return 1;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  std::shared_ptr<ThreadQueue> queue = window != nullptr ? ThreadQueue::OfWindow(window) : nullptr;
  bool found = queue && queue->Update(window, [&](WindowRecord& r) {
    // The invalid area is kept as one rectangle: it is valid again only when all of it is.
    if (rect == nullptr || Contains(*rect, r.invalid_rect)) {
      r.invalid = false;
      r.erase = false;
      r.invalid_rect = RECT{};
    }
  });
  if (!found) {
    os::SetLastError(os::ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return 1;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL /*erase*/) {
  WindowRecord record;
  if (!AnyRecord(window, &record)) return 0;
  // A valid window yields an all-zero rectangle and returns 0.
  if (rect != nullptr) *rect = record.invalid ? record.invalid_rect : RECT{};
  return record.invalid ? 1 : 0;
}

BOOL UpdateWindow(HWND window) {
  ThreadQueue* queue = OwnQueue(window);
  return queue != nullptr ? queue->UpdateNow(window) : 0;
}

// Returns whether the window was visible before the call, not whether it is visible now. A
// message-only window always gives 0 and is never changed.
BOOL ShowWindow(HWND window, int command) {
  ThreadQueue* queue = OwnQueue(window);
  if (queue == nullptr) return 0;
  WindowRecord before;
  queue->Snapshot(window, &before);
  if (before.message_only) return 0;
  const bool show = command != SW_HIDE;
  if (show != before.visible) {
    queue->Update(window, [&](WindowRecord& r) {
      r.visible = show;
      // Showing a window puts it on top of its thread's z-order.
      if (show) r.z = queue->NextZ();
    });
    queue->CallProc(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
    if (show) {
      InvalidateRect(window, nullptr, 1);
    } else {
      // Hiding takes the focus away from this window and any of its descendants. The tests show an
      // owner getting the focus back when its owned window is hidden.
      queue->DropFocusWithin(window, true);
    }
  }
  // Only these commands activate the window. SW_SHOWNA, SW_HIDE and SW_MINIMIZE leave the focus
  // where it is.
  if (command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_MAXIMIZE || command == SW_RESTORE) {
    queue->Activate(window);
  }
  switch (command) {
    case SW_MAXIMIZE: {
      if (!before.zoomed) {
        SIZE screen = queue->backend()->ScreenSize();
        queue->Update(window, [&](WindowRecord& r) {
          // The normal rectangle is saved only when the window is not minimized. When minimized,
          // it already holds the rectangle from before the window was minimized.
          if (!r.iconic) r.normal_rect = r.rect;
          r.zoomed = true;
          r.iconic = false;
        });
        // For example, a 1024×768 screen places the window at {0,0,1024,768}, and Place sends
        // WM_SIZE with SIZE_MAXIMIZED.
        Place(queue, window, RECT{0, 0, screen.cx, screen.cy}, SIZE_MAXIMIZED, true);
      }
      break;
    }
    case SW_MINIMIZE:
      queue->Update(window, [&](WindowRecord& r) {
        if (!r.zoomed) r.normal_rect = r.rect;
        r.iconic = true;
      });
      queue->DropFocusWithin(window, true);
      queue->CallProc(window, WM_SIZE, SIZE_MINIMIZED, 0);
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      // A window that is neither zoomed nor iconic is not moved. For a zoomed one, the saved
      // rectangle comes back: {10,20,110,70} saved before maximizing is placed again.
      if (before.zoomed || before.iconic) {
        queue->Update(window, [&](WindowRecord& r) {
          r.zoomed = false;
          r.iconic = false;
        });
        Place(queue, window, before.normal_rect, SIZE_RESTORED, true);
      }
      break;
    default:
      break;
  }
  return before.visible ? 1 : 0;
}

BOOL IsWindowVisible(HWND window) {
  WindowRecord record;
  return AnyRecord(window, &record) && record.visible ? 1 : 0;
}

BOOL IsZoomed(HWND window) {
  WindowRecord record;
  return AnyRecord(window, &record) && record.zoomed ? 1 : 0;
}

BOOL IsIconic(HWND window) {
  WindowRecord record;
  return AnyRecord(window, &record) && record.iconic ? 1 : 0;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  ThreadQueue* queue = OwnQueue(window);
  if (queue == nullptr) return 0;
  // Always sent as SIZE_RESTORED, so WM_SIZE is sent only when the size really changes.
  Place(queue, window, RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)}, SIZE_RESTORED, repaint != 0);
  return 1;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  std::shared_ptr<ThreadQueue> queue = window != nullptr ? ThreadQueue::OfWindow(window) : nullptr;
  RECT out;
  // ScreenRect gives screen coordinates. The tests show a child at {5,5} inside a parent at
  // {10,10} reported with left 15.
  if (!queue || !queue->ScreenRect(window, &out)) {
    os::SetLastError(os::ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (rect != nullptr) *rect = out;
  return 1;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  WindowRecord record;
  if (!AnyRecord(window, &record)) return 0;
  if (rect != nullptr) *rect = ClientOf(record);
  return 1;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  RECT rect;
  // The client origin is the window origin, so converting is a single offset by the window
  // rectangle: (1,2) in a window at (15,15) becomes (16,17).
  if (point == nullptr || !GetWindowRect(window, &rect)) return 0;
  point->x += rect.left;
  point->y += rect.top;
  return 1;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  RECT rect;
  if (point == nullptr || !GetWindowRect(window, &rect)) return 0;
  point->x -= rect.left;
  point->y -= rect.top;
  return 1;
}

HWND GetParent(HWND window) {
  WindowRecord record;
  return AnyRecord(window, &record) ? record.parent : nullptr;
}

HWND SetFocus(HWND window) {
  // A null window clears the calling thread's focus and needs no owned window.
  if (window == nullptr) {
    ThreadQueue* queue = ThreadQueue::Current();
    return queue != nullptr ? queue->SetFocusTo(nullptr) : nullptr;
  }
  ThreadQueue* queue = OwnQueue(window);
  if (queue == nullptr) return nullptr;
  WindowRecord record;
  queue->Snapshot(window, &record);
  // Message-only, disabled and dying windows are refused with ERROR_INVALID_PARAMETER. The
  // previous focus is returned only on success.
  if (record.message_only || !record.enabled || record.destroying) {
    os::SetLastError(os::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return queue->SetFocusTo(window);
}

HWND GetFocus() {
  ThreadQueue* queue = ThreadQueue::Current();
  return queue != nullptr ? queue->focus() : nullptr;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  ThreadQueue* queue = OwnQueue(window);
  if (queue == nullptr) return 0;
  bool was_enabled = true;
  queue->Update(window, [&](WindowRecord& r) {
    was_enabled = r.enabled;
    r.enabled = enable != 0;
  });
  if (was_enabled != (enable != 0)) {
    // The focus is dropped before WM_ENABLE is sent, so the procedure already sees a window
    // without the focus.
    if (!enable) queue->DropFocusWithin(window, false);
    queue->CallProc(window, WM_ENABLE, enable != 0 ? 1 : 0, 0);
  }
  // Returns nonzero only when the window was disabled before, the reverse of a success flag.
  return was_enabled ? 0 : 1;
}

BOOL IsWindowEnabled(HWND window) {
  WindowRecord record;
  return AnyRecord(window, &record) && record.enabled ? 1 : 0;
}

// Returns the display counter after the change. It starts at 0, so hiding once gives -1.
int ShowCursor(BOOL show) { return ThreadQueue::CurrentOrCreate()->ShowCursor(show != 0); }

BOOL SetCursorPos(int x, int y) {
  ThreadQueue::CurrentOrCreate()->SetCursorPos(POINT{x, y});
  return 1;
}

BOOL GetCursorPos(POINT* point) {
  if (point == nullptr) return 0;
  ThreadQueue* queue = ThreadQueue::Current();
  *point = queue != nullptr ? queue->cursor_pos() : POINT{};
  return 1;
}

int GetScreenPixelsPerInch() {
  ThreadQueue* queue = ThreadQueue::Current();
  // A thread with no queue gets the backend's default density.
  return queue != nullptr ? queue->backend()->PixelsPerInch() : Backend::kDefaultPixelsPerInch;
}

int GetSystemMetrics(int index) {
  ThreadQueue* queue = ThreadQueue::Current();
  // Only the screen size is answered. Every other index gives 0.
  SIZE screen = queue != nullptr ? queue->backend()->ScreenSize() : NullBackend::kDefaultScreen;
  switch (index) {
    case SM_CXSCREEN:
      return screen.cx;
    case SM_CYSCREEN:
      return screen.cy;
    default:
      return 0;
  }
}

}  // namespace skin
