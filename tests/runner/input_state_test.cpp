// The pending/current input state: frame edges of keys and buttons, the held
// key fallback, the typed string, the key map, the -record / -playback frame
// files and the key and button built-ins.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/input_state.h"
#include "runner/virtual_keys.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Tests feed simulated window events through the IO_Win32_ calls, which gather in a pending state,
// then call IO_Update to publish them as the current frame and read it back through the getters or
// g_IOState. Pressed and released last for one update, so the number of IO_Update calls is part of
// what is checked. The state is global, so the fixture opens it before a test and closes it after.
// The built-in tests further down derive from it and reach the same state through the function
// table.
class InputStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hooks go first, so a poll function set by another test is not in place when input starts.
    // The two null paths mean neither recording nor playback.
    g_InputPlatform = InputPlatform{};
    IO_Init(nullptr, nullptr);
  }
  void TearDown() override {
    IO_Quit();
    g_InputPlatform = InputPlatform{};
  }
  // The process id keeps test runs in parallel from sharing a file. The caller removes the file.
  static std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + "/" + name + std::to_string(::getpid());
  }
};

// down is a level, the other two are edges of one frame. A tap shorter than a frame gives {false,
// true, true}.
struct KeyFrame {
  bool down, pressed, released;
};

void ExpectKey(int key, KeyFrame want, int frame) {
  SCOPED_TRACE("frame " + std::to_string(frame));
  EXPECT_EQ(IO_KeyDown(key), want.down);
  EXPECT_EQ(IO_KeyPressed(key), want.pressed);
  EXPECT_EQ(IO_KeyReleased(key), want.released);
}

TEST_F(InputStateTest, HeldKeyIsPressedOnceDownThroughoutAndReleasedAfterKeyUp) {
  IO_Win32_KeyDown(32, false);
  IO_Update();
  ExpectKey(32, {true, true, false}, 1);
  IO_Win32_KeyDown(32, true);  // auto-repeat never presses again
  IO_Update();
  ExpectKey(32, {true, false, false}, 2);
  // No event arrives before this update: the level carries over by itself while the press edge
  // stays gone.
  IO_Update();
  ExpectKey(32, {true, false, false}, 3);
  IO_Win32_KeyUp(32);
  IO_Update();
  ExpectKey(32, {false, false, true}, 4);
  IO_Update();
  ExpectKey(32, {false, false, false}, 5);
}

TEST_F(InputStateTest, KeyTappedInsideOneFrameShowsPressAndRelease) {
  IO_Win32_KeyDown(65, false);
  IO_Win32_KeyUp(65);
  IO_Update();
  ExpectKey(65, {false, true, true}, 1);
}

TEST_F(InputStateTest, KeyboardKeyFallsBackToTheEarlierHeldKey) {
  IO_Win32_KeyDown('A', false);
  IO_Win32_KeyDown('B', false);
  // B goes up while A is still held, so the current key returns to A. The last key is not a matter
  // of what is held and remains B.
  IO_Win32_KeyUp('B');
  IO_Update();
  EXPECT_EQ(IO_GetKey(), 'A');
  EXPECT_EQ(IO_GetLastKey(), 'B');
  IO_Win32_KeyUp('A');
  IO_Update();
  EXPECT_EQ(IO_GetKey(), 0);
}

// The fault mended: a click shorter than a frame used to report a release
// without a press, losing touchpad taps.
TEST_F(InputStateTest, ClickInsideOneFrameReportsPressAndRelease) {
  IO_Win32_MouseDown(1, 10, 20);
  IO_Win32_MouseUp(1, 10, 20);
  IO_Update();
  EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
  EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
  EXPECT_FALSE(IO_MouseButtonDown(1, 0));
  EXPECT_EQ(IO_GetMouseButton(0), 0);
  EXPECT_EQ(IO_GetMouseButtonLast(0), 1);
  IO_Update();
  EXPECT_FALSE(IO_MouseButtonPressed(1, 0));
  EXPECT_FALSE(IO_MouseButtonReleased(1, 0));
}

