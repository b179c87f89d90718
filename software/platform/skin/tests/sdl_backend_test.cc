// The SDL2 screen on a real X server (Xvfb, started here; the test is skipped only where Xvfb is
// not installed): what it shows, its keys, the mouse, waking and closing.
#include "platform/skin/sdl_backend.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/skin/hook.h"
#include "platform/skin/tests/drawing_fixture.h"
#include "platform/skin/tests/skin_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace skin::testing {
namespace {

// An X server of our own on a free display number, reachable only through its local socket.
class Xvfb {
 public:
  static std::string Find() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(at, end - at) + "/Xvfb";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      at = end + 1;
    }
    return "";
  }

  // The display name (":N"), or empty when the server did not come up.
  std::string Start(const std::string& program) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen",  "0",
                          "1024x768x24",   "-nolisten",  "tcp",      "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    if (spawned == 0) {
      // The server writes its display number once it listens.
      pollfd p{fds[0], POLLIN, 0};
      char c = 0;
      while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    } else {
      pid_ = 0;
    }
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
  }

  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = 0;
};

class RecordingSink : public PanelKeySink {
 public:
  void OnPanelKeyDown(int key) override { events.push_back("down " + std::to_string(key)); }
  void OnPanelKeyUp(int key) override { events.push_back("up " + std::to_string(key)); }
  void OnPowerKey() override { events.push_back("power"); }
  std::vector<std::string> events;
};

