// The pending and current input state, the once-per-frame update and the
// -record / -playback frame files.
#include "runner/input_state.h"

#include <cstdio>
#include <cstring>

#include "base/file_sandbox.h"
#include "runner/virtual_keys.h"

InputState g_IOState;
PendingInputState g_IOPending;
PointerRecord g_PointerTable[IO_POINTER_COUNT];
PointerRecord g_PointerSnapshot[IO_POINTER_COUNT];
InputPlatform g_InputPlatform;

namespace {

// Windows key codes of the left and right Shift. Their state is polled every live update and
// written under these codes directly, so the key map does not apply to that polling.
constexpr int kVkLShift = 160;
constexpr int kVkRShift = 161;

// Holds whatever IO_SetKeyMap was given, in range or not; mapKey checks the value when a key
// arrives.
int32_t s_keyMap[IO_KEY_COUNT];
FILE* s_recordFile = nullptr;
FILE* s_playbackFile = nullptr;
// Sized for the worst case: a 16-bit unit takes at most three UTF-8 bytes, plus one byte for the
// NUL.
char s_stringUtf8[IO_STRING_UNITS * 3 + 1];

bool validKey(int key) { return key >= 0 && key < IO_KEY_COUNT; }
bool validButton(int button) { return button >= 1 && button <= IO_BUTTON_COUNT; }
bool validDevice(int device) { return device >= 0 && device < IO_DEVICE_COUNT; }

// Passes a window key code through the key map; -1 drops it.
int mapKey(int key) {
  // One lookup, never a chain: with 65 mapped to 66 and 66 mapped to 67, key 65 arrives as 66. A
  // key mapped to a value outside 0..255 is dropped by both key down and key up.
  if (!validKey(key)) return -1;
  const int mapped = s_keyMap[key];
  return validKey(mapped) ? mapped : -1;
}

// Builds press and release edges from a polled level. The comparison is with the current copy,
// which still holds the previous frame, so this must run before win32Update copies keyDown across.
// A Shift still held after IO_ClearKey therefore counts as pressed again at the next update.
void pollShift(int key) {
  const bool held = g_InputPlatform.isKeyHeld != nullptr && g_InputPlatform.isKeyHeld(key);
  if (held) {
    g_IOPending.keyDown[key] = 1;
    g_IOPending.keyReleased[key] = 0;
    if (g_IOState.keyDown[key] == 0) g_IOPending.keyPressed[key] = 1;
  } else {
    g_IOPending.keyDown[key] = 0;
    g_IOPending.keyPressed[key] = 0;
    if (g_IOState.keyDown[key] != 0) g_IOPending.keyReleased[key] = 1;
  }
}

void win32Update() {
  InputState& cur = g_IOState;
  PendingInputState& pen = g_IOPending;
  // IO_Init empties both copies, so the first update needs no copy from the
  // current one into the pending one; events that came in between are kept.
  int32_t cx = 0, cy = 0;
  if (g_InputPlatform.getCursorScreenPos != nullptr) g_InputPlatform.getCursorScreenPos(&cx, &cy);
  cur.cursorX = cx;
  cur.cursorY = cy;
  // One source feeds all three copies, so mouse_x, device 0 and pointer entry 0 agree within a
  // frame. The source is the last motion event; a position that came with a button event is
  // overwritten here.
  cur.mouseX = cur.deviceX[0] = g_PointerTable[0].x = pen.mouseX;
  cur.mouseY = cur.deviceY[0] = g_PointerTable[0].y = pen.mouseY;
  g_PointerTable[0].last = 0;
  pollShift(kVkLShift);
  pollShift(kVkRShift);

  cur.keyboardLastChar = pen.keyboardLastChar;
  // The pending string replaces the current one each live frame, which is why code that changes
  // the string has to write both copies.
  std::memcpy(cur.keyboardString, pen.keyboardString, sizeof cur.keyboardString);
  cur.keyboardLastKey = pen.keyboardLastKey;
  cur.keyboardKey = pen.keyboardKey;
  std::memcpy(cur.keyDown, pen.keyDown, sizeof cur.keyDown);
  // IO_Update has just zeroed the current edge flags, so the OR leaves exactly the edges gathered
  // since the last update. keyDown is a level and is copied whole instead.
  for (int k = 0; k < IO_KEY_COUNT; ++k) {
    cur.keyPressed[k] |= pen.keyPressed[k];
    cur.keyReleased[k] |= pen.keyReleased[k];
  }
  cur.mouseLastButton[0] = pen.mouseLastButton;
  cur.mouseButton[0] = pen.mouseButton;
  for (int b = 0; b < IO_BUTTON_COUNT; ++b) {
    cur.mouseDown[0][b] = pen.mouseDown[b];
    cur.mousePressed[0][b] |= pen.mousePressed[b];
    cur.mouseReleased[0][b] |= pen.mouseReleased[b];
  }
  // The wheel is a flag, not a count: several notches between two updates read as one.
  cur.wheelUp[0] = pen.wheelUp;
  cur.wheelDown[0] = pen.wheelDown;

  // Edges are handed over once. Without this reset a single press would show up again in every
  // later frame; the held flags stay, since only a release or a clear ends them.
  std::memset(pen.keyPressed, 0, sizeof pen.keyPressed);
  std::memset(pen.keyReleased, 0, sizeof pen.keyReleased);
  std::memset(pen.mousePressed, 0, sizeof pen.mousePressed);
  std::memset(pen.mouseReleased, 0, sizeof pen.mouseReleased);
  pen.wheelUp = pen.wheelDown = 0;
}

// The fields of one frame record, in file order. Multi-byte values are
// stored little-endian, which is this machine's order.
struct RecordField {
  void* data;
  size_t size;
};

// Fills the list that recording and playback share, so both agree on the layout. The 18 entries
// add up to IO_RECORD_FRAME_BYTES, 3034. Reordering or resizing one makes existing recordings
// unreadable, and both callers pass an array of 20, the most that may be listed without enlarging
// it.
int recordFields(RecordField* out) {
  InputState& s = g_IOState;
  int n = 0;
  out[n++] = {&s.keyboardLastChar, 2};
  out[n++] = {s.keyboardString, sizeof s.keyboardString};
  out[n++] = {&s.keyboardLastKey, 4};
  out[n++] = {&s.keyboardKey, 4};
  out[n++] = {s.keyDown, 256};
  out[n++] = {s.keyReleased, 256};
  out[n++] = {s.keyPressed, 256};
  out[n++] = {s.mouseLastButton, sizeof s.mouseLastButton};
  out[n++] = {s.mouseButton, sizeof s.mouseButton};
  out[n++] = {s.mouseDown, sizeof s.mouseDown};
  out[n++] = {s.mouseReleased, sizeof s.mouseReleased};
  out[n++] = {s.mousePressed, sizeof s.mousePressed};
  out[n++] = {s.wheelUp, sizeof s.wheelUp};
  out[n++] = {s.wheelDown, sizeof s.wheelDown};
  out[n++] = {&s.cursorX, 4};
  out[n++] = {&s.cursorY, 4};
  out[n++] = {&s.mouseX, 4};
  out[n++] = {&s.mouseY, 4};
  return n;
}

void recordFrame() {
  RecordField fields[20];
  const int n = recordFields(fields);
  for (int i = 0; i < n; ++i) std::fwrite(fields[i].data, 1, fields[i].size, s_recordFile);
  std::fflush(s_recordFile);
}

// At the end of the file a frame reads nothing, so the state keeps what the
// start of the update left. A frame cut short is read as far as it goes and
// the string stays NUL-terminated.
void playbackFrame() {
  RecordField fields[20];
  const int n = recordFields(fields);
  for (int i = 0; i < n; ++i) {
    // Stopping at the first short read keeps later fields from being filled with bytes that belong
    // elsewhere. Fields not reached keep their values: held keys stay down, while the edge flags
    // are already zero from the start of IO_Update.
    if (std::fread(fields[i].data, 1, fields[i].size, s_playbackFile) != fields[i].size) break;
  }
  g_IOState.keyboardString[IO_STRING_UNITS - 1] = 0;
  // Device 0 and pointer entry 0 follow the played-back mouse position, as
  // the window's update makes them: the mouse room position, mouse_x and the
  // frame's mouse events read device 0, which the file does not hold.
  InputState& cur = g_IOState;
  cur.deviceX[0] = g_PointerTable[0].x = cur.mouseX;
  cur.deviceY[0] = g_PointerTable[0].y = cur.mouseY;
}

// Nulling the handles makes a second call harmless and, since IO_Update tests them, also switches
// recording and playback off.
void closeFiles() {
  if (s_recordFile != nullptr) std::fclose(s_recordFile);
  if (s_playbackFile != nullptr) std::fclose(s_playbackFile);
  s_recordFile = s_playbackFile = nullptr;
}

FILE* openUnbuffered(const char* path, const char* mode) {
  FILE* f = LoadSave_fopen(path, mode);
  // Buffering can only be changed before the first read or write, so it is done right after
  // opening. A failed open passes null on, which the callers store as "no file".
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// Adds one unit to the pending string and keeps it NUL-terminated. When 1023 units are reached the
// string starts over with its last unit kept: the unit at index 1022 moves to 0, the new one goes
// to 1 and the length becomes 2.
void appendUnit(uint16_t unit) {
  PendingInputState& pen = g_IOPending;
  if (pen.stringLength >= IO_STRING_UNITS - 2) {
    pen.keyboardString[0] = pen.keyboardString[pen.stringLength - 1];
    pen.stringLength = 1;
  }
  pen.keyboardString[pen.stringLength++] = unit;
  pen.keyboardString[pen.stringLength] = 0;
}

}  // namespace

void IO_Init(const char* recordPath, const char* playbackPath) {
  std::memset(g_PointerSnapshot, 0, sizeof g_PointerSnapshot);
  std::memset(&g_IOState, 0, sizeof g_IOState);
  std::memset(&g_IOPending, 0, sizeof g_IOPending);
  std::memset(g_PointerTable, 0, sizeof g_PointerTable);
  IO_Clear();
  IO_ResetKeyMap();
  // Files left from an earlier IO_Init are closed before their handles are replaced.
  closeFiles();
  if (playbackPath != nullptr) {
    s_playbackFile = openUnbuffered(playbackPath, "rb");
  } else if (recordPath != nullptr) {
    s_recordFile = openUnbuffered(recordPath, "wb");
  }
  VirtualKey_CreateTable();
}

// Runs one frame's step. Edges and wheel flags are cleared first, so they last a single frame
// whichever branch follows. During playback the window's events are not taken over and neither
// gamepads nor virtual keys are updated; this continues after the file has run out, because its
// handle stays open.
void IO_Update() {
  InputState& cur = g_IOState;
  std::memset(cur.keyPressed, 0, sizeof cur.keyPressed);
  std::memset(cur.keyReleased, 0, sizeof cur.keyReleased);
  std::memset(cur.wheelUp, 0, sizeof cur.wheelUp);
  std::memset(cur.wheelDown, 0, sizeof cur.wheelDown);
  std::memset(cur.mousePressed, 0, sizeof cur.mousePressed);
  std::memset(cur.mouseReleased, 0, sizeof cur.mouseReleased);
  if (s_playbackFile != nullptr) {
    playbackFrame();
  } else {
    win32Update();
    if (g_InputPlatform.pollGamepads != nullptr) g_InputPlatform.pollGamepads();
    VirtualKey_Update();
  }
  // Recording comes last so that the frame written is the finished one, after the gamepad and
  // virtual key updates.
  if (s_recordFile != nullptr) recordFrame();
}

void IO_Quit() {
  closeFiles();
  VirtualKey_FreeTable();
}

// Resets keys, text, buttons and wheel in both copies; clearing only the current one would let the
// next update bring the pending values back. Mouse buttons are cleared for device 0 only, and
// positions, the key map and the pointer table are left alone.
void IO_Clear() {
  g_IOState.keyboardString[0] = 0;
  g_IOPending.keyboardString[0] = 0;
  g_IOPending.stringLength = 0;
  IO_ClearKeys();
  g_IOState.mouseLastButton[0] = g_IOState.mouseButton[0] = 0;
  g_IOPending.mouseLastButton = g_IOPending.mouseButton = 0;
  std::memset(g_IOState.mouseDown[0], 0, IO_BUTTON_COUNT);
  std::memset(g_IOState.mousePressed[0], 0, IO_BUTTON_COUNT);
  std::memset(g_IOState.mouseReleased[0], 0, IO_BUTTON_COUNT);
  std::memset(g_IOPending.mouseDown, 0, IO_BUTTON_COUNT);
  std::memset(g_IOPending.mousePressed, 0, IO_BUTTON_COUNT);
  std::memset(g_IOPending.mouseReleased, 0, IO_BUTTON_COUNT);
  g_IOState.wheelUp[0] = g_IOState.wheelDown[0] = 0;
  g_IOPending.wheelUp = g_IOPending.wheelDown = 0;
}

void IO_PointerCopyToSnapshot() { std::memcpy(g_PointerSnapshot, g_PointerTable, sizeof g_PointerSnapshot); }

void IO_Win32_KeyDown(int key, bool repeat) {
  key = mapKey(key);
  if (key < 0) return;
  PendingInputState& pen = g_IOPending;
  pen.previousKey = pen.keyboardKey;
  pen.keyboardKey = pen.keyboardLastKey = key;
  // A repeat never counts as a press. If a held key is cleared by IO_ClearKey, the next repeat
  // marks it down again without a new press.
  if (pen.keyDown[key] == 0 && !repeat) pen.keyPressed[key] = 1;
  pen.keyDown[key] = 1;
}

void IO_Win32_KeyUp(int key) {
  key = mapKey(key);
  if (key < 0) return;
  PendingInputState& pen = g_IOPending;
  // Releasing the latest key falls back to the one before it if that is still down. With 65 held
  // and 66 pressed, releasing 66 makes 65 the current key again; if 65 was let go first, the
  // result is 0. keyboardLastKey keeps 66 either way.
  if (pen.keyboardKey == key) {
    const int prev = pen.previousKey;
    pen.keyboardKey = (validKey(prev) && pen.keyDown[prev] != 0 && prev != key) ? prev : 0;
  }
  pen.keyDown[key] = 0;
  // A pending press is left standing, so a key tapped between two updates reads as pressed and
  // released in the same frame, though not as down.
  pen.keyReleased[key] = 1;
}

void IO_Win32_Char(uint16_t code) {
  PendingInputState& pen = g_IOPending;
  pen.keyboardLastChar = code;
  // Code 8 is backspace and removes one UTF-16 unit, doing nothing on an empty string. Other codes
  // below 32 change keyboardLastChar but never enter the string.
  if (code == 8) {
    if (pen.stringLength > 0) pen.keyboardString[--pen.stringLength] = 0;
    return;
  }
  if (code >= 32) appendUnit(code);
}

void IO_Win32_MouseDown(int button, int x, int y) {
  if (!validButton(button)) return;
  PendingInputState& pen = g_IOPending;
  pen.mouseLastButton = pen.mouseButton = button;
  // Only a change from up to down makes a press, so a second down event without a release between
  // adds none.
  if (pen.mouseDown[button - 1] == 0) pen.mousePressed[button - 1] = 1;
  pen.mouseDown[button - 1] = 1;
  // Only the left button writes pointer entry 0. The entry changes at once, not at the next
  // update, and its spare field is carried over.
  if (button == 1) g_PointerTable[0] = {int32_t(0x80000003u), x, y, g_PointerTable[0].spare, 0};
}

// A press and release inside one frame keeps its pending press, so the frame
// sees both (taps on a touchpad arrive that way).
void IO_Win32_MouseUp(int button, int x, int y) {
  if (!validButton(button)) return;
  PendingInputState& pen = g_IOPending;
  // Any release sets the current button to 0, even if another button is still held;
  // mouseLastButton keeps its value.
  pen.mouseButton = 0;
  pen.mouseDown[button - 1] = 0;
  pen.mouseReleased[button - 1] = 1;
  if (button == 1) g_PointerTable[0] = {0, x, y, g_PointerTable[0].spare, 0};
}

void IO_Win32_MouseMove(int x, int y) {
  g_IOPending.mouseX = x;
  g_IOPending.mouseY = y;
}

void IO_Win32_WheelUp() { g_IOPending.wheelUp = 1; }
void IO_Win32_WheelDown() { g_IOPending.wheelDown = 1; }

bool IO_KeyDown(int key) { return validKey(key) && g_IOState.keyDown[key] != 0; }
bool IO_KeyPressed(int key) { return validKey(key) && g_IOState.keyPressed[key] != 0; }
bool IO_KeyReleased(int key) { return validKey(key) && g_IOState.keyReleased[key] != 0; }

// Clears both copies. With the pending keyDown left set, the next update would report the key as
// held again.
void IO_ClearKey(int key) {
  if (!validKey(key)) return;
  g_IOState.keyDown[key] = g_IOState.keyPressed[key] = g_IOState.keyReleased[key] = 0;
  g_IOPending.keyDown[key] = g_IOPending.keyPressed[key] = g_IOPending.keyReleased[key] = 0;
}

void IO_ClearKeys() {
  g_IOState.keyboardKey = g_IOState.keyboardLastKey = 0;
  g_IOState.keyboardLastChar = 0;
  g_IOPending.keyboardKey = g_IOPending.keyboardLastKey = g_IOPending.previousKey = 0;
  g_IOPending.keyboardLastChar = 0;
  for (int k = 0; k < IO_KEY_COUNT; ++k) IO_ClearKey(k);
}

// Unlike the other queries, an out-of-range key returns itself rather than 0.
int IO_GetKeyMap(int key) { return validKey(key) ? s_keyMap[key] : key; }

void IO_SetKeyMap(int key, int value) {
  if (validKey(key)) s_keyMap[key] = value;
}

void IO_ResetKeyMap() {
  for (int k = 0; k < IO_KEY_COUNT; ++k) s_keyMap[k] = k;
}

int IO_GetKey() { return g_IOState.keyboardKey; }

// Changes the current copy only, so the value lasts until the next live update copies the pending
// key over it.
void IO_SetKey(int value) {
  if (validKey(value)) g_IOState.keyboardKey = value;
}

int IO_GetLastKey() { return g_IOState.keyboardLastKey; }

// Writes both copies so the value survives the next update. Clearing the pending key also makes
// keyboardKey read 0 from that update on, until another key goes down. The value is not
// range-checked.
void IO_SetLastKey(int value) {
  g_IOState.keyboardLastKey = g_IOPending.keyboardLastKey = value;
  g_IOPending.keyboardKey = 0;
}

// The unit is read as signed: 0xFFFF gives -1.
int IO_GetLastChar() { return int16_t(g_IOState.keyboardLastChar); }

void IO_SetLastChar(int code) {
  // Keeps the low byte and sign-extends it: 65 stays 65, but 200 is stored as 0xFFC8 and
  // IO_GetLastChar returns -56.
  const uint16_t unit = uint16_t(int16_t(int8_t(uint8_t(code))));
  g_IOState.keyboardLastChar = g_IOPending.keyboardLastChar = unit;
}

const char* IO_GetKeyboardString() {
  char* out = s_stringUtf8;
  for (int i = 0; i < IO_STRING_UNITS && g_IOState.keyboardString[i] != 0; ++i) {
    const uint32_t u = g_IOState.keyboardString[i];
    // Each unit is encoded alone, in one to three bytes: 0x20AC becomes E2 82 AC. The halves of a
    // surrogate pair are not joined, so each takes three bytes of its own.
    if (u < 0x80) {
      *out++ = char(u);
    } else if (u < 0x800) {
      *out++ = char(0xC0 | (u >> 6));
      *out++ = char(0x80 | (u & 0x3F));
    } else {
      *out++ = char(0xE0 | (u >> 12));
      *out++ = char(0x80 | ((u >> 6) & 0x3F));
      *out++ = char(0x80 | (u & 0x3F));
    }
  }
  *out = 0;
  return s_stringUtf8;
}

// Decodes UTF-8 character by character; a character past the BMP is kept as
// its low 16 bits, one unit per character as the count says. Bytes that do
// not form a character are taken one by one.
void IO_SetKeyboardString(const char* text) {
  int n = 0;
  if (text != nullptr) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    // Stops at 1024 units, which leaves the last of the 1025 places for the NUL. Null text skips
    // the loop and so empties the string.
    while (*p != 0 && n < 1024) {
      uint32_t c = *p;
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      if (extra > 0) {
        // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two
        // or three following bytes.
        c &= 0x3Fu >> extra;
        int i = 1;
        // The terminating NUL is not a continuation byte, so a sequence cut off by the end of the
        // text stops here and nothing past it is read.
        for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3F);
        if (i <= extra) {
          c = *p;  // cut short: the lead byte alone
          extra = 0;
        }
      }
      p += 1 + extra;
      g_IOState.keyboardString[n++] = uint16_t(c);
    }
  }
  g_IOState.keyboardString[n] = 0;
  // The pending copy and its length must follow, or the next update would restore the old text and
  // typed characters would be appended at the wrong place.
  std::memcpy(g_IOPending.keyboardString, g_IOState.keyboardString, sizeof g_IOPending.keyboardString);
  g_IOPending.stringLength = n;
}

