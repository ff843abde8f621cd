// The room template and path rows of the resource built-ins. Room rows
// change templates, the records a room is built from when it is entered;
// a running room and a persistent room's kept copy stay as they are.
#include "base/mem_alloc.h"
#include "graphics/result_arrays.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/path.h"
#include "world/resource_builtins_internal.h"
#include "world/room.h"
#include "world/views.h"

namespace {

// These helpers only shorten the shared argument readers. Position n counts from 0: in the rows
// below that name a room or path, argument 0 is its index and the values to store start at 1, or
// at 2 when a slot or point number comes between.
int32_t intArg(int argc, RValue* args, int n) { return WorldArg_Int(argc, args, n); }
float floatArg(int argc, RValue* args, int n) { return WorldArg_Float(argc, args, n); }
bool boolArg(int argc, RValue* args, int n) { return WorldArg_Bool(argc, args, n); }

// The result may be null. The setters test it before writing, so a call with an index that yields
// no room changes nothing and reports nothing.
CRoom* roomArg(int argc, RValue* args) { return Room_Get(intArg(argc, args, 0)); }

// Slot n of a room's views; null for no room or a slot outside 0..7.
RoomView* viewArg(int argc, RValue* args) {
  CRoom* room = roomArg(argc, args);
  const int32_t n = intArg(argc, args, 1);
  // The range test has to come before the address is formed. For slot -1 or 8 the line below would
  // give a pointer outside the array, and the setters write through whatever they get.
  if (room == nullptr || n < 0 || n >= ROOM_VIEW_COUNT) return nullptr;
  return &room->views[n];
}

// ---- Rooms ----

RESOURCE_BUILTIN(F_RoomExists) {
  (void)self, (void)other;
  RValue_SetReal(result, Room_Exists(intArg(argc, args, 0)) ? 1 : 0);
}

// There is no existence check here: the index goes straight to Room_GetName, so its answer for an
// index without a room is what the game sees.
RESOURCE_BUILTIN(F_RoomGetName) {
  (void)self, (void)other;
  RValue_SetString(result, Room_GetName(intArg(argc, args, 0)));
}

// One body serves several int32_t fields. The member pointer is a template argument, so each
// instantiation is an ordinary function with the row signature Function_Add takes. The value is
// stored as read, without a range check: room_set_width(r, -5) leaves -5 in the template.
template <int32_t CRoom::*Field>
RESOURCE_BUILTIN(F_RoomSetInt) {
  (void)self, (void)other, (void)result;
  if (CRoom* room = roomArg(argc, args)) room->*Field = intArg(argc, args, 1);
}

// The same pattern for bool members. It is a separate template because the member type and the
// argument reader both differ from the integer one.
template <bool CRoom::*Field>
RESOURCE_BUILTIN(F_RoomSetFlag) {
  (void)self, (void)other, (void)result;
  if (CRoom* room = roomArg(argc, args)) room->*Field = boolArg(argc, args, 1);
}

RESOURCE_BUILTIN(F_RoomSetCaption) {
  (void)self, (void)other, (void)result;
  CRoom* room = roomArg(argc, args);
  if (room == nullptr) return;
  // The new text is duplicated before the old caption is freed, so the order still works if the
  // argument happens to point at the old caption. The room needs a copy of its own because the
  // next call hands this pointer to MemFree.
  char* text = String_Duplicate(WorldArg_Text(argc, args, 1));
  MemFree(room->caption);
  room->caption = text;
}

// The creation-code text only: the compiled creation code stays.
RESOURCE_BUILTIN(F_RoomSetCode) {
  (void)self, (void)other, (void)result;
  CRoom* room = roomArg(argc, args);
  if (room == nullptr) return;
  // Same order as for the caption: duplicate, free, then store. Storing the argument's pointer
  // directly would let a later call free memory the room does not own.
  char* text = String_Duplicate(WorldArg_Text(argc, args, 1));
  MemFree(room->creationCodeText);
  room->creationCodeText = text;
}

RESOURCE_BUILTIN(F_RoomSetBackgroundColour) {
  (void)self, (void)other, (void)result;
  CRoom* room = roomArg(argc, args);
  if (room == nullptr) return;
  // The cast keeps the bit pattern: 255 stays 255 and -1 becomes 0xFFFFFFFF. The colour is stored
  // even when argument 2 turns its display off.
  room->colour = uint32_t(intArg(argc, args, 1));
  room->showColour = boolArg(argc, args, 2);
}

RESOURCE_BUILTIN(F_RoomSetBackground) {
  (void)self, (void)other, (void)result;
  CRoom* room = roomArg(argc, args);
  const int32_t n = intArg(argc, args, 1);
  // Tested before the reference below is bound, as an index outside the array would make the
  // writes that follow land in other members or beyond the room.
  if (room == nullptr || n < 0 || n >= ROOM_BACKGROUND_COUNT) return;
  RoomBackground& b = room->backgrounds[n];
  b.visible = boolArg(argc, args, 2);
  b.foreground = boolArg(argc, args, 3);
  // The background index is stored without looking it up, so a template can name a background that
  // does not exist at the time of the call.
  b.index = intArg(argc, args, 4);
  b.x = floatArg(argc, args, 5);
  b.y = floatArg(argc, args, 6);
  b.tileX = boolArg(argc, args, 7);
  b.tileY = boolArg(argc, args, 8);
  b.speedX = floatArg(argc, args, 9);
  b.speedY = floatArg(argc, args, 10);
  b.alpha = floatArg(argc, args, 11);
  // The row has no scale arguments. Resetting both to 1 keeps a scale left in this slot from
  // applying to the background just set.
  b.scaleX = b.scaleY = 1;
}

// The view's angle, surface and camera are not touched.
RESOURCE_BUILTIN(F_RoomSetView) {
  (void)self, (void)other, (void)result;
  // viewArg uses up arguments 0 and 1, so the fields begin at 2. The view rectangle is read as
  // floats and the port rectangle as integers: a view x of 10.5 keeps its fraction in viewX, while
  // portX can hold whole numbers only.
  RoomView* v = viewArg(argc, args);
  if (v == nullptr) return;
  v->visible = boolArg(argc, args, 2);
  v->viewX = floatArg(argc, args, 3);
  v->viewY = floatArg(argc, args, 4);
  v->viewWidth = floatArg(argc, args, 5);
  v->viewHeight = floatArg(argc, args, 6);
  v->portX = intArg(argc, args, 7);
  v->portY = intArg(argc, args, 8);
  v->portWidth = intArg(argc, args, 9);
  v->portHeight = intArg(argc, args, 10);
  v->borderX = intArg(argc, args, 11);
  v->borderY = intArg(argc, args, 12);
  v->speedX = intArg(argc, args, 13);
  v->speedY = intArg(argc, args, 14);
  v->object = intArg(argc, args, 15);
}

// The layer format's counterpart of F_RoomSetView. It writes the visible flag and the port
// rectangle alone, so the view rectangle, borders, speeds and object of the slot keep their
// values.
RESOURCE_BUILTIN(F_RoomSetViewport) {
  (void)self, (void)other, (void)result;
  RoomView* v = viewArg(argc, args);
  if (v == nullptr) return;
  v->visible = boolArg(argc, args, 2);
  v->portX = intArg(argc, args, 3);
  v->portY = intArg(argc, args, 4);
  v->portWidth = intArg(argc, args, 5);
  v->portHeight = intArg(argc, args, 6);
}

RESOURCE_BUILTIN(F_RoomGetViewport) {
  (void)self, (void)other;
  // Prefilled with zeros so that a missing room or a bad slot still gives an array of five
  // numbers, which a game can index without checking. A visible view with a 640 x 480 port at the
  // origin gives 1, 0, 0, 640, 480.
  double values[5] = {0, 0, 0, 0, 0};
  if (const RoomView* v = viewArg(argc, args)) {
    values[0] = v->visible ? 1 : 0;
    values[1] = v->portX;
    values[2] = v->portY;
    values[3] = v->portWidth;
    values[4] = v->portHeight;
  }
  Result_SetRealArray(result, 5, values);
}

// Here -1 stands for a missing room or slot. A cameraId of -1 in an existing view gives the same
// answer, so the caller cannot tell the two apart.
RESOURCE_BUILTIN(F_RoomGetCamera) {
  (void)self, (void)other;
  const RoomView* v = viewArg(argc, args);
  RValue_SetReal(result, v != nullptr ? v->cameraId : -1);
}

// The camera id is stored as given. Nothing here checks that such a camera exists.
RESOURCE_BUILTIN(F_RoomSetCamera) {
  (void)self, (void)other, (void)result;
  if (RoomView* v = viewArg(argc, args)) v->cameraId = intArg(argc, args, 2);
}

// The room's clear-instances step changes nothing: the template instances
// stay (kept: a game relying on them after the call still gets them).
RESOURCE_BUILTIN(F_RoomInstanceClear) {
  (void)self, (void)other, (void)result;
  (void)roomArg(argc, args);
}

// ---- Paths ----

CPath* pathArg(int argc, RValue* args) { return Path_Get(intArg(argc, args, 0)); }

// The value Path_Add returns is handed to the game unchanged; it is the index the other path rows
// expect as argument 0.
RESOURCE_BUILTIN(F_PathAdd) {
  (void)self, (void)other, (void)argc, (void)args;
  RValue_SetReal(result, Path_Add());
}

// A missing path gives 0, not -1 (kept as games see it).
RESOURCE_BUILTIN(F_PathDuplicate) {
  (void)self, (void)other;
  const int32_t id = intArg(argc, args, 0);
  if (!Path_Exists(id)) {
    Error_Report("Trying to duplicate non-existing path.", false);
    // The result is not written on this branch. The 0 a game sees is what the result held when the
    // handler was entered, so this row depends on the caller's starting value.
    return;
  }
  RValue_SetReal(result, Path_Duplicate(id));
}

// Neither index is checked first. Path_Assign returning false is the only sign of failure, and one
// message covers every cause.
RESOURCE_BUILTIN(F_PathAssign) {
  (void)self, (void)other, (void)result;
  if (!Path_Assign(intArg(argc, args, 0), intArg(argc, args, 1))) Error_Report("Error assigning a path.", false);
}

RESOURCE_BUILTIN(F_PathAppend) {
  (void)self, (void)other, (void)result;
  // The path being extended is checked before the one being added, so when both are missing only
  // the first message appears. Both arguments may name the same path, and Append then reads from
  // the very object it extends; keep that in mind when changing Append.
  CPath* path = pathArg(argc, args);
  if (path == nullptr) {
    Error_Report("Appending to non-existing path.", false);
    return;
  }
  const CPath* appended = Path_Get(intArg(argc, args, 1));
  if (appended == nullptr) {
    Error_Report("Appending a non-existing path.", false);
    return;
  }
  path->Append(appended);
}

// Answers 1 after a deletion. For a missing path the message is reported and the result stays as
// it was on entry, as in F_PathDuplicate.
RESOURCE_BUILTIN(F_PathDelete) {
  (void)self, (void)other;
  const int32_t id = intArg(argc, args, 0);
  if (!Path_Exists(id)) {
    Error_Report("Trying to delete non-existing path.", false);
    return;
  }
  Path_Delete(id);
  RValue_SetReal(result, 1);
}

RESOURCE_BUILTIN(F_PathExists) {
  (void)self, (void)other;
  RValue_SetReal(result, Path_Exists(intArg(argc, args, 0)) ? 1 : 0);
}

RESOURCE_BUILTIN(F_PathGetName) {
  (void)self, (void)other;
  RValue_SetString(result, Path_Name(intArg(argc, args, 0)));
}

// Getters of one path: -1 for no path.
template <double (*Get)(const CPath&, int argc, RValue* args)>
RESOURCE_BUILTIN(F_PathGet) {
  (void)self, (void)other;
  const CPath* path = pathArg(argc, args);
  // Get is called with an existing path only, which is why the getters below take a reference and
  // hold no null test. A coordinate can be -1 too, so a game needs path_exists to be sure which
  // case it has.
  RValue_SetReal(result, path != nullptr ? Get(*path, argc, args) : -1);
}

// Getters for F_PathGet. Each is a template argument, so all of them need this exact signature,
// including those that use no further argument and leave the last two parameters unnamed.
double pathLength(const CPath& p, int, RValue*) { return p.GetLength(); }
double pathKind(const CPath& p, int, RValue*) { return p.GetKind(); }
double pathPrecision(const CPath& p, int, RValue*) { return p.GetPrecision(); }
double pathNumber(const CPath& p, int, RValue*) { return p.GetPointCount(); }
// The point number is passed on without a range check; what a number outside the path gives is up
// to GetPoint.
double pointX(const CPath& p, int argc, RValue* args) { return p.GetPoint(intArg(argc, args, 1)).x; }
double pointY(const CPath& p, int argc, RValue* args) { return p.GetPoint(intArg(argc, args, 1)).y; }
double pointSpeed(const CPath& p, int argc, RValue* args) { return p.GetPoint(intArg(argc, args, 1)).speed; }
// Argument 1 of these three is a float position, not a point number, and it is not clamped before
// the path sees it.
double pathX(const CPath& p, int argc, RValue* args) { return p.GetX(floatArg(argc, args, 1)); }
double pathY(const CPath& p, int argc, RValue* args) { return p.GetY(floatArg(argc, args, 1)); }
double pathSpeed(const CPath& p, int argc, RValue* args) { return p.GetSpeed(floatArg(argc, args, 1)); }
// The cast rounds the product to single precision before it widens to double again, so removing it
// could change the last digits a game reads. A GetTime of 200 with argument 0.25 gives 50.
double pathTime(const CPath& p, int argc, RValue* args) { return float(p.GetTime() * floatArg(argc, args, 1)); }

// Kept apart from F_PathGet because a missing path answers 0 here, the same as an open one, where
// that template would answer -1.
RESOURCE_BUILTIN(F_PathGetClosed) {
  (void)self, (void)other;
  const CPath* path = pathArg(argc, args);
  RValue_SetReal(result, path != nullptr && path->GetClosed() ? 1 : 0);
}

// Operations on one path: nothing for no path.
template <void (*Apply)(CPath&, int argc, RValue* args)>
RESOURCE_BUILTIN(F_PathDo) {
  (void)self, (void)other, (void)result;
  if (CPath* path = pathArg(argc, args)) Apply(*path, argc, args);
}

// Adapters for F_PathDo, which has already found the path from argument 0. They read their own
// arguments from 1 on and pass them along unchecked.
void setKind(CPath& p, int argc, RValue* args) { p.SetKind(intArg(argc, args, 1)); }
void setClosed(CPath& p, int argc, RValue* args) { p.SetClosed(boolArg(argc, args, 1)); }
void setPrecision(CPath& p, int argc, RValue* args) { p.SetPrecision(intArg(argc, args, 1)); }
void addPoint(CPath& p, int argc, RValue* args) {
  p.AddPoint(floatArg(argc, args, 1), floatArg(argc, args, 2), floatArg(argc, args, 3));
}
// The point number takes argument 1, which moves the three floats one place along compared with
// addPoint: path_insert_point(p, 2, 10, 20, 100) becomes InsertPoint(2, 10, 20, 100).
void insertPoint(CPath& p, int argc, RValue* args) {
  p.InsertPoint(intArg(argc, args, 1), floatArg(argc, args, 2), floatArg(argc, args, 3), floatArg(argc, args, 4));
}
void changePoint(CPath& p, int argc, RValue* args) {
  p.ChangePoint(intArg(argc, args, 1), floatArg(argc, args, 2), floatArg(argc, args, 3), floatArg(argc, args, 4));
}
void deletePoint(CPath& p, int argc, RValue* args) { p.DeletePoint(intArg(argc, args, 1)); }
void clearPoints(CPath& p, int, RValue*) { p.Clear(); }
void reverse(CPath& p, int, RValue*) { p.Reverse(); }
void mirror(CPath& p, int, RValue*) { p.Mirror(); }
void flip(CPath& p, int, RValue*) { p.Flip(); }
void rotate(CPath& p, int argc, RValue* args) { p.Rotate(floatArg(argc, args, 1)); }
void rescale(CPath& p, int argc, RValue* args) { p.Rescale(floatArg(argc, args, 1), floatArg(argc, args, 2)); }
void shift(CPath& p, int argc, RValue* args) { p.Shift(floatArg(argc, args, 1), floatArg(argc, args, 2)); }

}  // namespace

