// The SDL event translator, fed hand-made SDL_Event structs without a window:
// the virtual-key table, Alt/Control sides, text and control characters,
// mouse buttons, the wheel, quitting and focus changes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <tuple>

#include "platform/pause_event.h"
#include "runner/frame_loop_hooks.h"
#include "runner/input_state.h"
#include "runner/main_window.h"
#include "runner/runner_services.h"
#include "runner/sdl_key_table.h"
#include "test_console.h"

namespace {

// Gives each test default platform and translator hooks and a fresh IO_Init. Most tests then feed
// events, call IO_Update, and only after that read the IO_ queries, because presses and releases
// are reported per update.
class SdlInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_InputPlatform = InputPlatform{};
    g_SdlInputHooks = SdlInputHooks{};
    IO_Init(nullptr, nullptr);
  }
  void TearDown() override {
    IO_Quit();
    // The hooks are global. Without this reset, a lambda installed by one test would still be
    // called in later tests.
    g_SdlInputHooks = SdlInputHooks{};
  }
  static SDL_Event Key(uint32_t type, SDL_Keycode sym, SDL_Scancode scan, uint16_t mod = 0, uint8_t repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scan;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
  }
  // Takes the event by value so the temporary returned by Key can be passed straight in. The
  // result is true for the quit and window-close events and false for the focus changes tested
  // below.
  static bool Feed(SDL_Event e) { return SdlInput_HandleEvent(&e); }
};

TEST(SdlKeyTable, MapsLayoutLettersAndDigitsAndScanCodesForTheRest) {
  struct Case {
    const char* name;
    SDL_Keycode sym;
    SDL_Scancode scan;
    int vk;
  };
  // Letters follow the layout's keycode: SDLK_a gives 65 even at the Q position. Where the keycode
  // is no Latin letter or digit, the position decides: '&' on scan code 1 gives 49, which is '1',
  // and 0x444 at the A position gives 65. Function keys count up from 112, so F13 is 112 + 12 =
  // 124. A key without a mapping gives 0.
  const Case cases[] = {
      {"a on qwerty", SDLK_a, SDL_SCANCODE_A, 65},
      {"a on azerty (q position)", SDLK_a, SDL_SCANCODE_Q, 65},
      {"m on azerty (semicolon position)", SDLK_m, SDL_SCANCODE_SEMICOLON, 77},
      {"azerty digit row gives the digit", SDLK_AMPERSAND, SDL_SCANCODE_1, 49},
      {"cyrillic letter at the A position", 0x444, SDL_SCANCODE_A, 65},
      {"digit 0", SDLK_0, SDL_SCANCODE_0, 48},
      {"F1", SDLK_F1, SDL_SCANCODE_F1, 112},
      {"F12", SDLK_F12, SDL_SCANCODE_F12, 123},
      {"F13", SDLK_F13, SDL_SCANCODE_F13, 124},
      {"keypad enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 13},
      {"keypad 7", SDLK_KP_7, SDL_SCANCODE_KP_7, 103},
      {"left arrow", SDLK_LEFT, SDL_SCANCODE_LEFT, 37},
      {"down arrow", SDLK_DOWN, SDL_SCANCODE_DOWN, 40},
      {"space", SDLK_SPACE, SDL_SCANCODE_SPACE, 32},
      {"escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 27},
      {"delete", SDLK_DELETE, SDL_SCANCODE_DELETE, 46},
      {"semicolon on qwerty", SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, 186},
      {"right shift", SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 16},
      {"right alt", SDLK_RALT, SDL_SCANCODE_RALT, 18},
      {"unknown key", SDLK_AUDIOPLAY, SDL_SCANCODE_AUDIOPLAY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SdlKey_ToVirtualKey(c.sym, c.scan), c.vk);
  }
}

TEST_F(SdlInputTest, AltAndControlGiveGenericAndSideCodesShiftOnlyGeneric) {
  struct Case {
    SDL_Keycode sym;
    SDL_Scancode scan;
    int generic, side;
  };
  const Case cases[] = {
      {SDLK_RALT, SDL_SCANCODE_RALT, 18, 165},
      {SDLK_LALT, SDL_SCANCODE_LALT, 18, 164},
      {SDLK_LCTRL, SDL_SCANCODE_LCTRL, 17, 162},
      {SDLK_RCTRL, SDL_SCANCODE_RCTRL, 17, 163},
  };
  // Each key is released before the next case, because both Alt keys share the generic code 18 and
  // both Control keys share 17.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    Feed(Key(SDL_KEYDOWN, c.sym, c.scan));
    IO_Update();
    EXPECT_TRUE(IO_KeyPressed(c.generic));
    EXPECT_TRUE(IO_KeyPressed(c.side));
    Feed(Key(SDL_KEYUP, c.sym, c.scan));
    IO_Update();
    EXPECT_TRUE(IO_KeyReleased(c.generic));
    EXPECT_TRUE(IO_KeyReleased(c.side));
    EXPECT_FALSE(IO_KeyDown(c.side));
  }
  Feed(Key(SDL_KEYDOWN, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT));
  IO_Update();
  EXPECT_TRUE(IO_KeyDown(16));
  EXPECT_FALSE(IO_KeyDown(160));  // the sides come from the per-frame poll
}

TEST_F(SdlInputTest, RepeatedKeyDownDoesNotPressAgain) {
  Feed(Key(SDL_KEYDOWN, SDLK_d, SDL_SCANCODE_D));
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed('D'));
  // The last argument sets SDL's repeat flag. The key stays down, but the update reports no new
  // press.
  Feed(Key(SDL_KEYDOWN, SDLK_d, SDL_SCANCODE_D, 0, 1));
  IO_Update();
  EXPECT_FALSE(IO_KeyPressed('D'));
  EXPECT_TRUE(IO_KeyDown('D'));
}

