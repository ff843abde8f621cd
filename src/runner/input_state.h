// Keyboard, mouse and pointer state as game code sees it. Two copies: the
// pending one, written by the window's event translator whenever an event
// arrives, and the current one, which game code reads and which changes only
// once per frame in IO_Update. Main thread only.
#pragma once
#include <cstdint>

constexpr int IO_KEY_COUNT = 256;
constexpr int IO_DEVICE_COUNT = 10;
constexpr int IO_BUTTON_COUNT = 3;  // 1 left, 2 right, 3 middle
constexpr int IO_POINTER_COUNT = 128;
constexpr int IO_STRING_UNITS = 1025;  // UTF-16 units, NUL included
constexpr int IO_RECORD_FRAME_BYTES = 3034;

struct PointerRecord {
  int32_t state;  // bit 31 held; 0x80000003 while the left button is down
  int32_t x, y;   // window position
  int32_t spare;
  int32_t last;  // reset to 0 at every update
};

struct InputState {
  uint8_t keyDown[IO_KEY_COUNT];
  uint8_t keyPressed[IO_KEY_COUNT];
  uint8_t keyReleased[IO_KEY_COUNT];
  int32_t keyboardKey;
  int32_t keyboardLastKey;
  uint16_t keyboardLastChar;  // UTF-16 unit
  uint16_t keyboardString[IO_STRING_UNITS];
  int32_t mouseLastButton[IO_DEVICE_COUNT];
  int32_t mouseButton[IO_DEVICE_COUNT];
  uint8_t mouseDown[IO_DEVICE_COUNT][IO_BUTTON_COUNT];  // [device][button - 1]
  uint8_t mousePressed[IO_DEVICE_COUNT][IO_BUTTON_COUNT];
  uint8_t mouseReleased[IO_DEVICE_COUNT][IO_BUTTON_COUNT];
  uint8_t wheelUp[IO_DEVICE_COUNT];
  uint8_t wheelDown[IO_DEVICE_COUNT];
  int32_t cursorX, cursorY;  // screen position of the system cursor
  int32_t mouseX, mouseY;    // window position of device 0
  int32_t deviceX[IO_DEVICE_COUNT];
  int32_t deviceY[IO_DEVICE_COUNT];
};

struct PendingInputState {
  uint8_t keyDown[IO_KEY_COUNT];
  uint8_t keyPressed[IO_KEY_COUNT];
  uint8_t keyReleased[IO_KEY_COUNT];
  int32_t keyboardKey;
  int32_t keyboardLastKey;
  int32_t previousKey;  // the key held before the latest key down
  uint16_t keyboardLastChar;
  uint16_t keyboardString[IO_STRING_UNITS];
  int32_t stringLength;  // UTF-16 units before the NUL
  // Device 0 only.
  int32_t mouseLastButton;
  int32_t mouseButton;
  uint8_t mouseDown[IO_BUTTON_COUNT];
  uint8_t mousePressed[IO_BUTTON_COUNT];
  uint8_t mouseReleased[IO_BUTTON_COUNT];
  uint8_t wheelUp, wheelDown;
  int32_t mouseX, mouseY;  // of the last mouse motion
};

extern InputState g_IOState;
extern PendingInputState g_IOPending;
extern PointerRecord g_PointerTable[IO_POINTER_COUNT];
// Copied from g_PointerTable once per main-loop turn; the virtual keys read it.
extern PointerRecord g_PointerSnapshot[IO_POINTER_COUNT];

// What the input update asks of the platform; null entries read as "cursor at
// 0, 0" and "key not held". Installed by the SDL layer, faked in tests.
struct InputPlatform {
  void (*getCursorScreenPos)(int32_t* x, int32_t* y);
  bool (*isKeyHeld)(int virtualKey);  // left and right Shift are polled
  void (*pollGamepads)();
};
extern InputPlatform g_InputPlatform;

// Start-up: zeroes the pointer snapshot, clears the state, resets the key
// map, opens the recording (recordPath) or playback (playbackPath) file and
// creates the virtual key slots. Playback wins when both are given; null
// paths leave both off; a file that cannot be opened leaves it off.
void IO_Init(const char* recordPath, const char* playbackPath);
void IO_Update();
void IO_Quit();
void IO_Clear();
// Copies the pointer table into the snapshot (once per main-loop turn).
void IO_PointerCopyToSnapshot();

// Window feed.
void IO_Win32_KeyDown(int key, bool repeat);
void IO_Win32_KeyUp(int key);
void IO_Win32_Char(uint16_t code);
void IO_Win32_MouseDown(int button, int x, int y);
void IO_Win32_MouseUp(int button, int x, int y);
void IO_Win32_MouseMove(int x, int y);
void IO_Win32_WheelUp();
void IO_Win32_WheelDown();

// Queries and setters on the current copy; out-of-range keys, buttons or
// devices give false or 0 and are otherwise ignored.
bool IO_KeyDown(int key);
bool IO_KeyPressed(int key);
bool IO_KeyReleased(int key);
void IO_ClearKey(int key);
void IO_ClearKeys();
int IO_GetKeyMap(int key);
void IO_SetKeyMap(int key, int value);
void IO_ResetKeyMap();
int IO_GetKey();
void IO_SetKey(int value);
int IO_GetLastKey();
void IO_SetLastKey(int value);
int IO_GetLastChar();
void IO_SetLastChar(int code);
// UTF-8 in a static buffer that the next call overwrites.
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);
int IO_GetMouseButton(int device);
void IO_SetMouseButtonDown(int button, int device);
int IO_GetMouseButtonLast(int device);
void IO_SetMouseButtonLast(int button, int device);
bool IO_MouseButtonDown(int button, int device);
bool IO_MouseButtonPressed(int button, int device);
bool IO_MouseButtonReleased(int button, int device);
void IO_ClearMouseButton(int button, int device);
bool IO_MouseWheelUp(int device);
bool IO_MouseWheelDown(int device);

// The interaction family's keyboard and mouse rows, in two runs its
// registrar places around the joystick rows: keyboard_get_numlock to
// mouse_wheel_down, then keyboard_clear to mouse_wait.
void IO_RegisterKeyMouseBuiltins();
void IO_RegisterClearWaitBuiltins();
// The per-device mouse rows of the platform family, in its order.
void IO_RegisterDeviceMouseBuiltins();
