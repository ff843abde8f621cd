/*
 * Answers the joystick built-in functions for two sticks and, in the event phase, raises
 * mouse-type events for tilted axes and held buttons. Both uses go through joystick(), which
 * starts SDL's joystick subsystem when needed and keeps one open handle per stick, and read(),
 * which takes a fresh reading scaled to 0..65535. The event phase first works out, once, whether
 * anything listens for these events, then reads only sticks marked present, while the built-in
 * functions ask SDL at each call. Joystick_Quit releases the handles and the subsystem; a later
 * query would start both again.
 */
#include "runner/joystick.h"

#include <SDL2/SDL.h>

#include <initializer_list>

#include "runner/command_line.h"
#include "runner/input_events.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/object_lists.h"

namespace {

// Lies above the two presence bits in s_presence. It is set from the start, so the first event
// phase with listeners checks for sticks, and is then cleared; after that only
// Joystick_CheckPresence changes the bits.
constexpr uint32_t kPresenceRecheck = 1u << 16;
// Chosen to give exactly 0.0 in axisPosition (32767 / 32767 - 1) and to fall between the event
// thresholds, so a missing axis raises nothing.
constexpr uint32_t kCentred = 32767;  // an axis the stick lacks reads centred
constexpr uint32_t kPovCentred = 65535;

uint32_t s_presence = kPresenceRecheck;  // bit 0, 1: joystick 1, 2 present
bool s_eventsWorkedOut = false;
bool s_anyJoystickEvent = false;
bool s_subsystemStarted = false;
SDL_Joystick* s_open[2] = {};

struct Reading {
  uint32_t axis[6];  // x, y, z, r, u, v in 0..65535
  uint32_t buttons;  // bit k: button k + 1
  uint32_t pov;      // hundredths of a degree, kPovCentred when centred
};

// The SDL joystick at device index `which` (0 or 1), opened on first use and
// reopened when another device took that index; null when none answers.
SDL_Joystick* joystick(int which) {
  // A failed start leaves the flag false, so the next call tries again.
  if (!s_subsystemStarted) s_subsystemStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
  if (!s_subsystemStarted) return nullptr;
  if (which >= SDL_NumJoysticks()) {
    // The index no longer exists, so the handle kept for it is closed rather than left pointing at
    // an unplugged stick.
    if (s_open[which] != nullptr) SDL_JoystickClose(s_open[which]);
    s_open[which] = nullptr;
    return nullptr;
  }
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(which);
  // Device indices shift when a stick is unplugged, but the instance id belongs to one connection.
  // If the first of two sticks goes, the second moves to index 0, the ids differ and the old
  // handle is replaced.
  if (s_open[which] != nullptr && SDL_JoystickInstanceID(s_open[which]) != id) {
    SDL_JoystickClose(s_open[which]);
    s_open[which] = nullptr;
  }
  if (s_open[which] == nullptr) s_open[which] = SDL_JoystickOpen(which);
  return s_open[which];
}

// Returns false without touching the reading when no stick answers, so callers must test the
// result before using it.
bool read(int which, Reading* r) {
  SDL_Joystick* j = joystick(which);
  if (j == nullptr || !SDL_JoystickGetAttached(j)) return false;
  // A query of the current position, as the old interface made one.
  SDL_JoystickUpdate();
  const int axes = SDL_JoystickNumAxes(j);
  // SDL axes run from -32768 to 32767; adding 32768 moves them to 0..65535, with SDL's 0 at 32768.
  for (int a = 0; a < 6; ++a) r->axis[a] = a < axes ? uint32_t(int(SDL_JoystickGetAxis(j, a)) + 32768) : kCentred;
  r->buttons = 0;
  // The mask has 32 bits, so later buttons are ignored. A negative count, SDL's error result,
  // simply skips the loop.
  const int buttons = SDL_min(SDL_JoystickNumButtons(j), 32);
  for (int b = 0; b < buttons; ++b) {
    if (SDL_JoystickGetButton(j, b) != 0) r->buttons |= 1u << b;
  }
  r->pov = kPovCentred;
  // Only the first hat counts. Angles run clockwise from up, and a centred hat matches no entry,
  // which leaves kPovCentred in place.
  if (SDL_JoystickNumHats(j) > 0) {
    static const struct {
      uint8_t hat;
      uint32_t angle;
    } kAngles[] = {{SDL_HAT_UP, 0},         {SDL_HAT_RIGHTUP, 4500},  {SDL_HAT_RIGHT, 9000},
                   {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_DOWN, 18000}, {SDL_HAT_LEFTDOWN, 22500},
                   {SDL_HAT_LEFT, 27000},   {SDL_HAT_LEFTUP, 31500}};
    const uint8_t hat = SDL_JoystickGetHat(j, 0);
    for (const auto& a : kAngles) {
      if (a.hat == hat) r->pov = a.angle;
    }
  }
  return true;
}

// Id 2 is the second joystick; every other id the first.
int which(const RValue* args) { return Arg_GetInt32(args, 0) == 2 ? 1 : 0; }

#define JOY_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

JOY_HANDLER(F_JoystickExists) { RValue_SetReal(result, joystick(which(args)) != nullptr ? 1.0 : 0.0); }

JOY_HANDLER(F_JoystickDirection) {
  Reading r;
  if (!read(which(args), &r)) {
    // The same code as a centred stick, 97 + 3 * 1 + 1, so no stick and a stick at rest look
    // alike.
    RValue_SetReal(result, 101);
    return;
  }
  const uint32_t x = r.axis[0], y = r.axis[1];
  // Codes follow the numeric keypad, with the upper row highest. A stick pushed up, x 32768 and y
  // 0, gives row 2, column 1 and so 97 + 6 + 1 = 104.
  const int row = y <= 19999 ? 2 : y <= 44000 ? 1 : 0;
  const int column = x <= 19999 ? 0 : x <= 44000 ? 1 : 2;
  RValue_SetReal(result, 97 + 3 * row + column);
}

JOY_HANDLER(F_JoystickName) {
  SDL_Joystick* j = joystick(which(args));
  const char* name = j != nullptr ? SDL_JoystickName(j) : nullptr;
  RValue_SetString(result, name != nullptr ? name : "");
}

JOY_HANDLER(F_JoystickAxes) {
  SDL_Joystick* j = joystick(which(args));
  RValue_SetReal(result, j != nullptr ? SDL_max(SDL_JoystickNumAxes(j), 0) : 0);
}

JOY_HANDLER(F_JoystickButtons) {
  SDL_Joystick* j = joystick(which(args));
  // Capped at 32, the highest button F_JoystickCheckButton can test; negative error counts become
  // 0.
  RValue_SetReal(result, j != nullptr ? SDL_clamp(SDL_JoystickNumButtons(j), 0, 32) : 0);
}

// The capability flags: z, r, u and v axes, and a point of view.
JOY_HANDLER(F_JoystickHasPov) {
  SDL_Joystick* j = joystick(which(args));
  // A third axis is enough, so a result of 1 does not promise that joystick_pov will return an
  // angle.
  const bool flags = j != nullptr && (SDL_JoystickNumAxes(j) > 2 || SDL_JoystickNumHats(j) > 0);
  RValue_SetReal(result, flags ? 1.0 : 0.0);
}

JOY_HANDLER(F_JoystickCheckButton) {
  const int32_t button = Arg_GetInt32(args, 1);
  Reading r;
  // The range test comes before the shift, which is only defined for 0 to 31, and spares reading
  // the stick for a button that cannot exist.
  const bool down = button >= 1 && button <= 32 && read(which(args), &r) && (r.buttons & (1u << (button - 1))) != 0;
  RValue_SetReal(result, down ? 1.0 : 0.0);
}

void axisPosition(RValue* result, RValue* args, int axis) {
  Reading r;
  // Maps 0 to -1.0 and 32767 to 0.0; the top value, 65535, comes out slightly above 1.0.
  RValue_SetReal(result, read(which(args), &r) ? double(r.axis[axis]) / 32767.0 - 1.0 : 0.0);
}
JOY_HANDLER(F_JoystickXpos) { axisPosition(result, args, 0); }
JOY_HANDLER(F_JoystickYpos) { axisPosition(result, args, 1); }
JOY_HANDLER(F_JoystickZpos) { axisPosition(result, args, 2); }
JOY_HANDLER(F_JoystickRpos) { axisPosition(result, args, 3); }
JOY_HANDLER(F_JoystickUpos) { axisPosition(result, args, 4); }
JOY_HANDLER(F_JoystickVpos) { axisPosition(result, args, 5); }

JOY_HANDLER(F_JoystickPov) {
  Reading r;
  // kPovCentred is above 36000, so a centred or missing hat gives -1, as does a missing stick.
  const bool ok = read(which(args), &r) && r.pov <= 36000;
  RValue_SetReal(result, ok ? double(r.pov) / 100.0 : -1.0);
}

// Covers the numbers raiseEvents can raise: 16 to 28 for the first stick and 31 to 43 for the
// second, without the skipped one in each run. The two must be kept in step, or an event could be
// listened for and never raised.
bool anyJoystickEvent() {
  int total = 0;
  for (int base : {16, 31}) {
    for (int n = base; n < base + 13; ++n) {
      if (n == base + 4) continue;  // 20 and 35 are not joystick events
      total += ObjectLists_Get(EVENT_MOUSE, n).count;
    }
  }
  return total > 0;
}

// Works on the current level, not on changes, so a held direction or button raises its event again
// in every phase. A diagonal raises two: x 10000 and y 60000 with base 16 give 16 and 19. Button 1
// is base + 5 and button 8 is base + 12; higher buttons raise none.
void raiseEvents(int base, const Reading& r) {
  const uint32_t x = r.axis[0], y = r.axis[1];
  if (x < 20000) Event_MouseGlobal(base);
  if (x > 44000) Event_MouseGlobal(base + 1);
  if (y < 20000) Event_MouseGlobal(base + 2);
  if (y > 44000) Event_MouseGlobal(base + 3);
  for (int k = 1; k <= 8; ++k) {
    if ((r.buttons & (1u << (k - 1))) != 0) Event_MouseGlobal(base + 4 + k);
  }
}

}  // namespace

