// The global and platform rows of the built-in variable table: their names,
// order and read-only set, and the edge cases of their accessors, through
// the same Variable_GetValueDirect / Variable_SetValueDirect the interpreter
// uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../world/world_fixture.h"
#include "gamepack/objects.h"
#include "world/date_builtins.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/global_variables.h"
#include "runner/input_state.h"
#include "runner/runner_state.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

// The rows in registration order, as the table must give them ids.
const char* const kGlobalRows =
    "argument_relative argument argument0 argument1 argument2 argument3 argument4 argument5 argument6 "
    "argument7 argument8 argument9 argument10 argument11 argument12 argument13 argument14 argument15 "
    "argument_count debug_mode pointer_invalid pointer_null undefined room room_first room_last "
    "transition_kind transition_steps score lives health game_id game_guid game_display_name "
    "game_project_name game_save_id working_directory temp_directory program_directory instance_count "
    "instance_id room_width room_height room_caption room_speed room_persistent background_color "
    "background_showcolor background_colour background_showcolour background_visible background_foreground "
    "background_index background_x background_y background_width background_height background_htiled "
    "background_vtiled background_xscale background_yscale background_hspeed background_vspeed "
    "background_blend background_alpha view_enabled view_current view_visible view_xview view_yview "
    "view_wview view_hview view_xport view_yport view_wport view_hport view_angle view_hborder view_vborder "
    "view_hspeed view_vspeed view_object view_surface_id view_camera mouse_x mouse_y mouse_button "
    "mouse_lastbutton keyboard_key keyboard_lastkey keyboard_lastchar keyboard_string cursor_sprite "
    "show_score show_lives show_health caption_score caption_lives caption_health fps fps_real current_time "
    "current_year current_month current_day current_weekday current_hour current_minute current_second "
    "event_type event_number event_object event_action secure_mode error_occurred error_last "
    "application_surface font_texture_page_size";
// Registered after the global rows, so in the id check these names follow straight on from the
// last global name.
const char* const kPlatformRows = "os_type os_device os_version os_browser browser_width browser_height";
// Searched by name, so the order here has no effect. A read-only row left out of this text would
// be expected to be writable and fail the canSet check.
const char* const kReadOnly =
    "argument_relative argument_count debug_mode pointer_invalid pointer_null undefined room_first room_last "
    "game_id game_guid game_display_name game_project_name game_save_id working_directory temp_directory "
    "program_directory instance_count instance_id background_width background_height view_current mouse_x "
    "mouse_y fps fps_real current_time current_year current_month current_day current_weekday current_hour "
    "current_minute current_second event_type event_number event_object event_action secure_mode "
    "application_surface os_type os_device os_version os_browser browser_width browser_height";

// Splits on whitespace. The name tables are adjacent literals that the compiler joins, so the
// space before each closing quote matters: without it "argument6 " and "argument7" would fuse into
// one word, and both the count and the ids after it would be off.
std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Eight views of a room, as the rooms will give them to the view rows.
class FakeViewRoom : public IViewRoom {
 public:
  bool HasRoom() override { return true; }
  // No range check: an index outside 0 to ROOM_VIEW_COUNT - 1 would point outside the array, so
  // the view rows must turn a script's index into a valid one before asking for a view.
  RoomView* View(int index) override { return &views[index]; }
  RoomView views[ROOM_VIEW_COUNT];
};

// Kept at namespace scope because the clock hook is a plain function pointer: the lambda installed
// there can capture nothing and has to read a static.
int64_t s_clockSeconds = 0;

