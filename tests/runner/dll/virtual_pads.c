/* A shared library of our own for the gamepad tests: game code attaches
   virtual joysticks through SDL (the runner's SDL, in the runner's process),
   moves their axes, buttons and hats, detaches them, and reads back what the
   runner asked of their motors. Numbers in and out, as external calls take. */
#include <SDL2/SDL.h>

enum { kMaxPads = 16 };

typedef struct {
  int used;
  SDL_JoystickID instance;
  SDL_Joystick* joystick; /* opened by this library on the first change */
  double rumble[2];       /* last low and high frequency levels, -1 before any */
} Pad;

static Pad s_pads[kMaxPads];
static char s_text[64];

static int SDLCALL rumble(void* userdata, Uint16 low, Uint16 high) {
  Pad* pad = (Pad*)userdata;
  pad->rumble[0] = low;
  pad->rumble[1] = high;
  return 0;
}

static Pad* pad(double id) {
  const int i = (int)id;
  return i >= 0 && i < kMaxPads && s_pads[i].used ? &s_pads[i] : NULL;
}

static int deviceIndex(const Pad* p) {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == p->instance) return i;
  }
  return -1;
}

static SDL_Joystick* opened(Pad* p) {
  if (p->joystick == NULL) {
    const int index = deviceIndex(p);
    if (index >= 0) p->joystick = SDL_JoystickOpen(index);
  }
  return p->joystick;
}

/* kind 0: an Xbox 360 type controller (6 axes, 15 buttons; the counts are
   ignored); kind 1 and 2: generic joysticks of two names (so two GUIDs) with
   the given counts. Returns the pad id, or -1. */
double vpad_attach(double kind, double axes, double buttons, double hats) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return -1;
  int slot = 0;
  while (slot < kMaxPads && s_pads[slot].used) ++slot;
  if (slot == kMaxPads) return -1;
  Pad* p = &s_pads[slot];
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.userdata = p;
  d.Rumble = rumble;
  if ((int)kind == 0) {
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.vendor_id = 0x045E;
    d.product_id = 0x028E;
    d.button_mask = 0x7FFF;
    d.axis_mask = 0x3F;
    d.name = "Virtual standard pad"; /* a name with "Xbox" in it would get SDL's name-based layout */
  } else {
    d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    d.naxes = (Uint16)axes;
    d.nbuttons = (Uint16)buttons;
    d.nhats = (Uint16)hats;
    d.vendor_id = 0x1209;
    d.product_id = (int)kind == 1 ? 0x0001 : 0x0002;
    d.name = (int)kind == 1 ? "Virtual generic pad" : "Virtual second pad";
  }
  const int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0) return -1;
  p->used = 1;
  p->instance = SDL_JoystickGetDeviceInstanceID(index);
  p->joystick = NULL;
  p->rumble[0] = p->rumble[1] = -1;
  return slot;
}

double vpad_detach(double id) {
  Pad* p = pad(id);
  if (p == NULL) return 0;
  if (p->joystick != NULL) SDL_JoystickClose(p->joystick);
  p->joystick = NULL;
  const int index = deviceIndex(p);
  p->used = 0;
  return index >= 0 && SDL_JoystickDetachVirtual(index) == 0 ? 1 : 0;
}

double vpad_axis(double id, double axis, double value) {
  Pad* p = pad(id);
  SDL_Joystick* j = p != NULL ? opened(p) : NULL;
  return j != NULL && SDL_JoystickSetVirtualAxis(j, (int)axis, (Sint16)value) == 0 ? 1 : 0;
}

double vpad_button(double id, double button, double down) {
  Pad* p = pad(id);
  SDL_Joystick* j = p != NULL ? opened(p) : NULL;
  return j != NULL && SDL_JoystickSetVirtualButton(j, (int)button, (Uint8)down) == 0 ? 1 : 0;
}

double vpad_hat(double id, double hat, double mask) {
  Pad* p = pad(id);
  SDL_Joystick* j = p != NULL ? opened(p) : NULL;
  return j != NULL && SDL_JoystickSetVirtualHat(j, (int)hat, (Uint8)mask) == 0 ? 1 : 0;
}

/* 0: the low frequency (left) motor, 1: the high frequency (right) one. */
double vpad_rumble(double id, double motor) {
  Pad* p = pad(id);
  return p != NULL && (motor == 0 || motor == 1) ? p->rumble[(int)motor] : -2;
}

/* Whether the joystick is open in the process while this library has not
   opened it: the runner opened it. */
double vpad_runner_opened(double id) {
  Pad* p = pad(id);
  if (p == NULL || p->joystick != NULL) return -1;
  return SDL_JoystickFromInstanceID(p->instance) != NULL ? 1 : 0;
}

/* The 32-digit GUID, the identifier mapping strings name. */
const char* vpad_guid(double id) {
  Pad* p = pad(id);
  const int index = p != NULL ? deviceIndex(p) : -1;
  if (index < 0) return "";
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), s_text, sizeof s_text);
  return s_text;
}
