/*
 * Holds the table of time lines, fills it from the TMLN chunk or one slot at a time at run time,
 * and runs a single moment on request. A time line keeps its times and contents in two parallel
 * arrays, changed together so that one index addresses both. A content is a tagged integer, either
 * an owned event pointer or a script reference, so whatever drops one passes it through Release
 * first. Deleting a time line leaves a hole in the table, and lookups by index report a hole and a
 * bad index alike, as null.
 */
#include "world/timeline.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "vm/error.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "world/asset_chunk.h"
#include "world/event.h"
#include "world/world_state.h"

// ---- Record ----

CTimeLine::~CTimeLine() { Clear(); }

// The tag is tested before the cast because a script reference is no address: script 3 is stored
// as 7. Zero is the content of a cleared moment and owns nothing.
void CTimeLine::Release(Content c) {
  if (c != 0 && !IsScript(c)) delete reinterpret_cast<CEvent*>(c);
}

void CTimeLine::Clear() {
  // The array holds plain integers, so emptying it would not delete the events; each content is
  // released first.
  for (Content c : m_contents) Release(c);
  m_contents.clear();
  m_times.clear();
}

// After the last moment whose time is lower; the caller made sure the time
// is new.
void CTimeLine::Insert(int32_t time, Content content) {
  // With times 10 and 30, a new 20 stops at index 1 and goes there in both arrays. A time above
  // all others ends at the size, which appends.
  size_t at = 0;
  while (at < m_times.size() && m_times[at] < time) ++at;
  m_times.insert(m_times.begin() + ptrdiff_t(at), time);
  m_contents.insert(m_contents.begin() + ptrdiff_t(at), content);
}

void CTimeLine::AddMomentScript(int32_t time, int32_t script) {
  if (FindMoment(time) >= 0) return;
  Insert(time, ScriptContent(script));
}

void CTimeLine::SetMomentScript(int32_t time, int32_t script) {
  const int32_t i = FindMoment(time);
  if (i < 0) return;
  // The old event must go before its pointer is overwritten, since nothing else owns it.
  Release(m_contents[size_t(i)]);
  m_contents[size_t(i)] = ScriptContent(script);
}

// Takes ownership of the event whether the time is new or already present.
void CTimeLine::AddMomentEvent(int32_t time, CEvent* event) {
  const int32_t i = FindMoment(time);
  if (i >= 0) {
    // A repeated time in the file: the later event takes the moment.
    Release(m_contents[size_t(i)]);
    m_contents[size_t(i)] = Content(event);
    return;
  }
  Insert(time, Content(event));
}

int32_t CTimeLine::FindMoment(int32_t time) const {
  for (size_t i = 0; i < m_times.size(); ++i)
    if (m_times[i] == time) return int32_t(i);
  return -1;
}

void CTimeLine::ClearMoment(int32_t time) {
  const int32_t i = FindMoment(time);
  if (i < 0) return;
  Release(m_contents[size_t(i)]);
  // Without this the freed pointer would stay in the array and Clear would delete it a second
  // time.
  m_contents[size_t(i)] = 0;
}

CTimeLine::Content CTimeLine::GetMoment(int32_t i) const {
  return i >= 0 && i < GetMomentCount() ? m_contents[size_t(i)] : 0;
}

int32_t CTimeLine::GetMomentTime(int32_t i) const {
  // The 0 given for a bad index can also be a real moment's time, so callers must check the index
  // themselves.
  return i >= 0 && i < GetMomentCount() ? m_times[size_t(i)] : 0;
}

int32_t CTimeLine::FirstMomentFrom(double position) const {
  const auto count = int32_t(m_times.size());
  if (count == 0) return 0;
  // With times 10, 20 and 30, position 15 or 20 gives index 1 and position 31 gives 3, the count.
  if (position > double(m_times.back())) return count;
  for (int32_t i = 0; i < count; ++i)
    if (double(m_times[size_t(i)]) >= position) return i;
  return count;  // NaN
}

int32_t CTimeLine::LastMomentUpTo(double position) const {
  // The comparison is negated so that NaN also gives -1. With times 10, 20 and 30, position 25
  // gives index 1.
  if (m_times.empty() || !(position >= double(m_times.front()))) return -1;
  for (auto i = int32_t(m_times.size()) - 1; i >= 0; --i)
    if (double(m_times[size_t(i)]) <= position) return i;
  return -1;
}

// ---- Table ----

namespace {

struct TimeLineSlot {
  std::unique_ptr<CTimeLine> timeLine;  // null: empty slot
  std::string name;
};
std::vector<TimeLineSlot> s_timeLines;

// One TMLN entry at `at` (checked to lie in the chunk with its moments).
bool loadEntry(const uint8_t* image, uint32_t chunkStart, uint32_t chunkEnd, uint32_t index, uint32_t at,
               CTimeLine* t) {
  // An entry is a name offset, a moment count at +4, then 8-byte pairs of time and action list
  // offset from +8, so pair 2 starts at +24.
  const uint32_t m = AssetChunk_Le32(image + at + 4);
  for (uint32_t k = 0; k < m; ++k) {
    const uint8_t* pair = image + at + 8 + 8 * uint64_t(k);
    const auto time = int32_t(AssetChunk_Le32(pair));
    const uint32_t list = AssetChunk_Le32(pair + 4);
    auto event = std::make_unique<CEvent>();
    if (!event->Load(image, chunkStart, chunkEnd, list)) return AssetChunk_Fail("TMLN", index, "moment action list", list, chunkEnd);
    // Ownership passes to the time line only after a successful load; on failure the unique_ptr
    // frees the event.
    t->AddMomentEvent(time, event.release());
  }
  return true;
}

}  // namespace

