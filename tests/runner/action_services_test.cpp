// The action built-ins against a recording double of their service table:
// what each drawing, particle, sound and high-score action passes on (the
// relative offsets, the health bar's colour selectors, the gradient corners,
// the particle slots), and the sprite mirror codes on self.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../support/capture_console.h"
#include "runner/action_builtins.h"
#include "runner/runner_state.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/action_services.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/motion_grid.h"
#include "world/room.h"

namespace {

// The recorder lambdas capture nothing, so what they note goes to file-level state. Calls()
// empties it before each action, and SetUp empties it once the fixture is ready.
std::vector<std::string> s_calls;

void rec(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats one service call into a line of text. Output past 511 characters is cut off, and the
// attribute on the declaration lets the compiler check arguments against the format. Floats go
// through %g, which drops trailing zeros, so 2.0f is noted as 2 and 0.5f as 0.5; the expected
// strings below rely on that.
void rec(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  s_calls.push_back(text);
}

// The answer of the double's newAudio entry. It is read at call time, so a test can switch audio
// systems halfway without installing the table again.
bool s_newAudio = false;
// One counter shared by typeCreate and emitterCreate, so an id depends on the order in which
// things are made: a type made first gets 20 + 0 = 20, and an emitter made next gets 40 + 1 = 41.
int32_t s_nextId = 0;

// Starts from a default table so that no entry from an earlier test survives, then fills in the
// doubles. Those that record write their arguments in the order the service receives them, colours
// as six hex digits and flags as 0 or 1. The plain queries (exists, width, is playing, newAudio)
// answer without recording, so the expected lists hold only calls with an effect.
void installRecorder(ActionServices& s) {
  s = ActionServices{};
  s.setColour = [](uint32_t c) { rec("colour %06X", c); };
  s.drawLine = [](float a, float b, float c, float d) { rec("line %g %g %g %g", a, b, c, d); };
  s.drawArrow = [](float a, float b, float c, float d, float t) { rec("arrow %g %g %g %g %g", a, b, c, d, t); };
  s.drawRectangle = [](float a, float b, float c, float d, bool o) { rec("rect %g %g %g %g %d", a, b, c, d, o); };
  s.drawRectangleColour = [](float a, float b, float c, float d, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                             bool o) { rec("rectc %g %g %g %g %06X %06X %06X %06X %d", a, b, c, d, c1, c2, c3, c4, o); };
  s.drawEllipse = [](float a, float b, float c, float d, bool o) { rec("ellipse %g %g %g %g %d", a, b, c, d, o); };
  s.drawEllipseColour = [](float a, float b, float c, float d, uint32_t c1, uint32_t c2, bool o) {
    rec("ellipsec %g %g %g %g %06X %06X %d", a, b, c, d, c1, c2, o);
  };
  s.drawHealthbar = [](float a, float b, float c, float d, float amount, uint32_t back, uint32_t lo, uint32_t mid,
                       uint32_t hi, int32_t dir, bool showBack, bool border) {
    rec("health %g %g %g %g %g back %06X bar %06X %06X %06X dir %d show %d border %d", a, b, c, d, amount, back, lo,
        mid, hi, dir, showBack, border);
  };
  s.textDraw = [](float x, float y, const char* t) { rec("text %g %g [%s]", x, y, t); };
  s.textDrawTransformed = [](float x, float y, const char* t, float xs, float ys, float a) {
    rec("textt %g %g [%s] %g %g %g", x, y, t, xs, ys, a);
  };
  s.textSetFont = [](int32_t f) { rec("font %d", f); };
  s.textSetHAlign = [](int32_t a) { rec("halign %d", a); };
  // Sprite 4 is the one sprite that exists here, which lets a test ask for 9 and see the action
  // refuse. Background 1 plays the same part further down.
  s.spriteExists = [](int32_t sprite) { return sprite == 4; };
  // The same width for any sprite; it is the spacing that the row of life images must show.
  s.spriteWidth = [](int32_t) { return 16; };
  s.drawSprite = [](int32_t sprite, int32_t frame, float x, float y) { rec("sprite %d %d %g %g", sprite, frame, x, y); };
  s.backgroundExists = [](int32_t b) { return b == 1; };
  s.drawBackground = [](int32_t b, float x, float y, bool tiled) { rec("background %d %g %g %d", b, x, y, tiled); };
  s.highScoreDraw = [](int32_t a, int32_t b, int32_t c, int32_t d) { rec("highscore %d %d %d %d", a, b, c, d); };
  s.highScoreClear = [] { rec("highscore clear"); };
  // The id is 7 on each call, so a system made after a destroy looks the same by number. The
  // recorded "system create" line is what shows that a new one was made.
  s.systemCreate = [] {
    rec("system create");
    return 7;
  };
  s.systemClear = [](int32_t id) { rec("system clear %d", id); };
  s.systemSetDepth = [](int32_t id, float d) { rec("system depth %d %g", id, d); };
  s.systemDestroy = [](int32_t id) { rec("system destroy %d", id); };
  s.systemFreeParticles = [](int32_t id) { rec("system free %d", id); };
  s.typeCreate = [] {
    rec("type create");
    return 20 + s_nextId++;
  };
  s.typeShape = [](int32_t t, int32_t shape) { rec("shape %d %d", t, shape); };
  s.typeSprite = [](int32_t t, int32_t sp, bool an, bool st, bool rn) { rec("tsprite %d %d %d%d%d", t, sp, an, st, rn); };
  s.typeSize = [](int32_t t, float a, float b, float c, float d) { rec("size %d %g %g %g %g", t, a, b, c, d); };
  s.typeColour2 = [](int32_t t, int32_t a, int32_t b) { rec("colour2 %d %06X %06X", t, a, b); };
  s.typeColourMix = [](int32_t t, int32_t a, int32_t b) { rec("mix %d %06X %06X", t, a, b); };
  s.typeAlpha2 = [](int32_t t, float a, float b) { rec("alpha2 %d %g %g", t, a, b); };
  s.typeLife = [](int32_t t, int32_t a, int32_t b) { rec("life %d %d %d", t, a, b); };
  s.typeSpeed = [](int32_t t, float a, float b, float c, float d) { rec("speed %d %g %g %g %g", t, a, b, c, d); };
  s.typeDirection = [](int32_t t, float a, float b, float c, float d) { rec("dir %d %g %g %g %g", t, a, b, c, d); };
  s.typeGravity = [](int32_t t, float a, float d) { rec("gravity %d %g %g", t, a, d); };
  s.typeStep = [](int32_t t, int32_t n, int32_t type) { rec("step %d %d %d", t, n, type); };
  s.typeDeath = [](int32_t t, int32_t n, int32_t type) { rec("death %d %d %d", t, n, type); };
  s.emitterCreate = [](int32_t sys) {
    rec("emitter create %d", sys);
    return 40 + s_nextId++;
  };
  s.emitterRegion = [](int32_t sys, int32_t em, float a, float b, float c, float d, int32_t shape, int32_t dist) {
    rec("region %d %d %g %g %g %g %d %d", sys, em, a, b, c, d, shape, dist);
  };
  s.emitterDestroy = [](int32_t sys, int32_t em) { rec("emitter destroy %d %d", sys, em); };
  s.emitterBurst = [](int32_t sys, int32_t em, int32_t t, int32_t n) { rec("burst %d %d %d %d", sys, em, t, n); };
  s.emitterStream = [](int32_t sys, int32_t em, int32_t t, int32_t n) { rec("stream %d %d %d %d", sys, em, t, n); };
  s.effectCreate = [](bool below, int32_t k, float x, float y, int32_t size, int32_t c) {
    rec("effect %d %d %g %g %d %06X", below, k, x, y, size, c);
  };
  s.newAudio = [] { return s_newAudio; };
  // Gives no answer back, unlike legacyPlay, so on this route the action cannot learn from the
  // call that a sound is missing.
  s.audioPlay = [](int32_t sound, float priority, bool loop) { rec("audio play %d %g %d", sound, priority, loop); };
  s.audioStop = [](int32_t sound) { rec("audio stop %d", sound); };
  // Sound 2 plays in the new system and sound 3 in the legacy one, so the answer of
  // action_if_sound tells which of the two was asked.
  s.audioIsPlaying = [](int32_t sound) { return sound == 2; };
  // The returned flag reports whether the sound was there to play. With 3 as the only existing
  // sound, any other number drives the action's error message.
  s.legacyPlay = [](int32_t sound, bool loop) {
    rec("legacy play %d %d", sound, loop);
    return sound == 3;
  };
  s.legacyStop = [](int32_t sound) {
    rec("legacy stop %d", sound);
    return sound == 3;
  };
  s.legacyIsPlaying = [](int32_t sound) { return sound == 3; };
}

// A call of one action: numbers, or a text where a string is given.
struct Arg {
  // The constructors are implicit so that one braced list can mix numbers and texts.
  Arg(double n) : number(n) {}  // NOLINT: the tables read best without casts
  // Needed for a literal 0: with only the double and pointer constructors, 0 would convert equally
  // well to a number and to a null text, and the call would be ambiguous.
  Arg(int n) : number(n) {}     // NOLINT
  Arg(const char* t) : text(t) {}  // NOLINT
  double number = 0;
  // Null means the argument is a number; Call() tests this field to choose between the two.
  const char* text = nullptr;
};

class ActionServicesTest : public ::testing::Test {
 protected:
  // Saves the globals before changing them, then installs the recorder and registers the built-ins
  // into an emptied function table. The instance stands at (100, 50), the offset seen in the
  // relative cases. The call list is cleared last but for plain flags, so nothing noted during
  // setup leaks into a test.
  void SetUp() override {
    m_saved = g_ActionServices;
    m_savedState = g_GameState;
    m_savedOutput = g_OutputConsole;
    g_OutputConsole = &console;
    m_savedErrors = g_ErrorSettings;
    g_ErrorSettings.dialogsEnabled = false;
    g_ErrorSettings.noMessageBoxes = true;
    installRecorder(g_ActionServices);
    Function_Clear();
    Action_RegisterBuiltins();
    MotionGrid_RegisterBuiltins();
    self = std::make_unique<CInstance>(100, 50, 100001, -1, false);
    s_calls.clear();
    s_nextId = 0;
    s_newAudio = false;
    g_ActionRelative = 0;
  }
  // Grids, the instance and the function table go while the test's globals are still in place;
  // only then are the saved ones put back. The game state is among them because the tests write
  // health, score and lives.
  void TearDown() override {
    MotionGrid_FreeAll();
    self.reset();
    Function_Clear();
    g_ActionRelative = 0;
    g_ActionServices = m_saved;
    g_GameState = m_savedState;
    g_OutputConsole = m_savedOutput;
    g_ErrorSettings = m_savedErrors;
  }

  // Finds a built-in by name and runs its handler directly, with the one instance as both self and
  // other. An unknown name fails the test and returns early, so the null handler is not called.
  // The caller gets the handler's result by value; the tests read only its number.
  RValue Call(const char* name, const std::vector<Arg>& args) {
    int id = -1;
    RValue result;
    // A marker that no test expects: a handler that leaves its result unwritten yields -99 and
    // cannot pass for one that answered 0.
    RValue_SetReal(&result, -99);
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    if (id < 0) return result;
    const char* rowName;
    BuiltinFunction handler = nullptr;
    int count;
    Function_GetInfo(id, &rowName, &handler, &count);
    // One element more than the arguments, so that data() points at a real element even for an
    // action called with none, such as action_highscore_clear.
    std::vector<RValue> values(args.size() + 1);
    for (size_t k = 0; k < args.size(); ++k) {
      RValue_SetReal(&values[k], 0);
      if (args[k].text != nullptr) {
        RValue_SetString(&values[k], args[k].text);
      } else {
        RValue_SetReal(&values[k], args[k].number);
      }
    }
    handler(&result, self.get(), self.get(), int(args.size()), values.data());
    // The argument values belong to this function and are released once the handler has returned,
    // strings included.
    for (RValue& v : values) RValue_Free(&v);
    return result;
  }
  // The calls the action made, one string each.
  std::vector<std::string> Calls(const char* name, const std::vector<Arg>& args) {
    // Clearing first limits the returned list to this one action, and returning a copy keeps it
    // intact when the next action clears the list again. Comparing with an empty Seen therefore
    // proves that the action reached no recording service.
    s_calls.clear();
    Call(name, args);
    return s_calls;
  }

  CaptureConsole console;
  std::unique_ptr<CInstance> self;

 private:
  ActionServices m_saved{};
  RunGameState m_savedState{};
  tagIConsole* m_savedOutput = nullptr;
  ErrorSettings m_savedErrors{};
};

using Seen = std::vector<std::string>;

// The last two arguments select the background and the bar colours, while the amount comes from
// the game state, not from the arguments. Background 0 hides the back; the other selectors tried
// show it, with black for those outside the list (17 and -1). Bar 0 and 1 are three-colour ramps.
// From 2 on, one colour fills all three places, and the list sits one step later than the
// background's: bar 12 gives 0000FF, as background 11 does.
TEST_F(ActionServicesTest, HealthBarColourSelectors) {
  g_GameState.health = 40;
  struct Case {
    int back, bar;
    const char* want;
  } const kCases[] = {
      {0, 0, "back 000000 bar 0000FF 00FFFF 00FF00 dir 0 show 0 border 1"},
      {1, 1, "back 000000 bar 000000 808080 FFFFFF dir 0 show 1 border 1"},
      {2, 2, "back 808080 bar 000000 000000 000000 dir 0 show 1 border 1"},
      {11, 12, "back 0000FF bar 0000FF 0000FF 0000FF dir 0 show 1 border 1"},
      {16, 17, "back FFFF00 bar FFFF00 FFFF00 FFFF00 dir 0 show 1 border 1"},
      {17, 18, "back 000000 bar 000000 000000 000000 dir 0 show 1 border 1"},
      {-1, -1, "back 000000 bar 000000 000000 000000 dir 0 show 1 border 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("back " + std::to_string(c.back) + " bar " + std::to_string(c.bar));
    EXPECT_EQ(Calls("action_draw_health", {1, 2, 30, 4, c.back, c.bar}),
              Seen{std::string("health 1 2 30 4 40 ") + c.want});
  }
  // Both corners move, (1, 2) to (101, 52) and (30, 4) to (130, 54). The amount of 40 is not a
  // coordinate and stays.
  g_ActionRelative = 1;
  EXPECT_EQ(Calls("action_draw_health", {1, 2, 30, 4, 0, 0}),
            Seen{"health 101 52 130 54 40 back 000000 bar 0000FF 00FFFF 00FF00 dir 0 show 0 border 1"});
}

// Each row gives an action, its arguments and the exact list of service calls expected. An empty
// list means the action must draw nothing, as for sprite 9 or background 2, which do not exist in
// the double.
TEST_F(ActionServicesTest, DrawingActionsPassTheirShapesAndRelativeOffsets) {
  g_GameState.score = 42;
  // Three lives give three images, one sprite width apart: x = 5, then 5 + 16 = 21, then 21 + 16 =
  // 37.
  g_GameState.lives = 3;
  // A frame argument of -1 stands for the instance's own image index, and the fraction is dropped:
  // 2.7 is drawn as frame 2. A frame of 0 or more is passed on as it is.
  self->i_imageindex = 2.7f;
  // Some rows change more than the order of values. The four gradient colours run round the
  // rectangle from the top left, so the horizontal gradient passes first, second, second, first
  // and the vertical one first, first, second, second. A # in a text becomes a line break, 7.5 is
  // shown with two decimals as 7.50, and the last argument of action_effect becomes the leading
  // "below" flag.
  struct Case {
    const char* name;
    std::vector<Arg> args;
    Seen want;
  } const kCases[] = {
      {"action_draw_rectangle", {1, 2, 3, 4, 1}, {"rect 1 2 3 4 1"}},
      {"action_draw_rectangle", {1, 2, 3, 4, 0}, {"rect 1 2 3 4 0"}},
      {"action_draw_ellipse", {1, 2, 3, 4, 1}, {"ellipse 1 2 3 4 1"}},
      {"action_draw_ellipse_gradient", {1, 2, 3, 4, 0x112233, 0x445566}, {"ellipsec 1 2 3 4 112233 445566 0"}},
      {"action_draw_gradient_hor", {1, 2, 3, 4, 0x0000AA, 0x00BB00}, {"rectc 1 2 3 4 0000AA 00BB00 00BB00 0000AA 0"}},
      {"action_draw_gradient_vert", {1, 2, 3, 4, 0x0000AA, 0x00BB00}, {"rectc 1 2 3 4 0000AA 0000AA 00BB00 00BB00 0"}},
      {"action_draw_line", {1, 2, 3, 4}, {"line 1 2 3 4"}},
      {"action_draw_arrow", {1, 2, 3, 4, 5}, {"arrow 1 2 3 4 5"}},
      {"action_color", {0x123456}, {"colour 123456"}},
      {"action_colour", {0x654321}, {"colour 654321"}},
      {"action_font", {3, 1}, {"font 3", "halign 1"}},
      {"action_draw_text", {"a#b", 5, 6}, {"text 5 6 [a\nb]"}},
      {"action_draw_text_transformed", {"t", 5, 6, 2, 3, 45}, {"textt 5 6 [t] 2 3 45"}},
      {"action_draw_variable", {7.5, 5, 6}, {"text 5 6 [7.50]"}},
      {"action_draw_score", {5, 6, "S: "}, {"text 5 6 [S: 42]"}},
      {"action_draw_life", {5, 6, "L#"}, {"text 5 6 [L\n3]"}},
      {"action_draw_life_images", {5, 6, 4}, {"sprite 4 0 5 6", "sprite 4 0 21 6", "sprite 4 0 37 6"}},
      {"action_draw_life_images", {5, 6, 9}, {}},
      {"action_draw_sprite", {4, 5, 6, 1}, {"sprite 4 1 5 6"}},
      {"action_draw_sprite", {4, 5, 6, -1}, {"sprite 4 2 5 6"}},
      {"action_draw_sprite", {9, 5, 6, 0}, {}},
      {"action_draw_background", {1, 5, 6, 1}, {"background 1 5 6 1"}},
      {"action_draw_background", {1, 5, 6, 0}, {"background 1 5 6 0"}},
      {"action_draw_background", {2, 5, 6, 0}, {}},
      {"action_effect", {3, 5, 6, 2, 0xFF, 1}, {"effect 1 3 5 6 2 0000FF"}},
      {"action_highscore_show", {}, {"highscore -100 -100 100 100"}},
      {"action_highscore_clear", {}, {"highscore clear"}},
  };
  // These rows run with the relative flag at 0, as SetUp left it, so coordinates arrive unchanged.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Calls(c.name, c.args), c.want);
  }
  // The relative flag moves every coordinate pair by self's (100, 50).
  g_ActionRelative = 1;
  EXPECT_EQ(Calls("action_draw_rectangle", {1, 2, 3, 4, 1}), Seen{"rect 101 52 103 54 1"});
  EXPECT_EQ(Calls("action_draw_gradient_vert", {1, 2, 3, 4, 1, 2}), Seen{"rectc 101 52 103 54 000001 000001 000002 000002 0"});
  EXPECT_EQ(Calls("action_draw_text", {"x", 5, 6}), Seen{"text 105 56 [x]"});
  // Only the starting point is moved by the offset. The spacing between images is still 16: 105,
  // 121, 137.
  EXPECT_EQ(Calls("action_draw_life_images", {5, 6, 4}), (Seen{"sprite 4 0 105 56", "sprite 4 0 121 56", "sprite 4 0 137 56"}));
  EXPECT_EQ(Calls("action_effect", {3, 5, 6, 2, 0xFF, 0}), Seen{"effect 0 3 105 56 2 0000FF"});
  g_ActionRelative = 0;
  // The table above has already drawn the missing sprite and background, so its messages must be
  // dropped for the two searches below to prove anything about these calls.
  console.lines.clear();
  Calls("action_draw_sprite", {9, 5, 6, 0});
  Calls("action_draw_background", {2, 5, 6, 0});
  EXPECT_NE(console.lines.find("Trying to draw a non-existing sprite."), std::string::npos) << console.lines;
  EXPECT_NE(console.lines.find("Trying to draw a non-existing background."), std::string::npos) << console.lines;
}

// One continuous story: the system, the type in slot 2 and the emitter in slot 1 are made early
// and used by the later steps. Moving or removing a step changes the ids and the "create" lines
// expected after it.
TEST_F(ActionServicesTest, ParticleActionsKeepOneSystemAndTheirSlots) {
  // Before any system: the first particle action makes it.
  EXPECT_EQ(Calls("action_parttype_life", {0, 5, 9}), (Seen{"system create", "life 0 5 9"}))
      << "slots start at 0, which names type 0";
  // A system already exists, made by the call before, so it is cleared and reused and no second
  // one is created. The argument becomes its depth.
  EXPECT_EQ(Calls("action_partsyst_create", {-3}), (Seen{"system clear 7", "system depth 7 -3"}));
  // The type goes into slot 2 and gets id 20, the first from the shared counter. The later calls
  // carry this id and not the slot number. The last three arguments are the two sizes and the size
  // increment, followed by a fixed 0.
  EXPECT_EQ(Calls("action_parttype_create", {2, 3, 4, 1, 2, 0.5}),
            (Seen{"type create", "shape 20 3", "tsprite 20 4 100", "size 20 1 2 0.5 0"}));
  EXPECT_EQ(Calls("action_parttype_create_old", {2, 1, 3, 4, 0xA, 0xB}),
            (Seen{"shape 20 1", "size 20 3 4 0 0", "colour2 20 00000A 00000B"}))
      << "a filled slot keeps its type";
  // The second argument picks the colour call: 0 mixes between the two colours, 1 in the next
  // check sends them as a pair. The alpha pair follows in either case.
  EXPECT_EQ(Calls("action_parttype_color", {2, 0, 0xA, 0xB, 1, 0}), (Seen{"mix 20 00000A 00000B", "alpha2 20 1 0"}));
  EXPECT_EQ(Calls("action_parttype_colour", {2, 1, 0xA, 0xB, 0.5, 1}),
            (Seen{"colour2 20 00000A 00000B", "alpha2 20 0.5 1"}));
  // One action feeds two services. The final 0.25 is passed to the speed call with its sign
  // turned, as an increment of -0.25, and the direction call gets zeros in its last two places.
  EXPECT_EQ(Calls("action_parttype_speed", {2, 1, 2, 10, 20, 0.25}),
            (Seen{"speed 20 1 2 -0.25 0", "dir 20 10 20 0 0"}));
  EXPECT_EQ(Calls("action_parttype_gravity", {2, 0.5, 270}), (Seen{"gravity 20 0.5 270"}));
  // The arguments are the type's own slot, then slot and count for the step, then slot and count
  // for death. Slot 5 was not filled and is passed on as type -1, while slot 2 resolves to type
  // 20.
  EXPECT_EQ(Calls("action_parttype_secondary", {2, 5, 3, 2, 4}), (Seen{"step 20 3 -1", "death 20 4 20"}))
      << "the step and death slots are looked up, not created";
  // Emitters: an empty slot is reported, a made one is reused.
  console.lines.clear();
  // Type slot 2 is filled but emitter slot 1 is not, so the message comes from the emitter alone
  // and no burst is sent.
  EXPECT_EQ(Calls("action_partemit_burst", {1, 2, 5}), Seen{});
  EXPECT_NE(console.lines.find("The particle emitter must first be created."), std::string::npos);
  // The emitter's id is 41 because the type above took the counter's 0. The shape, 2, is the
  // second argument of the action but moves behind the four region values, and the distribution is
  // 0.
  EXPECT_EQ(Calls("action_partemit_create", {1, 2, 0, 10, 5, 15}), (Seen{"emitter create 7", "region 7 41 0 10 5 15 2 0"}));
  // Slot 1 is already filled, so only the region is set again, on the same emitter 41.
  EXPECT_EQ(Calls("action_partemit_create", {1, 0, 1, 2, 3, 4}), (Seen{"region 7 41 1 2 3 4 0 0"}));
  // Both slots are turned into ids before the call: emitter slot 1 to 41 and type slot 2 to 20.
  // The count of 5 goes through as given.
  EXPECT_EQ(Calls("action_partemit_burst", {1, 2, 5}), (Seen{"burst 7 41 20 5"}));
  EXPECT_EQ(Calls("action_partemit_stream", {1, 2, 3}), (Seen{"stream 7 41 20 3"}));
  EXPECT_EQ(Calls("action_partemit_destroy", {1}), (Seen{"emitter destroy 7 41"}));
  // Slots outside 0..15 are reported and nothing is done.
  struct Bad {
    const char* name;
    std::vector<Arg> args;
  } const kBad[] = {
      {"action_parttype_create", {16, 0, 0, 1, 1, 0}}, {"action_parttype_life", {-1, 1, 2}},
      {"action_parttype_secondary", {2, 16, 1, 0, 1}}, {"action_parttype_color", {99, 0, 1, 2, 1, 1}},
      {"action_partemit_create", {16, 0, 0, 1, 0, 1}}, {"action_partemit_burst", {0, 16, 1}},
      {"action_partemit_stream", {-5, 0, 1}},          {"action_partemit_destroy", {16}},
  };
  // The rows sit on both sides of the range, with -1 and 16 just outside it. Two of them pair a
  // slot in range with a bad second one (2 with 16, 0 with 16), so a check of the first argument
  // alone would not be enough.
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.name);
    console.lines.clear();
    EXPECT_EQ(Calls(b.name, b.args), Seen{});
    EXPECT_NE(console.lines.find("slot"), std::string::npos) << console.lines;
  }
  // Destroying forgets the system; clearing without one does nothing, and
  // the next particle action makes a new one.
  EXPECT_EQ(Calls("action_partsyst_destroy", {}), (Seen{"system destroy 7"}));
  EXPECT_EQ(Calls("action_partsyst_clear", {}), Seen{});
  // Slot 2 still names type 20 although the system was destroyed in between: types outlive the
  // system, and only the system has to be made again.
  EXPECT_EQ(Calls("action_parttype_gravity", {2, 1, 90}), (Seen{"system create", "gravity 20 1 90"}));
  EXPECT_EQ(Calls("action_partsyst_clear", {}), (Seen{"system free 7"}));
}

