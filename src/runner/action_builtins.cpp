// The movement, instance, condition, score and game actions, and the one
// registrar of every action name.
#include "runner/action_builtins.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "base/process.h"
#include "base/random.h"
#include "base/timing.h"
#include "data/ds_compare.h"
#include "graphics/graphics_start.h"
#include "runner/action_builtins_internal.h"
#include "runner/game_change.h"
#include "runner/game_options.h"
#include "runner/input_state.h"
#include "runner/main_window.h"
#include "runner/run_commands.h"
#include "runner/runner_state.h"
#include "runner/saved_game_wiring.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/math_epsilon.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/value_text.h"
#include "world/instance_commands.h"
#include "world/motion_grid.h"
#include "world/object.h"
#include "world/room.h"
#include "world/room_draw.h"

namespace action {

// Gives game code its action_* functions for motion, instances, tests, the score counters and the
// running of the game. A handler reads its arguments by position, finds the calling instance
// through Me where it needs one, and then writes that instance's fields or passes the work to a
// command of another subsystem; the tests answer through the result value. Several handlers
// consult the relative flag, which action_set_relative changes beforehand, to choose between
// setting a value and adding to it. The registrar at the end ties the names to the handlers and
// calls the registrars of the drawing and particle actions.
std::string ValueText(int argc, RValue* a, int n) {
  TextBuffer buffer{};
  TextBuffer_Init(&buffer, 64);
  RValue_AppendText(&buffer, WorldArg_OrZero(argc, a, n));
  std::string text = buffer.data != nullptr ? buffer.data : "";
  TextBuffer_Free(&buffer);
  return text;
}

// ConvertHashNewlines edits a char buffer in place, so the text is first copied into a writable
// array with its own terminator. The result is read back as a C string and ends at the first zero
// byte.
std::string Text(int argc, RValue* a, int n) {
  std::string text = ValueText(argc, a, n);
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  ConvertHashNewlines(bytes.data());
  return bytes.data();
}

}  // namespace action

namespace {

using namespace action;

// Comparison codes of the action_if_* tests: 1 smaller, 2 larger, else equal.
bool compare(double value, double against, int32_t operation) {
  // These are exact comparisons of doubles; action_if_variable goes through CompareValues with
  // Math_Epsilon instead.
  if (operation == 1) return value < against;
  if (operation == 2) return value > against;
  return value == against;
}

// The value plus the current one with the relative flag on.
float plus(float value, float current) { return Relative() ? value + current : value; }

// ---- Movement ----

ACTION(F_ActionMove) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  const RValue* arg = WorldArg_OrZero(argc, a, 0);
  const char* dirs = RValue_Kind(arg) == VALUE_STRING ? RValue_GetText(arg) : nullptr;
  // The argument is a string of nine marks, one for each keypad cell, where '1' allows that cell.
  // "000001000" allows index 5 alone, which is direction 0.
  if (dirs == nullptr || std::strlen(dirs) != 9) {
    Error_Report("Wrong argument to action_move().", false);
    return;
  }
  // A string without a '1' has to stop here, or the drawing loop below would never end.
  if (in == nullptr || std::strchr(dirs, '1') == nullptr) return;
  // The speed is set before the cell is drawn; the middle cell sets it back to 0 afterwards, even
  // with the relative flag on.
  in->SetSpeed(plus(f(argc, a, 1), in->i_speed));
  // The keypad read from its bottom-left corner; 4 is the middle key (stop).
  static constexpr float kDirections[9] = {225, 270, 315, 180, 0, 0, 135, 90, 45};
  int32_t k;
  // Draws again until an allowed cell comes up, so unmarked cells cost extra draws from the random
  // generator but never get chosen.
  do {
    k = int32_t(Random_Int(9));
  } while (dirs[k] != '1');
  if (k == 4) {
    in->SetDirection(0);
    in->SetSpeed(0);
    return;
  }
  in->SetDirection(kDirections[k]);
}

ACTION(F_ActionSetMotion) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  // With the relative flag on, direction and speed go to AddMotion as a pair, to be combined with
  // the present motion instead of replacing it.
  if (Relative()) return in->AddMotion(f(argc, a, 0), f(argc, a, 1));
  in->SetDirection(f(argc, a, 0));
  in->SetSpeed(f(argc, a, 1));
}

ACTION(F_ActionMovePoint) {
  (void)r, (void)other;
  float x = f(argc, a, 0), y = f(argc, a, 1);
  // Offset receives x and y by address and may change them, so it has to run before the point is
  // used. The other actions that take a position keep the same order.
  Offset(self, &x, &y);
  if (CInstance* in = Me(self)) Command_MoveTowardsPoint(in, x, y, f(argc, a, 2));
}