TEST_F(InputStateTest, HeldButtonAndWheelFollowTheFrames) {
  IO_Win32_MouseMove(33, -4);
  IO_Win32_MouseDown(2, 33, -4);
  IO_Win32_WheelDown();
  IO_Update();
  EXPECT_TRUE(IO_MouseButtonPressed(2, 0));
  EXPECT_TRUE(IO_MouseButtonDown(2, 0));
  EXPECT_TRUE(IO_MouseWheelDown(0));
  EXPECT_FALSE(IO_MouseWheelUp(0));
  EXPECT_EQ(g_IOState.mouseX, 33);
  EXPECT_EQ(g_IOState.deviceY[0], -4);
  // The button has had no up event since the first down, so this one changes no edge.
  IO_Win32_MouseDown(2, 33, -4);  // a second down while held: no new press
  IO_Update();
  EXPECT_FALSE(IO_MouseButtonPressed(2, 0));
  EXPECT_TRUE(IO_MouseButtonDown(2, 0));
  EXPECT_FALSE(IO_MouseWheelDown(0));
  // Buttons count from 1 to 3 and devices from 0 to 9. Anything outside reads as not down instead
  // of indexing past the arrays.
  for (int bad : {0, 4, -1}) EXPECT_FALSE(IO_MouseButtonDown(bad, 0)) << bad;
  EXPECT_FALSE(IO_MouseButtonDown(2, 10));
}

TEST_F(InputStateTest, LeftButtonDrivesPointerEntryZero) {
  IO_Win32_MouseDown(1, 7, 9);
  // The pointer table changes with the event itself, with no IO_Update in between. The cast keeps
  // the comparison unsigned, as the constant has its top bit set.
  EXPECT_EQ(uint32_t(g_PointerTable[0].state), 0x80000003u);
  EXPECT_EQ(g_PointerTable[0].x, 7);
  IO_Win32_MouseUp(1, 8, 9);
  EXPECT_EQ(g_PointerTable[0].state, 0);
  EXPECT_EQ(g_PointerTable[0].x, 8);
}

TEST_F(InputStateTest, TypedStringWrapsBackspacesAndKeepsControlCodesOut) {
  // 1023 characters fill the string. The next one makes it start over with the last old character
  // and the new one: 1022 % 26 is 8, so the result is "iZ".
  for (int i = 0; i < 1023; ++i) IO_Win32_Char(uint16_t('a' + i % 26));
  IO_Win32_Char('Z');
  IO_Update();
  // The 1023rd character was 'a' + 1022 % 26.
  EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1, char('a' + 1022 % 26)) + "Z");
  // Two backspaces use up "iZ" and the third finds nothing to remove. Code 13 is not added to the
  // string but still becomes the last character.
  IO_Win32_Char(8);
  IO_Win32_Char(8);
  IO_Win32_Char(8);  // on the empty string only the last char changes
  IO_Win32_Char(13);
  IO_Update();
  EXPECT_STREQ(IO_GetKeyboardString(), "");
  EXPECT_EQ(IO_GetLastChar(), 13);
}

TEST_F(InputStateTest, KeyboardStringRoundTripsUtf8) {
  // The text mixes one, two and three byte UTF-8 sequences. It is readable at once, and the typed
  // '!' lands behind it after an update, so the setter has to reach the pending string too.
  IO_SetKeyboardString("h\xC3\xA9llo \xE2\x82\xAC");
  EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9llo \xE2\x82\xAC");
  IO_Win32_Char('!');  // typing continues after the set text
  IO_Update();
  EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9llo \xE2\x82\xAC!");
  IO_SetKeyboardString(nullptr);
  EXPECT_STREQ(IO_GetKeyboardString(), "");
  // The text is plain ASCII, so the byte count equals the character count: 1500 is cut to 1024.
  std::string longText(1500, 'x');
  IO_SetKeyboardString(longText.c_str());
  EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 1024u);
}

TEST_F(InputStateTest, SettersKeepToTheirRanges) {
  IO_Win32_KeyDown(70, false);
  IO_Update();
  // 300 is out of range, so the call is ignored and 70 stays.
  IO_SetKey(300);
  EXPECT_EQ(IO_GetKey(), 70);
  IO_SetKey(65);
  EXPECT_EQ(IO_GetKey(), 65);
  IO_Update();  // the pending value comes back
  EXPECT_EQ(IO_GetKey(), 70);
  IO_SetLastChar(0x1C1);  // low byte 0xC1, sign-extended
  EXPECT_EQ(IO_GetLastChar(), -63);
  // Unlike IO_SetKey this outlasts the update. It also drops the pending current key: IO_GetKey
  // gives 0 below although 70 never went up.
  IO_SetLastKey(5);
  IO_Update();
  EXPECT_EQ(IO_GetLastKey(), 5);
  EXPECT_EQ(IO_GetKey(), 0);
}