// Builds the variable table afresh for each test from the global and platform registrars alone,
// then puts the replaced globals back. The static helpers go through the table by name, so a test
// exercises lookup, the canSet check and the accessor together.
class GlobalVariablesTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    // Registrars and hooks are copied before anything is replaced, since TearDown writes these
    // copies back.
    m_savedRegistrars = g_BuiltinVariableRegistrars;
    m_savedHooks = g_RunHooks;
    // The null first entry leaves out the instance rows, which is why the global rows begin at id
    // 0. The registrars must be in place before Variable_BuiltIn_Init fills the table.
    g_BuiltinVariableRegistrars = {nullptr, GlobalVariables_Register, PlatformVariables_Register};
    Variable_BuiltIn_Init();
    // These globals outlive a single test, so each test starts from known numbers. With lives at
    // -1, the first write of 3 cannot count as losing the last life.
    g_GameState.lives = -1;
    g_GameState.health = 100;
    g_GameState.newRoomRequest = -1;
  }
  void TearDown() override {
    // The table is released while the test's registrars are still installed; the saved ones return
    // afterwards.
    BuiltinVariable_Free();
    g_BuiltinVariableRegistrars = m_savedRegistrars;
    g_RunHooks = m_savedHooks;
    // The room and the fake view room are members of this fixture and die with it, so the globals
    // must stop pointing at them here.
    g_RunRoom = nullptr;
    Views_SetRoom(nullptr);
    g_DateClockSeconds = m_savedClock;
    Date_SetLocalTimeZone(true);
    g_GameHeader.layerFormat = false;
    Variable_FreeWorkingDirectory();
    WorldFixture::TearDown();
  }
  // EXPECT_GE only records a failure, so an unknown name still returns its negative id and the
  // calling helper carries on with it.
  static int32_t Id(const char* name) {
    const int32_t id = BuiltinVariable_Find(name);
    EXPECT_GE(id, 0) << name;
    return id;
  }
  // The null instance is enough because global and platform rows belong to no instance. The result
  // is false when the write was refused, and true also for writes that a setter accepted but
  // ignored.
  static bool Set(const char* name, const RValue& value, int32_t index = ARRAY_INDEX_NONE) {
    return Variable_SetValueDirect(nullptr, Id(name), index, &value);
  }
  static bool SetReal(const char* name, double d, int32_t index = ARRAY_INDEX_NONE) {
    RValue v;
    RValue_SetReal(&v, d);
    return Set(name, v, index);
  }
  static bool SetText(const char* name, const char* text) {
    RValue v;
    RValue_InitString(&v, text);
    const bool ok = Set(name, v);
    // The string is released as soon as the write returns, so a setter that stores text has to
    // hold its own copy or reference for later reads to work.
    RValue_Free(&v);
    return ok;
  }
  // The value read; kind and payload in the returned value (released by the
  // caller when it is a string).
  static RValue Get(const char* name, int32_t index = ARRAY_INDEX_NONE) {
    // Starts as a real 0 so that a failed read still returns a defined value after the expectation
    // has been recorded.
    RValue v;
    RValue_SetReal(&v, 0);
    EXPECT_TRUE(Variable_GetValueDirect(nullptr, Id(name), index, &v)) << name;
    return v;
  }
  static double Real(const char* name, int32_t index = ARRAY_INDEX_NONE) {
    RValue v = Get(name, index);
    // The kind is checked as well as the number, so a row that reads as a 64-bit integer fails
    // here; such rows are read through Get.
    EXPECT_EQ(RValue_Kind(&v), VALUE_REAL) << name;
    return v.val;
  }
  static std::string Text(const char* name) {
    RValue v = Get(name);
    EXPECT_EQ(RValue_Kind(&v), VALUE_STRING) << name;
    // A null reference or null text becomes an empty string. The text is copied into a std::string
    // before the value is freed.
    std::string text = v.pRefString != nullptr && v.pRefString->m_text != nullptr ? v.pRefString->m_text : "";
    RValue_Free(&v);
    return text;
  }

  CRoom room;
  FakeViewRoom viewRoom;
  // The initializer runs when the fixture object is constructed, before SetUp, so it captures the
  // clock that was installed before the test replaced it.
  int64_t (*m_savedClock)() = g_DateClockSeconds;

 private:
  BuiltinVariableRegistrars m_savedRegistrars{};
  RunHooks m_savedHooks{};
};

