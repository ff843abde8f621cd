/*
 * Fills the runner's gamepad slots from SDL. Slots 0 to 3 take Xbox 360 and Xbox One type pads
 * through SDL's game controller calls; the slots after them take other joysticks, read raw and
 * laid out by a mapping or by the plain layout. XInput_Load and DInput_Init start the SDL
 * subsystems, Gamepad_Init then puts pads into g_Gamepads, and Gamepad_Poll copies fresh readings
 * into them. Gamepad_DetectXInput and DInput_Rescan pick up newly plugged devices, and
 * Gamepad_Quit frees everything. The two halves share g_Gamepads but keep their own lists of open
 * devices.
 */
#include <SDL2/SDL.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/console.h"
#include "runner/command_line.h"
#include "runner/game_header.h"
#include "runner/gamepad.h"
#include "runner/gamepad_device.h"
#include "runner/gamepad_mapping.h"

namespace {

constexpr int kXInputSlots = 4;
constexpr int kGenericSlots = 8;
constexpr uint64_t kFeatureGamepadPolling = uint64_t(1) << 2;
// The generic joystick state holds at most 8 axes, 4 hats and 128 buttons.
constexpr int kMaxAxes = 8, kMaxHats = 4, kMaxButtons = 128;
constexpr const char* kXInputDescription = "Xbox 360 Controller (XInput STANDARD GAMEPAD)";

// Set by the first attempt even when it fails, so a failed start is not repeated until
// Gamepad_Quit clears it.
bool s_xinputTried = false;
bool s_xinputLoaded = false;
bool s_missingLogged = false;
bool s_joystickStarted = false;  // DInput_Init's reference to SDL's joystick subsystem
// Indexed like the first four entries of g_Gamepads; null marks a free slot.
SDL_GameController* s_xinput[kXInputSlots] = {};
// Owns the generic pads. g_Gamepads only borrows these pointers, from index 4 up.
GamepadDevice* s_genericPads[kGenericSlots] = {};
std::vector<GamepadDevice*> s_freePads;  // a stack: back() is taken first

// One open generic joystick. The node owns `joystick` and borrows `slot` from s_genericPads;
// `mapping` may be kept because mappings live to the end of the process.
struct DInputDevice {
  DInputDevice* next = nullptr;
  SDL_Joystick* joystick = nullptr;
  // SDL's instance id stays with a device while it is plugged in, whereas device indices shift, so
  // DInput_Rescan matches on this.
  SDL_JoystickID instance = -1;
  SDL_JoystickGUID product{};
  GamepadDevice* slot = nullptr;  // null when all eight were taken
  std::string name, description;
  const GamepadMapping* mapping = nullptr;
  int buttons = 0, hats = 0, axes = 0;
};
DInputDevice* s_devices = nullptr;  // newest first

// Scratch for a poll, reused so a frame allocates nothing once sizes settle.
std::vector<float> s_rawButtons, s_rawAxes, s_buttons, s_axes;
std::vector<int> s_hats;

void allowBackgroundInput() {
  // The runner reads pads whether or not its window has the focus, as the
  // platform's background, non-exclusive joystick access does; SDL would
  // otherwise drop joystick input while no window of ours is focused (the
  // offscreen driver never focuses one).
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
}

// Decides which half handles a device: detection takes only these types and the generic code skips
// them, so no device lands in both.
bool isXboxType(int deviceIndex) {
  const SDL_GameControllerType type = SDL_GameControllerTypeForIndex(deviceIndex);
  return type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
}

GamepadDevice* popFreePad() {
  if (s_freePads.empty()) return nullptr;
  GamepadDevice* pad = s_freePads.back();
  s_freePads.pop_back();
  return pad;
}

// Closes and frees the node only. The caller must already have unlinked it and dealt with its
// slot, which does not go back to s_freePads here.
void release(DInputDevice* d) {
  if (d->joystick != nullptr) SDL_JoystickClose(d->joystick);
  delete d;
}

// Opens the joystick at `deviceIndex` and names it (the mapping's name when
// its GUID has a mapping); null when it cannot be opened.
DInputDevice* createDevice(int deviceIndex) {
  SDL_Joystick* j = SDL_JoystickOpen(deviceIndex);
  if (j == nullptr) return nullptr;
  auto* d = new DInputDevice;
  d->joystick = j;
  d->instance = SDL_JoystickInstanceID(j);
  d->product = SDL_JoystickGetGUID(j);
  d->mapping = Gamepad_FindMapping(d->product.data);
  const char* product = SDL_JoystickName(j);
  if (d->mapping != nullptr) {
    d->name = d->description = d->mapping->name;
  } else {
    // SDL may return a null name, which must not reach std::string.
    d->name = d->description = product != nullptr ? product : "";
  }
  return d;
}

// Reads the device's input counts; false when SDL cannot say.
bool setupDevice(DInputDevice* d) {
  const int axes = SDL_JoystickNumAxes(d->joystick);
  const int hats = SDL_JoystickNumHats(d->joystick);
  const int buttons = SDL_JoystickNumButtons(d->joystick);
  // SDL reports an error as a negative count, which would turn into a huge size in the resize
  // calls of pollDevice.
  if (axes < 0 || hats < 0 || buttons < 0) return false;
  d->axes = SDL_min(axes, kMaxAxes);
  d->hats = SDL_min(hats, kMaxHats);
  d->buttons = SDL_min(buttons, kMaxButtons);
  return true;
}

DInputDevice* findByInstance(DInputDevice* list, SDL_JoystickID id) {
  for (DInputDevice* d = list; d != nullptr; d = d->next) {
    if (d->instance == id) return d;
  }
  return nullptr;
}

// An unplugged device is only marked disconnected here; it keeps its node and slot until
// DInput_Rescan removes it.
void pollDevice(DInputDevice* d) {
  if (!SDL_JoystickGetAttached(d->joystick)) {
    if (d->slot != nullptr) d->slot->SetConnected(false);
    return;
  }
  if (d->slot == nullptr) return;
  s_rawAxes.resize(size_t(d->axes));
  // Maps -32768 to -1.0 and 32767 to just under 1.0.
  for (int i = 0; i < d->axes; ++i) s_rawAxes[size_t(i)] = float(SDL_JoystickGetAxis(d->joystick, i)) / 32768.0f;
  s_rawButtons.resize(size_t(d->buttons));
  for (int i = 0; i < d->buttons; ++i) s_rawButtons[size_t(i)] = SDL_JoystickGetButton(d->joystick, i) != 0 ? 1.0f : 0.0f;
  s_hats.resize(size_t(d->hats));
  // SDL's hat bits are the direction masks: 1 up, 2 right, 4 down, 8 left.
  for (int i = 0; i < d->hats; ++i) s_hats[size_t(i)] = SDL_JoystickGetHat(d->joystick, i) & 15;
  if (d->mapping != nullptr) {
    DInput_ApplyMapping(*d->mapping, s_rawButtons, s_rawAxes, s_hats, &s_buttons, &s_axes);
  } else {
    DInput_RawLayout(s_rawButtons, s_rawAxes, s_hats, &s_buttons, &s_axes);
  }
  // The sizes come from the layout, not from the device: 10 buttons and one hat without a mapping
  // give 14 buttons.
  d->slot->Resize(int(s_buttons.size()), int(s_axes.size()));
  d->slot->SetValues(s_buttons.data(), int(s_buttons.size()), s_axes.data(), int(s_axes.size()));
  d->slot->SetConnected(true);
}

void DInput_Poll() {
  for (DInputDevice* d = s_devices; d != nullptr; d = d->next) pollDevice(d);
}

// Frees the slot for a later controller. g_Gamepads must hold at least four entries, which
// Gamepad_Poll and Gamepad_DetectXInput check first.
void disconnectXInput(int i) {
  if (s_xinput[i] != nullptr) SDL_GameControllerClose(s_xinput[i]);
  s_xinput[i] = nullptr;
  GamepadDevice* pad = g_Gamepads[size_t(i)];
  if (pad == nullptr) return;
  if (pad->IsConnected()) pad->SetDescription("");
  pad->SetConnected(false);
}

// Compares instance ids, so a controller that is already open is not given a second slot.
bool heldByXInput(SDL_JoystickID id) {
  for (SDL_GameController* c : s_xinput) {
    if (c != nullptr && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return true;
  }
  return false;
}

// Thumb values in the XInput sense: SDL's y axes grow downwards, XInput's
// upwards (~ undoes SDL's own conversion exactly).
float thumb(SDL_GameController* c, SDL_GameControllerAxis axis, bool upPositive) {
  // ~v equals -v - 1, so -32768 becomes 32767 and stays in range, where plain negation would give
  // 32768. A centred 0 becomes -1, a reading of about -0.00003.
  const int v = SDL_GameControllerGetAxis(c, axis);
  return float(upPositive ? ~v : v) / 32768.0f;
}
// Trigger bytes 0..255 as XInput reports them, read as byte / 256.
float trigger(SDL_GameController* c, SDL_GameControllerAxis axis) {
  const int v = SDL_max(0, int(SDL_GameControllerGetAxis(c, axis)));
  // Adding 16383 rounds to the nearest byte: 16384 gives 128 and reads 0.5, while a full 32767
  // gives 255 and reads about 0.996, never 1.
  return float((v * 255 + 16383) / 32767) / 256.0f;
}

void readXInput(int i) {
  SDL_GameController* c = s_xinput[i];
  GamepadDevice* pad = g_Gamepads[size_t(i)];
  if (c == nullptr || pad == nullptr || !pad->IsConnected()) return;
  // Unplugging is noticed during polling and empties the slot at once; filling it again takes a
  // call to Gamepad_DetectXInput.
  if (!SDL_GameControllerGetAttached(c)) {
    disconnectXInput(i);
    return;
  }
  // XInput's button word, bit by bit.
  static const SDL_GameControllerButton kBits[16] = {
      SDL_CONTROLLER_BUTTON_DPAD_UP,       SDL_CONTROLLER_BUTTON_DPAD_DOWN,     SDL_CONTROLLER_BUTTON_DPAD_LEFT,
      SDL_CONTROLLER_BUTTON_DPAD_RIGHT,    SDL_CONTROLLER_BUTTON_START,         SDL_CONTROLLER_BUTTON_BACK,
      SDL_CONTROLLER_BUTTON_LEFTSTICK,     SDL_CONTROLLER_BUTTON_RIGHTSTICK,    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
      SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_INVALID,       SDL_CONTROLLER_BUTTON_INVALID,
      SDL_CONTROLLER_BUTTON_A,             SDL_CONTROLLER_BUTTON_B,             SDL_CONTROLLER_BUTTON_X,
      SDL_CONTROLLER_BUTTON_Y};
  float buttons[16];
  for (int b = 0; b < 16; ++b) {
    buttons[b] = kBits[b] != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(c, kBits[b]) != 0 ? 1.0f : 0.0f;
  }
  // Bits 10 and 11 have no SDL button, so the loop leaves them 0 and the analogue triggers take
  // their places.
  buttons[10] = trigger(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  buttons[11] = trigger(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  const float axes[4] = {thumb(c, SDL_CONTROLLER_AXIS_LEFTX, false), thumb(c, SDL_CONTROLLER_AXIS_LEFTY, true),
                         thumb(c, SDL_CONTROLLER_AXIS_RIGHTX, false), thumb(c, SDL_CONTROLLER_AXIS_RIGHTY, true)};
  pad->SetValues(buttons, 16, axes, 4);
  // Every frame, as the motors are set; a zero duration keeps them at this
  // level until the next call.
  SDL_GameControllerRumble(c, Uint16(int(pad->vibrationLeft * 65535.0f)), Uint16(int(pad->vibrationRight * 65535.0f)),
                           0);
}

}  // namespace

// Tests bit 2 (mask 4) of the game's feature mask. When clear, the first four slots are neither
// detected nor read; generic joysticks are unaffected.
bool Gamepad_PollingEnabled() { return (g_GameHeader.featureMask & kFeatureGamepadPolling) != 0; }

void XInput_Load() {
  if (s_xinputTried) return;
  s_xinputTried = true;
  allowBackgroundInput();
  s_xinputLoaded = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

bool XInput_IsLoaded() { return s_xinputLoaded; }

// Prints at most once per process, since Gamepad_Quit does not reset s_missingLogged.
void XInput_ReportMissing() {
  if (s_xinputLoaded || s_missingLogged) return;
  s_missingLogged = true;
  g_OutputConsole->Output("!!!!! %s not found. Gamepad support disabled\n", "xinput1_3.dll");
}

void DInput_CreatePads() {
  if (s_genericPads[0] != nullptr) return;
  for (GamepadDevice*& pad : s_genericPads) pad = new GamepadDevice(128, 40);
  // Reversed so that back() is pad 0 and pads are handed out in rising order, the first going to
  // gamepad slot 4.
  s_freePads.assign(std::rbegin(s_genericPads), std::rend(s_genericPads));
}

// Returns the number of generic joysticks opened, 0 when they are switched off, or -1 when this
// call did not start the subsystem, because SDL failed or an earlier call had done it.
int DInput_Init() {
  if (g_Switches.noDirectInput) {
    Gamepad_Init(0);
    return 0;
  }
  int usable = -1;
  if (!s_joystickStarted) {
    allowBackgroundInput();
    s_joystickStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if (s_joystickStarted) {
      usable = 0;
      const int count = SDL_NumJoysticks();
      for (int i = 0; i < count; ++i) {
        if (isXboxType(i)) continue;
        DInputDevice* d = createDevice(i);
        if (d == nullptr) continue;
        if (!setupDevice(d)) {
          release(d);
          continue;
        }
        // Adding at the head reverses SDL's order: with joysticks A then B the list is B, A, so
        // Gamepad_Init gives B slot 4 and A slot 5.
        d->next = s_devices;
        s_devices = d;
        ++usable;
      }
    }
  }
  Gamepad_Init(kGenericSlots);
  return usable;
}

// Can run again: existing pads are kept and devices that already have a slot are passed over.
void Gamepad_Init(int genericSlots) {
  Gamepad_SetCount(kXInputSlots + genericSlots);
  for (int i = 0; i < kXInputSlots; ++i) {
    if (g_Gamepads[size_t(i)] == nullptr) g_Gamepads[size_t(i)] = new GamepadDevice(16, 4);
  }
  if (!g_Switches.noDirectInput) {
    DInput_CreatePads();
    for (int k = 0; k < genericSlots && k < kGenericSlots; ++k) g_Gamepads[size_t(kXInputSlots + k)] = s_genericPads[k];
    for (DInputDevice* d = s_devices; d != nullptr; d = d->next) {
      if (d->slot != nullptr) continue;
      d->slot = popFreePad();
      if (d->slot != nullptr) d->slot->SetDescription(d->description.c_str());
    }
  }
  if (s_xinputLoaded && Gamepad_PollingEnabled()) Gamepad_DetectXInput();
}

void Gamepad_Poll() {
  if (!g_Switches.noDirectInput) DInput_Poll();
  if (!s_xinputLoaded || !Gamepad_PollingEnabled() || g_Gamepads.size() < size_t(kXInputSlots)) return;
  for (int i = 0; i < kXInputSlots; ++i) readXInput(i);
}

void Gamepad_DetectXInput() {
  if (!s_xinputLoaded || !Gamepad_PollingEnabled() || g_Gamepads.size() < size_t(kXInputSlots)) return;
  for (int i = 0; i < kXInputSlots; ++i) {
    // Stale controllers are closed first, so their slots are free for the search below.
    if (s_xinput[i] == nullptr || !SDL_GameControllerGetAttached(s_xinput[i])) disconnectXInput(i);
  }
  const int count = SDL_NumJoysticks();
  for (int d = 0; d < count; ++d) {
    if (!isXboxType(d) || heldByXInput(SDL_JoystickGetDeviceInstanceID(d))) continue;
    int free = 0;
    while (free < kXInputSlots && s_xinput[free] != nullptr) ++free;
    if (free == kXInputSlots) return;
    s_xinput[free] = SDL_GameControllerOpen(d);
    // A failed open leaves the slot null, and the next device tries the same one.
    if (s_xinput[free] == nullptr) continue;
    GamepadDevice* pad = g_Gamepads[size_t(free)];
    pad->SetConnected(true);
    pad->SetDescription(kXInputDescription);
  }
}

// Moves every device still present from s_devices to `found` and opens new ones; the remainder is
// gone. With A and B known, A unplugged and C added, B moves over with its slot, C is created, and
// A is left to be released.
void DInput_Rescan() {
  if (g_Switches.noDirectInput || !s_joystickStarted) return;
  DInputDevice* found = nullptr;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (isXboxType(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (findByInstance(found, id) != nullptr) continue;
    // A known device keeps its node and slot.
    DInputDevice** link = &s_devices;
    while (*link != nullptr && (*link)->instance != id) link = &(*link)->next;
    DInputDevice* d = *link;
    if (d != nullptr) {
      *link = d->next;
    } else {
      d = createDevice(i);
      if (d == nullptr) continue;
      if (!setupDevice(d)) {
        release(d);
        continue;
      }
      d->slot = popFreePad();
      if (d->slot != nullptr) {
        d->slot->SetDescription(d->description.c_str());
        d->slot->SetConnected(true);
      }
    }
    d->next = found;
    found = d;
  }
  // What is left of the old list was not found again.
  while (s_devices != nullptr) {
    DInputDevice* gone = s_devices;
    s_devices = gone->next;
    if (gone->slot != nullptr) {
      gone->slot->SetConnected(false);
      gone->slot->SetDescription("");
      // The freed pad goes on top of the stack, so the next new device takes it first.
      s_freePads.push_back(gone->slot);
    }
    release(gone);
  }
  s_devices = found;
}

// Joysticks opened by DInput_Init are first marked connected in pollDevice, so they are included
// only after a Gamepad_Poll.
void Gamepad_PostDiscovered() {
  for (GamepadDevice* pad : g_Gamepads) {
    if (pad != nullptr && pad->IsConnected()) pad->PostConnectionEvent();
  }
}

void Gamepad_Quit() {
  for (int i = 0; i < kXInputSlots; ++i) {
    if (s_xinput[i] != nullptr) SDL_GameControllerClose(s_xinput[i]);
    s_xinput[i] = nullptr;
  }
  // Only the first four are deleted here; the others belong to s_genericPads and would be freed
  // twice.
  for (size_t i = 0; i < g_Gamepads.size() && i < size_t(kXInputSlots); ++i) delete g_Gamepads[i];
  g_Gamepads.clear();
  g_OutputConsole->Output("Attempting to set gamepadcount to %d\n", 0);
  for (GamepadDevice*& pad : s_genericPads) {
    delete pad;
    pad = nullptr;
  }
  s_freePads.clear();
  while (s_devices != nullptr) {
    DInputDevice* d = s_devices;
    s_devices = d->next;
    release(d);
  }
  // SDL counts subsystem references, so each half gives back only the one it took, after its
  // devices are closed.
  if (s_joystickStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  s_joystickStarted = false;
  if (s_xinputLoaded) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  s_xinputLoaded = s_xinputTried = false;
}
