/*
 * Finds the event an object runs for a type and number, executes its code, and names events for
 * error reports. A run usually enters through Instance_PerformEvent or Event_PerformAll, passes
 * the room-change and error filters in Event_PerformChecked, and reaches PerformEvent, which looks
 * the event up through the parents and calls CEvent::Execute. PerformEvent and Execute save the
 * global state they change in locals and put it back afterwards, so an event started from inside
 * another leaves the outer one's context intact. The naming functions return literals or static
 * buffers, so a returned text lasts only until a later call overwrites it.
 */
#include "world/event.h"

#include <cstdio>
#include <cstring>

#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/world_state.h"

uint8_t g_ActionRelative = 0;
int32_t g_EventNesting = 0;

namespace {

// Assembles the value byte by byte, so neither the alignment of the image offset nor the byte
// order of the host matters. The bytes 10 27 00 00 (hex) give 0x2710, which is 10000.
uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The sum is taken in 64 bits, so an offset near the top of the 32-bit range cannot wrap round and
// pass. With limits 100 and 200, four bytes at 196 fit exactly, while four at 197 do not.
bool inside(uint32_t at, uint64_t bytes, uint32_t start, uint32_t end) {
  return at >= start && uint64_t(at) + bytes <= end;
}

// Kept apart from the key, mouse and other name buffers because those texts are formatted into
// this one; source and target of snprintf must not overlap.
char s_description[512];
char s_keyName[64];

}  // namespace

// The event owns its code object, which is why the class forbids copying: two copies would delete
// the same pointer.
CEvent::~CEvent() { delete m_code; }

bool CEvent::Load(const uint8_t* image, uint32_t limitStart, uint32_t limitEnd, uint32_t actionListOffset) {
  if (!inside(actionListOffset, 4, limitStart, limitEnd)) return false;
  uint32_t count = readLe32(image + actionListOffset);
  // The whole offset table must fit, although only its first entry is read. The count is widened
  // before the multiplication so that a huge count cannot wrap to a small size.
  if (!inside(actionListOffset + 4, uint64_t(count) * 4, limitStart, limitEnd)) return false;
  if (count == 0) return true;  // no action: the event stays without code
  uint32_t action = readLe32(image + actionListOffset + 4);
  if (!inside(action, 36, limitStart, limitEnd)) return false;
  // The last four bytes of the 36-byte action record hold the code index. Only the first action of
  // the list supplies code; later ones are ignored.
  auto codeIndex = int32_t(readLe32(image + action + 32));
  // Old code is dropped only after every check has passed, so a failed Load leaves an earlier
  // binding as it was.
  delete m_code;
  m_code = new CCode(codeIndex, false);
  // A non-null name is what Present() tests, so the empty text marks the event as bound.
  m_name = "";
  return true;
}

bool CEvent::Execute(CInstance* self, CInstance* other) {
  // Event code starts with the relative flag clear, and the caller's value returns afterwards, so
  // an event triggered in the middle of an action does not disturb that action's setting.
  const uint8_t savedRelative = g_ActionRelative;
  g_ActionRelative = 0;
  RValue result;
  RValue_SetReal(&result, 0.0);
  bool ok = Code_Execute(self, other, m_code, &result, 1);
  // The event's return value is discarded, but it may hold resources and must be released; success
  // travels separately in ok.
  RValue_Free(&result);
  g_ActionRelative = savedRelative;
  return ok;
}

// Reports through definer which object actually supplied the event, possibly a parent. When
// nothing is found definer is not written, so callers should preset it; null is accepted if the
// owner is of no interest.
CEvent* Event_FindWithParents(int32_t objectIndex, int type, int number, int32_t* definer) {
  CObject* o = ObjectIndex_Find(objectIndex);
  if (o == nullptr) return nullptr;
  CObject* found = nullptr;
  CEvent* e = o->FindEvent(type, number, &found);
  if (e != nullptr && definer != nullptr) *definer = found->m_index;
  return e;
}