TEST_F(GlobalVariablesTest, RowsFollowTheFixedOrderAndReadOnlySet) {
  const std::vector<std::string> global = words(kGlobalRows), platform = words(kPlatformRows);
  // Fatal checks, because the loop below uses each position as an id and dereferences the row it
  // finds there.
  ASSERT_EQ(int32_t(global.size()), BUILTIN_VARIABLE_GLOBAL_ROWS);
  ASSERT_EQ(int32_t(platform.size()), BUILTIN_VARIABLE_PLATFORM_ROWS);
  std::vector<std::string> all = global;
  all.insert(all.end(), platform.begin(), platform.end());
  // Without instance rows the global rows start at id 0.
  ASSERT_EQ(BuiltinVariable_GlobalBoundary(), 0);
  ASSERT_EQ(BuiltinVariable_Count(), int32_t(all.size()));
  const std::vector<std::string> readOnly = words(kReadOnly);
  for (size_t id = 0; id < all.size(); ++id) {
    SCOPED_TRACE(all[id]);
    EXPECT_EQ(BuiltinVariable_GetName(int32_t(id)), all[id]);
    // Lookup by name must be the exact reverse of lookup by id. A name registered twice could not
    // satisfy this for both of its ids.
    EXPECT_EQ(BuiltinVariable_Find(all[id].c_str()), int32_t(id));
    const bool isReadOnly = std::find(readOnly.begin(), readOnly.end(), all[id]) != readOnly.end();
    EXPECT_EQ(BuiltinVariable_Row(int32_t(id))->canSet, isReadOnly ? 0 : 1);
  }
  // A read-only row refuses the write before any accessor runs.
  EXPECT_FALSE(SetReal("fps", 30));
  EXPECT_FALSE(SetReal("os_type", 3));
  // Still 0 after the attempt to write 3, so the refused write left no trace.
  EXPECT_EQ(Real("os_type"), 0);
  EXPECT_EQ(Real("os_device"), -1);
  EXPECT_EQ(Real("os_browser"), -1);
  // 65535 fills the low 16 bits, so only a value with something set above them passes; 1 shifted
  // left by 16 is 65536.
  EXPECT_GT(Real("os_version"), 65535);  // some major version above 0
}

TEST_F(GlobalVariablesTest, LosingTheLastLifeOrHealthRunsItsEventOnce) {
  gamepack::GameBuilder g;
  gamepack::ObjectAsset a = NamedObject("mortal");
  // The object needs a handler for both events, or nothing would run to be recorded. The same code
  // name has to go to the code entry and to the event that refers to it.
  for (uint32_t number : {6u, 9u}) {
    const std::string code = "mortal_other_" + std::to_string(number);
    AddNopCode(g, code);
    a.events.push_back({gamepack::kEventOther, number, code, {}});
  }
  g.Extension<gamepack::Objects>().AddObject(a);
  ASSERT_TRUE(Load(g));
  RecordEvents();
  // Two instances of object 0, so the expected lists can show that every instance gets the event,
  // once each and in creation order.
  CInstance* one = Spawn(0);
  CInstance* two = Spawn(0);
  const std::vector<EventRun> noLives = {{0, EVENT_OTHER, 6, one->i_id}, {0, EVENT_OTHER, 6, two->i_id}};
  const std::vector<EventRun> noHealth = {{0, EVENT_OTHER, 9, one->i_id}, {0, EVENT_OTHER, 9, two->i_id}};
  // Each case writes before, then write, and expects stored to be read back. A null runs means
  // that no event may run.
  struct Case {
    const char* name;
    const char* variable;
    double before, write, stored;
    const std::vector<EventRun>* runs;
  } const cases[] = {
      {"3 to 0 runs no-more-lives", "lives", 3, 0, 0, &noLives},
      {"0 to 0 runs nothing", "lives", 0, 0, 0, nullptr},
      {"0 to -1 runs nothing", "lives", 0, -1, -1, nullptr},
      {"lives round ties to even", "lives", 3, 2.5, 2, nullptr},
      {"1 to 0.4 rounds to 0", "lives", 1, 0.4, 0, &noLives},
      {"health 0.5 is not rounded", "health", 100, 0.5, 0.5, nullptr},
      {"health 0.5 to 0 runs no-more-health", "health", 0.5, 0, 0, &noHealth},
      {"health 0 to -3 runs nothing", "health", 0, -3, -3, nullptr},
  };
  // The event needs a step from above 0 to 0 or below, judged on the stored value: lives 3 to 2.5
  // stores 2 and stays quiet, while 1 to 0.4 stores 0 and runs it. Health keeps its fraction, so
  // 0.5 still counts as above 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_runs.clear();
    ASSERT_TRUE(SetReal(c.variable, c.before));
    // Drops anything the preparing write ran, so that only the write under test is compared. This
    // keeps the cases independent of their order.
    s_runs.clear();
    EXPECT_TRUE(SetReal(c.variable, c.write));
    EXPECT_EQ(Real(c.variable), c.stored);
    EXPECT_EQ(s_runs, c.runs != nullptr ? *c.runs : std::vector<EventRun>{});
  }
}