ACTION(F_ActionSetHSpeed) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) in->SetHSpeed(plus(f(argc, a, 0), in->i_hspeed));
}
ACTION(F_ActionSetVSpeed) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) in->SetVSpeed(plus(f(argc, a, 0), in->i_vspeed));
}
ACTION(F_ActionSetGravity) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  // In relative mode the direction and the strength are added to separately, as two plain numbers;
  // they are not combined as a vector.
  in->i_gravitydir = plus(f(argc, a, 0), in->i_gravitydir);
  in->i_gravity = plus(f(argc, a, 1), in->i_gravity);
}
ACTION(F_ActionSetFriction) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) in->i_friction = plus(f(argc, a, 0), in->i_friction);
}
ACTION(F_ActionReverseX) {
  (void)r, (void)other, (void)argc, (void)a;
  if (CInstance* in = Me(self)) in->SetHSpeed(-in->i_hspeed);
}
ACTION(F_ActionReverseY) {
  (void)r, (void)other, (void)argc, (void)a;
  if (CInstance* in = Me(self)) in->SetVSpeed(-in->i_vspeed);
}
ACTION(F_ActionMoveTo) {
  (void)r, (void)other;
  float x = f(argc, a, 0), y = f(argc, a, 1);
  Offset(self, &x, &y);
  if (CInstance* in = Me(self)) in->SetPosition(x, y);
}
ACTION(F_ActionMoveStart) {
  (void)r, (void)other, (void)argc, (void)a;
  if (CInstance* in = Me(self)) in->SetPosition(in->i_xstart, in->i_ystart);
}
ACTION(F_ActionMoveRandom) {
  (void)r, (void)other;
  // 99 tries where move_random makes 100: kept as the action always did.
  Command_MoveRandom(Me(self), i(argc, a, 0), i(argc, a, 1), 99);
}
ACTION(F_ActionSnap) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) Command_MoveSnap(in, f(argc, a, 0), f(argc, a, 1));
}
ACTION(F_ActionWrap) {
  (void)r, (void)other;
  const int32_t direction = i(argc, a, 0);
  // Direction 0 turns on the first flag alone, 1 the second alone and 2 both. With any other
  // number both flags are false.
  if (CInstance* in = Me(self)) Command_MoveWrap(in, direction == 0 || direction == 2, direction == 1 || direction == 2);
}
ACTION(F_ActionMoveContact) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) Command_MoveContact(in, f(argc, a, 0), f(argc, a, 1), b(argc, a, 2));
}
ACTION(F_ActionBounce) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) Command_Bounce(in, b(argc, a, 0), b(argc, a, 1));
}
ACTION(F_ActionPath) {
  (void)r, (void)other;
  // The arguments are reordered for StartPath: the fourth is negated and goes before the third,
  // which comes last.
  if (CInstance* in = Me(self)) in->StartPath(i(argc, a, 0), f(argc, a, 1), 1, 0, !b(argc, a, 3), i(argc, a, 2));
}
ACTION(F_ActionPathEnd) {
  (void)r, (void)other, (void)argc, (void)a;
  // A path is ended by starting path -1 at speed 0, so beginning and ending share one method.
  if (CInstance* in = Me(self)) in->StartPath(-1, 0, 1, 0, false, 0);
}
ACTION(F_ActionPathPosition) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  // The position is kept within 0 to 1 after the relative sum: 0.8 plus 0.5 becomes 1, and 0.2
  // minus 0.5 becomes 0. A sum that is not a number becomes 0 as well, because fmax then returns
  // its other operand.
  in->SetPathPosition(std::fmin(1.0f, std::fmax(0.0f, plus(f(argc, a, 0), in->i_pathposition))));
}
ACTION(F_ActionPathSpeed) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) in->i_pathspeed = plus(f(argc, a, 0), in->i_pathspeed);
}
ACTION(F_ActionLinearStep) {
  (void)r, (void)other;
  float x = f(argc, a, 0), y = f(argc, a, 1);
  Offset(self, &x, &y);
  if (CInstance* in = Me(self)) MP_LinearStep(in, x, y, f(argc, a, 2), -3, b(argc, a, 3));
}
ACTION(F_ActionPotentialStep) {
  (void)r, (void)other;
  float x = f(argc, a, 0), y = f(argc, a, 1);
  Offset(self, &x, &y);
  // The last argument counts as true only above 0, so a negative number means false here.
  if (CInstance* in = Me(self)) MP_PotentialStep(in, x, y, f(argc, a, 2), -3, i(argc, a, 3) > 0);
}

