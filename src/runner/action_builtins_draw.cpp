// The drawing, score-drawing, high-score, sound, CD, resource, effect and
// particle actions. Every neighbour is reached through g_ActionServices.
#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "runner/action_builtins_internal.h"
#include "runner/runner_state.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/room.h"

namespace {

using namespace action;

// Turns visual-programming calls into calls on the service table. A handler reads its arguments
// through the bounds-checked readers, adds self's position when the relative flag is on, and
// passes the values on through Call or Ask, which do nothing or give a fallback while an entry is
// empty. sv() returns the global table by reference, so entries installed later are seen. The
// particle handlers also share one system id and two slot arrays that live between calls.
// F_ActionPartsystCreate has to run before types or emitters are defined, since it is what marks
// the slots as empty.
const ActionServices& sv() { return g_ActionServices; }

// (x1, y1, x2, y2) from arguments `first`..`first + 3`, offset by self with
// the relative flag on.
struct Box {
  float x1, y1, x2, y2;
};
// Both corners move by the same amount, so the size is kept: with self at (100, 50) and the
// relative flag on, arguments 0, 0, 20, 10 give the box 100, 50, 120, 60.
Box boxArg(CInstance* self, int argc, RValue* a, int first) {
  Box box{f(argc, a, first), f(argc, a, first + 1), f(argc, a, first + 2), f(argc, a, first + 3)};
  Offset(self, &box.x1, &box.y1);
  Offset(self, &box.x2, &box.y2);
  return box;
}
// Reads one position from arguments `first` and `first + 1`. Handlers whose argument 0 is a
// resource, text or effect kind pass 1 here; the score and lives handlers pass 0.
void pointArg(CInstance* self, int argc, RValue* a, int first, float* x, float* y) {
  *x = f(argc, a, first);
  *y = f(argc, a, first + 1);
  Offset(self, x, y);
}

// The save area is asked first and the bundle only when the save area has no such file; a file in
// either place is enough.
bool fileExists(const char* name) { return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name); }

// ---- Drawing ----