TEST_F(GlobalVariablesTest, RoomRowsClampIndexesAndGiveNeutralValuesWithoutARoom) {
  // No room: neutral reads, writes accepted and stored nowhere.
  EXPECT_EQ(Real("room"), -1);
  EXPECT_EQ(Real("room_width"), 0);
  EXPECT_EQ(Real("instance_count"), 0);
  EXPECT_EQ(Real("instance_id", 0), -4);
  EXPECT_EQ(Real("view_xview", 3), 0);
  EXPECT_EQ(Real("background_alpha"), 0);
  EXPECT_EQ(Text("room_caption"), "");
  // The write reports success even though there is no room to hold it, so a script is not stopped
  // by it.
  EXPECT_TRUE(SetReal("background_x", 5, 2));
  EXPECT_TRUE(SetReal("view_wport", 5, 2));

  // Two separate links: the room and background rows follow g_RunRoom, while the view rows go
  // through the IViewRoom set here.
  g_RunRoom = &room;
  Views_SetRoom(&viewRoom);
  // Background and view indexes outside 0..7, or none, mean element 0.
  EXPECT_TRUE(SetReal("view_xview", 12.5, 9));
  EXPECT_EQ(viewRoom.views[0].viewX, 12.5f);
  EXPECT_TRUE(SetReal("view_yview", 7, 3));
  EXPECT_EQ(viewRoom.views[3].viewY, 7.0f);
  EXPECT_EQ(Real("view_yview", 3), 7);
  EXPECT_TRUE(SetReal("view_hport", 10.5, -1));
  // Port sizes are kept whole, unlike the view position above, which kept 12.5.
  EXPECT_EQ(viewRoom.views[0].portHeight, 10);
  EXPECT_EQ(Real("view_hport", 8), 10);
  EXPECT_TRUE(SetReal("background_alpha", 0.25));
  EXPECT_EQ(room.backgrounds[0].alpha, 0.25f);
  EXPECT_TRUE(SetReal("background_index", 3.5, 7));
  // A tie rounds to the even neighbour, so 3.5 becomes 4.
  EXPECT_EQ(room.backgrounds[7].index, 4);
  EXPECT_TRUE(SetReal("background_blend", double(0xFFFFFFFFu), 1));
  EXPECT_EQ(Real("background_blend", 1), 0);  // out of range rounds to 0
  EXPECT_TRUE(SetReal("background_blend", -1, 1));
  EXPECT_EQ(Real("background_blend", 1), -1);  // read back signed
  // Flags: the rounded number is at least 1.
  EXPECT_TRUE(SetReal("background_visible", 0.5, 2));
  // 0.5 is a tie between 0 and 1 and rounds to the even 0, which is below 1; 0.6 rounds to 1 and
  // sets the flag.
  EXPECT_FALSE(room.backgrounds[2].visible);
  EXPECT_TRUE(SetReal("background_visible", 0.6, 2));
  EXPECT_TRUE(room.backgrounds[2].visible);
  // -1 is not 0 but is below 1, so it clears the flag where a plain non-zero test would set it.
  EXPECT_TRUE(SetReal("room_persistent", -1));
  EXPECT_FALSE(room.persistent);
  EXPECT_TRUE(SetReal("background_colour", 255));
  EXPECT_EQ(Real("background_color"), 255);  // one field, two names
  // The caption takes a string's text; another kind clears it.
  EXPECT_TRUE(SetText("room_caption", "Level 1"));
  EXPECT_STREQ(room.caption, "Level 1");
  EXPECT_TRUE(SetReal("room_caption", 3));
  EXPECT_EQ(room.caption, nullptr);

  // instance_id walks the active list; the count and past it give -4.
  CInstance* a = new CInstance(0, 0, 100101, -1, false);
  // Built directly and put in the list by hand, so the test owns both instances and knows their
  // ids.
  CInstance* b = new CInstance(0, 0, 100102, -1, false);
  room.active.AddLast(a);
  room.active.AddLast(b);
  EXPECT_EQ(Real("instance_count"), 2);
  EXPECT_EQ(Real("instance_id", 0), 100101);
  EXPECT_EQ(Real("instance_id", 1), 100102);
  EXPECT_EQ(Real("instance_id", 2), -4);
  EXPECT_EQ(Real("instance_id", -1), -4);
  // Unlike the background and view rows, a missing index does not fall back to element 0 here.
  EXPECT_EQ(Real("instance_id"), -4);  // no index
  // Unlinked before being deleted, so the room's list never holds a pointer to a freed instance.
  room.active.Remove(a);
  room.active.Remove(b);
  delete a;
  delete b;
}