// ---- Instances ----

ACTION(F_ActionKillObject) {
  (void)r, (void)other, (void)argc, (void)a;
  if (CInstance* in = Me(self)) Command_DestroyInstance(in);
}

// A new instance of the object at (x, y) with its pre-create and create
// events; `before` runs on it first. An unknown object is reported.
template <typename Before>
void createObject(int32_t object, float x, float y, Before before) {
  if (!Object_Exists(object)) {
    Error_Report(Message_AppendNumber("Creating instance for non-existing object: ", object), false);
    return;
  }
  // Without a running room there is nowhere to put the instance, and the call ends with no report.
  if (g_RunRoom == nullptr) return;
  CInstance* in = g_RunRoom->CreateInstance(x, y, object);
  if (in == nullptr) return;
  before(in);
  // The new instance is both self and other in its two events. They run after `before`, so a
  // create event already sees the speed and direction given by action_create_object_motion and may
  // overrule them.
  Instance_PerformEvent(in, in, EVENT_PRECREATE, 0);
  Instance_PerformEvent(in, in, EVENT_CREATE, 0);
}

ACTION(F_ActionCreateObject) {
  (void)r, (void)other;
  float x = f(argc, a, 1), y = f(argc, a, 2);
  Offset(self, &x, &y);
  createObject(i(argc, a, 0), x, y, [](CInstance*) {});
}
ACTION(F_ActionCreateObjectMotion) {
  (void)r, (void)other;
  float x = f(argc, a, 1), y = f(argc, a, 2);
  Offset(self, &x, &y);
  // Both numbers are read now and captured by value, ready for the moment when the instance
  // exists.
  const float speed = f(argc, a, 3), direction = f(argc, a, 4);
  createObject(i(argc, a, 0), x, y, [speed, direction](CInstance* in) {
    in->SetSpeed(speed);
    in->SetDirection(direction);
  });
}
ACTION(F_ActionCreateObjectRandom) {
  (void)r, (void)other;
  const int32_t objects[4] = {i(argc, a, 0), i(argc, a, 1), i(argc, a, 2), i(argc, a, 3)};
  bool any = false;
  // At least one of the four objects has to exist, or the loop below would never find one to
  // create.
  for (int32_t o : objects) any = any || Object_Exists(o);
  if (!any) return;
  float x = f(argc, a, 4), y = f(argc, a, 5);
  Offset(self, &x, &y);
  int32_t k;
  // Draws a slot again while it names a missing object. An object given in two slots has two
  // chances in a draw, so repeating it makes it more likely.
  do {
    k = int32_t(Random_Int(4));
  } while (!Object_Exists(objects[k]));
  createObject(objects[k], x, y, [](CInstance*) {});
}
ACTION(F_ActionChangeObject) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) Command_ChangeInstance(in, i(argc, a, 0), b(argc, a, 1));
}
ACTION(F_ActionKillPosition) {
  (void)r, (void)other;
  float x = f(argc, a, 0), y = f(argc, a, 1);
  Offset(self, &x, &y);
  // Runs even when the caller is not a usable instance, since the position alone decides what is
  // destroyed.
  Command_DestroyAtPosition(x, y);
}
ACTION(F_ActionSetSprite) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  Command_SetSprite(in, i(argc, a, 0));
  const float scale = f(argc, a, 1);
  // A scale of 0 or below leaves the instance's present scale alone, while the sprite has already
  // been changed.
  if (scale > 0) {
    in->SetImageXScale(scale);
    in->SetImageYScale(scale);
  }
}
ACTION(F_ActionSpriteSet) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  Command_SetSprite(in, i(argc, a, 0));
  // A negative image index keeps the present one; the image speed is written in either case.
  if (f(argc, a, 1) >= 0) in->i_imageindex = f(argc, a, 1);
  in->i_imagespeed = f(argc, a, 2);
}
ACTION(F_ActionSpriteTransform) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  const int32_t mirror = i(argc, a, 3);
  const float xscale = f(argc, a, 0), yscale = f(argc, a, 1);
  // Mirror 1 negates the x scale, 2 the y scale and 3 both. Scales 2 and 3 with mirror 3 become -2
  // and -3, and a scale that was already negative turns positive.
  in->SetImageXScale(mirror == 1 || mirror == 3 ? -xscale : xscale);
  in->SetImageYScale(mirror == 2 || mirror == 3 ? -yscale : yscale);
  in->SetImageAngle(f(argc, a, 2));
}
ACTION(F_ActionSpriteColour) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  in->i_imageblend = uint32_t(i(argc, a, 0));
  in->i_imagealpha = f(argc, a, 1);
}
ACTION(F_ActionSetAlarm) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  const int32_t alarm = i(argc, a, 1);
  // The alarm number is checked before the alarm is read or written, so one outside 0 to
  // INSTANCE_ALARM_COUNT - 1 is ignored without a report.
  if (in == nullptr || alarm < 0 || alarm >= INSTANCE_ALARM_COUNT) return;
  // With the relative flag on, 5 added to an alarm standing at 10 gives 15, while for an alarm at
  // -1 the result is plain 5.
  int32_t value = i(argc, a, 0);
  // Relative adds only a running alarm's count: from -1 (off) the value is set.
  if (Relative() && in->GetAlarm(alarm) >= 0) value += in->GetAlarm(alarm);
  in->SetAlarm(alarm, value);
}
ACTION(F_ActionSetTimeline) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  in->i_timelineindex = i(argc, a, 0);
  in->i_timelineposition = f(argc, a, 1);
  // This older form always starts the timeline and leaves the loop setting as it was;
  // action_timeline_set chooses both.
  in->i_timelinerunning = 1;
}
ACTION(F_ActionTimelineSet) {
  (void)r, (void)other;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  in->i_timelineindex = i(argc, a, 0);
  in->i_timelineposition = f(argc, a, 1);
  // The third argument is inverted: 0 starts the timeline and any other number leaves it stopped.
  // The fourth turns looping on for exactly 1.
  in->i_timelinerunning = i(argc, a, 2) == 0 ? 1 : 0;
  in->i_timelineloop = i(argc, a, 3) == 1 ? 1 : 0;
}
ACTION(F_ActionTimelineStart) {
  (void)r, (void)other, (void)argc, (void)a;
  if (CInstance* in = Me(self)) in->i_timelinerunning = 1;
}
ACTION(F_ActionTimelinePause) {
  (void)r, (void)other, (void)argc, (void)a;
  if (CInstance* in = Me(self)) in->i_timelinerunning = 0;
}
ACTION(F_ActionTimelineStop) {
  (void)r, (void)other, (void)argc, (void)a;
  CInstance* in = Me(self);
  if (in == nullptr) return;
  // Unlike a pause, a stop also rewinds, so a later action_timeline_start begins again at position
  // 0.
  in->i_timelineposition = 0;
  in->i_timelinerunning = 0;
}
ACTION(F_ActionSetTimelinePosition) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) in->i_timelineposition = plus(f(argc, a, 0), in->i_timelineposition);
}
ACTION(F_ActionSetTimelineSpeed) {
  (void)r, (void)other;
  if (CInstance* in = Me(self)) in->i_timelinespeed = plus(f(argc, a, 0), in->i_timelinespeed);
}

