// SDL events to the window feed of the input state.
#include "runner/sdl_key_table.h"

#include <SDL.h>

#include "runner/input_state.h"

// Turns SDL events into calls on the input state, and into hook calls for what the window itself
// must handle. SdlInput_Pump drains the queue into SdlInput_HandleEvent, which picks a helper by
// event type; both key helpers get their code from SdlKey_ToVirtualKey. The helpers share the hook
// table and a count of held mouse buttons. Hooks are tested for null before each call, so events
// can be handled before the window fills the table in.
SdlInputHooks g_SdlInputHooks;

namespace {

// Virtual-key codes used below.
enum : int {
  // 16 to 18 are the codes without a side; 160 to 165 tell left from right.
  kVkBack = 8, kVkTab = 9, kVkReturn = 13, kVkShift = 16, kVkControl = 17, kVkMenu = 18,
  kVkEscape = 27, kVkLShift = 160, kVkRShift = 161, kVkLControl = 162, kVkRControl = 163,
  kVkLMenu = 164, kVkRMenu = 165,
};

struct ScanEntry {
  SDL_Scancode scan;
  uint8_t vk;
};

// Both Shift, Control and Alt keys share one code here. sideCode adds the side for Control and
// Alt, while sdlKeyHeld answers for the Shift sides. Keypad Enter shares 13 with Return.
const ScanEntry kScanTable[] = {
    {SDL_SCANCODE_BACKSPACE, 8},   {SDL_SCANCODE_TAB, 9},         {SDL_SCANCODE_CLEAR, 12},
    {SDL_SCANCODE_RETURN, 13},     {SDL_SCANCODE_KP_ENTER, 13},   {SDL_SCANCODE_LSHIFT, 16},
    {SDL_SCANCODE_RSHIFT, 16},     {SDL_SCANCODE_LCTRL, 17},      {SDL_SCANCODE_RCTRL, 17},
    {SDL_SCANCODE_LALT, 18},       {SDL_SCANCODE_RALT, 18},       {SDL_SCANCODE_PAUSE, 19},
    {SDL_SCANCODE_CAPSLOCK, 20},   {SDL_SCANCODE_ESCAPE, 27},     {SDL_SCANCODE_SPACE, 32},
    {SDL_SCANCODE_PAGEUP, 33},     {SDL_SCANCODE_PAGEDOWN, 34},   {SDL_SCANCODE_END, 35},
    {SDL_SCANCODE_HOME, 36},       {SDL_SCANCODE_LEFT, 37},       {SDL_SCANCODE_UP, 38},
    {SDL_SCANCODE_RIGHT, 39},      {SDL_SCANCODE_DOWN, 40},       {SDL_SCANCODE_PRINTSCREEN, 44},
    {SDL_SCANCODE_INSERT, 45},     {SDL_SCANCODE_DELETE, 46},     {SDL_SCANCODE_LGUI, 91},
    {SDL_SCANCODE_RGUI, 92},       {SDL_SCANCODE_APPLICATION, 93}, {SDL_SCANCODE_KP_0, 96},
    {SDL_SCANCODE_KP_1, 97},       {SDL_SCANCODE_KP_2, 98},       {SDL_SCANCODE_KP_3, 99},
    {SDL_SCANCODE_KP_4, 100},      {SDL_SCANCODE_KP_5, 101},      {SDL_SCANCODE_KP_6, 102},
    {SDL_SCANCODE_KP_7, 103},      {SDL_SCANCODE_KP_8, 104},      {SDL_SCANCODE_KP_9, 105},
    {SDL_SCANCODE_KP_MULTIPLY, 106}, {SDL_SCANCODE_KP_PLUS, 107}, {SDL_SCANCODE_KP_COMMA, 108},
    {SDL_SCANCODE_KP_MINUS, 109},  {SDL_SCANCODE_KP_PERIOD, 110}, {SDL_SCANCODE_KP_DIVIDE, 111},
    {SDL_SCANCODE_NUMLOCKCLEAR, 144}, {SDL_SCANCODE_SCROLLLOCK, 145}, {SDL_SCANCODE_SEMICOLON, 186},
    {SDL_SCANCODE_EQUALS, 187},    {SDL_SCANCODE_COMMA, 188},     {SDL_SCANCODE_MINUS, 189},
    {SDL_SCANCODE_PERIOD, 190},    {SDL_SCANCODE_SLASH, 191},     {SDL_SCANCODE_GRAVE, 192},
    {SDL_SCANCODE_LEFTBRACKET, 219}, {SDL_SCANCODE_BACKSLASH, 220}, {SDL_SCANCODE_RIGHTBRACKET, 221},
    {SDL_SCANCODE_APOSTROPHE, 222}, {SDL_SCANCODE_NONUSBACKSLASH, 226},
};

// Runs of consecutive scan codes are computed, so F5 gives 112 + 4 = 116; the rest are searched in
// the table. 0 needs its own test because SDL places it after 9, and F13 starts a second run
// because its scan code does not follow F12's.
int fromScancode(int scan) {
  if (scan >= SDL_SCANCODE_A && scan <= SDL_SCANCODE_Z) return 'A' + (scan - SDL_SCANCODE_A);
  if (scan >= SDL_SCANCODE_1 && scan <= SDL_SCANCODE_9) return '1' + (scan - SDL_SCANCODE_1);
  if (scan == SDL_SCANCODE_0) return '0';
  if (scan >= SDL_SCANCODE_F1 && scan <= SDL_SCANCODE_F12) return 112 + (scan - SDL_SCANCODE_F1);
  if (scan >= SDL_SCANCODE_F13 && scan <= SDL_SCANCODE_F24) return 124 + (scan - SDL_SCANCODE_F13);
  for (const ScanEntry& e : kScanTable) {
    if (e.scan == scan) return e.vk;
  }
  return 0;
}

// The generic code, then for Alt and Control the left or right one.
int sideCode(int scan) {
  switch (scan) {
    case SDL_SCANCODE_LALT: return kVkLMenu;
    case SDL_SCANCODE_RALT: return kVkRMenu;
    case SDL_SCANCODE_LCTRL: return kVkLControl;
    case SDL_SCANCODE_RCTRL: return kVkRControl;
    default: return 0;
  }
}

// The control characters the original's character messages deliver beside
// the text input: Backspace, Tab, Return and Escape.
uint16_t keyChar(int vk) {
  // The four key codes equal their ASCII control characters, so the cast is the whole conversion.
  return (vk == kVkBack || vk == kVkTab || vk == kVkReturn || vk == kVkEscape) ? uint16_t(vk) : 0;
}

void keyDown(const SDL_KeyboardEvent& k) {
  const int vk = SdlKey_ToVirtualKey(k.keysym.sym, k.keysym.scancode);
  if (vk == 0) return;
  const bool repeat = k.repeat != 0;
  const bool alt = (k.keysym.mod & KMOD_ALT) != 0;
  // Ignoring repeats keeps a held Alt+Return from switching back and forth. Keypad Enter also gets
  // here, since it maps to 13, and the key press is still reported below.
  if (vk == kVkReturn && alt && !repeat && g_SdlInputHooks.toggleFullscreen != nullptr) {
    g_SdlInputHooks.toggleFullscreen();
  }
  IO_Win32_KeyDown(vk, repeat);
  // A Control or Alt press is reported twice: left Control sends 17, then 162. keyUp releases both
  // codes in the same order.
  if (const int side = sideCode(k.keysym.scancode)) IO_Win32_KeyDown(side, repeat);
  // With Alt held the system-key path delivers no character message.
  if (const uint16_t c = keyChar(vk); c != 0 && !alt) IO_Win32_Char(c);
}

void keyUp(const SDL_KeyboardEvent& k) {
  const int vk = SdlKey_ToVirtualKey(k.keysym.sym, k.keysym.scancode);
  if (vk == 0) return;
  IO_Win32_KeyUp(vk);
  if (const int side = sideCode(k.keysym.scancode)) IO_Win32_KeyUp(side);
}

// UTF-8 text to UTF-16 units; a character past U+FFFF arrives as its two
// surrogates, as character messages deliver it. Malformed bytes are dropped.
void textInput(const char* text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  while (*p != 0) {
    uint32_t c = *p;
    // The lead byte tells how many continuation bytes should follow.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && c < 0xC0) {
      ++p;
      continue;
    }
    // Strips the length marker from the lead byte. For C3 A9, extra is 1 and C3 & 3F leaves 3; the
    // loop then makes (3 << 6) | 29 = E9, all in hex.
    c &= 0x7Fu >> extra;
    int i = 1;
    // The terminating zero is not a continuation byte, so a sequence cut short stops here and the
    // loop never reads past the text.
    for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3F);
    p += i;
    // A sequence cut short is dropped, but the byte that broke it is still unread and starts the
    // next round.
    if (i <= extra) continue;
    if (c >= 0x10000) {
      // U+1F600 becomes F600, whose upper bits give D83D and lower ten bits DE00.
      c -= 0x10000;
      IO_Win32_Char(uint16_t(0xD800 + (c >> 10)));
      IO_Win32_Char(uint16_t(0xDC00 + (c & 0x3FF)));
    } else {
      IO_Win32_Char(uint16_t(c));
    }
  }
}

