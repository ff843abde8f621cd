// Events: the code an object runs for (type, number), how an event is found
// for an instance (own object, then the parents, with the collision parent
// rule), PerformEvent with its nesting limit, the filters every phase applies
// and the texts that name an event in error reports.
//
// The current event (object, type, number) lives in g_EventContext, which the
// error report and event_object, event_type and event_number read.
#pragma once
#include <cstdint>

class CCode;
struct CInstance;

enum EventType : int {
  EVENT_CREATE = 0,
  EVENT_DESTROY = 1,
  EVENT_ALARM = 2,
  EVENT_STEP = 3,
  EVENT_COLLISION = 4,
  EVENT_KEYBOARD = 5,
  EVENT_MOUSE = 6,
  EVENT_OTHER = 7,
  EVENT_DRAW = 8,
  EVENT_KEYPRESS = 9,
  EVENT_KEYRELEASE = 10,
  EVENT_TRIGGER = 11,
  EVENT_CLEANUP = 12,
  EVENT_GESTURE = 13,
  EVENT_PRECREATE = 14,
};
constexpr int EVENT_TIMELINE_MOMENT = 100000;
constexpr int EVENT_NESTING_LIMIT = 32;

class CEvent {
 public:
  CEvent() = default;
  virtual ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  // Binds the event to the code of an action list {u32 count, u32 offsets}
  // at an image offset. False (nothing bound) when the list or its first
  // action record does not lie inside [limitStart, limitEnd) of the image.
  bool Load(const uint8_t* image, uint32_t limitStart, uint32_t limitEnd, uint32_t actionListOffset);
  void Clear() {}
  bool Execute(CInstance* self, CInstance* other);
  bool Present() const { return m_name != nullptr; }

  CCode* m_code = nullptr;
  const char* m_name = nullptr;  // "" once bound to code
};

// The relative-action flag (argument_relative), cleared while event code runs.
extern uint8_t g_ActionRelative;
// Runs of PerformEvent in progress.
extern int32_t g_EventNesting;

CEvent* Event_FindWithParents(int32_t objectIndex, int type, int number, int32_t* definer);
bool PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int type, int number);
bool Event_PerformChecked(CInstance* self, CInstance* other, int32_t objectIndex, int type, int number);
bool Instance_PerformEvent(CInstance* self, CInstance* other, int type, int number);
void Event_PerformAll(int type, int number);

const char* Event_GetDescription(int type, int number);
// Gives the error report its event and object names.
void Event_InstallErrorNames();
const char* Event_GetKeyName(int key);
const char* Event_GetMouseName(int number);
const char* Event_GetOtherName(int number);
const char* Event_GetAsyncName(int number);