ACTION(F_ActionDrawSprite) {
  (void)r, (void)other;
  const int32_t sprite = i(argc, a, 0);
  // An empty spriteExists entry counts as "no such sprite", so the error is reported and nothing
  // is drawn.
  if (!Ask(sv().spriteExists, false, sprite)) {
    Error_Report("Trying to draw a non-existing sprite.", false);
    return;
  }
  float x, y;
  pointArg(self, argc, a, 1, &x, &y);
  int32_t frame = i(argc, a, 3);
  // A negative frame means the instance's current image. The cast drops any fraction of the image
  // index, and without an instance frame 0 is used.
  if (frame < 0) {
    const CInstance* in = Me(self);
    frame = in != nullptr ? int32_t(in->i_imageindex) : 0;
  }
  Call(sv().drawSprite, sprite, frame, x, y);
}
ACTION(F_ActionDrawBackground) {
  (void)r, (void)other;
  const int32_t background = i(argc, a, 0);
  if (!Ask(sv().backgroundExists, false, background)) {
    Error_Report("Trying to draw a non-existing background.", false);
    return;
  }
  float x, y;
  pointArg(self, argc, a, 1, &x, &y);
  // The tiling flag is set by a positive argument 3; zero and negative values draw the background
  // once.
  Call(sv().drawBackground, background, x, y, i(argc, a, 3) > 0);
}
ACTION(F_ActionDrawText) {
  (void)r, (void)other;
  float x, y;
  pointArg(self, argc, a, 1, &x, &y);
  // Text turns "#" into a new line. The local string must outlive the call, because the service
  // receives a bare pointer into it.
  const std::string text = Text(argc, a, 0);
  Call(sv().textDraw, x, y, text.c_str());
}
ACTION(F_ActionDrawTextTransformed) {
  (void)r, (void)other;
  float x, y;
  pointArg(self, argc, a, 1, &x, &y);
  const std::string text = Text(argc, a, 0);
  // Arguments 3, 4 and 5 are the horizontal scale, the vertical scale and the angle.
  Call(sv().textDrawTransformed, x, y, text.c_str(), f(argc, a, 3), f(argc, a, 4), f(argc, a, 5));
}
ACTION(F_ActionDrawVariable) {
  (void)r, (void)other;
  float x, y;
  pointArg(self, argc, a, 1, &x, &y);
  // ValueText leaves "#" alone, so a variable holding "a#b" is drawn on one line exactly like
  // that, unlike in F_ActionDrawText.
  const std::string text = ValueText(argc, a, 0);
  Call(sv().textDraw, x, y, text.c_str());
}
ACTION(F_ActionDrawRectangle) {
  (void)r, (void)other;
  const Box q = boxArg(self, argc, a, 0);
  // The flag compares with > 0, so a negative argument 4 counts as false here, whereas the ellipse
  // handler reads its flag through b().
  Call(sv().drawRectangle, q.x1, q.y1, q.x2, q.y2, i(argc, a, 4) > 0);
}
ACTION(F_ActionDrawEllipse) {
  (void)r, (void)other;
  const Box q = boxArg(self, argc, a, 0);
  Call(sv().drawEllipse, q.x1, q.y1, q.x2, q.y2, b(argc, a, 4));
}
ACTION(F_ActionDrawEllipseGradient) {
  (void)r, (void)other;
  const Box q = boxArg(self, argc, a, 0);
  Call(sv().drawEllipseColour, q.x1, q.y1, q.x2, q.y2, uint32_t(i(argc, a, 4)), uint32_t(i(argc, a, 5)), false);
}
// Corner colours run top-left, top-right, bottom-right, bottom-left.
ACTION(F_ActionDrawGradientHor) {
  (void)r, (void)other;
  const Box q = boxArg(self, argc, a, 0);
  const uint32_t c1 = uint32_t(i(argc, a, 4)), c2 = uint32_t(i(argc, a, 5));
  // By the corner order, c1 goes to both left corners and c2 to both right ones, so the colour
  // changes from left to right.
  Call(sv().drawRectangleColour, q.x1, q.y1, q.x2, q.y2, c1, c2, c2, c1, false);
}
ACTION(F_ActionDrawGradientVert) {
  (void)r, (void)other;
  const Box q = boxArg(self, argc, a, 0);
  const uint32_t c1 = uint32_t(i(argc, a, 4)), c2 = uint32_t(i(argc, a, 5));
  // Here c1 goes to the two top corners and c2 to the two bottom ones, so the colour changes from
  // top to bottom.
  Call(sv().drawRectangleColour, q.x1, q.y1, q.x2, q.y2, c1, c1, c2, c2, false);
}
ACTION(F_ActionDrawLine) {
  (void)r, (void)other;
  const Box q = boxArg(self, argc, a, 0);
  Call(sv().drawLine, q.x1, q.y1, q.x2, q.y2);
}
ACTION(F_ActionDrawArrow) {
  (void)r, (void)other;
  const Box q = boxArg(self, argc, a, 0);
  Call(sv().drawArrow, q.x1, q.y1, q.x2, q.y2, f(argc, a, 4));
}
ACTION(F_ActionColour) {
  (void)r, (void)self, (void)other;
  Call(sv().setColour, uint32_t(i(argc, a, 0)));
}
ACTION(F_ActionFont) {
  (void)r, (void)self, (void)other;
  // One action sets two pieces of text state, the font and the horizontal alignment. Both are
  // handed to the text services and affect later text, not just one drawing.
  Call(sv().textSetFont, i(argc, a, 0));
  Call(sv().textSetHAlign, i(argc, a, 1));
}

// ---- Score, lives and health drawn ----