// SDL numbers the middle button 2 and the right 3; games use 2 for right.
int buttonOf(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    default: return 0;
  }
}

// Mapped buttons now held. Left down, right down, left up keeps the capture; right up then ends
// it.
int s_captureCount = 0;

void mouseButton(const SDL_MouseButtonEvent& m, bool down) {
  const int button = buttonOf(m.button);
  // Unmapped buttons leave before the count is touched, on press and release alike.
  if (button == 0) return;
  if (down) {
    if (++s_captureCount == 1 && g_SdlInputHooks.captureMouse != nullptr) g_SdlInputHooks.captureMouse(true);
    IO_Win32_MouseDown(button, m.x, m.y);
  } else {
    if (--s_captureCount <= 0) {
      // A release whose press was never counted would leave -1, and the next press would then miss
      // the capture.
      s_captureCount = 0;
      if (g_SdlInputHooks.captureMouse != nullptr) g_SdlInputHooks.captureMouse(false);
    }
    IO_Win32_MouseUp(button, m.x, m.y);
  }
}

void windowEvent(const SDL_WindowEvent& w) {
  if (w.event == SDL_WINDOWEVENT_SIZE_CHANGED && g_SdlInputHooks.resized != nullptr) g_SdlInputHooks.resized();
  if (w.event == SDL_WINDOWEVENT_MOVED && g_SdlInputHooks.moved != nullptr) g_SdlInputHooks.moved(w.data1, w.data2);
  if (w.event == SDL_WINDOWEVENT_FOCUS_GAINED || w.event == SDL_WINDOWEVENT_FOCUS_LOST) {
    const bool active = w.event == SDL_WINDOWEVENT_FOCUS_GAINED;
    // Runs on both gain and loss of focus, before the hook hears of it.
    IO_Clear();
    if (g_SdlInputHooks.setActive != nullptr) g_SdlInputHooks.setActive(active);
  }
}