TEST_F(GlobalVariablesTest, RoomWritesRequestTheRoundedRoomAndRoomSpeedRefusesBelowOne) {
  g_RunRoom = &room;
  // Only rooms 2 and 4 exist, and these are where the ties 3.5 and 2.5 land when rounded to even.
  // Truncating 3.5 or rounding 2.5 up would give 3 and raise the error instead.
  g_RunHooks.roomExists = [](int32_t r) { return r == 2 || r == 4; };
  EXPECT_TRUE(SetReal("room", 3.5));
  EXPECT_EQ(g_GameState.newRoomRequest, 4);
  EXPECT_TRUE(SetReal("room", 2.5));
  EXPECT_EQ(g_GameState.newRoomRequest, 2);
  EXPECT_TRUE(output.lines.empty()) << output.lines;
  // The write itself still succeeds; the missing room shows only in the request value and the
  // message.
  EXPECT_TRUE(SetReal("room", 7));
  EXPECT_EQ(g_GameState.newRoomRequest, -400);
  EXPECT_NE(output.lines.find("Unexisting room number: 7"), std::string::npos) << output.lines;
  Error_ClearFatalShown();

  // Emptied so that the next search can match only text printed from here on.
  output.lines.clear();
  room.speed = 30;
  // 0.4 rounds to 0, which is refused: the write returns false and the old speed of 30 stays.
  EXPECT_FALSE(SetReal("room_speed", 0.4));
  EXPECT_NE(output.lines.find("Trying to set the room speed to a value <= 0."), std::string::npos) << output.lines;
  EXPECT_EQ(room.speed, 30);
  EXPECT_TRUE(SetReal("room_speed", 59.7));
  EXPECT_EQ(room.speed, 59);  // truncated once the rounded value passed
  EXPECT_EQ(Real("room_speed"), 59);
  // Layer-format games read and set the game timer instead.
  g_GameHeader.layerFormat = true;
  // The fraction survives on this path, and the room's own speed keeps the 59 from before.
  EXPECT_TRUE(SetReal("room_speed", 45.5));
  EXPECT_EQ(Real("room_speed"), 45.5);
  EXPECT_EQ(room.speed, 59);
}