TEST_F(InputStateTest, KeyMapRedirectsOrDropsKeys) {
  // A target of 300 is stored and read back as given, but no key has that code, so pressing 65
  // raises nothing. Code 66 arrives as 67 and leaves no trace under its own number.
  IO_SetKeyMap(65, 300);
  IO_SetKeyMap(66, 67);
  EXPECT_EQ(IO_GetKeyMap(65), 300);
  EXPECT_EQ(IO_GetKeyMap(999), 999);
  IO_Win32_KeyDown(65, false);
  IO_Win32_KeyDown(66, false);
  IO_Update();
  EXPECT_FALSE(IO_KeyPressed(65));
  EXPECT_FALSE(IO_KeyPressed(66));
  EXPECT_TRUE(IO_KeyPressed(67));
  EXPECT_EQ(IO_GetKey(), 67);
  IO_ResetKeyMap();
  EXPECT_EQ(IO_GetKeyMap(65), 65);
}

// At namespace scope so the captureless lambda can read it while the test changes it between
// updates. Index 0 answers for code 160, index 1 for 161.
bool s_shiftHeld[2];
TEST_F(InputStateTest, ShiftSidesArePolledEachUpdate) {
  g_InputPlatform.isKeyHeld = [](int vk) { return vk == 160 ? s_shiftHeld[0] : vk == 161 ? s_shiftHeld[1] : false; };
  s_shiftHeld[0] = true;
  IO_Update();
  ExpectKey(160, {true, true, false}, 1);
  ExpectKey(161, {false, false, false}, 1);
  IO_Update();
  ExpectKey(160, {true, false, false}, 2);
  s_shiftHeld[0] = false;
  IO_Update();
  ExpectKey(160, {false, false, true}, 3);
}

TEST_F(InputStateTest, ClearEmptiesKeysStringAndDeviceZero) {
  IO_Win32_KeyDown(40, false);
  IO_Win32_Char('q');
  IO_Win32_MouseDown(1, 0, 0);
  IO_Update();
  // Neither the key nor the button has had an up event, so a clear of the current state alone
  // would let the next update bring both back.
  IO_Clear();
  EXPECT_FALSE(IO_KeyDown(40));
  EXPECT_STREQ(IO_GetKeyboardString(), "");
  EXPECT_FALSE(IO_MouseButtonDown(1, 0));
  IO_Update();  // the pending copy was cleared too
  EXPECT_FALSE(IO_KeyDown(40));
  EXPECT_FALSE(IO_MouseButtonDown(1, 0));
  EXPECT_EQ(IO_GetKey(), 0);
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that can't be opened gives the same empty result as an empty one; the last recording
  // test relies on that.
  if (f == nullptr) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return bytes;
}

// Reads four bytes, lowest first; the caller makes sure at + 3 is inside. The top byte is widened
// before the shift so that values from 0x80 up do not run into the sign bit of an int.
uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(InputStateTest, RecordingWritesOneFixedRecordPerFrame) {
  const std::string path = TempPath("record");
  // Ends the fixture's own session so input can start again with a record path. TearDown quits
  // once more, so IO_Quit must bear repeated calls.
  IO_Quit();
  IO_Init(path.c_str(), nullptr);
  IO_Win32_MouseMove(321, 654);
  IO_Win32_KeyDown('K', false);
  IO_Win32_Char('k');
  IO_Win32_MouseDown(3, 321, 654);
  IO_Update();
  // A second frame without events: its record must show K still down but not pressed.
  IO_Update();
  IO_Quit();
  const auto b = ReadFile(path);
  std::remove(path.c_str());
  // An assert, since the fixed offsets below would read past a shorter vector.
  ASSERT_EQ(b.size(), size_t(2 * IO_RECORD_FRAME_BYTES));
  EXPECT_EQ(b[0], 'k');                 // keyboard_lastchar
  EXPECT_EQ(b[2], 'k');                 // keyboard_string
  EXPECT_EQ(Le32(b, 2052), uint32_t('K'));  // keyboard_lastkey
  EXPECT_EQ(Le32(b, 2056), uint32_t('K'));  // keyboard_key
  EXPECT_EQ(b[2060 + 'K'], 1);          // down
  EXPECT_EQ(b[2572 + 'K'], 1);          // pressed
  EXPECT_EQ(Le32(b, 2828), 3u);         // mouse_lastbutton of device 0
  // Button flags are three bytes per device, so button 3 of device 0 is at offset 2.
  EXPECT_EQ(b[2908 + 2], 1);            // device 0, button 3 down
  EXPECT_EQ(b[2968 + 2], 1);            // pressed
  EXPECT_EQ(Le32(b, 3026), 321u);
  EXPECT_EQ(Le32(b, 3030), 654u);
  EXPECT_EQ(b[IO_RECORD_FRAME_BYTES + 2572 + 'K'], 0);  // no second press
  EXPECT_EQ(b[IO_RECORD_FRAME_BYTES + 2060 + 'K'], 1);
}