// Runs the same actions first with the legacy system, the state SetUp leaves, and then with the
// new one. The ids that exist or play differ between the two doubles, so a call sent to the wrong
// system gives a different answer.
TEST_F(ActionServicesTest, SoundActionsChooseTheAudioSystem) {
  console.lines.clear();
  EXPECT_EQ(Calls("action_sound", {3, 1}), (Seen{"legacy play 3 1"}));
  EXPECT_EQ(Calls("action_end_sound", {3}), (Seen{"legacy stop 3"}));
  EXPECT_EQ(console.lines, "");
  // The legacy call is made even for a missing sound; the message follows from its false answer.
  // Stopping sound 8 below works the same way.
  EXPECT_EQ(Calls("action_sound", {8, 0}), (Seen{"legacy play 8 0"}));
  EXPECT_NE(console.lines.find("Trying to play non-existing sound."), std::string::npos) << console.lines;
  EXPECT_EQ(Calls("action_end_sound", {8}), (Seen{"legacy stop 8"}));
  EXPECT_NE(console.lines.find("Trying to stop non-existing sound."), std::string::npos) << console.lines;
  EXPECT_EQ(Call("action_if_sound", {3}).val, 1);
  EXPECT_EQ(Call("action_if_sound", {2}).val, 0);
  // No new registration is needed after this, since the actions ask newAudio when they are called.
  s_newAudio = true;
  console.lines.clear();
  // The new system is given priority 1 and the loop flag. Sound 8 brings no message here, unlike
  // on the legacy route.
  EXPECT_EQ(Calls("action_sound", {8, 1}), (Seen{"audio play 8 1 1"}));
  EXPECT_EQ(Calls("action_end_sound", {8}), (Seen{"audio stop 8"}));
  EXPECT_EQ(console.lines, "");
  EXPECT_EQ(Call("action_if_sound", {2}).val, 1);
  EXPECT_EQ(Call("action_if_sound", {3}).val, 0);
  // No CD drive is installed in the double: the queries answer 0.
  EXPECT_EQ(Call("action_cd_present", {}).val, 0);
  EXPECT_EQ(Call("action_cd_playing", {}).val, 0);
}