void drawCounter(CInstance* self, int argc, RValue* a, double value) {
  // Shared by the score and lives actions: arguments 0 and 1 are the position, argument 2 the
  // caption put in front of the number.
  float x, y;
  pointArg(self, argc, a, 0, &x, &y);
  char number[32];
  // The value is rounded to an integer first, so no decimals show. An int32_t needs at most 11
  // characters and the terminator, well within the 32 bytes.
  std::snprintf(number, sizeof number, "%d", World_RoundInt(value));
  // Only the caption passes through Text, so a "#" at its end puts the number on the next line.
  const std::string text = Text(argc, a, 2) + number;
  Call(sv().textDraw, x, y, text.c_str());
}
ACTION(F_ActionDrawScore) {
  (void)r, (void)other;
  drawCounter(self, argc, a, g_GameState.score);
}
ACTION(F_ActionDrawLife) {
  (void)r, (void)other;
  drawCounter(self, argc, a, g_GameState.lives);
}
ACTION(F_ActionDrawLifeImages) {
  (void)r, (void)other;
  const int32_t sprite = i(argc, a, 2);
  // A missing sprite ends the action quietly, without the error that F_ActionDrawSprite reports.
  if (!Ask(sv().spriteExists, false, sprite)) return;
  float x, y;
  pointArg(self, argc, a, 0, &x, &y);
  const int32_t width = Ask(sv().spriteWidth, 0, sprite);
  const int32_t lives = World_RoundInt(g_GameState.lives);
  // Images stand side by side from x, one sprite width apart: 3 lives, width 32 and x 100 draw at
  // 100, 132 and 164. Zero or negative lives draw none. Frame 0 is used whatever the instance
  // shows.
  for (int32_t k = 0; k < lives; ++k) Call(sv().drawSprite, sprite, 0, x + float(k) * float(width), y);
}

// The health bar's colours by selector: 1..16 of the back selector and 2..17
// of the bar selector name these; other values are black.
constexpr uint32_t kColours[16] = {0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000080, 0x008000,
                                   0x008080, 0x800000, 0x800080, 0x808000, 0x0000FF, 0x00FF00,
                                   0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00};
// The range check lets callers pass a selector minus its offset without testing it first: -1 or 16
// gives black instead of reading outside the table.
uint32_t colourAt(int32_t k) { return k >= 0 && k < 16 ? kColours[k] : 0x000000; }

ACTION(F_ActionDrawHealth) {
  (void)r, (void)other;
  const Box q = boxArg(self, argc, a, 0);
  const int32_t back = i(argc, a, 4), bar = i(argc, a, 5);
  uint32_t low, mid, high;
  // Selectors 0 and 1 choose fixed three-colour ramps for low, middle and high health. From 2 on
  // the bar has a single colour, taken from the table.
  if (bar == 0) {
    low = 0x0000FF, mid = 0x00FFFF, high = 0x00FF00;
  } else if (bar == 1) {
    low = 0x000000, mid = 0x808080, high = 0xFFFFFF;
  } else {
    // The offset of 2 skips the two ramp selectors: bar 5 reads entry 3, 0xFFFFFF, for all three
    // levels.
    low = mid = high = colourAt(bar - 2);
  }
  // The back selector has an offset of 1, since 0 means no back colour: back 2 reads entry 1,
  // 0x808080. For back 0 colourAt(-1) gives black, and the back != 0 flag passed further on is
  // false.
  Call(sv().drawHealthbar, q.x1, q.y1, q.x2, q.y2, float(g_GameState.health), colourAt(back - 1), low, mid, high, 0,
       back != 0, true);
}

// ---- High scores ----

ACTION(F_ActionHighscoreShow) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  // The table is centred on the room: 640 by 480 gives the box 220, 140, 420, 340. Without a
  // running room both sizes are 0 and the box is centred on the origin.
  const int32_t w = g_RunRoom != nullptr ? g_RunRoom->width : 0, h = g_RunRoom != nullptr ? g_RunRoom->height : 0;
  Call(sv().highScoreDraw, (w >> 1) - 100, (h >> 1) - 100, (w >> 1) + 100, (h >> 1) + 100);
}
ACTION(F_ActionHighscoreClear) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Call(sv().highScoreClear);
}

// ---- Sound and CD ----