// ---- Conditions ----

ACTION(F_ActionIf) {
  (void)self, (void)other;
  // The argument itself becomes the result, with no conversion to a boolean. The old contents of
  // the result are released first, because the copy overwrites them.
  RValue_Free(r);
  RValue_Copy(r, WorldArg_OrZero(argc, a, 0));
}
// A nonzero third argument asks Command_PlaceEmpty and 0 asks Command_PlaceFree. Without a usable
// instance the answer is false, which callers cannot tell from an occupied place.
bool placeTest(CInstance* self, int argc, RValue* a) {
  float x = f(argc, a, 0), y = f(argc, a, 1);
  Offset(self, &x, &y);
  CInstance* in = Me(self);
  if (in == nullptr) return false;
  return i(argc, a, 2) != 0 ? Command_PlaceEmpty(in, x, y) : Command_PlaceFree(in, x, y);
}
ACTION(F_ActionIfEmpty) {
  (void)other;
  SetBool(r, placeTest(self, argc, a));
}
ACTION(F_ActionIfCollision) {
  (void)other;
  // Me is tested separately because placeTest also returns false without an instance, and negating
  // that would report a collision.
  SetBool(r, Me(self) != nullptr && !placeTest(self, argc, a));
}
ACTION(F_ActionIfObject) {
  float x = f(argc, a, 1), y = f(argc, a, 2);
  Offset(self, &x, &y);
  int32_t object = i(argc, a, 0);
  // The codes -1 and -2 stand for the calling and the other instance and are replaced by that
  // instance's id, so the test below meets one particular instance. If it is gone, -4 is passed
  // on.
  if (object == -1 || object == -2) {
    const CInstance* who = Me(object == -1 ? self : other);
    object = who != nullptr ? who->i_id : -4;
  }
  CInstance* in = Me(self);
  SetBool(r, in != nullptr && Command_PlaceMeeting(in, object, x, y));
}
ACTION(F_ActionIfNumber) {
  (void)self, (void)other;
  SetBool(r, compare(Command_CountInstances(i(argc, a, 0)), d(argc, a, 1), i(argc, a, 2)));
}
ACTION(F_ActionIfAligned) {
  (void)other;
  const CInstance* in = Me(self);
  if (in == nullptr) return SetBool(r, false);
  auto snapped = [](double v, double snap) {
    // A grid size of 0 or below puts no condition on that axis and also keeps the division below
    // away from zero.
    if (snap <= 0) return true;
    // Measures the distance to the nearest multiple: with snap 16, 32.0005 is 0.0005 away from 32
    // and passes, while 33 is 1 away and fails.
    return std::fabs(v - std::nearbyint(v / snap) * snap) < 0.001;
  };
  SetBool(r, snapped(in->i_x, d(argc, a, 0)) && snapped(in->i_y, d(argc, a, 1)));
}
ACTION(F_ActionIfDice) {
  (void)self, (void)other;
  const double sides = d(argc, a, 0);
  // One side or fewer is always true, as the action always answered.
  if (!(sides > 1)) return SetBool(r, true);
  // Sides are counted in thousandths so that fractions work: 4 sides draw from 4000 and win up to
  // 1000, about one time in four, and 2.5 sides draw from 2500. The limit keeps the conversion to
  // a 32-bit integer in range.
  const double scaled = std::nearbyint(sides * 1000);
  SetBool(r, Random_Int(int32_t(std::fmin(scaled, 2147483647.0))) <= 1000);
}
ACTION(F_ActionIfQuestion) {
  (void)self, (void)other;
  const std::string text = Text(argc, a, 0);
  // The answer is held in a variable because the input state is cleared after the dialog returns
  // and before the result is stored; false is the fallback passed to Ask.
  const bool yes = Ask(g_ActionServices.showQuestion, false, "", text.c_str());
  IO_Clear();
  SetBool(r, yes);
}
ACTION(F_ActionIfMouse) {
  (void)self, (void)other;
  const int32_t button = i(argc, a, 0);
  // For buttons 1 to 3 the release counts as well as the press being held. Any other number asks
  // the opposite question, whether IO_GetMouseButton reports no button.
  if (button >= 1 && button <= 3) return SetBool(r, IO_MouseButtonDown(button, 0) || IO_MouseButtonReleased(button, 0));
  SetBool(r, IO_GetMouseButton(0) == 0);
}
ACTION(F_ActionIfVariable) {
  (void)self, (void)other;
  // The sign of c carries the order: comparing 5 with 3 gives a positive c, so operations 2 and 4
  // hold. Operations 3 and 4 exist here but not in compare, and unknown ones test equality.
  const int c = CompareValues(WorldArg_OrZero(argc, a, 0), WorldArg_OrZero(argc, a, 1), Math_Epsilon);
  switch (i(argc, a, 2)) {
    case 1: return SetBool(r, c < 0);
    case 2: return SetBool(r, c > 0);
    case 3: return SetBool(r, c <= 0);
    case 4: return SetBool(r, c >= 0);
    default: return SetBool(r, c == 0);
  }
}
ACTION(F_ActionIfScore) {
  (void)self, (void)other;
  SetBool(r, compare(g_GameState.score, d(argc, a, 0), i(argc, a, 1)));
}
ACTION(F_ActionIfLife) {
  (void)self, (void)other;
  // The limit for lives is read as an integer, whereas score and health are compared with a
  // double.
  SetBool(r, compare(g_GameState.lives, i(argc, a, 0), i(argc, a, 1)));
}
ACTION(F_ActionIfHealth) {
  (void)self, (void)other;
  SetBool(r, compare(g_GameState.health, d(argc, a, 0), i(argc, a, 1)));
}
ACTION(F_ActionIfSound) {
  (void)self, (void)other;
  const ActionServices& sv = g_ActionServices;
  const int32_t sound = i(argc, a, 0);
  // The newAudio service decides which sound system is asked; with the fallback false the question
  // goes to the older one.
  SetBool(r, Ask(sv.newAudio, false) ? Ask(sv.audioIsPlaying, false, sound) : Ask(sv.legacyIsPlaying, false, sound));
}
ACTION(F_ActionIfNextRoom) {
  (void)self, (void)other, (void)argc, (void)a;
  // A negative room index from Room_Next means that no room follows the current one.
  SetBool(r, Room_Next(g_RoomIndex) >= 0);
}
ACTION(F_ActionIfPreviousRoom) {
  (void)self, (void)other, (void)argc, (void)a;
  SetBool(r, Room_Previous(g_RoomIndex) >= 0);
}