TEST_F(SdlInputTest, TextInputDecodesUtf8ToUtf16Units) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // U+1F600 lies above 0xFFFF and needs two units: 0x1F600 - 0x10000 = 0xF600, whose top ten bits
  // give 0xD800 + 0x3D = 0xD83D and whose low ten give 0xDC00 + 0x200 = 0xDE00. The stray 0x80
  // yields no unit, so 'z' follows directly.
  const char text[] = "a\xC3\xA9\xF0\x9F\x98\x80\x80z";  // a, e-acute, U+1F600, a stray byte, z
  std::memcpy(e.text.text, text, sizeof text);
  Feed(e);
  IO_Update();
  const uint16_t want[] = {'a', 0xE9, 0xD83D, 0xDE00, 'z', 0};
  // The sixth unit is the terminator, which shows that nothing was stored after 'z'.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_IOState.keyboardString[i], want[i]) << i;
  EXPECT_EQ(IO_GetLastChar(), 'z');
}

TEST_F(SdlInputTest, ControlKeysAlsoArriveAsCharacters) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strcpy(e.text.text, "ab");
  Feed(e);
  // Backspace does two things in the same update: it removes the 'b' typed just before it, and it
  // becomes the last character as code 8.
  Feed(Key(SDL_KEYDOWN, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
  IO_Update();
  EXPECT_STREQ(IO_GetKeyboardString(), "a");
  EXPECT_EQ(IO_GetLastChar(), 8);
  for (auto [sym, scan, code] : {std::tuple{SDLK_TAB, SDL_SCANCODE_TAB, 9}, std::tuple{SDLK_RETURN, SDL_SCANCODE_RETURN, 13},
                                 std::tuple{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 27}}) {
    Feed(Key(SDL_KEYDOWN, sym, scan));
    IO_Update();
    EXPECT_EQ(IO_GetLastChar(), code);
  }
  EXPECT_STREQ(IO_GetKeyboardString(), "a");  // control codes stay out of the text
}

// Kept at file scope so that the hook's lambda can count without a capture.
int s_toggles;
TEST_F(SdlInputTest, AltReturnTogglesFullscreenWithoutACharacter) {
  s_toggles = 0;
  g_SdlInputHooks.toggleFullscreen = [] { ++s_toggles; };
  Feed(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT));
  // The same key again as an auto-repeat. The count must stay at 1, or holding Alt+Return would
  // flip the mode back and forth.
  Feed(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, 1));
  IO_Update();
  EXPECT_EQ(s_toggles, 1);
  // The key still counts as pressed under its virtual code 13; only the character is withheld.
  EXPECT_TRUE(IO_KeyPressed(13));
  EXPECT_EQ(IO_GetLastChar(), 0);
  Feed(Key(SDL_KEYDOWN, SDLK_RETURN, SDL_SCANCODE_RETURN));
  EXPECT_EQ(s_toggles, 1);
}