// Code 1 turns the sign of the x scale, 2 that of the y scale and 3 both; 4 and -1 leave the
// scales as given. The rows share one instance, and the row for 4 follows the one that left (-2,
// -3), so getting (2, 3) shows that the scales are set afresh and not multiplied into the old
// ones.
TEST_F(ActionServicesTest, SpriteTransformMirrorCodes) {
  struct Case {
    int mirror;
    float xscale, yscale;
  } const kCases[] = {{0, 2, 3}, {1, -2, 3}, {2, 2, -3}, {3, -2, -3}, {4, 2, 3}, {-1, 2, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE("mirror " + std::to_string(c.mirror));
    Call("action_sprite_transform", {2, 3, 30, c.mirror});
    EXPECT_EQ(self->i_imagescalex, c.xscale);
    EXPECT_EQ(self->i_imagescaley, c.yscale);
    EXPECT_EQ(self->i_imageangle, 30);
  }
  Call("action_sprite_colour", {0x00FF00, 0.25});
  EXPECT_EQ(self->i_imageblend, 0x00FF00u);
  // 0.25 is exact in a float, so plain equality is enough here.
  EXPECT_EQ(self->i_imagealpha, 0.25f);
}

// mp_grid_draw: one filled rectangle per cell, column by column, red for a
// blocked cell and green for a free one.
TEST_F(ActionServicesTest, GridDrawColoursEachCell) {
  // The grid starts at (10, 20) with 2 by 2 cells, each 8 wide and 6 high, so column 1 spans x
  // from 18 to 26 and row 1 spans y from 26 to 32.
  const double id = Call("mp_grid_create", {10, 20, 2, 2, 8, 6}).val;
  // Blocks column 1, row 0. Drawing goes down column 0 first, so this cell is the third rectangle.
  Call("mp_grid_add_cell", {id, 1, 0});
  EXPECT_EQ(Calls("mp_grid_draw", {id}), (Seen{"rectc 10 20 18 26 008000 008000 008000 008000 0",
                                              "rectc 10 26 18 32 008000 008000 008000 008000 0",
                                              "rectc 18 20 26 26 0000FF 0000FF 0000FF 0000FF 0",
                                              "rectc 18 26 26 32 008000 008000 008000 008000 0"}));
  // An id that names no grid draws nothing.
  EXPECT_EQ(Calls("mp_grid_draw", {id + 1}), Seen{});
}

}  // namespace
