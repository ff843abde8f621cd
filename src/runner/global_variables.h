// The global and system rows of the built-in variable table (ids 86..203
// behind the 86 instance rows) and the six platform rows after them. The
// rows never look at the instance they are given: they are thin accessors
// over the script's arguments, the current room with its backgrounds and
// views, the score, lives and health with their captions, input, the clock
// and calendar, the event being run and the game's identity and folders.
// Main thread only.
#pragma once
#include <cstdint>

struct CInstance;
struct RValue;

// What the rows need of owners that are not built yet. A null entry gives
// the neutral answer noted beside it.
struct GlobalVariableHooks {
  // The pointer device's position in room coordinates through the views;
  // null: the window mouse position of device 0.
  int32_t (*mouseRoomX)(int32_t device);
  int32_t (*mouseRoomY)(int32_t device);
  // The application surface's id; null: -1.
  int32_t (*applicationSurface)();
  // The size of a background asset; false (and null) when there is none.
  bool (*backgroundSize)(int32_t index, int32_t* width, int32_t* height);
  // The view the room's drawing is drawing; null: 0.
  int32_t (*viewCurrent)();
};
extern GlobalVariableHooks g_GlobalVariableHooks;

// The glyph texture page size fonts use (font_texture_page_size); 1024 at
// every start of the runner.
extern int32_t g_FontTexturePageSize;

// The registrars of g_BuiltinVariableRegistrars: globalRows and platformRows.
// GlobalVariables_Register also sets the start values the rows own.
void GlobalVariables_Register();
void PlatformVariables_Register();

// Called each time the game file path is set; does nothing once the folder
// text exists. The folder is the path up to and including its last '/' (or,
// with none, its last '\'), empty for a bare name or a path whose only
// separator comes first; a non-empty folder is logged on the start-up
// console between two lines of 73 '#'.
void Variable_InitWorkingDirectory(const char* gamePath);
// The folder text ("" before it is set).
const char* Variable_WorkingDirectory();
// Forgets the folder text (once per restart-loop pass).
void Variable_FreeWorkingDirectory();

// The operating system's version as major * 65536 + minor, -1 when unknown.
int32_t OS_GetVersion();

// The view rows that view_get_* and view_set_* call directly (self, view
// index, value): an index outside 0..7 means view 0.
bool GV_ViewCamera(CInstance* self, int32_t index, RValue* value);
bool SV_ViewCamera(CInstance* self, int32_t index, RValue* value);
bool GV_ViewHPort(CInstance* self, int32_t index, RValue* value);
bool SV_ViewHPort(CInstance* self, int32_t index, RValue* value);
bool GV_ViewSurfaceId(CInstance* self, int32_t index, RValue* value);
bool SV_ViewSurfaceId(CInstance* self, int32_t index, RValue* value);
bool GV_ViewVisible(CInstance* self, int32_t index, RValue* value);
bool SV_ViewVisible(CInstance* self, int32_t index, RValue* value);
bool GV_ViewWPort(CInstance* self, int32_t index, RValue* value);
bool SV_ViewWPort(CInstance* self, int32_t index, RValue* value);
bool GV_ViewXPort(CInstance* self, int32_t index, RValue* value);
bool SV_ViewXPort(CInstance* self, int32_t index, RValue* value);
bool GV_ViewYPort(CInstance* self, int32_t index, RValue* value);
bool SV_ViewYPort(CInstance* self, int32_t index, RValue* value);
// instance_id: the id of the index-th instance of the room's active list,
// -4 (noone) past either end.
bool GV_InstanceId(CInstance* self, int32_t index, RValue* value);

// Rows of global_variables_room.cpp, registered at their places in the
// order: room, room_first, room_last; and instance_count ... view_camera.
void GlobalVariables_RegisterRoomIndexRows();
void GlobalVariables_RegisterRoomContentRows();