// The playback file is written by python3's struct module from the record
// layout, not by our own writer.
TEST_F(InputStateTest, PlaybackReadsFramesAndKeepsTheLastAtEndOfFile) {
  const std::string path = TempPath("playback");
  // The '<' in the format turns padding off, so the fields add up to exactly 3034 bytes. Both
  // frames hold key 70, only the first presses it, and the mouse x goes from 100 to 101 to tell
  // them apart. md[1] is button 2 of device 0.
  const std::string script =
      "import struct,sys\n"
      "def frame(down, pressed, mx):\n"
      "  s = 'hi'.encode('utf-16-le').ljust(2050, b'\\0')\n"
      "  kd = bytearray(256); kp = bytearray(256)\n"
      "  kd[down] = 1\n"
      "  if pressed: kp[down] = 1\n"
      "  md = bytearray(30); md[1] = 1\n"
      "  return struct.pack('<H2050sii256s256s256s10i10i30s30s30s10s10s2i2i', ord('i'), s, down, down,\n"
      "    bytes(kd), bytes(256), bytes(kp), *([2]+[0]*9), *([2]+[0]*9), bytes(md), bytes(30), bytes(30),\n"
      "    b'\\1'+bytes(9), bytes(10), 5, 6, mx, 8)\n"
      "f = frame(70, True, 100) + frame(70, False, 101)\n"
      "assert len(f) == 2 * 3034\n"
      "open(sys.argv[1], 'wb').write(f)\n";
  const std::string scriptPath = path + ".py";
  FILE* sf = std::fopen(scriptPath.c_str(), "w");
  ASSERT_NE(sf, nullptr);
  std::fputs(script.c_str(), sf);
  std::fclose(sf);
  // Needs python3 on the machine; without the file the rest would test nothing, hence the assert.
  ASSERT_EQ(std::system(("python3 " + scriptPath + " " + path).c_str()), 0);
  std::remove(scriptPath.c_str());

  IO_Quit();
  IO_Init(nullptr, path.c_str());
  IO_Win32_KeyDown(90, false);  // the window's keys do not reach playback
  IO_Update();
  ExpectKey(70, {true, true, false}, 1);
  EXPECT_FALSE(IO_KeyDown(90));
  EXPECT_STREQ(IO_GetKeyboardString(), "hi");
  EXPECT_EQ(IO_GetLastChar(), 'i');
  EXPECT_TRUE(IO_MouseButtonDown(2, 0));
  EXPECT_TRUE(IO_MouseWheelUp(0));
  EXPECT_EQ(g_IOState.mouseX, 100);
  EXPECT_EQ(g_IOState.cursorY, 6);
  IO_Update();
  ExpectKey(70, {true, false, false}, 2);
  EXPECT_EQ(g_IOState.mouseX, 101);
  IO_Update();  // past the end: keys stay down, no edge comes again
  ExpectKey(70, {true, false, false}, 3);
  // Both frames in the file carry the wheel flag, so the false here comes from the end of the file
  // and not from the data.
  EXPECT_FALSE(IO_MouseWheelUp(0));
  IO_Quit();
  std::remove(path.c_str());
}

