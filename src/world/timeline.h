// Time lines: sorted moments (a step time with an event's code or a script
// reference), the table of time lines by index, the TMLN chunk, moment
// lookup and running one moment. Instances follow a time line through their
// time-line fields; the time-line phase runs the moments passed.
//
// Ownership: the table owns its time lines, a time line its events. Main
// thread only.
#pragma once
#include <cstdint>
#include <vector>

class CEvent;
struct CInstance;

class CTimeLine {
 public:
  CTimeLine() = default;
  virtual ~CTimeLine();
  CTimeLine(const CTimeLine&) = delete;
  CTimeLine& operator=(const CTimeLine&) = delete;

  // A moment's content: a CEvent* (bit 0 clear), a script reference
  // (script index x 2 + 1) or 0 for a moment that runs nothing.
  using Content = uintptr_t;
  static Content ScriptContent(int32_t script) { return Content(script) * 2 + 1; }
  static bool IsScript(Content c) { return (c & 1) != 0; }

  // Deletes every event and empties both arrays.
  void Clear();
  // A new moment (time, script) in order; nothing when the time exists.
  void AddMomentScript(int32_t time, int32_t script);
  // An existing moment's content becomes the script; else nothing.
  void SetMomentScript(int32_t time, int32_t script);
  // A moment holding a new event bound to an action list (loading).
  void AddMomentEvent(int32_t time, CEvent* event);
  int32_t FindMoment(int32_t time) const;
  // The moment's content is deleted and runs nothing; every moment keeps
  // its time and the count stays.
  void ClearMoment(int32_t time);
  int32_t GetMomentCount() const { return int32_t(m_contents.size()); }
  Content GetMoment(int32_t i) const;
  int32_t GetMomentTime(int32_t i) const;
  // The first index whose time is at least `position` (the count past the
  // last); 0 without moments.
  int32_t FirstMomentFrom(double position) const;
  // The last index whose time is at most `position`; -1 below the first
  // time or without moments.
  int32_t LastMomentUpTo(double position) const;

 private:
  void Insert(int32_t time, Content content);
  static void Release(Content c);

  std::vector<int32_t> m_times;     // ascending, no two equal
  std::vector<Content> m_contents;  // parallel to m_times
};

// Frees any old table and makes it empty (before the chunks are read).
void TimeLine_Init();
// The TMLN chunk. False (with a console line naming the chunk) when a count
// or offset does not fit.
bool TimeLine_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Sets the current event (index, 100000, each moment's time) over every
// moment; always true.
bool TimeLine_Prepare();
int32_t TimeLine_Add();
// False for an index out of range or an empty slot; else frees the time
// line, whose slot stays empty. Every other index keeps its time line.
bool TimeLine_Delete(int32_t index);
bool TimeLine_Exists(int32_t index);
CTimeLine* TimeLine_Get(int32_t index);
const char* TimeLine_GetName(int32_t index);  // "<undefined>" when none
int32_t TimeLine_Count();
int32_t TimeLine_FindByName(const char* name);
void TimeLine_FreeAll();
// Runs moment `moment` of time line `index` with self and other, the
// current event set to (index, 100000, the moment's time). Nothing while a
// room change is pending, for a missing time line or an empty moment.
void TimeLine_PerformMoment(CInstance* self, CInstance* other, int32_t index, int32_t moment);
