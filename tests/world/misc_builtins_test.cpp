// The miscellaneous built-ins, called through the function table as the
// interpreter calls them.
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "base/mem_alloc.h"
#include "gamepack/objects.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/misc_builtins.h"
#include "world/object.h"
#include "world/world_state.h"
#include "world_fixture.h"

namespace {

// Rate behind the fake timer: the speed built-ins write and read it through the world services,
// while the tests also look at it directly. The fixture registers the built-ins in the function
// table, most tests reach them by name through Call, and the effects show up in return values, in
// s_runs or in the captured console text.
double s_fps = 0;

class MiscBuiltinsTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    // The function table is global, so it is emptied before registering and again in TearDown,
    // which keeps one test's entries out of the next.
    Function_Clear();
    InitMiscFunctions();
    s_fps = 0;
    // Like the real timer: unset, the effective rate is the measured one.
    g_WorldServices.timerGetFps = [] { return s_fps > 0 ? s_fps : 30.0; };
    // Returns the raw value with no fallback, so a speed of 0 stays visible as 0; GameSpeed's last
    // check depends on that.
    g_WorldServices.timerRate = [] { return s_fps; };
    g_WorldServices.timerSetFps = [](double fps) { s_fps = fps; };
  }
  void TearDown() override {
    Function_Clear();
    WorldFixture::TearDown();
  }
  // Call this before spawning by object index. The parent is added first, so the tests address it
  // as object 0 and the child as object 1. Both get events 10 and 13, which event_user reaches as
  // user events 0 and 3.
  void LoadFamily() {
    gamepack::GameBuilder g;
    gamepack::ObjectAsset parent = NamedObject("parent");
    gamepack::ObjectAsset child = NamedObject("child", "parent");
    for (auto* a : {&parent, &child}) {
      for (uint32_t n : {10u, 13u}) {
        std::string code = a->name + "_other_" + std::to_string(n);
        AddNopCode(g, code);
        a->events.push_back({gamepack::kEventOther, n, code, {}});
      }
    }
    g.Extension<gamepack::Objects>().AddObject(parent);
    g.Extension<gamepack::Objects>().AddObject(child);
    ASSERT_TRUE(Load(g));
  }
};

// Event runner handed to RecordEvents. It logs the object whose event is running, taken from the
// event context, next to the id of the instance it runs on, so an inherited run shows the parent's
// index with the child's instance.
void inherit(CInstance* self, CInstance* other) {
  WorldFixture::s_runs.push_back({g_EventContext.objectIndex, g_EventContext.eventType, g_EventContext.eventNumber,
                                  World_AsInstance(self)->i_id});
  // The child's user event 0 asks for the parent's version.
  if (g_EventContext.objectIndex == 1 && g_EventContext.eventNumber == 10) {
    int id;
    Function_Find("event_inherited", &id);
    const char* n;
    BuiltinFunction h;
    int c;
    Function_GetInfo(id, &n, &h, &c);
    RValue r;
    RValue_SetReal(&r, 0.0);
    // Runs the parent's event, which enters this function again with objectIndex 0; the condition
    // above then fails and the nesting stops after one level.
    h(&r, self, other, 0, nullptr);
  }
}

TEST_F(MiscBuiltinsTest, EventPerformUserAndInherited) {
  LoadFamily();
  RecordEvents(inherit);
  CInstance* c = Spawn(1);
  CInstance* p = Spawn(0);
  Call("event_user", c, {0});
  EXPECT_EQ(s_runs, (std::vector<EventRun>{{1, 7, 10, c->i_id}, {0, 7, 10, c->i_id}}));
  s_runs.clear();
  Call("event_user", p, {3});
  Call("event_perform", c, {7, 13});
  // Object 1's event runs on an instance of object 0, so the expected entry pairs index 1 with p's
  // id.
  Call("event_perform_object", p, {1, 7, 13});
  Call("event_perform_object", p, {9, 7, 13});  // no such object: nothing
  EXPECT_EQ(s_runs, (std::vector<EventRun>{{0, 7, 13, p->i_id}, {1, 7, 13, c->i_id}, {1, 7, 13, p->i_id}}));
  // The global object as self runs nothing and reads alarms as -1.
  QBObjectBase* global = ObjectBase_Alloc(0, VALUE_UNSET, false);
  s_runs.clear();
  // The cast only gets the pointer through Call's parameter type; what it points to was allocated
  // as a plain QBObjectBase, not as an instance.
  Call("event_user", reinterpret_cast<CInstance*>(global), {0});
  EXPECT_TRUE(s_runs.empty());
  EXPECT_EQ(Call("alarm_get", reinterpret_cast<CInstance*>(global), {0}).val, -1);
  ObjectBase_Free(global);
}

TEST_F(MiscBuiltinsTest, AlarmsThroughTheSelfInstance) {
  CInstance* i = Spawn(-1);
  // The fraction is dropped, not rounded: 7.9 is stored as 7.
  Call("alarm_set", i, {3, 7.9});
  EXPECT_EQ(i->GetAlarm(3), 7);
  EXPECT_EQ(Call("alarm_get", i, {3}).val, 7);
  Call("alarm_set", i, {12, 1});
  EXPECT_EQ(Call("alarm_get", i, {12}).val, -1);
  // Fewer arguments than registered read as 0, never past the array.
  Call("alarm_set", i, {});
  EXPECT_EQ(i->GetAlarm(0), 0);
}