int IO_GetMouseButton(int device) { return validDevice(device) ? g_IOState.mouseButton[device] : 0; }

// Sets the number that IO_GetMouseButton returns; the mouseDown flags do not change. For device 0
// the next live update overwrites it.
void IO_SetMouseButtonDown(int button, int device) {
  if (validDevice(device) && validButton(button)) g_IOState.mouseButton[device] = button;
}

int IO_GetMouseButtonLast(int device) { return validDevice(device) ? g_IOState.mouseLastButton[device] : 0; }

void IO_SetMouseButtonLast(int button, int device) {
  if (validDevice(device) && validButton(button)) g_IOState.mouseLastButton[device] = button;
}

bool IO_MouseButtonDown(int button, int device) {
  // The range checks must come first, since button - 1 and device index the arrays directly.
  return validDevice(device) && validButton(button) && g_IOState.mouseDown[device][button - 1] != 0;
}
bool IO_MouseButtonPressed(int button, int device) {
  return validDevice(device) && validButton(button) && g_IOState.mousePressed[device][button - 1] != 0;
}
bool IO_MouseButtonReleased(int button, int device) {
  return validDevice(device) && validButton(button) && g_IOState.mouseReleased[device][button - 1] != 0;
}

void IO_ClearMouseButton(int button, int device) {
  if (!validDevice(device) || !validButton(button)) return;
  const int b = button - 1;
  g_IOState.mouseDown[device][b] = g_IOState.mousePressed[device][b] = g_IOState.mouseReleased[device][b] = 0;
  // The pending copy describes device 0 alone, so other devices have nothing to clear there.
  if (device == 0) g_IOPending.mouseDown[b] = g_IOPending.mousePressed[b] = g_IOPending.mouseReleased[b] = 0;
}

bool IO_MouseWheelUp(int device) { return validDevice(device) && g_IOState.wheelUp[device] != 0; }
bool IO_MouseWheelDown(int device) { return validDevice(device) && g_IOState.wheelDown[device] != 0; }