int s_captures;
TEST_F(SdlInputTest, MouseButtonsMotionWheelAndCapture) {
  s_captures = 0;
  // Adds 1 for a capture and 100 for a release, so one number tells both counts: 101 is one of
  // each, while 2 would mean a second capture.
  g_SdlInputHooks.captureMouse = [](bool on) { s_captures += on ? 1 : 100; };
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 120;
  e.motion.y = 45;
  Feed(e);
  struct Case {
    uint8_t sdl;
    int ours;
  };
  // SDL numbers the middle button 2 and the right one 3; the runner has them the other way round.
  // The buttons stay held from one case to the next, so the later presses also show that the mouse
  // is not captured again.
  for (Case c : {Case{SDL_BUTTON_LEFT, 1}, Case{SDL_BUTTON_RIGHT, 2}, Case{SDL_BUTTON_MIDDLE, 3}}) {
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.button = c.sdl;
    b.button.x = 120;
    b.button.y = 45;
    Feed(b);
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonPressed(c.ours, 0)) << c.ours;
    EXPECT_EQ(IO_GetMouseButton(0), c.ours);
  }
  EXPECT_EQ(s_captures, 1);  // captured once, at the first button
  // These events set no position, yet the position read below is still 120, 45.
  for (uint8_t sdl : {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE}) {
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONUP;
    b.button.button = sdl;
    Feed(b);
  }
  IO_Update();
  EXPECT_EQ(s_captures, 101);  // released once, at the last
  EXPECT_TRUE(IO_MouseButtonReleased(3, 0));
  EXPECT_EQ(g_IOState.mouseX, 120);
  EXPECT_EQ(g_IOState.mouseY, 45);

  SDL_Event w{};
  w.type = SDL_MOUSEWHEEL;
  w.wheel.y = 1;
  // With the flipped direction the sign of y is reversed, so y = 1 counts as a turn down instead
  // of up.
  w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  Feed(w);
  IO_Update();
  EXPECT_TRUE(IO_MouseWheelDown(0));
  EXPECT_FALSE(IO_MouseWheelUp(0));
}

TEST_F(SdlInputTest, QuitAndCloseEndTheRunFocusChangesClearInput) {
  SDL_Event q{};
  q.type = SDL_QUIT;
  EXPECT_TRUE(Feed(q));
  SDL_Event w{};
  w.type = SDL_WINDOWEVENT;
  w.window.event = SDL_WINDOWEVENT_CLOSE;
  EXPECT_TRUE(Feed(w));
  Feed(Key(SDL_KEYDOWN, SDLK_w, SDL_SCANCODE_W));
  IO_Update();
  ASSERT_TRUE(IO_KeyDown('W'));
  w.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  // Focus loss does not end the run, and it clears the held key at once, before the next
  // IO_Update. The check after that update shows the key does not come back.
  EXPECT_FALSE(Feed(w));
  EXPECT_FALSE(IO_KeyDown('W'));
  IO_Update();
  EXPECT_FALSE(IO_KeyDown('W'));
}

// The window losing the focus to another program, through the runner's own
// wiring: the translator's focus change reaches the main window, which
// registers the pause event; the next frame's platform step takes it for
// that frame only.
TEST(PauseEvent, FocusLostPausesExactlyTheNextFrame) {
  ConsoleCapture console;
  Runner_InstallServices();
  IO_Init(nullptr, nullptr);
  // Drops a pause event that an earlier test could have left registered, since that state is
  // global.
  Platform_ResetPauseEvent();
  ASSERT_NE(g_RunHooks.platformEvents, nullptr);
  SDL_Event w{};
  w.type = SDL_WINDOWEVENT;
  w.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  EXPECT_FALSE(SdlInput_HandleEvent(&w));
  g_RunHooks.platformEvents();
  EXPECT_FALSE(Platform_PausedThisFrame());
  EXPECT_TRUE(g_MainWindow.active);

  w.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  EXPECT_FALSE(SdlInput_HandleEvent(&w));
  EXPECT_FALSE(g_MainWindow.active);
  EXPECT_FALSE(Platform_PausedThisFrame());  // registered for the next frame
  EXPECT_EQ(console.output.lines, "");
  // Frame 0 takes the registered event and is paused. Frame 1 drops it and runs, and frame 2 has
  // nothing left to report.
  const char* const expected[] = {"Pause event has been registered for this frame\n",
                                  "Pause event has been unregistered\n", ""};
  const bool paused[] = {true, false, false};
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    // Cleared before each step so that the comparison sees only this frame's output.
    console.output.lines.clear();
    g_RunHooks.platformEvents();
    EXPECT_EQ(console.output.lines, expected[frame]);
    EXPECT_EQ(Platform_PausedThisFrame(), paused[frame]);
  }

  w.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  SdlInput_HandleEvent(&w);
  EXPECT_TRUE(g_MainWindow.active);
  // This test has no fixture, so it closes the input and removes the installed hooks itself.
  IO_Quit();
  g_SdlInputHooks = SdlInputHooks{};
}

}  // namespace