// ---- Score, lives, health ----

ACTION(F_ActionSetScore) {
  (void)r, (void)self, (void)other;
  // The score is read as an integer, and changing it runs no event, unlike the lives and health
  // that go through setCounter.
  const double value = i(argc, a, 0);
  g_GameState.score = Relative() ? g_GameState.score + value : value;
}
// Sets the value; when it falls from above 0 to 0 or below, the other event
// runs on every instance.
void setCounter(double* counter, double value, int number) {
  const double before = *counter;
  *counter = Relative() ? before + value : value;
  // The new value is already stored when the event runs, so its handlers see it. Going from 1 to 0
  // triggers it; going on from 0 to -1 does not, because the value before was no longer above 0.
  if (before > 0 && *counter <= 0) Event_PerformAll(EVENT_OTHER, number);
}
ACTION(F_ActionSetLife) {
  (void)r, (void)self, (void)other;
  setCounter(&g_GameState.lives, i(argc, a, 0), 6);
}
ACTION(F_ActionSetHealth) {
  (void)r, (void)self, (void)other;
  setCounter(&g_GameState.health, d(argc, a, 0), 9);
}
void setCaption(char** caption, const char* text) {
  // The copy is made before the old caption is freed, so `text` may even point into the old
  // caption.
  char* copy = String_Duplicate(text);
  MemFree(*caption);
  *caption = copy;
}
ACTION(F_ActionSetCaption) {
  (void)r, (void)self, (void)other;
  RunGameState& g = g_GameState;
  // The six arguments are three pairs of a shown flag and a caption, for score, lives and health
  // in that order.
  g.scoreShown = b(argc, a, 0);
  setCaption(&g.scoreCaption, s(argc, a, 1));
  g.livesShown = b(argc, a, 2);
  setCaption(&g.livesCaption, s(argc, a, 3));
  g.healthShown = b(argc, a, 4);
  setCaption(&g.healthCaption, s(argc, a, 5));
  g.scoreCaptionSet = g.livesCaptionSet = g.healthCaptionSet = true;
}