void PushKey(SDL_Keycode key, bool down) {
  SDL_Event e;
  std::memset(&e, 0, sizeof(e));
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = key;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// Runs `body` against an X server of its own, in a child process: SDL and the X libraries leave
// threads with dynamic thread-local storage behind, which the leak checker's thread walk at exit
// can trip over, so the child ends without that walk and reports its result by its exit code.
// Skipped where Xvfb is not installed.
void OnOwnXServer(const std::function<void()>& body) {
  const std::string program = Xvfb::Find();
  if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  const std::string display = server.Start(program);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  const char* old_display = std::getenv("DISPLAY");
  const std::string saved = old_display != nullptr ? old_display : "";
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("TORVANE_SCREEN");
  EXPECT_EXIT(
      {
        {
#if defined(__SANITIZE_ADDRESS__)
          // SDL keeps per-process state in libraries built without the sanitizer (the session
          // bus, the X libraries) that it never frees and whose allocations the leak check cannot
          // trace to them: what is allocated while SDL runs here is not leak-checked (the drawing
          // and the windows are, in the off-screen tests).
          __lsan::ScopedDisabler sdl_running;
#endif
          body();
        }
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  if (saved.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", saved.c_str(), 1);
  }
}

constexpr char kSkin[] = R"(<Window size="800,480"><Container bkcolor="#FF204060">
  <Label name="white" float="true" pos="10,10,210,60" text="888" textcolor="#FFFFFFFF" font="30" align="center"/>
  <Label name="rich" float="true" pos="10,70,210,110" showhtml="true" font="30"
         text="&lt;c #FF0000&gt;AA&lt;/c&gt;&lt;c #00FF00&gt;BB&lt;/c&gt;"/>
  <Button name="ok" float="true" pos="600,400,700,460" bkcolor="#FF808080" text="OK"/>
</Container></Window>)";

TEST(SdlBackendTest, ShowsTheScreenAndTurnsHostInputIntoWindowInput) {
  SKIP_DRAWING_UNDER_TSAN();
  OnOwnXServer([] {
    std::shared_ptr<Backend> host = CreateHostBackend();
    auto sdl = std::dynamic_pointer_cast<SdlBackend>(host);
    ASSERT_NE(sdl, nullptr) << "a display is present: the SDL screen is chosen";
    RecordingSink sink;
    sdl->SetPanelKeySink(&sink);
    TestDriver d(sdl);
    SkinFolder folder;
    folder.Write("fonts.xml", R"(<Fonts><Font id="30" name="WenQuanYi Micro Hei" size="28"/></Fonts>)");
    folder.Write("main.xml", kSkin);
    TestSkinWindow main("main.xml");
    ASSERT_NE(main.Create(nullptr, "Main", WS_POPUP | WS_VISIBLE, 0, 0, 0, 800, 480), nullptr);
    d.RunUntilIdle();
    d.RunUntilIdle();  // the paint is shown on the next look for events

    SDL_Window* window = sdl->sdl_window();
    ASSERT_NE(window, nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);

    // What the window shows is the composed screen, region by region.
    Screen* screen = sdl->GetScreen();
    int white = 0;
    for (const RECT& r : {RECT{10, 10, 210, 60}, RECT{10, 70, 210, 110}, RECT{590, 390, 710, 470}}) {
      for (LONG y = r.top; y < r.bottom; y += 3) {
        for (LONG x = r.left; x < r.right; x += 3) {
          ASSERT_EQ(sdl->ShownPixelAt(x, y), screen->PixelAt(x, y)) << x << "," << y;
          white += IsWhite(sdl->ShownPixelAt(x, y)) ? 1 : 0;
        }
      }
    }
    EXPECT_GT(white, 0);
    EXPECT_EQ(sdl->ShownPixelAt(400, 300), 0xFF204060u);

    // Panel keys reach the sink; the host Esc reaches the focus window through the keyboard
    // entry; a key of neither kind is dropped.
    PushKey(SDLK_F1, true);
    PushKey(SDLK_F1, false);
    PushKey(SDLK_BACKSPACE, true);
    PushKey(SDLK_F12, true);
    PushKey(SDLK_ESCAPE, true);
    PushKey(SDLK_F24, true);
    d.RunUntilIdle();
    EXPECT_EQ(sink.events, (std::vector<std::string>{"down 10", "up 10", "down 6", "power"}));
    EXPECT_EQ(main.keys_seen, (std::vector<UINT>{static_cast<UINT>(VK_ESCAPE)}));

    // Without a panel (the bench programs), the panel's keys are keys of the focus window, and
    // the text typed follows them as characters; a key dropped by a hook takes its text along.
    sdl->SetPanelKeySink(nullptr);
    main.keys_seen.clear();
    auto type = [](SDL_Keycode key, const char* text) {
      PushKey(key, true);
      SDL_Event e;
      std::memset(&e, 0, sizeof(e));
      e.type = SDL_TEXTINPUT;
      std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
      ASSERT_EQ(SDL_PushEvent(&e), 1);
      PushKey(key, false);
    };
    for (char c : std::string("192.168.1.5"))
      type(c == '.' ? SDLK_PERIOD : SDLK_0 + (c - '0'), std::string(1, c).c_str());
    type(SDLK_MINUS, "-");
    type(SDLK_SPACE, " ");
    for (SDL_Keycode key : {SDLK_BACKSPACE, SDLK_LEFT, SDLK_RIGHT, SDLK_UP, SDLK_DOWN, SDLK_DELETE, SDLK_RETURN}) {
      PushKey(key, true);
    }
    HHOOK hook = SetWindowsHookEx(
        WH_KEYBOARD_LL,
        [](int code, WPARAM w, LPARAM l) -> LRESULT {
          return reinterpret_cast<KBDLLHOOKSTRUCT*>(l)->vkCode == 'X' ? 1 : CallNextHookEx(nullptr, code, w, l);
        },
        nullptr, 0);
    type(SDLK_x, "x");
    d.RunUntilIdle();
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(main.chars_seen, "192.168.1.5- ");
    const std::vector<UINT> editing = {VK_BACK, VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_DELETE, VK_RETURN};
    ASSERT_GE(main.keys_seen.size(), editing.size());
    EXPECT_EQ(std::vector<UINT>(main.keys_seen.end() - editing.size(), main.keys_seen.end()), editing);
    EXPECT_EQ(main.keys_seen[3], static_cast<UINT>(VK_OEM_PERIOD));
    EXPECT_EQ(std::count(main.keys_seen.begin(), main.keys_seen.end(), static_cast<UINT>(VK_SPACE)), 1);

    // The wheel turns over the window under the pointer.
    SDL_WarpMouseInWindow(window, 400, 300);
    SDL_Event wheel;
    std::memset(&wheel, 0, sizeof(wheel));
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -1;
    SDL_PushEvent(&wheel);
    d.RunUntilIdle();
    EXPECT_EQ(main.wheel_seen, (std::vector<int>{-120}));

    // The left button clicks the control under the pointer.
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e;
      std::memset(&e, 0, sizeof(e));
      e.type = type;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = 650;
      e.button.y = 430;
      SDL_PushEvent(&e);
    }
    d.RunUntilIdle();
    EXPECT_EQ(main.events.back(), "click:ok");

    // A post from another thread ends a wait without limit.
    std::thread poster([&] { PostMessage(main.GetHWND(), WM_USER + 5, 0, 0); });
    poster.join();
    sdl->WaitForEvents(base::TimeTicks(), nullptr);

    ShowCursor(0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    ShowCursor(1);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    // Closing the SDL window closes the first top-level window.
    SDL_Event close;
    std::memset(&close, 0, sizeof(close));
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    d.RunUntilIdle();
    EXPECT_FALSE(IsWindow(main.GetHWND()));
  });
}

// The keyboard focus of the host's display: with no window manager, a program's window takes it
// when shown and, when that program ends, leaves it to nothing. The screen takes it back when it
// is shown again from under that window, and on a click.
TEST(SdlBackendTest, TheScreenTakesTheHostFocusBackWhenUncoveredAndOnAClick) {
  SKIP_DRAWING_UNDER_TSAN();
  OnOwnXServer([] {
    std::shared_ptr<Backend> host = CreateHostBackend();
    auto sdl = std::dynamic_pointer_cast<SdlBackend>(host);
    ASSERT_NE(sdl, nullptr);
    TestDriver d(sdl);
    SDL_Window* screen = sdl->sdl_window();
    // Host events take a round trip to the server: pumps until `want` holds the focus (2 s at most).
    auto focus_becomes = [&](SDL_Window* want) {
      for (int i = 0; i < 200 && SDL_GetKeyboardFocus() != want; ++i) {
        d.RunUntilIdle();
        SDL_Delay(10);
      }
      return SDL_GetKeyboardFocus() == want;
    };
    ASSERT_TRUE(focus_becomes(screen));

    // Another program's window over the screen takes the focus; when it goes, the screen shows
    // again and takes it back.
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(screen, &x, &y);
    SDL_GetWindowSize(screen, &w, &h);
    SDL_Window* over = SDL_CreateWindow("other", x, y, w, h, SDL_WINDOW_SHOWN);
    ASSERT_NE(over, nullptr);
    ASSERT_TRUE(focus_becomes(over));
    SDL_DestroyWindow(over);
    EXPECT_TRUE(focus_becomes(screen));

    // One beside it leaves the focus to nothing and the screen uncovered: a click takes it back.
    SDL_Window* beside = SDL_CreateWindow("other", 0, 0, 40, 40, SDL_WINDOW_SHOWN);
    ASSERT_NE(beside, nullptr);
    ASSERT_TRUE(focus_becomes(beside));
    SDL_DestroyWindow(beside);
    ASSERT_TRUE(focus_becomes(nullptr));
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e;
      std::memset(&e, 0, sizeof(e));
      e.type = type;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.windowID = SDL_GetWindowID(screen);
      e.button.x = 10;
      e.button.y = 10;
      SDL_PushEvent(&e);
    }
    EXPECT_TRUE(focus_becomes(screen));
  });
}

TEST(SdlBackendTest, WithoutADisplayOrWhenAskedTheScreenIsOffscreen) {
  SKIP_DRAWING_UNDER_TSAN();
  const char* old_display = std::getenv("DISPLAY");
  const std::string saved = old_display != nullptr ? old_display : "";
  setenv("TORVANE_SCREEN", "offscreen", 1);
  EXPECT_NE(std::dynamic_pointer_cast<OffscreenBackend>(CreateHostBackend()), nullptr);
  unsetenv("TORVANE_SCREEN");
  unsetenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr) {
    EXPECT_NE(std::dynamic_pointer_cast<OffscreenBackend>(CreateHostBackend()), nullptr);
  }
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace skin::testing