bool PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int type, int number) {
  int32_t definer = objectIndex;
  CEvent* e = Event_FindWithParents(objectIndex, type, number, &definer);
  if (e == nullptr) return false;
  // The count rises before the test, so 32 nested runs are allowed and the 33rd is refused. The
  // refusal takes its own increment back, keeping the counter equal to the runs in progress.
  if (++g_EventNesting > EVENT_NESTING_LIMIT) {
    Error_Report("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting", true);
    --g_EventNesting;
    return false;
  }
  const int savedObject = g_EventContext.objectIndex;
  const int savedType = g_EventContext.eventType;
  const int savedNumber = g_EventContext.eventNumber;
  // The context names the defining object, not the instance's own: an event inherited from a
  // parent is reported under that parent.
  g_EventContext.objectIndex = definer;
  g_EventContext.eventType = type;
  g_EventContext.eventNumber = number;
  bool ok = e->Execute(self, other);
  --g_EventNesting;
  g_EventContext.objectIndex = savedObject;
  g_EventContext.eventType = savedType;
  g_EventContext.eventNumber = savedNumber;
  return ok;
}

bool Event_PerformChecked(CInstance* self, CInstance* other, int32_t objectIndex, int type, int number) {
  // Clean-up is decided before the room filter, so it still runs while a room change is pending;
  // only a runtime error holds it back.
  if (type == EVENT_CLEANUP) {
    if (g_ErrorState.runtimeError) return false;
    return PerformEvent(self, other, objectIndex, type, number);
  }
  // While a room change is pending only the events that belong to leaving a
  // room run: create, destroy, alarm, other and pre-create.
  if (World_NewRoomRequest() != -1) {
    switch (type) {
      case EVENT_CREATE:
      case EVENT_DESTROY:
      case EVENT_ALARM:
      case EVENT_OTHER:
      case EVENT_PRECREATE:
        break;
      default:
        return false;
    }
  }
  return PerformEvent(self, other, objectIndex, type, number);
}

bool Instance_PerformEvent(CInstance* self, CInstance* other, int type, int number) {
  CInstance* instance = World_AsInstance(self);
  if (instance == nullptr) return false;
  // The converted instance serves only to read the object index; self itself is passed on
  // unchanged.
  return Event_PerformChecked(self, other, instance->i_objindex, type, number);
}

void Event_PerformAll(int type, int number) {
  // A pending room change stops the whole pass here, even for types Event_PerformChecked would let
  // through. If an event requests the change midway, that function filters the remaining instances
  // one by one.
  if (World_NewRoomRequest() != -1 || g_WorldRoom == nullptr || g_WorldRoom->active == nullptr) return;
  for (CInstance* i = g_WorldRoom->active->First(); i != nullptr;) {
    CInstance* next = i->i_next;  // the event may destroy its own instance
    // Instances marked or deactivated by an earlier event in this same pass are skipped too, since
    // the flags are read just before each run. Each instance acts as both self and other.
    if (!i->i_marked && !i->i_deactivated) Event_PerformChecked(i, i, i->i_objindex, type, number);
    i = next;
  }
}

void Event_InstallErrorNames() {
  g_ErrorServices.eventDescription = Event_GetDescription;
  g_ErrorServices.objectName = [](int index) { return Object_GetName(index); };
}

const char* Event_GetKeyName(int key) {
  switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
  }
  // Digits and capital letters are their own character codes, so 65 gives "A-key". Keypad digits
  // start at 96 (98 is "Keypad-2") and function keys at 112 ("F1").
  if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
    std::snprintf(s_keyName, sizeof s_keyName, "%c-key", char(key));
  } else if (key >= 96 && key <= 105) {
    std::snprintf(s_keyName, sizeof s_keyName, "Keypad-%d", key - 96);
  } else if (key >= 112 && key <= 123) {
    std::snprintf(s_keyName, sizeof s_keyName, "F%d", key - 111);
  } else {
    return "<unknown>";
  }
  return s_keyName;
}