// The last number of each row is its argument count, path index included. It has to stay one above
// the highest position the handler reads: insertPoint reads up to argument 4, so its row says 5.
void Resource_RegisterPathRows() {
  Function_Add("path_name", F_PathGetName, 1);
  Function_Add("path_get_name", F_PathGetName, 1);
  Function_Add("path_exists", F_PathExists, 1);
  Function_Add("path_get_length", F_PathGet<pathLength>, 1);
  Function_Add("path_get_time", F_PathGet<pathTime>, 2);
  Function_Add("path_get_kind", F_PathGet<pathKind>, 1);
  Function_Add("path_get_closed", F_PathGetClosed, 1);
  Function_Add("path_get_precision", F_PathGet<pathPrecision>, 1);
  Function_Add("path_get_number", F_PathGet<pathNumber>, 1);
  Function_Add("path_get_point_x", F_PathGet<pointX>, 2);
  Function_Add("path_get_point_y", F_PathGet<pointY>, 2);
  Function_Add("path_get_point_speed", F_PathGet<pointSpeed>, 2);
  Function_Add("path_get_x", F_PathGet<pathX>, 2);
  Function_Add("path_get_y", F_PathGet<pathY>, 2);
  Function_Add("path_get_speed", F_PathGet<pathSpeed>, 2);
  Function_Add("path_set_kind", F_PathDo<setKind>, 2);
  Function_Add("path_set_closed", F_PathDo<setClosed>, 2);
  Function_Add("path_set_precision", F_PathDo<setPrecision>, 2);
  Function_Add("path_add", F_PathAdd, 0);
  Function_Add("path_duplicate", F_PathDuplicate, 1);
  Function_Add("path_assign", F_PathAssign, 2);
  Function_Add("path_append", F_PathAppend, 2);
  Function_Add("path_delete", F_PathDelete, 1);
  Function_Add("path_add_point", F_PathDo<addPoint>, 4);
  Function_Add("path_insert_point", F_PathDo<insertPoint>, 5);
  Function_Add("path_change_point", F_PathDo<changePoint>, 5);
  Function_Add("path_delete_point", F_PathDo<deletePoint>, 2);
  Function_Add("path_clear_points", F_PathDo<clearPoints>, 1);
  Function_Add("path_reverse", F_PathDo<reverse>, 1);
  Function_Add("path_mirror", F_PathDo<mirror>, 1);
  Function_Add("path_flip", F_PathDo<flip>, 1);
  Function_Add("path_rotate", F_PathDo<rotate>, 2);
  Function_Add("path_rescale", F_PathDo<rescale>, 3);
  Function_Add("path_shift", F_PathDo<shift>, 3);
}