TEST_F(GlobalVariablesTest, SettersConvertAndIgnoreAsTheirRowsSay) {
  // transition_kind logs every write and stays 0.
  EXPECT_TRUE(SetReal("transition_kind", 5));
  EXPECT_NE(output.lines.find("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                             "SV_TransitionKind() .\n"),
            std::string::npos)
      << output.lines;
  EXPECT_EQ(Real("transition_kind"), 0);
  // Keys outside 0..255 and buttons outside 1..3 are not recorded.
  g_IOState.keyboardKey = 65;
  // Accepted but ignored, so the seeded 65 must still be there. 13.5 is a tie and becomes the even
  // 14.
  EXPECT_TRUE(SetReal("keyboard_key", 300));
  EXPECT_EQ(Real("keyboard_key"), 65);
  EXPECT_TRUE(SetReal("keyboard_key", 13.5));
  EXPECT_EQ(Real("keyboard_key"), 14);
  // Seeded with a valid button so that the ignored write of 4 can be told apart from a stored one.
  g_IOState.mouseButton[0] = 1;
  EXPECT_TRUE(SetReal("mouse_button", 4));
  EXPECT_EQ(Real("mouse_button"), 1);
  EXPECT_TRUE(SetReal("mouse_button", 3));
  EXPECT_EQ(Real("mouse_button"), 3);
  // keyboard_lastchar takes a string's first character.
  EXPECT_TRUE(SetText("keyboard_lastchar", "Qx"));
  EXPECT_EQ(Text("keyboard_lastchar"), "Q");
  EXPECT_TRUE(SetReal("keyboard_lastchar", 66));  // not a string: ignored
  EXPECT_EQ(Text("keyboard_lastchar"), "Q");
  EXPECT_TRUE(SetText("keyboard_lastchar", ""));
  EXPECT_EQ(Text("keyboard_lastchar"), "");
  // Captions: strings only; show_score also marks the score caption.
  g_GameState.scoreCaptionSet = false;
  EXPECT_TRUE(SetReal("show_score", 0.6));
  EXPECT_TRUE(g_GameState.scoreShown && g_GameState.scoreCaptionSet);
  EXPECT_EQ(Text("caption_score"), "");
  EXPECT_TRUE(SetText("caption_score", "Points: "));
  // A number leaves this caption alone, whereas the same write to room_caption clears it.
  EXPECT_TRUE(SetReal("caption_score", 4));
  EXPECT_EQ(Text("caption_score"), "Points: ");
  // The error rows, as the error display leaves them.
  Error_Show("first problem", false);
  EXPECT_EQ(Real("error_occurred"), 1);
  EXPECT_EQ(Text("error_last"), "first problem");
  EXPECT_TRUE(SetReal("error_occurred", 0.49));
  EXPECT_EQ(Real("error_occurred"), 0);
  EXPECT_TRUE(SetText("error_last", "mine"));
  EXPECT_EQ(Text("error_last"), "mine");
  // font_texture_page_size reads as a 64-bit integer.
  RValue page = Get("font_texture_page_size");
  // Read through Get, since Real accepts only VALUE_REAL. The later write passes a real, which the
  // setter turns into the integer global.
  EXPECT_EQ(RValue_Kind(&page), VALUE_INT64);
  EXPECT_EQ(page.v64, 1024);
  EXPECT_TRUE(SetReal("font_texture_page_size", 2048));
  EXPECT_EQ(g_FontTexturePageSize, 2048);
  // The constants.
  RValue invalid = Get("pointer_invalid");
  EXPECT_EQ(RValue_Kind(&invalid), VALUE_PTR);
  EXPECT_EQ(invalid.v64, -1);
  RValue undefinedValue = Get("undefined");
  EXPECT_EQ(RValue_Kind(&undefinedValue), VALUE_UNDEFINED);
}

TEST_F(GlobalVariablesTest, CalendarRowsReadTheDateSetting) {
  // A fixed zone keeps the expected fields the same on every machine.
  Date_SetLocalTimeZone(false);  // UTC
  g_DateClockSeconds = [] { return s_clockSeconds; };
  struct Case {
    // Months count from 1 and weekdays from 0 for Sunday. 1709251198 is two seconds before
    // midnight UTC on 1 March 2024, hence 29 February at 23:59:58.
    int64_t seconds;
    double year, month, day, weekday, hour, minute, second;
  } const cases[] = {
      {1672531200, 2023, 1, 1, 0, 0, 0, 0},       // a Sunday in January
      {1709251198, 2024, 2, 29, 4, 23, 59, 58},  // leap day, a Thursday
      {1797663909, 2026, 12, 19, 6, 7, 5, 9},    // a Saturday in December
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // Set before the reads, and changed for each case, so a field kept from the previous case
    // would fail.
    s_clockSeconds = c.seconds;
    EXPECT_EQ(Real("current_year"), c.year);
    EXPECT_EQ(Real("current_month"), c.month);
    EXPECT_EQ(Real("current_day"), c.day);
    EXPECT_EQ(Real("current_weekday"), c.weekday);
    EXPECT_EQ(Real("current_hour"), c.hour);
    EXPECT_EQ(Real("current_minute"), c.minute);
    EXPECT_EQ(Real("current_second"), c.second);
  }
}

TEST_F(GlobalVariablesTest, WorkingDirectoryForms) {
  struct Case {
    const char* path;
    const char* folder;
  } const cases[] = {
      {"/games/my game/data.win", "/games/my game/"},
      {"C:\\games\\data.win", "C:\\games\\"},
      {"mixed\\dir/data.win", "mixed\\dir/"},  // the last '/' wins
      {"data.win", ""},
      {"/data.win", ""},  // a separator that comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    startup.lines.clear();
    // Needed on every pass: while a folder is set, a further init is ignored and the first case's
    // folder would remain.
    Variable_FreeWorkingDirectory();
    Variable_InitWorkingDirectory(c.path);
    EXPECT_EQ(Text("working_directory"), c.folder);
    const std::string hashes(73, '#');
    // An empty folder logs nothing at all, so the expected text is then empty; otherwise the
    // folder line sits between two rows of 73 hashes.
    const std::string logged =
        *c.folder ? hashes + "\n####!!!!$$$$$$ pwd - " + c.folder + "\n" + hashes + "\n" : std::string();
    EXPECT_EQ(startup.lines, logged);
  }
  // Once set, later paths change nothing.
  Variable_FreeWorkingDirectory();
  Variable_InitWorkingDirectory("/first/data.win");
  Variable_InitWorkingDirectory("/second/data.win");
  EXPECT_EQ(Text("working_directory"), "/first/");
}

}  // namespace