const char* Event_GetMouseName(int n) {
  static const char* const kLow[] = {"Left Button",    "Right Button",   "Middle Button",   "No Button",
                                     "Left Pressed",   "Right Pressed",  "Middle Pressed",  "Left Released",
                                     "Right Released", "Middle Released", "Mouse Enter",    "Mouse Leave"};
  static const char* const kJoy[] = {"Left", "Right", "Up", "Down"};
  static const char* const kGlob[] = {"Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
                                      "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
                                      "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
  static char buffer[64];
  if (n >= 0 && n <= 11) return kLow[n];
  for (int joy = 1; joy <= 2; ++joy) {
    // Each joystick has four directions from its base and eight buttons from base + 5. For
    // joystick 1, 16 to 19 are directions and 21 is button 1 (21 - 16 - 4); for joystick 2 button
    // 1 is 36. The codes between, 20 and 35, stay unknown.
    const int base = joy == 1 ? 16 : 31;
    if (n >= base && n <= base + 3) {
      std::snprintf(buffer, sizeof buffer, "Joystick %d %s", joy, kJoy[n - base]);
      return buffer;
    }
    if (n >= base + 5 && n <= base + 12) {
      std::snprintf(buffer, sizeof buffer, "Joystick %d Button %d", joy, n - base - 4);
      return buffer;
    }
  }
  if (n >= 50 && n <= 58) return kGlob[n - 50];
  if (n == 60) return "Mouse Wheel Up";
  if (n == 61) return "Mouse Wheel Down";
  return "<unknown>";
}

const char* Event_GetOtherName(int n) {
  static const char* const kNames[] = {"Outside Room", "Intersect Boundary", "Game Start",   "Game End",
                                       "Room Start",   "Room End",           "No More Lives", "Animation End",
                                       "End Of Path",  "No More Health"};
  static char buffer[64];
  if (n >= 0 && n <= 9) return kNames[n];
  // Numbered groups count from zero: 10 is "User Defined 0" and 47 is "Outside View 7".
  if (n >= 10 && n <= 25) {
    std::snprintf(buffer, sizeof buffer, "User Defined %d", n - 10);
  } else if (n == 30) {
    return "Close Button";
  } else if (n >= 40 && n <= 47) {
    std::snprintf(buffer, sizeof buffer, "Outside View %d", n - 40);
  } else if (n >= 50 && n <= 57) {
    std::snprintf(buffer, sizeof buffer, "Boundary View %d", n - 50);
  } else if (n == 58) {
    return "Animation Update";
  } else {
    return "<unknown>";
  }
  return buffer;
}

const char* Event_GetAsyncName(int n) {
  switch (n) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 66: return "IAP";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    default: return "<unknown>";
  }
}

const char* Event_GetDescription(int type, int number) {
  char* d = s_description;
  const size_t n = sizeof s_description;
  switch (type) {
    case EVENT_CREATE: return std::strcpy(d, "Create Event");
    case EVENT_DESTROY: return std::strcpy(d, "Destroy Event");
    case EVENT_ALARM: std::snprintf(d, n, "Alarm Event for alarm %d", number); break;
    case EVENT_STEP: std::snprintf(d, n, " Step Event%d", number); break;
    case EVENT_COLLISION: std::snprintf(d, n, " Step Event%s", Object_GetName(number)); break;
    case EVENT_KEYBOARD: std::snprintf(d, n, "Keyboard Event for %s Key", Event_GetKeyName(number)); break;
    case EVENT_MOUSE: std::snprintf(d, n, "Mouse Event for %s", Event_GetMouseName(number)); break;
    case EVENT_OTHER:
      // Asynchronous events share the "other" type and are told apart by number alone, from 60
      // upwards; 58 still goes to Event_GetOtherName.
      if (number >= 60) {
        std::snprintf(d, n, "Async Event: %s", Event_GetAsyncName(number));
      } else {
        std::snprintf(d, n, "Other Event: %s", Event_GetOtherName(number));
      }
      break;
    case EVENT_DRAW: return std::strcpy(d, "Draw Event");
    case EVENT_KEYPRESS: std::snprintf(d, n, "Key Press Event for %s Key", Event_GetKeyName(number)); break;
    case EVENT_KEYRELEASE: std::snprintf(d, n, "Key Release Event for %s Key", Event_GetKeyName(number)); break;
    case EVENT_PRECREATE: return std::strcpy(d, "PreCreate Event");
    default: return std::strcpy(d, "<Unknown Event>");
  }
  return d;
}