ACTION(F_ActionSound) {
  (void)r, (void)self, (void)other;
  const int32_t sound = i(argc, a, 0);
  // The new audio system takes the call and ends the action here; this path makes no existence
  // check of its own. The 1.0f is the priority, argument 1 the loop flag.
  if (Ask(sv().newAudio, false)) return Call(sv().audioPlay, sound, 1.0f, b(argc, a, 1));
  // The legacy entry returns false for an unknown sound, which leads to the error. An empty entry
  // gives the same answer through Ask.
  if (!Ask(sv().legacyPlay, false, sound, b(argc, a, 1))) Error_Report("Trying to play non-existing sound.", false);
}
ACTION(F_ActionEndSound) {
  (void)r, (void)self, (void)other;
  const int32_t sound = i(argc, a, 0);
  // Same choice as in F_ActionSound: one of the two systems gets the stop request, never both.
  if (Ask(sv().newAudio, false)) return Call(sv().audioStop, sound);
  if (!Ask(sv().legacyStop, false, sound)) Error_Report("Trying to stop non-existing sound.", false);
}
ACTION(F_ActionCdPlay) {
  (void)r, (void)self, (void)other;
  Call(sv().cdPlay, i(argc, a, 0), i(argc, a, 1));
}
ACTION(F_ActionCdStop) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Call(sv().cdStop);
}
ACTION(F_ActionCdPause) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Call(sv().cdPause);
}
ACTION(F_ActionCdResume) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Call(sv().cdResume);
}
ACTION(F_ActionCdPresent) {
  (void)self, (void)other, (void)argc, (void)a;
  // The service answers with a number, and any non-zero value becomes true. With the entry empty
  // the fallback 0 makes the condition false.
  SetBool(r, Ask(sv().cdPresent, 0) != 0);
}
ACTION(F_ActionCdPlaying) {
  (void)self, (void)other, (void)argc, (void)a;
  SetBool(r, Ask(sv().cdPlaying, 0) != 0);
}

// ---- Resources replaced from files ----

// The replace actions' checks: the resource first, then the file.
bool replaceable(bool known, const char* file) {
  // The resource is tested first, so when both the resource and the file are missing, only the
  // resource error is reported.
  if (!known) {
    Error_Report("Trying to replace non-existing resource.", false);
    return false;
  }
  if (!fileExists(file)) {
    Error_Report("File does not exist.", false);
    return false;
  }
  return true;
}
ACTION(F_ActionReplaceSprite) {
  (void)r, (void)self, (void)other;
  const int32_t sprite = i(argc, a, 0);
  const char* file = s(argc, a, 1);
  // Argument 2 is the frame count for the new sprite. It is passed on unchecked by this action,
  // and the replacement's own result is not looked at.
  if (replaceable(Ask(sv().spriteExists, false, sprite), file)) Call(sv().spriteReplace, sprite, file, i(argc, a, 2));
}
ACTION(F_ActionReplaceSound) {
  (void)r, (void)self, (void)other;
  const int32_t sound = i(argc, a, 0);
  const char* file = s(argc, a, 1);
  if (replaceable(Ask(sv().soundResourceExists, false, sound), file)) Call(sv().soundReplace, sound, file);
}
ACTION(F_ActionReplaceBackground) {
  (void)r, (void)self, (void)other;
  const int32_t background = i(argc, a, 0);
  const char* file = s(argc, a, 1);
  if (replaceable(Ask(sv().backgroundExists, false, background), file)) {
    Call(sv().backgroundReplace, background, file);
  }
}
ACTION(F_ActionEffect) {
  (void)r, (void)other;
  float x, y;
  pointArg(self, argc, a, 1, &x, &y);
  // The service's order differs from the action's: argument 5, a flag, goes first, then the kind
  // from argument 0, the position, and arguments 3 and 4.
  Call(sv().effectCreate, b(argc, a, 5), i(argc, a, 0), x, y, i(argc, a, 3), i(argc, a, 4));
}

// ---- Particles: one system with 16 type and 16 emitter slots ----

constexpr int32_t kSlots = 16;
// A negative id means that no system exists yet.
int32_t s_system = -1;
// Each slot holds the id of a particle type, and a negative value marks it empty. Game code names
// types by slot number 0..15, never by the id itself.
int32_t s_types[kSlots];
int32_t s_emitters[kSlots];