// Counts include the room index. Two names may share one handler, as both spellings of the
// background colour row do, so a change to such a handler reaches both.
void Resource_RegisterRoomRows(bool layerFormat) {
  Function_Add("room_name", F_RoomGetName, 1);
  Function_Add("room_get_name", F_RoomGetName, 1);
  Function_Add("room_exists", F_RoomExists, 1);
  Function_Add("room_set_width", F_RoomSetInt<&CRoom::width>, 2);
  Function_Add("room_set_height", F_RoomSetInt<&CRoom::height>, 2);
  Function_Add("room_set_caption", F_RoomSetCaption, 2);
  Function_Add("room_set_persistent", F_RoomSetFlag<&CRoom::persistent>, 2);
  Function_Add("room_set_code", F_RoomSetCode, 2);
  Function_Add("room_set_background_color", F_RoomSetBackgroundColour, 3);
  Function_Add("room_set_background_colour", F_RoomSetBackgroundColour, 3);
  Function_Add("room_set_background", F_RoomSetBackground, 12);
  // The two formats exclude each other here: a game gets either the 16-argument view row or the
  // pair of viewport rows. The handlers number their arguments differently, so a row must not be
  // pointed at the other format's handler.
  if (!layerFormat) {
    Function_Add("room_set_view", F_RoomSetView, 16);
  } else {
    Function_Add("room_set_viewport", F_RoomSetViewport, 7);
    Function_Add("room_get_viewport", F_RoomGetViewport, 2);
  }
  Function_Add("room_set_view_enabled", F_RoomSetFlag<&CRoom::viewsEnabled>, 2);
  Function_Add("room_add", F_RoomAdd, 0);
  Function_Add("room_duplicate", F_RoomDuplicate, 1);
  Function_Add("room_assign", F_RoomAssign, 2);
  Function_Add("room_instance_add", F_RoomInstanceAdd, 4);
  Function_Add("room_instance_clear", F_RoomInstanceClear, 1);
  Function_Add("room_tile_add", F_RoomTileAdd, 9);
  Function_Add("room_tile_add_ext", F_RoomTileAddExt, 12);
  Function_Add("room_tile_clear", F_RoomTileClear, 1);
  // Without the layer format these two names are not registered by this function.
  if (layerFormat) {
    Function_Add("room_get_camera", F_RoomGetCamera, 2);
    Function_Add("room_set_camera", F_RoomSetCamera, 3);
  }
}