TEST_F(InputStateTest, PlaybackWinsOverRecordingAndMissingFilesLeaveBothOff) {
  const std::string rec = TempPath("rec-both");
  IO_Quit();
  // A playback path alone rules out recording, even when that file can't be opened.
  IO_Init(rec.c_str(), "/nonexistent/playback-file");
  IO_Win32_KeyDown(50, false);
  IO_Update();
  EXPECT_TRUE(IO_KeyDown(50));  // no playback: the window feeds the state
  EXPECT_TRUE(ReadFile(rec).empty());
  std::remove(rec.c_str());
}

// The key and button built-ins, called through the function table.
class InputBuiltinsTest : public InputStateTest {
 protected:
  // The table is emptied before registering, so Call finds only the four groups below.
  void SetUp() override {
    InputStateTest::SetUp();
    Function_Clear();
    IO_RegisterKeyMouseBuiltins();
    IO_RegisterClearWaitBuiltins();
    IO_RegisterDeviceMouseBuiltins();
    VirtualKey_RegisterBuiltins();
  }
  void TearDown() override {
    Function_Clear();
    InputStateTest::TearDown();
  }
  // Runs a built-in the way the table describes it: look up the id, check the registered argument
  // count against the numbers given, pass them as reals. The result starts as real 0, which is
  // what a built-in that sets nothing returns. A missing name gives -999.
  double Call(const char* name, std::vector<double> numbers = {}) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    if (id < 0) return -999;
    const char* rowName;
    BuiltinFunction handler;
    int argCount;
    Function_GetInfo(id, &rowName, &handler, &argCount);
    EXPECT_EQ(argCount, int(numbers.size())) << name;
    RValue result;
    RValue_SetReal(&result, 0);
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    return result.val;
  }
};

TEST_F(InputBuiltinsTest, KeyAndButtonTestsWithNoneAndAny) {
  struct Case {
    const char* name;
    double arg;
    double idle, held;
  };
  // For keys 0 means none and 1 any; for buttons 0 means none and -1 any. idle is the answer
  // before input, held the one with key 65 and button 2 just pressed. No button is released in
  // either state, so released(0) is 1 twice.
  const Case cases[] = {
      {"keyboard_check", 0, 1, 0},       {"keyboard_check", 1, 0, 1},      {"keyboard_check", 65, 0, 1},
      {"keyboard_check", 66, 0, 0},      {"keyboard_check", 256, 0, 0},    {"keyboard_check", -1, 0, 0},
      {"keyboard_check_pressed", 1, 0, 1}, {"keyboard_check_released", 1, 0, 0},
      {"mouse_check_button", 0, 1, 0},   {"mouse_check_button", -1, 0, 1}, {"mouse_check_button", 2, 0, 1},
      {"mouse_check_button", 4, 0, 0},   {"mouse_check_button_pressed", 2, 0, 1},
      {"mouse_check_button_released", -1, 0, 0}, {"mouse_check_button_released", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(int(c.arg)) + ") idle");
    EXPECT_EQ(Call(c.name, {c.arg}), c.idle);
  }
  IO_Win32_KeyDown(65, false);
  IO_Win32_MouseDown(2, 0, 0);
  IO_Update();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(int(c.arg)) + ") held");
    EXPECT_EQ(Call(c.name, {c.arg}), c.held);
  }
}

TEST_F(InputBuiltinsTest, ClearsAndMapThroughTheBuiltins) {
  IO_Win32_KeyDown(65, false);
  IO_Win32_MouseDown(1, 0, 0);
  IO_Win32_MouseDown(3, 0, 0);
  IO_Win32_WheelUp();
  IO_Update();
  EXPECT_EQ(Call("mouse_wheel_up"), 1);
  EXPECT_EQ(Call("mouse_wheel_down"), 0);
  Call("keyboard_clear", {65});
  EXPECT_EQ(Call("keyboard_check", {65}), 0);
  // -1 clears every button, here both 1 and 3.
  Call("mouse_clear", {-1});
  EXPECT_EQ(Call("mouse_check_button", {-1}), 0);
  IO_Update();
  EXPECT_EQ(Call("keyboard_check", {65}), 0);
  Call("keyboard_set_map", {66, 88});
  EXPECT_EQ(Call("keyboard_get_map", {66}), 88);
  Call("keyboard_unset_map");
  EXPECT_EQ(Call("keyboard_get_map", {66}), 66);
  IO_Win32_Char('w');
  IO_Update();
  Call("io_clear");
  EXPECT_STREQ(IO_GetKeyboardString(), "");
  Call("io_handle");
}

