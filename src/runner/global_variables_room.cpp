// The room rows: the room index and order, the current room's instances,
// size, caption, speed and flags, its eight backgrounds and its eight views.
// Without a current room the getters give 0 (instance_id -4, room_caption a
// string without text) and the setters store nothing.
#include <cstring>
#include <type_traits>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "runner/frame_loop.h"
#include "runner/game_change.h"
#include "runner/game_header.h"
#include "runner/global_variables.h"
#include "runner/global_variables_internal.h"
#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "world/room.h"
#include "world/views.h"
#include "graphics/camera_builtins.h"

using namespace global_rows;

namespace {

// Lets scripts read and change the current room, its backgrounds and its views through g_RunRoom.
// Scalar rows have handwritten getters and setters; the element rows are mostly made from two
// templates that join a finder (background or view), a member and a conversion. The view fields
// shared with the view_get_* and view_set_* calls go through Views_GetField and Views_SetField
// instead. The two registrars at the end tie names to these functions and are called by
// GlobalVariables_Register at fixed points in its sequence.
constexpr int32_t kNoone = -4;

// ---- room index and order -------------------------------------------------

bool getRoom(CInstance*, int32_t, RValue* v) { return SetReal(v, g_RoomIndex); }
// A room that does not exist is reported (fatal) by the command itself.
bool setRoom(CInstance*, int32_t, RValue* v) {
  // g_RoomIndex is not written here; the rounded number goes to the command, so NaN or an
  // out-of-range number asks for room 0.
  Command_GotoRoom(Round(v));
  return true;
}
bool getRoomFirst(CInstance*, int32_t, RValue* v) { return SetReal(v, Room_First()); }
bool getRoomLast(CInstance*, int32_t, RValue* v) { return SetReal(v, Room_Last()); }

// ---- the current room -----------------------------------------------------

bool getInstanceCount(CInstance*, int32_t, RValue* v) {
  return SetReal(v, g_RunRoom != nullptr ? g_RunRoom->active.Count() : 0);
}

bool getRoomWidth(CInstance*, int32_t, RValue* v) { return SetReal(v, g_RunRoom ? g_RunRoom->width : 0); }
bool setRoomWidth(CInstance*, int32_t, RValue* v) {
  // Converted before the room is tested, as in the other setters built this way: a value that is
  // not a number can raise its conversion error even when there is no room to store into.
  const int32_t r = Round(v);
  if (g_RunRoom != nullptr) g_RunRoom->width = r;
  return true;
}
bool getRoomHeight(CInstance*, int32_t, RValue* v) { return SetReal(v, g_RunRoom ? g_RunRoom->height : 0); }
bool setRoomHeight(CInstance*, int32_t, RValue* v) {
  const int32_t r = Round(v);
  if (g_RunRoom != nullptr) g_RunRoom->height = r;
  return true;
}

bool getRoomCaption(CInstance*, int32_t, RValue* v) { return SetText(v, g_RunRoom ? g_RunRoom->caption : nullptr); }
// A string's text is copied in; any other kind clears the caption.
bool setRoomCaption(CInstance*, int32_t, RValue* v) {
  if (g_RunRoom == nullptr) return true;
  char* text = IsString(v) ? String_Duplicate(TextOf(v)) : nullptr;
  MemFree(g_RunRoom->caption);
  g_RunRoom->caption = text;
  return true;
}

// Layer-format games run at the game timer's rate, legacy games at the
// room's speed.
bool getRoomSpeed(CInstance*, int32_t, RValue* v) {
  if (g_GameHeader.layerFormat) return SetReal(v, g_GameTimer.GetFPS());
  return SetReal(v, g_RunRoom ? g_RunRoom->speed : 0);
}
bool setRoomSpeed(CInstance*, int32_t, RValue* v) {
  const double num = Num(v);
  // 0.5 rounds to 0 and is refused; NaN, infinities and numbers beyond 32 bits also become 0 and
  // end up here.
  if (Double_RoundInt32OrZero(num) < 1) {
    Error_Report("Trying to set the room speed to a value <= 0.", false);
    // The one place among these rows that returns false: nothing has been stored.
    return false;
  }
  if (g_GameHeader.layerFormat) {
    // Passed on with its fraction, so 59.94 reaches the timer as it is, and no current room is
    // needed.
    g_GameTimer.SetFPS(num);
  } else if (g_RunRoom != nullptr) {
    // The rounded value passed the check; the stored one is truncated.
    g_RunRoom->speed = int32_t(Double_ToInt64OrZero(num));
  }
  return true;
}

bool getRoomPersistent(CInstance*, int32_t, RValue* v) { return SetReal(v, g_RunRoom && g_RunRoom->persistent); }
bool setRoomPersistent(CInstance*, int32_t, RValue* v) {
  const bool on = Flag(v);
  if (g_RunRoom != nullptr) g_RunRoom->persistent = on;
  return true;
}

// The 0u keeps the result unsigned: a colour written as -1 reads back as 4294967295, while
// background_blend would read -1.
bool getBackgroundColour(CInstance*, int32_t, RValue* v) { return SetReal(v, g_RunRoom ? g_RunRoom->colour : 0u); }
bool setBackgroundColour(CInstance*, int32_t, RValue* v) {
  const int32_t r = Round(v);
  if (g_RunRoom != nullptr) g_RunRoom->colour = uint32_t(r);
  return true;
}
bool getBackgroundShowColour(CInstance*, int32_t, RValue* v) {
  return SetReal(v, g_RunRoom && g_RunRoom->showColour);
}
bool setBackgroundShowColour(CInstance*, int32_t, RValue* v) {
  const bool on = Flag(v);
  if (g_RunRoom != nullptr) g_RunRoom->showColour = on;
  return true;
}

bool getViewEnabled(CInstance*, int32_t, RValue* v) { return SetReal(v, g_RunRoom && g_RunRoom->viewsEnabled); }
bool setViewEnabled(CInstance*, int32_t, RValue* v) {
  const bool on = Flag(v);
  if (g_RunRoom != nullptr) g_RunRoom->viewsEnabled = on;
  return true;
}
bool getViewCurrent(CInstance*, int32_t, RValue* v) {
  return SetReal(v, g_GlobalVariableHooks.viewCurrent ? g_GlobalVariableHooks.viewCurrent() : 0);
}

// ---- element rows ---------------------------------------------------------

// One field of an element (a background or a view) that Find picks for the
// array index: Get reads it as a number (0 without an element), Set stores
// the value converted the field's way.
template <auto Find, auto Member>
bool getElement(CInstance*, int32_t i, RValue* v) {
  // Find handles a bad index itself, so null here stands for a missing element, not for an index
  // out of range.
  const auto* e = Find(i);
  return SetReal(v, e != nullptr ? double(e->*Member) : 0.0);
}
template <auto Find, auto Member, auto Convert>
bool setElement(CInstance*, int32_t i, RValue* v) {
  // Conversion comes before the lookup, so its errors do not depend on whether the element exists.
  const auto converted = Convert(v);
  // e->*Member is an lvalue, so decltype gives a reference type; the reference is stripped so that
  // the cast makes a value of the member's own type.
  if (auto* e = Find(i)) e->*Member = std::remove_reference_t<decltype(e->*Member)>(converted);
  return true;
}
// Each combination instantiates its own pair of functions, so the table needs no per-row data to
// know which member it serves.
template <auto Find, auto Member, auto Convert>
void addElementRow(const char* name) {
  BuiltinVariable_Add(name, getElement<Find, Member>, setElement<Find, Member, Convert>);
}

// ---- backgrounds ----------------------------------------------------------

// Element i of the eight; an index outside 0..7, or none, means 0.
RoomBackground* background(int32_t index) {
  if (g_RunRoom == nullptr) return nullptr;
  // An index of -1 or 8 lands on background 0 rather than failing, so a script's write there
  // changes the first background.
  return &g_RunRoom->backgrounds[index >= 0 && index < ROOM_BACKGROUND_COUNT ? index : 0];
}

// The blend colour is stored unsigned and read back as a signed number.
bool getBackgroundBlend(CInstance*, int32_t i, RValue* v) {
  const RoomBackground* b = background(i);
  return SetReal(v, b != nullptr ? int32_t(b->blend) : 0);
}
bool setBackgroundBlend(CInstance*, int32_t i, RValue* v) {
  // Round gives 0 above 2147483647, so a blend with the top bit set has to be assigned as a
  // negative number: -1 stores 0xFFFFFFFF, 4294967295 stores 0.
  const int32_t r = Round(v);
  if (RoomBackground* b = background(i)) b->blend = uint32_t(r);
  return true;
}

// The size of the background asset element i names, 0 when it names none.
void backgroundAssetSize(int32_t i, int32_t* width, int32_t* height) {
  *width = *height = 0;
  const RoomBackground* b = background(i);
  // Both sizes are already 0 by now, which is the answer without a room or a hook.
  if (b == nullptr || g_GlobalVariableHooks.backgroundSize == nullptr) return;
  // Zeroed again because a hook that reports failure may still have written to one of the two.
  if (!g_GlobalVariableHooks.backgroundSize(b->index, width, height)) *width = *height = 0;
}
bool getBackgroundWidth(CInstance*, int32_t i, RValue* v) {
  int32_t w, h;
  backgroundAssetSize(i, &w, &h);
  return SetReal(v, w);
}
bool getBackgroundHeight(CInstance*, int32_t i, RValue* v) {
  int32_t w, h;
  backgroundAssetSize(i, &w, &h);
  return SetReal(v, h);
}

// ---- views ----------------------------------------------------------------

// Element i of the eight views; an index outside 0..7, or none, means 0.
RoomView* view(int32_t index) { return Views_Room().View(index >= 0 && index < ROOM_VIEW_COUNT ? index : 0); }

// The seven fields view_get_* / view_set_* share go through the views' own
// field accessors; the result starts as 0 for the no-room case.
bool getViewField(int field, int32_t index, RValue* v) {
  SetReal(v, 0);
  // The index is handed on as given, unlike in view(), and no instance goes with it since these
  // rows do not depend on one.
  Views_GetField(nullptr, field, index, v);
  return true;
}
bool setViewField(int field, int32_t index, RValue* v) {
  Views_SetField(nullptr, field, index, v);
  return true;
}

// Fixes the finder, so a registration line has to name only the member and its conversion.
template <auto Member, auto Convert>
void addBackgroundRow(const char* name) {
  addElementRow<background, Member, Convert>(name);
}
template <auto Member, auto Convert>
void addViewRow(const char* name) {
  addElementRow<view, Member, Convert>(name);
}

}  // namespace