TEST_F(MiscBuiltinsTest, ShowDebugMessageSplitsLongTexts) {
  struct Case {
    size_t length;
    std::string expected;
  };
  const std::string a1024(1024, 'a');
  const std::string a1025(1025, 'a');
  const std::string a3000(3000, 'b');
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {a1024, a1024 + "\n"},
           {a1025, a1025 + "\n"},
           {a3000, a3000 + "\n"}}) {
    SCOPED_TRACE(text.size());
    // Captured text accumulates, so each case starts from an empty buffer. The capture joins the
    // pieces, so this test checks the total text and the next one checks where it is cut.
    output.lines.clear();
    Call("show_debug_message", nullptr, {}, text.c_str());
    EXPECT_EQ(output.lines, expected);
  }
  output.lines.clear();
  Call("show_debug_message", nullptr, {12});
  Call("show_debug_message", nullptr, {0.5});
  EXPECT_EQ(output.lines, "12\n0.50\n");
}

// The parts themselves: a capture that keeps each Output call apart.
class PartsConsole : public tagIConsole {
 public:
  void Output(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    // vasprintf allocates a buffer of the needed size, so a long part arrives whole and its length
    // can be compared.
    if (vasprintf(&text, format, args) >= 0) parts.emplace_back(text);
    std::free(text);
    va_end(args);
  }
  std::vector<std::string> parts;
};

TEST_F(MiscBuiltinsTest, LongMessagePartsAre1023Characters) {
  PartsConsole parts;
  tagIConsole* saved = g_OutputConsole;
  g_OutputConsole = &parts;
  Debug_PrintMessage(std::string(1025, 'x').c_str());
  Debug_PrintMessage(std::string(1024, 'y').c_str());
  // Restored before the first ASSERT, which may leave the test early; the global would otherwise
  // point at a destroyed local.
  g_OutputConsole = saved;
  // 1025 characters become 1023 plus 2, with the newline on the last part, while 1024 still go out
  // in one call: three parts in total.
  ASSERT_EQ(parts.parts.size(), 3u);
  EXPECT_EQ(parts.parts[0], std::string(1023, 'x'));
  EXPECT_EQ(parts.parts[1], "xx\n");
  EXPECT_EQ(parts.parts[2], std::string(1024, 'y') + "\n");
}

TEST_F(MiscBuiltinsTest, GameSpeed) {
  Call("game_set_speed", nullptr, {50, 0});
  // Unit 1 is microseconds per frame: 1000000 / 50 = 20000.
  EXPECT_EQ(Call("game_get_speed", nullptr, {1}).val, 20000);
  EXPECT_EQ(Call("game_get_speed", nullptr, {0}).val, 50);
  // Unit 2 is neither of the two used above, so the rate stays at 50.
  Call("game_set_speed", nullptr, {30, 2});
  EXPECT_EQ(s_fps, 50);
  Call("game_set_speed", nullptr, {20000, 1});
  EXPECT_EQ(s_fps, 50);
  Call("game_set_speed", nullptr, {-1, 0});
  EXPECT_EQ(s_fps, 50);
  EXPECT_NE(output.lines.find("game_set_speed() - game time can't run backwards"), std::string::npos);
  Call("game_set_speed", nullptr, {0, 0});
  EXPECT_EQ(Call("game_get_speed", nullptr, {0}).val, 0);
}

bool s_trace = false;
TEST_F(MiscBuiltinsTest, DebugEventComparesLeadingCharacters) {
  g_WorldServices.instructionTrace = [](bool on) { s_trace = on; };
  Call("debug_event", nullptr, {}, "VMTraceOnAndMore");
  EXPECT_TRUE(s_trace);
  Call("debug_event", nullptr, {}, "VMTraceOff");
  EXPECT_FALSE(s_trace);
  Call("debug_event", nullptr, {}, "VMBadRefsIgnore");
  EXPECT_EQ(VM_IgnoreBadRefs, 1);
  Call("debug_event", nullptr, {}, "VMBadRefsCrash");
  EXPECT_EQ(VM_IgnoreBadRefs, 0);
  Call("debug_event", nullptr, {}, "VMTrace");  // shorter than the word: nothing
  EXPECT_FALSE(s_trace);
}

// The clipboard as the window layer would keep it.
std::string s_clipboard;
int s_clipboardWrites = 0;

TEST_F(MiscBuiltinsTest, ClipboardTextsOnly) {
  // Without a window layer the clipboard reads as empty.
  RValue none = Call("clipboard_get_text", nullptr, {});
  ASSERT_EQ(RValue_Kind(&none), VALUE_STRING);
  EXPECT_STREQ(RValue_GetText(&none), "");
  RValue_Free(&none);
  // The services are installed only from here on, because the check above needs them unset.
  s_clipboard = "kept";
  s_clipboardWrites = 0;
  g_WorldServices.clipboardHasText = [] { return !s_clipboard.empty(); };
  // Hands out a duplicate, not a pointer into s_clipboard, whose buffer can change with the next
  // write.
  g_WorldServices.clipboardGetText = [] { return String_Duplicate(s_clipboard.c_str()); };
  g_WorldServices.clipboardSetText = [](const char* text) {
    s_clipboard = text;
    ++s_clipboardWrites;
  };
  Call("clipboard_set_text", nullptr, {5});  // not a text: nothing changes
  EXPECT_EQ(s_clipboardWrites, 0);
  EXPECT_EQ(Call("clipboard_has_text", nullptr, {}).val, 1.0);
  Call("clipboard_set_text", nullptr, {}, "copied");
  RValue got = Call("clipboard_get_text", nullptr, {});
  EXPECT_STREQ(RValue_GetText(&got), "copied");
  RValue_Free(&got);
  Call("clipboard_set_text", nullptr, {}, "");  // the empty text empties it
  // Two writes, \"copied\" and the empty text; the refused number was not counted.
  EXPECT_EQ(s_clipboardWrites, 2);
  EXPECT_EQ(Call("clipboard_has_text", nullptr, {}).val, 0.0);
}

}  // namespace