// Creates the system on first need and keeps it afterwards. If creation yields -1, the id stays
// negative and the next call tries again.
void ensureSystem() {
  if (s_system < 0) s_system = Ask(sv().systemCreate, -1);
}

// Slot numbers come from game code: one outside 0..15 is reported and the
// action does nothing.
bool slotInRange(int32_t slot, const char* kind) {
  // The bounds are tested before any caller indexes the arrays, since a slot number comes straight
  // from an action argument.
  if (slot >= 0 && slot < kSlots) return true;
  g_OutputConsole->Output("Particle %s slot %d is outside 0 to %d\n", kind, slot, kSlots - 1);
  return false;
}

// The type in the slot, created when the slot is empty; -1 for a slot out of
// range.
int32_t typeSlot(int32_t slot) {
  if (!slotInRange(slot, "type")) return -1;
  ensureSystem();
  // Creation happens once per empty slot, so several actions on the same slot change the same
  // type. A failed creation leaves -1, and the next use tries again.
  if (s_types[slot] < 0) s_types[slot] = Ask(sv().typeCreate, -1);
  return s_types[slot];
}

ACTION(F_ActionPartsystCreate) {
  (void)r, (void)self, (void)other;
  // An existing system is reused, and ensureSystem must come first because the clear and depth
  // calls need its id.
  ensureSystem();
  Call(sv().systemClear, s_system);
  Call(sv().systemSetDepth, s_system, f(argc, a, 0));
  // Marks all 32 slots as empty, so the next type or emitter action on a slot creates a new one
  // instead of using an earlier id.
  for (int32_t k = 0; k < kSlots; ++k) s_types[k] = s_emitters[k] = -1;
}
ACTION(F_ActionPartsystDestroy) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Call(sv().systemDestroy, s_system);
  // Forgetting the id makes the next ensureSystem create a new system.
  s_system = -1;
}
ACTION(F_ActionPartsystClear) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  // Unlike the create action, this one never makes a system: with none present there are no
  // particles to remove. Types and emitters keep their slots.
  if (s_system >= 0) Call(sv().systemFreeParticles, s_system);
}
ACTION(F_ActionParttypeCreate) {
  (void)r, (void)self, (void)other;
  // Tested before typeSlot so that a bad slot ends the action, rather than handing -1 to the type
  // services. typeSlot repeats the test, but by then it passes, so the message appears once.
  if (!slotInRange(i(argc, a, 0), "type")) return;
  const int32_t t = typeSlot(i(argc, a, 0));
  Call(sv().typeShape, t, i(argc, a, 1));
  Call(sv().typeSprite, t, i(argc, a, 2), true, false, false);
  Call(sv().typeSize, t, f(argc, a, 3), f(argc, a, 4), f(argc, a, 5), 0.0f);
}
ACTION(F_ActionParttypeCreateOld) {
  (void)r, (void)self, (void)other;
  if (!slotInRange(i(argc, a, 0), "type")) return;
  const int32_t t = typeSlot(i(argc, a, 0));
  Call(sv().typeShape, t, i(argc, a, 1));
  // This form takes a minimum and a maximum size and fixes the last two size values at 0, where
  // F_ActionParttypeCreate passes a third one from argument 5.
  Call(sv().typeSize, t, f(argc, a, 2), f(argc, a, 3), 0.0f, 0.0f);
  Call(sv().typeColour2, t, i(argc, a, 4), i(argc, a, 5));
}
ACTION(F_ActionParttypeColour) {
  (void)r, (void)self, (void)other;
  if (!slotInRange(i(argc, a, 0), "type")) return;
  const int32_t t = typeSlot(i(argc, a, 0));
  // Argument 1 chooses how the two colours are used: non-zero calls typeColour2, zero calls
  // typeColourMix. The alpha pair is set in both cases.
  if (i(argc, a, 1) != 0) {
    Call(sv().typeColour2, t, i(argc, a, 2), i(argc, a, 3));
  } else {
    Call(sv().typeColourMix, t, i(argc, a, 2), i(argc, a, 3));
  }
  Call(sv().typeAlpha2, t, f(argc, a, 4), f(argc, a, 5));
}
ACTION(F_ActionParttypeLife) {
  (void)r, (void)self, (void)other;
  if (!slotInRange(i(argc, a, 0), "type")) return;
  Call(sv().typeLife, typeSlot(i(argc, a, 0)), i(argc, a, 1), i(argc, a, 2));
}
ACTION(F_ActionParttypeSpeed) {
  (void)r, (void)self, (void)other;
  if (!slotInRange(i(argc, a, 0), "type")) return;
  const int32_t t = typeSlot(i(argc, a, 0));
  // Argument 5 is negated on its way to the speed service: 0.1 arrives as -0.1. Speed uses
  // arguments 1 and 2, direction 3 and 4.
  Call(sv().typeSpeed, t, f(argc, a, 1), f(argc, a, 2), -f(argc, a, 5), 0.0f);
  Call(sv().typeDirection, t, f(argc, a, 3), f(argc, a, 4), 0.0f, 0.0f);
}
ACTION(F_ActionParttypeGravity) {
  (void)r, (void)self, (void)other;
  if (!slotInRange(i(argc, a, 0), "type")) return;
  Call(sv().typeGravity, typeSlot(i(argc, a, 0)), f(argc, a, 1), f(argc, a, 2));
}
ACTION(F_ActionParttypeSecondary) {
  (void)r, (void)self, (void)other;
  const int32_t stepSlot = i(argc, a, 1), deathSlot = i(argc, a, 3);
  // All three slots must be valid before anything changes. The test stops at the first bad one, so
  // a single message is printed.
  if (!slotInRange(i(argc, a, 0), "type") || !slotInRange(stepSlot, "type") || !slotInRange(deathSlot, "type")) return;
  const int32_t t = typeSlot(i(argc, a, 0));
  // The step and death types are looked up, not created.
  Call(sv().typeStep, t, i(argc, a, 2), s_types[stepSlot]);
  // An empty slot hands on its negative value as the type id, so a secondary type should be
  // defined before this action refers to it.
  Call(sv().typeDeath, t, i(argc, a, 4), s_types[deathSlot]);
}
ACTION(F_ActionPartemitCreate) {
  (void)r, (void)self, (void)other;
  const int32_t slot = i(argc, a, 0);
  if (!slotInRange(slot, "emitter")) return;
  ensureSystem();
  // The emitter is created once per empty slot, while the region below is set on each call, so
  // repeating the action moves or reshapes the same emitter.
  if (s_emitters[slot] < 0) s_emitters[slot] = Ask(sv().emitterCreate, -1, s_system);
  Call(sv().emitterRegion, s_system, s_emitters[slot], f(argc, a, 2), f(argc, a, 3), f(argc, a, 4), f(argc, a, 5),
       i(argc, a, 1), 0);
}
ACTION(F_ActionPartemitDestroy) {
  (void)r, (void)self, (void)other;
  const int32_t slot = i(argc, a, 0);
  if (!slotInRange(slot, "emitter")) return;
  ensureSystem();
  // The slot keeps its id.
  if (s_emitters[slot] >= 0) Call(sv().emitterDestroy, s_system, s_emitters[slot]);
}
template <bool kBurst>
void emit(int argc, RValue* a) {
  // The template flag only selects the service: burst and stream share the checks and the
  // arguments, so the two service entries must have the same function type.
  const int32_t slot = i(argc, a, 0), type = i(argc, a, 1);
  if (!slotInRange(slot, "emitter") || !slotInRange(type, "type")) return;
  ensureSystem();
  // Emitters are not created on demand here, because one made now would have no region set by the
  // game.
  if (s_emitters[slot] < 0) {
    Error_Report("The particle emitter must first be created.", false);
    return;
  }
  // The type is looked up without typeSlot, so emitting never creates one. Argument 2 is the
  // particle number.
  Call(kBurst ? sv().emitterBurst : sv().emitterStream, s_system, s_emitters[slot], s_types[type], i(argc, a, 2));
}
ACTION(F_ActionPartemitBurst) {
  (void)r, (void)self, (void)other;
  emit<true>(argc, a);
}
ACTION(F_ActionPartemitStream) {
  (void)r, (void)self, (void)other;
  emit<false>(argc, a);
}

}  // namespace