// These pairs differ only in the field constant. They stand outside the unnamed namespace because
// built-ins elsewhere call them directly, so a change here affects both the table rows and those
// calls.
bool GV_ViewCamera(CInstance*, int32_t i, RValue* v) { return getViewField(VIEW_FIELD_CAMERA, i, v); }
bool SV_ViewCamera(CInstance*, int32_t i, RValue* v) { return setViewField(VIEW_FIELD_CAMERA, i, v); }
bool GV_ViewHPort(CInstance*, int32_t i, RValue* v) { return getViewField(VIEW_FIELD_HPORT, i, v); }
bool SV_ViewHPort(CInstance*, int32_t i, RValue* v) { return setViewField(VIEW_FIELD_HPORT, i, v); }
bool GV_ViewSurfaceId(CInstance*, int32_t i, RValue* v) { return getViewField(VIEW_FIELD_SURFACE_ID, i, v); }
bool SV_ViewSurfaceId(CInstance*, int32_t i, RValue* v) { return setViewField(VIEW_FIELD_SURFACE_ID, i, v); }
bool GV_ViewVisible(CInstance*, int32_t i, RValue* v) { return getViewField(VIEW_FIELD_VISIBLE, i, v); }
bool SV_ViewVisible(CInstance*, int32_t i, RValue* v) { return setViewField(VIEW_FIELD_VISIBLE, i, v); }
bool GV_ViewWPort(CInstance*, int32_t i, RValue* v) { return getViewField(VIEW_FIELD_WPORT, i, v); }
bool SV_ViewWPort(CInstance*, int32_t i, RValue* v) { return setViewField(VIEW_FIELD_WPORT, i, v); }
bool GV_ViewXPort(CInstance*, int32_t i, RValue* v) { return getViewField(VIEW_FIELD_XPORT, i, v); }
bool SV_ViewXPort(CInstance*, int32_t i, RValue* v) { return setViewField(VIEW_FIELD_XPORT, i, v); }
bool GV_ViewYPort(CInstance*, int32_t i, RValue* v) { return getViewField(VIEW_FIELD_YPORT, i, v); }
bool SV_ViewYPort(CInstance*, int32_t i, RValue* v) { return setViewField(VIEW_FIELD_YPORT, i, v); }