const JoystickBuiltin kJoystickBuiltins[] = {
    {"joystick_exists", F_JoystickExists, 1},     {"joystick_direction", F_JoystickDirection, 1},
    {"joystick_name", F_JoystickName, 1},         {"joystick_axes", F_JoystickAxes, 1},
    {"joystick_buttons", F_JoystickButtons, 1},   {"joystick_has_pov", F_JoystickHasPov, 1},
    {"joystick_check_button", F_JoystickCheckButton, 2}, {"joystick_xpos", F_JoystickXpos, 1},
    {"joystick_ypos", F_JoystickYpos, 1},         {"joystick_zpos", F_JoystickZpos, 1},
    {"joystick_rpos", F_JoystickRpos, 1},         {"joystick_upos", F_JoystickUpos, 1},
    {"joystick_vpos", F_JoystickVpos, 1},         {"joystick_pov", F_JoystickPov, 1},
};
const int kJoystickBuiltinCount = int(sizeof kJoystickBuiltins / sizeof kJoystickBuiltins[0]);

void Joystick_RegisterBuiltins() {
  for (int i = 0; i < kJoystickBuiltinCount; ++i) {
    Function_Add(kJoystickBuiltins[i].name, kJoystickBuiltins[i].handler, kJoystickBuiltins[i].argCount);
  }
}