// ---- The game ----

ACTION(F_ActionAnotherRoom) {
  (void)r, (void)self, (void)other;
  Command_GotoRoom(i(argc, a, 0));
}
ACTION(F_ActionCurrentRoom) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Command_RestartRoom();
}
ACTION(F_ActionNextRoom) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Command_NextRoom();
}
ACTION(F_ActionPreviousRoom) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Command_PreviousRoom();
}
ACTION(F_ActionEndGame) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Run_RequestGameEnd();
}
ACTION(F_ActionRestartGame) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  Command_RestartGame();
}
ACTION(F_ActionSaveGame) {
  (void)r, (void)self, (void)other;
  SaveGameToFile(s(argc, a, 0));
}
ACTION(F_ActionLoadGame) {
  (void)r, (void)self, (void)other;
  LoadGameFromFile(s(argc, a, 0));
}
ACTION(F_ActionSleep) {
  (void)r, (void)self, (void)other;
  // With the second argument on, the room is drawn and the frame ended before the wait, so the
  // screen shows the present state meanwhile. Start_Frame then opens a new frame for whatever is
  // drawn after the action.
  if (b(argc, a, 1)) {
    DrawRoom();
    End_Frame(true);
    Start_Frame();
  }
  // Milliseconds become whole microseconds: 0.25 gives 250. Zero, negative and not-a-number values
  // skip the wait, and the upper limit keeps the conversion to 64 bits in range.
  const double us = std::nearbyint(d(argc, a, 0) * 1000);
  if (us > 0) Timing_Sleep(int64_t(std::fmin(us, 9.0e15)));
}
ACTION(F_ActionMessage) {
  (void)r, (void)self, (void)other;
  const std::string text = Text(argc, a, 0);
  Call(g_ActionServices.showMessage, text.c_str());
  IO_Clear();
}
ACTION(F_ActionShowInfo) {
  (void)r, (void)self, (void)other, (void)argc, (void)a;
  // No information window is opened; clearing the input state is the action's whole effect.
  IO_Clear();
}
bool s_videoFullScreen = false;  // the last action_show_video's choice; no video is played
ACTION(F_ActionShowVideo) {
  (void)r, (void)self, (void)other;
  s_videoFullScreen = b(argc, a, 1);
  IO_Clear();
}
ACTION(F_ActionWebpage) {
  (void)r, (void)self, (void)other;
  const RValue* arg = WorldArg_OrZero(argc, a, 0);
  // Only a string argument counts as an address. A number or a missing argument leaves `url` null
  // and ends in the report below.
  const char* url = argc > 0 && RValue_Kind(arg) == VALUE_STRING ? RValue_GetText(arg) : nullptr;
  // xdg-open in the current folder, the address as its only argument.
  if (url == nullptr || url[0] == '\0' || !Process_Shell(url, nullptr, ".")) {
    Error_Report("Failed to open the webpage.", false);
  }
}
ACTION(F_ActionSnapshot) {
  (void)r, (void)self, (void)other;
  Call(g_ActionServices.screenSave, s(argc, a, 0));
}
ACTION(F_ActionFullscreen) {
  (void)r, (void)self, (void)other;
  const int32_t kind = i(argc, a, 0);
  // Kind 1 selects the window, 2 the full screen, and any other number switches to the opposite of
  // the present state.
  Window_SetFullscreen(kind == 1 ? false : kind == 2 ? true : !Window_GetFullscreen());
}
ACTION(F_ActionSetCursor) {
  (void)r, (void)self, (void)other;
  // The second argument governs the system cursor alone; the cursor sprite is stored whether that
  // is shown or hidden.
  const bool show = i(argc, a, 1) > 0;
  g_GameState.cursorSprite = i(argc, a, 0);
  g_GameOptions.showCursor = show;
  Window_SetCursor(show ? 0 : -1);
}
ACTION(F_ActionExecuteScript) {
  (void)r;
  RValue values[5];
  // The values start as zeroed memory so that RValue_Copy and RValue_Free never meet leftover
  // stack contents.
  std::memset(static_cast<void*>(values), 0, sizeof values);
  // The script's arguments begin at index 1, since index 0 is the script itself. Five are passed
  // in any case, however many the caller gave.
  for (int k = 0; k < 5; ++k) RValue_Copy(&values[k], WorldArg_OrZero(argc, a, k + 1));
  RValue result;
  std::memset(static_cast<void*>(&result), 0, sizeof result);
  // Script_Run releases the copies.
  if (!Script_Run(i(argc, a, 0), self, other, 5, &result, values)) {
    // If the run fails, the last recorded error text is reported as non-fatal, or an empty text
    // when none was recorded.
    const RefString* last = g_ErrorState.lastError;
    Error_Report(last != nullptr && last->m_text != nullptr ? last->m_text : "", false);
  }
  // The script's return value is not handed to the caller, so whatever it holds has to be released
  // here.
  RValue_Free(&result);
}
ACTION(F_ActionInherited) {
  (void)r, (void)argc, (void)a;
  // The parent is looked up from the object in g_EventContext, not from the calling instance, and
  // the same event type and number are run with self and other unchanged. Without an existing
  // parent nothing happens.
  const CObject* o = ObjectIndex_Find(g_EventContext.objectIndex);
  if (o == nullptr || !Object_Exists(o->m_parent)) return;
  Event_PerformChecked(self, other, o->m_parent, g_EventContext.eventType, g_EventContext.eventNumber);
}
ACTION(F_ActionSetRelative) {
  (void)r, (void)self, (void)other;
  // The setting stays in force for later actions until this one is called again, so a game that
  // turns it on also has to turn it off.
  g_ActionRelative = b(argc, a, 0) ? 1 : 0;
}

