/*
 * Writes a room's whole state to a value stream and rebuilds a room from one. The format has no
 * field names, so the write and read helpers come in pairs that must handle the same values in the
 * same order. Settings, backgrounds and views come first, then counted runs of tiles, layers,
 * active instances and deactivated instances. Reading stops at the first part that fails and
 * leaves its reason in the caller's buffer.
 */
#include "world/room_record.h"

#include <cstdarg>
#include <cstdio>

#include "base/mem_alloc.h"
#include "world/layer.h"
#include "world/object.h"
#include "world/room.h"
#include "world/saved_stream.h"

namespace {

// Bytes of the fixed-size parts, for the checks of counts against what is
// left of the stream before anything is made.
constexpr uint64_t kTileBytes = 14 * 4;
constexpr uint64_t kLeastRecordBytes = 4;  // a layer or an instance record is never shorter

void writeBackground(SavedWriter& w, const RoomBackground& b) {
  w.flag(b.visible);
  w.flag(b.foreground);
  w.i(b.index);
  w.f(b.x);
  w.f(b.y);
  w.flag(b.tileX);
  w.flag(b.tileY);
  w.f(b.speedX);
  w.f(b.speedY);
  w.f(b.scaleX);
  w.f(b.scaleY);
  // The colour passes through a signed value and is cast back on reading, which keeps its bits:
  // 0xFFFFFFFF is stored as -1 and returns as 0xFFFFFFFF.
  w.i(int32_t(b.blend));
  w.f(b.alpha);
}

void readBackground(SavedReader& r, RoomBackground* b) {
  b->visible = r.flag();
  b->foreground = r.flag();
  b->index = r.i();
  b->x = r.f();
  b->y = r.f();
  b->tileX = r.flag();
  b->tileY = r.flag();
  b->speedX = r.f();
  b->speedY = r.f();
  b->scaleX = r.f();
  b->scaleY = r.f();
  b->blend = uint32_t(r.i());
  b->alpha = r.f();
}

void writeView(SavedWriter& w, const RoomView& v) {
  w.flag(v.visible);
  for (float f : {v.viewX, v.viewY, v.viewWidth, v.viewHeight}) w.f(f);
  for (int32_t n : {v.portX, v.portY, v.portWidth, v.portHeight}) w.i(n);
  w.f(v.angle);
  for (int32_t n : {v.borderX, v.borderY, v.speedX, v.speedY, v.object}) w.i(n);
  w.i(0);  // reserved: the view's surface is not kept across a save
  w.i(v.cameraId);
}

// Must also consume the unused value that writeView puts before the camera id; otherwise cameraId
// would receive that 0 and all later reads would be off by one value. The view's surfaceId is left
// as it was.
void readView(SavedReader& r, RoomView* v) {
  v->visible = r.flag();
  for (float* f : {&v->viewX, &v->viewY, &v->viewWidth, &v->viewHeight}) *f = r.f();
  for (int32_t* n : {&v->portX, &v->portY, &v->portWidth, &v->portHeight}) *n = r.i();
  v->angle = r.f();
  for (int32_t* n : {&v->borderX, &v->borderY, &v->speedX, &v->speedY, &v->object}) *n = r.i();
  (void)r.i();
  v->cameraId = r.i();
}

void writeTile(SavedWriter& w, const RoomTile& t) {
  w.f(t.x);
  w.f(t.y);
  w.i(t.background);
  for (int32_t n : {t.left, t.top, t.width, t.height}) w.i(n);
  w.f(t.depth);
  w.i(t.id);
  w.f(t.scaleX);
  w.f(t.scaleY);
  w.i(int32_t(t.blend));
  w.f(t.alpha);
  w.flag(t.visible);
}

// Reads fourteen values, the figure kTileBytes is built on, so a field added here needs that
// constant and writeTile changed as well.
RoomTile readTile(SavedReader& r) {
  RoomTile t;
  t.x = r.f();
  t.y = r.f();
  t.background = r.i();
  for (int32_t* n : {&t.left, &t.top, &t.width, &t.height}) *n = r.i();
  t.depth = r.f();
  t.id = r.i();
  t.scaleX = r.f();
  t.scaleY = r.f();
  t.blend = uint32_t(r.i());
  t.alpha = r.f();
  t.visible = r.flag();
  return t;
}

// The count goes first and a failed SaveState doesn't end the walk, so the remaining instances are
// still written; false tells the caller that at least one failed.
bool writeList(SavedWriter& w, const CInstanceList& list) {
  w.i(list.Count());
  bool whole = true;
  for (CInstance* i = list.First(); i != nullptr; i = i->i_next) {
    if (!i->SaveState(w.s)) whole = false;
  }
  return whole;
}

// Puts the reason into `why`; false, for the callers' returns.
__attribute__((format(printf, 3, 4))) bool fail(char* why, size_t whySize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(why, whySize, format, args);
  va_end(args);
  return false;
}

// Reads `count`'s instance records into `list`, each kept out of the object
// lists (the caller adds the current room's) and flagged as the list says.
bool readList(SavedReader& r, CRoom* room, bool deactivated, char* why, size_t whySize) {
  const int32_t count = r.count(kLeastRecordBytes);
  if (!r.ok) return fail(why, whySize, "a room's instance count does not fit the data");
  for (int32_t k = 0; k < count; ++k) {
    auto* in = new CInstance(0, 0, 0, -1, false);
    if (!in->LoadState(r.s, false)) {
      // Not yet in any room list, so it must be freed here. Instances added in earlier rounds stay
      // in the room.
      delete in;
      return fail(why, whySize, "instance record %d of %d is cut short or malformed", k, count);
    }
    if (in->i_object == nullptr) {
      // Copied out because the message needs it after the instance is deleted.
      const int32_t object = in->i_objindex;
      delete in;
      return fail(why, whySize, "an instance names object %d, which the game does not have", object);
    }
    // The list being read decides the flag, whatever LoadState left in it.
    in->i_deactivated = deactivated ? 1 : 0;
    in->i_onLayer = 0;
    (deactivated ? room->deactivated : room->active).AddByDepth(in);
  }
  return true;
}

}  // namespace