// The list is walked from its head, every entry counting.
bool GV_InstanceId(CInstance*, int32_t index, RValue* v) {
  int32_t id = kNoone;
  // The count check turns past-the-end indexes away before any walking; a negative index fails the
  // same test, and id stays at -4.
  if (g_RunRoom != nullptr && index >= 0 && index < g_RunRoom->active.Count()) {
    CInstance* at = g_RunRoom->active.First();
    // Index 2 follows i_next twice from the head. Each read starts over, so a script looping over
    // n instances takes about n * n / 2 steps, and an instance added or removed meanwhile can
    // shift the indexes.
    for (int32_t n = 0; at != nullptr && n < index; ++n) at = at->i_next;
    if (at != nullptr) id = at->i_id;
  }
  return SetReal(v, id);
}

void GlobalVariables_RegisterRoomIndexRows() {
  BuiltinVariable_Add("room", getRoom, setRoom);
  BuiltinVariable_Add("room_first", getRoomFirst, nullptr);
  BuiltinVariable_Add("room_last", getRoomLast, nullptr);
}

void GlobalVariables_RegisterRoomContentRows() {
  BuiltinVariable_Add("instance_count", getInstanceCount, nullptr);
  BuiltinVariable_Add("instance_id", GV_InstanceId, nullptr);
  BuiltinVariable_Add("room_width", getRoomWidth, setRoomWidth);
  BuiltinVariable_Add("room_height", getRoomHeight, setRoomHeight);
  BuiltinVariable_Add("room_caption", getRoomCaption, setRoomCaption);
  BuiltinVariable_Add("room_speed", getRoomSpeed, setRoomSpeed);
  BuiltinVariable_Add("room_persistent", getRoomPersistent, setRoomPersistent);
  BuiltinVariable_Add("background_color", getBackgroundColour, setBackgroundColour);
  BuiltinVariable_Add("background_showcolor", getBackgroundShowColour, setBackgroundShowColour);
  // The second spelling reuses the same functions, so both names act on one stored colour.
  BuiltinVariable_Add("background_colour", getBackgroundColour, setBackgroundColour);
  BuiltinVariable_Add("background_showcolour", getBackgroundShowColour, setBackgroundShowColour);
  // The conversion picked here sets the stored value: with 0.5, Flag stores false, Round stores 0
  // and F32 keeps 0.5.
  addBackgroundRow<&RoomBackground::visible, Flag>("background_visible");
  addBackgroundRow<&RoomBackground::foreground, Flag>("background_foreground");
  addBackgroundRow<&RoomBackground::index, Round>("background_index");
  addBackgroundRow<&RoomBackground::x, F32>("background_x");
  addBackgroundRow<&RoomBackground::y, F32>("background_y");
  // No setter: the size belongs to the asset the element names, so a script changes it through
  // background_index.
  BuiltinVariable_Add("background_width", getBackgroundWidth, nullptr);
  BuiltinVariable_Add("background_height", getBackgroundHeight, nullptr);
  addBackgroundRow<&RoomBackground::tileX, Flag>("background_htiled");
  addBackgroundRow<&RoomBackground::tileY, Flag>("background_vtiled");
  addBackgroundRow<&RoomBackground::scaleX, F32>("background_xscale");
  addBackgroundRow<&RoomBackground::scaleY, F32>("background_yscale");
  addBackgroundRow<&RoomBackground::speedX, F32>("background_hspeed");
  addBackgroundRow<&RoomBackground::speedY, F32>("background_vspeed");
  // Not made by addBackgroundRow, whose getter would read the stored bits as unsigned: 0xFFFFFFFF
  // would come out as 4294967295 instead of -1.
  BuiltinVariable_Add("background_blend", getBackgroundBlend, setBackgroundBlend);
  addBackgroundRow<&RoomBackground::alpha, F32>("background_alpha");
  BuiltinVariable_Add("view_enabled", getViewEnabled, setViewEnabled);
  BuiltinVariable_Add("view_current", getViewCurrent, nullptr);
  BuiltinVariable_Add("view_visible", GV_ViewVisible, SV_ViewVisible);
  addViewRow<&RoomView::viewX, F32>("view_xview");
  addViewRow<&RoomView::viewY, F32>("view_yview");
  addViewRow<&RoomView::viewWidth, F32>("view_wview");
  addViewRow<&RoomView::viewHeight, F32>("view_hview");
  BuiltinVariable_Add("view_xport", GV_ViewXPort, SV_ViewXPort);
  BuiltinVariable_Add("view_yport", GV_ViewYPort, SV_ViewYPort);
  BuiltinVariable_Add("view_wport", GV_ViewWPort, SV_ViewWPort);
  BuiltinVariable_Add("view_hport", GV_ViewHPort, SV_ViewHPort);
  addViewRow<&RoomView::angle, F32>("view_angle");
  addViewRow<&RoomView::borderX, Round>("view_hborder");
  addViewRow<&RoomView::borderY, Round>("view_vborder");
  // Whole numbers here, so 0.4 stores 0, whereas background_hspeed above keeps the fraction.
  addViewRow<&RoomView::speedX, Round>("view_hspeed");
  addViewRow<&RoomView::speedY, Round>("view_vspeed");
  addViewRow<&RoomView::object, Round>("view_object");
  BuiltinVariable_Add("view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId);
  BuiltinVariable_Add("view_camera", GV_ViewCamera, SV_ViewCamera);
}