bool sdlKeyHeld(int vk) {
  // The array belongs to SDL and must not be freed; it changes as events are pumped.
  const Uint8* keys = SDL_GetKeyboardState(nullptr);
  if (vk == kVkLShift) return keys[SDL_SCANCODE_LSHIFT] != 0;
  if (vk == kVkRShift) return keys[SDL_SCANCODE_RSHIFT] != 0;
  return false;
}

void sdlCursor(int32_t* x, int32_t* y) {
  int cx = 0, cy = 0;
  // Desktop coordinates, unlike the window-relative ones in mouse events.
  SDL_GetGlobalMouseState(&cx, &cy);
  *x = cx;
  *y = cy;
}

}  // namespace

int SdlKey_ToVirtualKey(int32_t keycode, int scancode) {
  if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
  // SDL's digit key codes are ASCII, which equals the virtual-key code.
  if (keycode >= SDLK_0 && keycode <= SDLK_9) return keycode;
  // A letter or digit scan code whose layout key is something else (a
  // symbol, or a letter of another script) still gives its position's code.
  return fromScancode(scancode);
}

bool SdlInput_HandleEvent(const SDL_Event* e) {
  switch (e->type) {
    case SDL_QUIT: return true;
    case SDL_KEYDOWN: keyDown(e->key); break;
    case SDL_KEYUP: keyUp(e->key); break;
    case SDL_TEXTINPUT: textInput(e->text.text); break;
    case SDL_MOUSEMOTION: IO_Win32_MouseMove(e->motion.x, e->motion.y); break;
    case SDL_MOUSEBUTTONDOWN: mouseButton(e->button, true); break;
    case SDL_MOUSEBUTTONUP: mouseButton(e->button, false); break;
    case SDL_MOUSEWHEEL: {
      // SDL reverses the sign for flipped scrolling, so negating restores the wheel's own
      // direction. One event gives one step whatever its size, and purely horizontal scrolling
      // gives none.
      const int dy = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
      if (dy > 0) IO_Win32_WheelUp();
      if (dy < 0) IO_Win32_WheelDown();
      break;
    }
    case SDL_WINDOWEVENT:
      if (e->window.event == SDL_WINDOWEVENT_CLOSE) return true;
      windowEvent(e->window);
      break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      // One gamepad can raise both a joystick and a controller event, so the hook may run twice
      // for it.
      if (g_SdlInputHooks.devicesChanged != nullptr) g_SdlInputHooks.devicesChanged();
      break;
    default: break;
  }
  return false;
}

bool SdlInput_Pump() {
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    if (SdlInput_HandleEvent(&event)) return true;
  }
  return false;
}

void SdlInput_InstallPlatform() {
  // Sets just these two entries of the platform table.
  g_InputPlatform.getCursorScreenPos = sdlCursor;
  g_InputPlatform.isKeyHeld = sdlKeyHeld;
}