void TimeLine_Init() { TimeLine_FreeAll(); }

void TimeLine_FreeAll() {
  s_timeLines.clear();
  s_timeLines.shrink_to_fit();
}

bool TimeLine_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  uint32_t n = 0;
  if (!AssetChunk_ReadCount("TMLN", payload, length, image, imageSize, &n)) return false;
  const auto chunkStart = uint32_t(payload - image);
  const uint32_t chunkEnd = chunkStart + length;
  // Freed only once the count has been accepted, so a chunk refused there leaves the old table
  // untouched.
  TimeLine_FreeAll();
  s_timeLines.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = AssetChunk_Le32(payload + 4 + 4 * i);
    // A zero offset is an empty slot; it still takes up its index so that later time lines keep
    // theirs.
    if (at == 0) continue;
    if (at < chunkStart || uint64_t(at) + 8 > chunkEnd) return AssetChunk_Fail("TMLN", i, "entry offset", at, chunkEnd);
    const uint32_t m = AssetChunk_Le32(image + at + 4);
    // Computed in 64 bits because a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass the check.
    if (uint64_t(at) + 8 + uint64_t(m) * 8 > chunkEnd) return AssetChunk_Fail("TMLN", i, "moment count", m, chunkEnd);
    const char* name = nullptr;
    if (!AssetChunk_ReadName("TMLN", i, AssetChunk_Le32(image + at), image, imageSize, &name)) return false;
    auto t = std::make_unique<CTimeLine>();
    if (!loadEntry(image, chunkStart, chunkEnd, i, at, t.get())) return false;
    s_timeLines[i] = TimeLineSlot{std::move(t), name};
  }
  return true;
}

bool TimeLine_Prepare() {
  for (size_t i = 0; i < s_timeLines.size(); ++i) {
    const CTimeLine* t = s_timeLines[i].timeLine.get();
    if (t == nullptr) continue;
    g_EventContext.objectIndex = int(i);
    g_EventContext.eventType = EVENT_TIMELINE_MOMENT;
    for (int32_t m = 0; m < t->GetMomentCount(); ++m) g_EventContext.eventNumber = t->GetMomentTime(m);
  }
  return true;
}

int32_t TimeLine_Add() {
  const auto index = int32_t(s_timeLines.size());
  char name[40];
  // The number is the new slot's index: a table of 5 slots, empty ones included, gives
  // "__newtimeline5".
  std::snprintf(name, sizeof name, "__newtimeline%d", index);
  s_timeLines.push_back(TimeLineSlot{std::make_unique<CTimeLine>(), name});
  return index;
}

// Only the deleted slot empties: instances hold time-line indices, so
// moving the later time lines down would make them run another one's
// moments.
bool TimeLine_Delete(int32_t index) {
  if (!TimeLine_Exists(index)) return false;
  s_timeLines[size_t(index)] = TimeLineSlot{};
  return true;
}

bool TimeLine_Exists(int32_t index) { return TimeLine_Get(index) != nullptr; }

// The table keeps ownership. The pointer survives growth of the table, since slots hold time lines
// by pointer, but not TimeLine_Delete or TimeLine_FreeAll.
CTimeLine* TimeLine_Get(int32_t index) {
  return index >= 0 && index < TimeLine_Count() ? s_timeLines[size_t(index)].timeLine.get() : nullptr;
}

// The text belongs to the slot, so don't keep the pointer while time lines are added or deleted.
const char* TimeLine_GetName(int32_t index) {
  return TimeLine_Exists(index) ? s_timeLines[size_t(index)].name.c_str() : "<undefined>";
}

int32_t TimeLine_Count() { return int32_t(s_timeLines.size()); }

int32_t TimeLine_FindByName(const char* name) {
  if (name == nullptr) return -1;
  // When names repeat, the lowest index wins.
  for (int32_t i = 0; i < TimeLine_Count(); ++i)
    if (TimeLine_Exists(i) && s_timeLines[size_t(i)].name == name) return i;
  return -1;
}

void TimeLine_PerformMoment(CInstance* self, CInstance* other, int32_t index, int32_t moment) {
  // Kept as the runner always did: moments are skipped while a room change
  // is pending and do not pass through PerformEvent (no nesting count).
  if (g_WorldServices.newRoomRequest != nullptr && g_WorldServices.newRoomRequest() != -1) return;
  const CTimeLine* t = TimeLine_Get(index);
  if (t == nullptr) return;
  const CTimeLine::Content content = t->GetMoment(moment);
  if (content == 0) return;
  // The caller may be inside another event, so the three context fields are saved here and put
  // back once the moment has run.
  const int savedObject = g_EventContext.objectIndex;
  const int savedType = g_EventContext.eventType;
  const int savedNumber = g_EventContext.eventNumber;
  g_EventContext.objectIndex = index;
  g_EventContext.eventType = EVENT_TIMELINE_MOMENT;
  // The event number is the time, not the moment's index: moment 1 of times 10 and 30 sets 30.
  g_EventContext.eventNumber = t->GetMomentTime(moment);
  if (CTimeLine::IsScript(content)) {
    RValue result;
    RValue_SetReal(&result, 0.0);
    // The shift drops the tag bit: script 12 is stored as 25, and 25 >> 1 is 12. The script's
    // return value is discarded.
    Script_Run(int32_t(content >> 1), self, other, 0, &result, nullptr);
    RValue_Free(&result);
  } else if (CEvent* e = reinterpret_cast<CEvent*>(content); e->m_code != nullptr) {
    e->Execute(self, other);
  }
  g_EventContext.objectIndex = savedObject;
  g_EventContext.eventType = savedType;
  g_EventContext.eventNumber = savedNumber;
}