bool Room_WriteSaved(CRoom* room, IValueStream* stream) {
  SavedWriter w{stream};
  w.t(room->caption);
  w.i(room->width);
  w.i(room->height);
  w.i(room->speed);
  w.flag(room->persistent);
  w.u(room->colour);
  w.flag(room->showColour);
  w.t(room->creationCodeText);
  for (const RoomBackground& b : room->backgrounds) writeBackground(w, b);
  w.flag(room->viewsEnabled);
  for (const RoomView& v : room->views) writeView(w, v);
  w.i(room->tileCount);
  for (int32_t k = 0; k < room->tileCount; ++k) writeTile(w, room->tiles[k]);
  w.i(room->layerCount);
  for (const CLayer* l = room->firstLayer; l != nullptr; l = l->next) Layer_WriteSaved(l, stream);
  bool whole = writeList(w, room->active);
  // Called unconditionally: joining it to the first result with && would skip the deactivated list
  // after a failure and leave the stream without its count.
  if (!writeList(w, room->deactivated)) whole = false;
  return whole;
}

// Expects a room without tiles, since the tile pointer is replaced without freeing an old array.
// On false the room stays partly filled, holding what was read before the failure.
bool Room_ReadSaved(CRoom* room, IValueStream* stream, char* why, size_t whySize) {
  SavedReader r{stream};
  room->caption = r.t();
  room->width = r.i();
  room->height = r.i();
  room->speed = r.i();
  room->persistent = r.flag();
  room->colour = r.u();
  room->showColour = r.flag();
  room->creationCodeText = r.t();
  for (RoomBackground& b : room->backgrounds) readBackground(r, &b);
  room->viewsEnabled = r.flag();
  for (RoomView& v : room->views) readView(r, &v);
  // One check covers all the reads above, before any count is used to allocate or loop.
  if (!r.ok) return fail(why, whySize, "a room's settings are cut short");
  const int32_t tiles = r.count(kTileBytes);
  if (!r.ok) return fail(why, whySize, "a room's tile count does not fit the data");
  if (tiles > 0) {
    // Filled here rather than through TileAdd, which would number the
    // tiles from the running game's counter: the stored ids are kept.
    room->tiles = static_cast<RoomTile*>(QB_ALLOC(uint32_t(tiles) * uint32_t(sizeof(RoomTile))));
    room->tileCapacity = tiles;
    for (int32_t k = 0; k < tiles && r.ok; ++k) {
      room->tiles[k] = readTile(r);
      // Raised only after a complete tile, so data ending inside the third tile leaves a count of
      // 2 and the unfilled slots are never counted.
      if (r.ok) room->tileCount = k + 1;
    }
  }
  if (!r.ok) return fail(why, whySize, "a room's tiles are cut short");
  const int32_t layers = r.count(kLeastRecordBytes);
  if (!r.ok) return fail(why, whySize, "a room's layer count does not fit the data");
  for (int32_t k = 0; k < layers; ++k) {
    // Reads from the stream directly, not through r, so its return value is what signals failure
    // here.
    if (!Layer_ReadSaved(room, stream)) {
      return fail(why, whySize, "layer record %d of %d is cut short or malformed", k, layers);
    }
  }
  // Same order as written. If the active list fails, the second read is skipped, which keeps the
  // first reason in the buffer.
  return readList(r, room, false, why, whySize) && readList(r, room, true, why, whySize);
}

// Resets the ids only and destroys no camera. A null room is accepted.
void Room_ForgetViewCameras(CRoom* room) {
  if (room == nullptr) return;
  for (RoomView& v : room->views) v.cameraId = -1;
}