namespace action {

// Each row pairs a script name with its handler and the argument count given to Function_Add. A
// new action needs a row here to be callable. Both spellings of colour lead to the same handler,
// and action_highscore_show accepts 11 arguments although its handler reads none.
void RegisterDrawingActions() {
  static const ActionRow kRows[] = {
      {"action_draw_sprite", F_ActionDrawSprite, 4},
      {"action_draw_background", F_ActionDrawBackground, 4},
      {"action_draw_text", F_ActionDrawText, 3},
      {"action_draw_text_transformed", F_ActionDrawTextTransformed, 6},
      {"action_draw_variable", F_ActionDrawVariable, 3},
      {"action_draw_rectangle", F_ActionDrawRectangle, 5},
      {"action_draw_ellipse", F_ActionDrawEllipse, 5},
      {"action_draw_ellipse_gradient", F_ActionDrawEllipseGradient, 6},
      {"action_draw_gradient_hor", F_ActionDrawGradientHor, 6},
      {"action_draw_gradient_vert", F_ActionDrawGradientVert, 6},
      {"action_draw_line", F_ActionDrawLine, 4},
      {"action_draw_arrow", F_ActionDrawArrow, 5},
      {"action_color", F_ActionColour, 1},
      {"action_colour", F_ActionColour, 1},
      {"action_font", F_ActionFont, 2},
      {"action_draw_score", F_ActionDrawScore, 3},
      {"action_draw_life", F_ActionDrawLife, 3},
      {"action_draw_life_images", F_ActionDrawLifeImages, 3},
      {"action_draw_health", F_ActionDrawHealth, 6},
      {"action_highscore_show", F_ActionHighscoreShow, 11},
      {"action_highscore_clear", F_ActionHighscoreClear, 0},
      {"action_sound", F_ActionSound, 2},
      {"action_end_sound", F_ActionEndSound, 1},
      {"action_cd_play", F_ActionCdPlay, 2},
      {"action_cd_stop", F_ActionCdStop, 0},
      {"action_cd_pause", F_ActionCdPause, 0},
      {"action_cd_resume", F_ActionCdResume, 0},
      {"action_cd_present", F_ActionCdPresent, 0},
      {"action_cd_playing", F_ActionCdPlaying, 0},
      {"action_replace_sprite", F_ActionReplaceSprite, 3},
      {"action_replace_sound", F_ActionReplaceSound, 2},
      {"action_replace_background", F_ActionReplaceBackground, 2},
      {"action_effect", F_ActionEffect, 6},
  };
  AddRows(kRows);
}

void RegisterParticleActions() {
  // Ids from an earlier start-up pass are dropped before the names are registered again.
  s_system = -1;
  for (int32_t k = 0; k < kSlots; ++k) s_types[k] = s_emitters[k] = 0;
  static const ActionRow kRows[] = {
      {"action_partsyst_create", F_ActionPartsystCreate, 1},
      {"action_partsyst_destroy", F_ActionPartsystDestroy, 0},
      {"action_partsyst_clear", F_ActionPartsystClear, 0},
      {"action_parttype_create", F_ActionParttypeCreate, 6},
      {"action_parttype_create_old", F_ActionParttypeCreateOld, 6},
      {"action_parttype_color", F_ActionParttypeColour, 6},
      {"action_parttype_colour", F_ActionParttypeColour, 6},
      {"action_parttype_life", F_ActionParttypeLife, 3},
      {"action_parttype_speed", F_ActionParttypeSpeed, 6},
      {"action_parttype_gravity", F_ActionParttypeGravity, 3},
      {"action_parttype_secondary", F_ActionParttypeSecondary, 5},
      {"action_partemit_create", F_ActionPartemitCreate, 6},
      {"action_partemit_destroy", F_ActionPartemitDestroy, 1},
      {"action_partemit_burst", F_ActionPartemitBurst, 3},
      {"action_partemit_stream", F_ActionPartemitStream, 3},
  };
  AddRows(kRows);
}

}  // namespace action