// The names kept for old games that do nothing.
ACTION(F_ActionNoEffect) { (void)r, (void)self, (void)other, (void)argc, (void)a; }

}  // namespace

// A row holds a name, its handler and its argument count. Both spellings of colour point to the
// same handler, and names tied to F_ActionNoEffect stay registered so that calls to them still
// resolve. A new action here needs its row in this table to be reachable from game code.
void Action_RegisterBuiltins() {
  static const ActionRow kRows[] = {
      {"action_move", F_ActionMove, 2},
      {"action_set_motion", F_ActionSetMotion, 2},
      {"action_move_point", F_ActionMovePoint, 3},
      {"action_set_hspeed", F_ActionSetHSpeed, 1},
      {"action_set_vspeed", F_ActionSetVSpeed, 1},
      {"action_set_gravity", F_ActionSetGravity, 2},
      {"action_set_friction", F_ActionSetFriction, 1},
      {"action_reverse_xdir", F_ActionReverseX, 0},
      {"action_reverse_ydir", F_ActionReverseY, 0},
      {"action_move_to", F_ActionMoveTo, 2},
      {"action_move_start", F_ActionMoveStart, 0},
      {"action_move_random", F_ActionMoveRandom, 2},
      {"action_snap", F_ActionSnap, 2},
      {"action_wrap", F_ActionWrap, 1},
      {"action_move_contact", F_ActionMoveContact, 3},
      {"action_bounce", F_ActionBounce, 2},
      {"action_path", F_ActionPath, 4},
      {"action_path_end", F_ActionPathEnd, 0},
      {"action_path_position", F_ActionPathPosition, 1},
      {"action_path_speed", F_ActionPathSpeed, 1},
      {"action_linear_step", F_ActionLinearStep, 4},
      {"action_potential_step", F_ActionPotentialStep, 4},
      {"action_kill_object", F_ActionKillObject, 0},
      {"action_create_object", F_ActionCreateObject, 3},
      {"action_create_object_motion", F_ActionCreateObjectMotion, 5},
      {"action_create_object_random", F_ActionCreateObjectRandom, 6},
      {"action_change_object", F_ActionChangeObject, 2},
      {"action_kill_position", F_ActionKillPosition, 2},
      {"action_set_sprite", F_ActionSetSprite, 2},
      {"action_sprite_set", F_ActionSpriteSet, 3},
      {"action_sprite_transform", F_ActionSpriteTransform, 4},
      {"action_sprite_color", F_ActionSpriteColour, 2},
      {"action_sprite_colour", F_ActionSpriteColour, 2},
      {"action_set_alarm", F_ActionSetAlarm, 2},
      {"action_set_timeline", F_ActionSetTimeline, 2},
      {"action_timeline_set", F_ActionTimelineSet, 4},
      {"action_timeline_start", F_ActionTimelineStart, 0},
      {"action_timeline_pause", F_ActionTimelinePause, 0},
      {"action_timeline_stop", F_ActionTimelineStop, 0},
      {"action_set_timeline_position", F_ActionSetTimelinePosition, 1},
      {"action_set_timeline_speed", F_ActionSetTimelineSpeed, 1},
      {"action_if", F_ActionIf, 1},
      {"action_if_empty", F_ActionIfEmpty, 3},
      {"action_if_collision", F_ActionIfCollision, 3},
      {"action_if_object", F_ActionIfObject, 3},
      {"action_if_number", F_ActionIfNumber, 3},
      {"action_if_aligned", F_ActionIfAligned, 2},
      {"action_if_dice", F_ActionIfDice, 1},
      {"action_if_question", F_ActionIfQuestion, 1},
      {"action_if_mouse", F_ActionIfMouse, 1},
      {"action_if_variable", F_ActionIfVariable, 3},
      {"action_if_score", F_ActionIfScore, 2},
      {"action_if_life", F_ActionIfLife, 2},
      {"action_if_health", F_ActionIfHealth, 2},
      {"action_if_sound", F_ActionIfSound, 1},
      {"action_if_next_room", F_ActionIfNextRoom, 0},
      {"action_if_previous_room", F_ActionIfPreviousRoom, 0},
      {"action_set_score", F_ActionSetScore, 1},
      {"action_set_life", F_ActionSetLife, 1},
      {"action_set_health", F_ActionSetHealth, 1},
      {"action_set_caption", F_ActionSetCaption, 6},
      {"action_another_room", F_ActionAnotherRoom, 1},
      {"action_current_room", F_ActionCurrentRoom, 0},
      {"action_next_room", F_ActionNextRoom, 0},
      {"action_previous_room", F_ActionPreviousRoom, 0},
      {"action_end_game", F_ActionEndGame, 0},
      {"action_restart_game", F_ActionRestartGame, 0},
      {"action_save_game", F_ActionSaveGame, 1},
      {"action_load_game", F_ActionLoadGame, 1},
      {"action_sleep", F_ActionSleep, 2},
      {"action_message", F_ActionMessage, 1},
      {"action_show_info", F_ActionShowInfo, 0},
      {"action_show_video", F_ActionShowVideo, 3},
      {"action_webpage", F_ActionWebpage, 1},
      {"action_snapshot", F_ActionSnapshot, 1},
      {"action_fullscreen", F_ActionFullscreen, 1},
      {"action_set_cursor", F_ActionSetCursor, 2},
      {"action_execute_script", F_ActionExecuteScript, 6},
      {"action_inherited", F_ActionInherited, 0},
      {"action_set_relative", F_ActionSetRelative, 1},
      {"action_path_old", F_ActionNoEffect, 3},
      {"action_draw_font", F_ActionNoEffect, 1},
      {"action_draw_font_old", F_ActionNoEffect, 6},
      {"action_fill_color", F_ActionNoEffect, 1},
      {"action_fill_colour", F_ActionNoEffect, 1},
      {"action_line_color", F_ActionNoEffect, 1},
      {"action_line_colour", F_ActionNoEffect, 1},
      {"action_highscore", F_ActionNoEffect, 0},
  };
  AddRows(kRows);
  action::RegisterDrawingActions();
  action::RegisterParticleActions();
}