TEST_F(InputBuiltinsTest, DeviceButtonsAndSimulatedKeys) {
  IO_Win32_MouseDown(3, 0, 0);
  Call("keyboard_key_press", {70});
  IO_Update();
  // Set after the update, directly in the current state; the second index is the button number
  // less one.
  g_IOState.mouseDown[4][0] = 1;  // device 4's left button, as a touch feed would set it
  EXPECT_EQ(Call("device_mouse_check_button", {0, 3}), 1);
  EXPECT_EQ(Call("Quob_MouseCheckButtonPressed", {0, 3}), 1);
  EXPECT_EQ(Call("device_mouse_check_button", {4, 1}), 1);
  EXPECT_EQ(Call("device_mouse_check_button", {4, 3}), 0);
  EXPECT_EQ(Call("device_mouse_check_button", {10, -1}), 0);  // no such device
  EXPECT_EQ(Call("keyboard_check_pressed", {70}), 1);
  Call("keyboard_key_release", {70});
  IO_Update();
  EXPECT_EQ(Call("keyboard_check_released", {70}), 1);
  EXPECT_EQ(Call("keyboard_check", {70}), 0);
  g_IOState.deviceX[2] = 40;
  g_IOState.deviceY[2] = -3;
  EXPECT_EQ(Call("device_mouse_x", {2}), 40);
  EXPECT_EQ(Call("Quob_MouseY", {2}), -3);
}

TEST_F(InputBuiltinsTest, VirtualKeysAddedShownAndDeleted) {
  // Starts from an empty table, so the ids count from 1.
  VirtualKey_FreeTable();
  EXPECT_EQ(Call("virtual_key_add", {10, 20, 30, 40, 65}), 1);
  EXPECT_EQ(Call("virtual_key_add", {0, 0, 5, 5, 66}), 2);
  // The arguments are x, y, width, height and key: right is 10 + 30, bottom 20 + 40. The reference
  // is kept through show, hide and delete, which must change the slot in place.
  const VirtualKey& k = VirtualKey_Table()[0];
  EXPECT_EQ(k.right, 40);
  EXPECT_EQ(k.bottom, 60);
  EXPECT_EQ(k.key, 65);
  EXPECT_EQ(k.flags, 1);
  Call("virtual_key_show", {1});
  EXPECT_EQ(k.flags, 3);
  // Drawn in a 200 x 100 window whose GUI is 100 x 50: every corner doubles.
  g_VirtualKeyDrawHooks.windowSize = [](int* w, int* h) { *w = 200, *h = 100; };
  g_VirtualKeyDrawHooks.guiSize = [](int* w, int* h) { *w = 100, *h = 50; };
  // Twelve floats per key: two triangles of three x, y corners.
  float xy[VIRTUAL_KEY_SLOTS * 12];
  ASSERT_EQ(VirtualKey_BuildVertices(xy, VIRTUAL_KEY_SLOTS), 1);  // only the shown key
  const float want[12] = {20, 40, 80, 40, 80, 120, 80, 120, 20, 120, 20, 40};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(xy[i], want[i]) << i;
  // The fixture does not restore these hooks, so the test does.
  g_VirtualKeyDrawHooks = VirtualKeyDrawHooks{};
  Call("virtual_key_hide", {1});
  EXPECT_EQ(k.flags, 1);
  Call("virtual_key_delete", {1});
  EXPECT_EQ(k.flags, 0);
  EXPECT_EQ(k.id, 0);
  // Key 2 still holds its slot, so one add fewer than the slot count fills the table.
  for (int i = 0; i < VIRTUAL_KEY_SLOTS - 1; ++i) Call("virtual_key_add", {0, 0, 1, 1, 65});
  EXPECT_EQ(Call("virtual_key_add", {0, 0, 1, 1, 65}), -1);  // every slot taken
  VirtualKey_ClearAll();
  EXPECT_EQ(Call("virtual_key_add", {0, 0, 1, 1, 65}), 1);
}

}  // namespace