void Joystick_CheckPresence() {
  // The presence bits serve only the event phase, so without listeners SDL is not even started
  // here.
  if (!s_anyJoystickEvent) return;
  for (int j = 0; j < 2; ++j) {
    if (joystick(j) != nullptr) {
      s_presence |= 1u << j;
    } else {
      s_presence &= ~(1u << j);
    }
  }
}

void Joystick_EventPhase() {
  if (g_Switches.noDirectInput) return;
  // The event lists are examined once and the answer kept, so the lists must be filled before the
  // first call; listeners added later do not change it.
  if (!s_eventsWorkedOut) {
    s_eventsWorkedOut = true;
    s_anyJoystickEvent = anyJoystickEvent();
  }
  if (!s_anyJoystickEvent) return;
  if ((s_presence & kPresenceRecheck) != 0) {
    s_presence &= ~kPresenceRecheck;
    Joystick_CheckPresence();
  }
  for (int j = 0; j < 2; ++j) {
    Reading r;
    // The presence bit may be out of date; a stick unplugged since the last check fails in read
    // and raises nothing.
    if ((s_presence & (1u << j)) != 0 && read(j, &r)) raiseEvents(j == 0 ? 16 : 31, r);
  }
}

void Joystick_Quit() {
  // Handles are closed before the subsystem they belong to is shut down. The loop variable is a
  // reference, so setting it to null clears the stored handle itself and joystick() will not reuse
  // it.
  for (SDL_Joystick*& j : s_open) {
    if (j != nullptr) SDL_JoystickClose(j);
    j = nullptr;
  }
  if (s_subsystemStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  s_subsystemStarted = false;
}
