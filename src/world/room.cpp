/*
 * Reads room templates out of a ROOM chunk, keeps them in tables addressed by room index, and
 * copies, edits and empties rooms. Loading checks offsets before reading through them, then packs
 * the placed instances and tiles into one reference-counted block. CopyFrom fills one room from
 * another: it shares that block, or takes a private copy when ownsRecord is set, and builds live
 * instances from the records only on request. Live instances sit in an active or a deactivated
 * list, and a changed flag moves them when ApplyActivationChanges runs. Cameras, physics, layers
 * and the instance tree are reached through g_RoomInstanceHooks, whose callbacks are tested for
 * null before use.
 */
#include "world/room.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "world/layer.h"
#include "world/object.h"
#include "world/world_state.h"

CRoom* g_RunRoom = nullptr;
RoomInstanceHooks g_RoomInstanceHooks{};
int32_t g_RoomIndex = -1;

namespace {

// templates and names are grown and cut together, so one index serves both. order is separate: a
// room appended later is not in it, and Room_Next gives -1 for that room until Room_SetOrder lists
// it.
struct RoomTables {
  std::vector<CRoom*> templates;    // by index; null: no room
  std::vector<char*> names;         // by index; MemAlloc'd copies
  std::vector<int32_t> order;       // room indices in play order
  // Templates replaced by room_assign: runtime copies made from them may
  // still be about, so they stay until every room is released.
  std::vector<CRoom*> replaced;
} s_rooms;

// The last id handed out, not the next one: the first tile added gets 10000001 unless
// Room_SetTileIdBase moves the base.
int32_t s_lastTileId = 10000000;

// The last field of this part is the tile list's offset at byte 52, so it ends at 52 + 4 = 56.
constexpr uint32_t kRecordBase = 56;      // up to the tile list
constexpr uint32_t kRecordPhysics = 88;   // bytecode 6 and up
constexpr uint32_t kRecordLayers = 92;    // with the layer-data offset
constexpr uint32_t kBackgroundBytes = 40;
constexpr uint32_t kViewBytes = 56;
constexpr uint32_t kInstanceBytes = 40;
constexpr uint32_t kTileBytes = 48;

int32_t orderPosition(int32_t index) {
  for (size_t i = 0; i < s_rooms.order.size(); ++i)
    if (s_rooms.order[i] == index) return int32_t(i);
  return -1;
}

// The caller owns the result and releases it with MemFree. Null stays null, while an empty text
// still becomes a one-byte block.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* out = static_cast<char*>(MemAlloc(uint32_t(n), __FILE__, __LINE__, false));
  std::memcpy(out, text, n);
  return out;
}

// Built byte by byte, so the address need not be aligned and the host's byte order does not
// matter: 01 02 00 00 gives 0x201, or 513.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
float lef(const uint8_t* p) {
  uint32_t bits = le32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// ---- Record tables ----

RoomRecords* recordsMake(const std::vector<RoomInstanceRecord>& inst, const std::vector<RoomTileRecord>& tiles) {
  // Everything goes into one block: the header, both pointer arrays, then the records themselves.
  // Two instances and one tile take the header, three pointers and three records, and a single
  // MemFree releases them all.
  size_t bytes = sizeof(RoomRecords) + (inst.size() + tiles.size()) * sizeof(void*) +
                 inst.size() * sizeof(RoomInstanceRecord) + tiles.size() * sizeof(RoomTileRecord);
  auto* block = static_cast<uint8_t*>(MemAlloc(uint32_t(bytes), __FILE__, __LINE__, false));
  auto* r = reinterpret_cast<RoomRecords*>(block);
  // This first reference belongs to the caller, which passes it on to SetRecords.
  r->refs = 1;
  r->instanceCount = int32_t(inst.size());
  r->tileCount = int32_t(tiles.size());
  uint8_t* at = block + sizeof(RoomRecords);
  r->instances = reinterpret_cast<RoomInstanceRecord**>(at);
  at += inst.size() * sizeof(void*);
  r->tiles = reinterpret_cast<RoomTileRecord**>(at);
  at += tiles.size() * sizeof(void*);
  for (size_t i = 0; i < inst.size(); ++i) {
    // The pointer leads into the same block, so a record must not be freed by itself.
    r->instances[i] = reinterpret_cast<RoomInstanceRecord*>(at);
    *r->instances[i] = inst[i];
    at += sizeof(RoomInstanceRecord);
  }
  for (size_t i = 0; i < tiles.size(); ++i) {
    r->tiles[i] = reinterpret_cast<RoomTileRecord*>(at);
    *r->tiles[i] = tiles[i];
    at += sizeof(RoomTileRecord);
  }
  return r;
}

// Gives up one reference; the block goes with the last one, so rooms sharing it can be cleared in
// any order.
void recordsRelease(RoomRecords* r) {
  if (r != nullptr && --r->refs == 0) MemFree(r);
}

// Appends copies of the records, which stay valid after the table itself is released. A room
// without a table adds nothing.
void recordsGather(const RoomRecords* r, std::vector<RoomInstanceRecord>* inst, std::vector<RoomTileRecord>* tiles) {
  if (r == nullptr) return;
  for (int32_t i = 0; i < r->instanceCount; ++i) inst->push_back(*r->instances[i]);
  for (int32_t i = 0; i < r->tileCount; ++i) tiles->push_back(*r->tiles[i]);
}

// A code index of the data as an entry of the code table, or -1.
int32_t codeEntry(int32_t codeIndex) {
  if (codeIndex == -1 || !g_CodeGame.hasCode) return -1;
  return Code_AddEntry(codeIndex, 0);
}

// ---- The ROOM reader's checks ----

struct RecordReader {
  const uint8_t* image;
  uint32_t imageSize;
  // Both are offsets from the start of the image, as are the offsets stored in the data, so they
  // compare directly.
  uint32_t start, end;  // the ROOM chunk's payload in the image
  int32_t index;
  const char* name;

  // The sum is taken in 64 bits so that a huge offset cannot wrap: 0xFFFFFFF0 plus 56 would come
  // out as 40 in 32 bits and could pass the upper limit.
  bool fits(uint32_t at, uint64_t bytes) const { return at >= start && uint64_t(at) + bytes <= end; }
  // The result is always false, so a check can report and leave in one return statement.
  bool fail(const char* what, uint32_t at) const {
    g_OutputConsole->Output("ROOM: room %d (%s): %s at offset %u does not fit in the chunk (%u to %u)\n", index,
                            name != nullptr ? name : "?", what, at, start, end);
    return false;
  }
  // The NUL-terminated text at an image offset; *ok false when it runs out.
  const char* text(uint32_t offset, bool* ok) const {
    if (offset == 0) return nullptr;
    // Texts may lie outside the ROOM chunk, so they are held against the whole image. The
    // terminator must be found before its end, or a later strlen would run past it.
    if (offset >= imageSize || std::memchr(image + offset, 0, imageSize - offset) == nullptr) {
      *ok = false;
      return nullptr;
    }
    return reinterpret_cast<const char*>(image + offset);
  }
  // A list {u32 count, count offsets} whose records are `bytes` long: the
  // record offsets into *out; 0 is an empty list.
  bool list(uint32_t offset, uint32_t bytes, const char* what, std::vector<uint32_t>* out) const {
    if (offset == 0) return true;
    if (!fits(offset, 4)) return fail(what, offset);
    uint32_t count = le32(image + offset);
    // The multiplication is 64-bit too: a count of 0x40000001 times 4 would shrink to 4 in 32
    // bits.
    if (!fits(offset + 4, uint64_t(count) * 4)) return fail(what, offset);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t at = le32(image + offset + 4 + 4 * i);
      // One record out of range fails the whole list. ReadFromChunk relies on this when it later
      // reads the records without further checks.
      if (!fits(at, bytes)) return fail(what, at);
      out->push_back(at);
    }
    return true;
  }
};

bool containsPoint(const RoomTile& t, float px, float py) {
  float x1 = t.x, x2 = t.x + float(t.width) * t.scaleX;
  float y1 = t.y, y2 = t.y + float(t.height) * t.scaleY;
  // A negative scale mirrors the tile to the other side of its origin: x 100, width 16 and scaleX
  // -1 give 100 and 84, swapped here to cover 84 up to 100.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  // The right and bottom edges are left out, so a point on the border of two adjoining tiles
  // belongs to only one of them.
  return px >= x1 && px < x2 && py >= y1 && py < y2;
}

}  // namespace

RoomTile Room_TileFromRecord(const RoomTileRecord& r) {
  RoomTile t;
  t.x = float(r.x);
  t.y = float(r.y);
  t.background = r.background;
  t.left = r.left;
  t.top = r.top;
  t.width = r.width;
  t.height = r.height;
  t.depth = float(r.depth);
  t.id = r.id;
  t.scaleX = r.scaleX;
  t.scaleY = r.scaleY;
  t.blend = r.colour & 0xFFFFFF;
  // The top byte of colour is the alpha and the lower 24 bits are the blend: 0x80FFFFFF gives
  // blend 0xFFFFFF and alpha 128 / 255, about 0.5.
  t.alpha = float(r.colour >> 24) / 255.0f;
  t.visible = true;
  return t;
}

CRoom::CRoom() = default;

// Clear keeps the name, so it has to be freed here.
CRoom::~CRoom() {
  Clear();
  MemFree(name);
}

// Takes over one reference from the caller and gives up the one held before. To share a table that
// another room holds, raise refs first, as CopyFrom does. The instance and tile fields only mirror
// the table and must change along with it.
void CRoom::SetRecords(RoomRecords* table) {
  recordsRelease(records);
  records = table;
  instanceRecords = table != nullptr ? table->instances : nullptr;
  instanceRecordCount = table != nullptr ? table->instanceCount : 0;
  tileRecords = table != nullptr ? table->tiles : nullptr;
  tileRecordCount = table != nullptr ? table->tileCount : 0;
}

void CRoom::DeleteAllInstances() {
  // DeleteInstance picks the list by the deactivated flag: an activation
  // change still queued (a room left from the code that made it) must reach
  // the lists first, or the instance would stay in the other list freed.
  ApplyActivationChanges();
  // The head is fetched anew on each turn because DeleteInstance has just unlinked and freed the
  // previous one.
  for (CInstanceList* list : {&active, &deactivated}) {
    while (CInstance* i = list->First()) DeleteInstance(i);
  }
}

// Releases what the room holds and restores the defaults, but leaves the name alone. It also
// resets ownsRecord, so a caller that needs the flag must save it first.
void CRoom::Clear() {
  tileCache = -1;
  MemFree(caption);
  caption = nullptr;
  speed = 30;
  width = 640;
  height = 480;
  persistent = false;
  colour = 0xC0C0C0;
  showColour = true;
  for (RoomBackground& b : backgrounds) b = RoomBackground{};
  viewsEnabled = secondFlag = clearDisplay = false;
  for (RoomView& v : views) {
    // The camera goes before the view is reset, since the reset loses its id. A negative id means
    // the view has no camera.
    if (v.cameraId >= 0 && g_RoomInstanceHooks.cameraDestroy) g_RoomInstanceHooks.cameraDestroy(v.cameraId);
    v = RoomView{};
  }
  MemFree(creationCodeText);
  creationCodeText = nullptr;
  creationCode = nullptr;
  physicsEnabled = false;
  gravityX = gravityY = 0;
  pixelsToMetres = 0.1f;
  if (physicsWorld != nullptr && g_RoomInstanceHooks.physicsWorldFree) g_RoomInstanceHooks.physicsWorldFree(physicsWorld);
  physicsWorld = nullptr;
  // Layers first: their elements detach the instances before those go.
  Layer_FreeAll(this);
  DeleteAllInstances();
  MemFree(createdIds);
  createdIds = nullptr;
  createdCount = 0;
  MemFree(tiles);
  tiles = nullptr;
  tileCount = tileCapacity = 0;
  SetRecords(nullptr);
  ownsRecord = false;
  layerFormat = 0;
  layerData = 0;
}

bool CRoom::ReadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t chunkStart, uint32_t chunkEnd,
                          uint32_t offset, int32_t index) {
  Clear();
  RecordReader r{image, imageSize, chunkStart, chunkEnd, index, nullptr};
  const int v = g_WorldSettings.bytecodeVersion;
  // Only the base part is checked at first: the flags inside it are needed to tell how long the
  // whole record is.
  if (!r.fits(offset, kRecordBase)) return r.fail("its record", offset);
  const uint8_t* p = image + offset;
  bool textsOk = true;
  const char* roomName = r.text(le32(p), &textsOk);
  // From here on, a failure message can name the room instead of printing a question mark.
  r.name = roomName;
  const char* roomCaption = r.text(le32(p + 4), &textsOk);
  if (!textsOk) return r.fail("a text", offset);
  // The old name is replaced only once both texts have been found valid.
  MemFree(name);
  name = copyText(roomName);
  caption = copyText(roomCaption);
  width = int32_t(le32(p + 8));
  height = int32_t(le32(p + 12));
  speed = int32_t(le32(p + 16));
  persistent = le32(p + 20) != 0;
  colour = le32(p + 24);
  showColour = le32(p + 28) != 0;
  if (g_CodeGame.hasCode) {
    creationCodeText = copyText("");
    creationCode = Code_Get(codeEntry(int32_t(le32(p + 32))));
  }
  const uint32_t flags = le32(p + 36);
  viewsEnabled = (flags & 1) != 0;
  secondFlag = (flags & 2) != 0;
  // This bit is inverted: flags of 1 enable the views and leave clearDisplay true, while flags of
  // 5 enable the views and turn it off.
  clearDisplay = (flags & 4) == 0;
  layerFormat = int16_t(flags >> 16);
  // The layer format outranks the bytecode version: format 2 needs 92 bytes whatever the version
  // is. Without it, version 6 needs 88 and version 5 needs 56.
  const uint32_t need = layerFormat >= 2 ? kRecordLayers : v >= 6 ? kRecordPhysics : kRecordBase;
  if (!r.fits(offset, need)) return r.fail("its record", offset);

  std::vector<uint32_t> bgs, vws, insts, tls;
  if (!r.list(le32(p + 40), kBackgroundBytes, "the background list", &bgs) ||
      !r.list(le32(p + 44), kViewBytes, "the view list", &vws) ||
      !r.list(le32(p + 48), kInstanceBytes, "the instance list", &insts) ||
      !r.list(le32(p + 52), kTileBytes, "the tile list", &tls)) {
    return false;
  }
  if (v >= 6) {
    physicsEnabled = le32(p + 56) != 0;
    // The conversion drops the fraction, so a stored 9.8 becomes 9.
    gravityX = int32_t(lef(p + 76));
    gravityY = int32_t(lef(p + 80));
    pixelsToMetres = lef(p + 84);
  }
  if (layerFormat >= 2) {
    layerData = le32(p + 88);
    if (layerData != 0 && !r.fits(layerData, 4)) return r.fail("its layer data", layerData);
  }

  // Entries beyond the fixed array are ignored, and slots the list does not reach keep the
  // defaults from Clear.
  for (size_t i = 0; i < bgs.size() && i < size_t(ROOM_BACKGROUND_COUNT); ++i) {
    const uint8_t* b = image + bgs[i];
    RoomBackground& bg = backgrounds[i];
    bg.visible = le32(b) != 0;
    bg.foreground = le32(b + 4) != 0;
    bg.index = int32_t(le32(b + 8));
    bg.x = float(int32_t(le32(b + 12)));
    bg.y = float(int32_t(le32(b + 16)));
    bg.tileX = le32(b + 20) != 0;
    bg.tileY = le32(b + 24) != 0;
    bg.speedX = float(int32_t(le32(b + 28)));
    bg.speedY = float(int32_t(le32(b + 32)));
    bg.blend = 0xFFFFFF;
    bg.alpha = 1;
    const RoomInstanceHooks& h = g_RoomInstanceHooks;
    if (le32(b + 36) != 0 && h.backgroundExists && h.backgroundExists(bg.index)) {
      int32_t bw = h.backgroundWidth ? h.backgroundWidth(bg.index) : 0;
      int32_t bh = h.backgroundHeight ? h.backgroundHeight(bg.index) : 0;
      // Stretches the background over the room: a width of 640 over a 320 wide background gives
      // scaleX 2. A width of 0 keeps the default scale and avoids dividing by zero.
      if (bw > 0) bg.scaleX = float(width) / float(bw);
      if (bh > 0) bg.scaleY = float(height) / float(bh);
    }
  }
  for (size_t i = 0; i < vws.size() && i < size_t(ROOM_VIEW_COUNT); ++i) {
    const uint8_t* w = image + vws[i];
    RoomView& view = views[i];
    // Reads the nth 32-bit field of the view record; word(13) covers bytes 52 to 55, the last of
    // its 56.
    auto word = [w](int n) { return int32_t(le32(w + 4 * n)); };
    view.visible = word(0) != 0;
    view.viewX = float(word(1));
    view.viewY = float(word(2));
    view.viewWidth = float(word(3));
    view.viewHeight = float(word(4));
    view.portX = word(5);
    view.portY = word(6);
    view.portWidth = word(7);
    view.portHeight = word(8);
    view.borderX = word(9);
    view.borderY = word(10);
    view.speedX = word(11);
    view.speedY = word(12);
    view.object = word(13);
    view.angle = 0;
    // Marks the view as having no camera until the hook supplies one. The hook is handed the view,
    // so it has to run after the other fields are filled.
    view.cameraId = -1;
    if (g_WorldSettings.layerFormat && g_RoomInstanceHooks.cameraFromView)
      view.cameraId = g_RoomInstanceHooks.cameraFromView(view);
  }

  std::vector<RoomInstanceRecord> instRecords;
  std::vector<RoomTileRecord> tileRecs;
  for (uint32_t at : insts) {
    RoomInstanceRecord rec;
    std::memcpy(&rec, image + at, sizeof rec);
    // Code indices become code table entries here, once. Later copies of the records carry the
    // entries and must not be converted again.
    rec.creationCode = codeEntry(rec.creationCode);
    rec.preCreateCode = codeEntry(rec.preCreateCode);
    instRecords.push_back(rec);
  }
  for (uint32_t at : tls) {
    RoomTileRecord rec;
    std::memcpy(&rec, image + at, sizeof rec);
    tileRecs.push_back(rec);
  }
  SetRecords(recordsMake(instRecords, tileRecs));

  if (physicsEnabled && g_RoomInstanceHooks.physicsWorldMake) {
    int32_t rate = g_WorldSettings.layerFormat ? int32_t(g_RoomInstanceHooks.gameSpeed) : speed;
    physicsWorld = g_RoomInstanceHooks.physicsWorldMake(this, rate);
  }
  // The layers come last, when the room's records and physics world are in place. A false from the
  // hook fails the load, and Room_Load then deletes the half-filled room.
  if (layerFormat >= 2 && g_RoomInstanceHooks.buildLayers &&
      !g_RoomInstanceHooks.buildLayers(this, image, imageSize, layerData)) {
    return false;
  }
  return true;
}

void CRoom::AddCreatedId(int32_t id) {
  createdIds = static_cast<int32_t*>(QB_REALLOC(createdIds, uint32_t(createdCount + 1) * 4u));
  createdIds[createdCount++] = id;
}

// The common path for new instances, used by both CreateInstance forms, AddInstanceOnLayer and
// CopyFrom. It enters the instance in the active list, the id hash, a layer and the tree;
// DeleteInstance is the way back out.
CInstance* CRoom::BuildInstance(float x, float y, int32_t id, int32_t objectIndex, float depth, bool explicitDepth,
                                CLayer* onLayer, bool withBody) {
  auto* instance = new CInstance(x, y, id, objectIndex, true);
  instance->i_creationCode = -1;
  instance->i_preCreateCode = -1;
  // The depth must be set before AddByDepth below, which picks the place in the list from it.
  if (explicitDepth) instance->i_depth = depth;
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  if (withBody && physicsWorld != nullptr && h.physicsBody) h.physicsBody(this, instance);
  active.AddByDepth(instance);
  Instance_AddToIdHash(id, instance);
  if (onLayer != nullptr) Layer_AddInstanceToLayer(this, onLayer, instance);
  else if (h.addToLayer) h.addToLayer(this, instance);
  if (h.treeAdd) h.treeAdd(instance);
  return instance;
}

CInstance* CRoom::CreateInstance(float x, float y, int32_t objectIndex) {
  // The depth of 0 is not used, because explicitDepth is false; the instance keeps the depth its
  // constructor gave it.
  return BuildInstance(x, y, Instance_NextId(), objectIndex, 0, false);
}

CInstance* CRoom::CreateInstance(float x, float y, int32_t objectIndex, float depth) {
  return BuildInstance(x, y, Instance_NextId(), objectIndex, depth, true);
}

CInstance* CRoom::AddInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex) {
  // Leaves before Instance_NextId is called, so a missing layer uses up no id.
  if (layer == nullptr) return nullptr;
  return BuildInstance(x, y, Instance_NextId(), objectIndex, float(layer->depth), true, layer);
}

void CRoom::CopyFrom(const CRoom* source, bool createInstances) {
  // Clear resets the flag, yet it decides further down whether the records are shared or copied,
  // so it is carried across.
  const bool privateRecord = ownsRecord;
  Clear();
  ownsRecord = privateRecord;
  // A null source leaves an empty room with the default settings.
  if (source == nullptr) return;
  caption = copyText(source->caption);
  width = source->width;
  height = source->height;
  speed = source->speed;
  persistent = source->persistent;
  colour = source->colour;
  showColour = source->showColour;
  creationCode = source->creationCode;
  creationCodeText = copyText(source->creationCodeText);
  physicsEnabled = source->physicsEnabled;
  gravityX = source->gravityX;
  gravityY = source->gravityY;
  pixelsToMetres = source->pixelsToMetres;
  for (int i = 0; i < ROOM_BACKGROUND_COUNT; ++i) backgrounds[i] = source->backgrounds[i];
  viewsEnabled = source->viewsEnabled;
  secondFlag = source->secondFlag;
  clearDisplay = source->clearDisplay;
  layerFormat = source->layerFormat;
  layerData = source->layerData;
  for (int i = 0; i < ROOM_VIEW_COUNT; ++i) {
    views[i] = source->views[i];
    if (g_WorldSettings.layerFormat) {
      const int32_t id = source->views[i].cameraId;
      // A camera id is kept only while that camera still exists; otherwise the view is left
      // without one.
      views[i].cameraId = id >= 0 && g_RoomInstanceHooks.cameraExists && g_RoomInstanceHooks.cameraExists(id) ? id : -1;
    }
  }
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  if (source->physicsWorld != nullptr && h.physicsWorldCopy) physicsWorld = h.physicsWorldCopy(source->physicsWorld);
  // Layers are copied before instances are built, since BuildInstance hands each new instance to
  // addToLayer.
  if (h.copyLayers) h.copyLayers(this, source);

  if (ownsRecord) {
    // A private table keeps later edits of this room away from the source, and the other way
    // round.
    std::vector<RoomInstanceRecord> inst;
    std::vector<RoomTileRecord> tls;
    recordsGather(source->records, &inst, &tls);
    SetRecords(recordsMake(inst, tls));
  } else if (source->records != nullptr) {
    // SetRecords takes over a reference, so one is added for this room. Without it, the first of
    // the two rooms to be cleared would free the table under the other.
    ++source->records->refs;
    SetRecords(source->records);
  }

  if (createInstances) {
    for (int32_t i = 0; i < instanceRecordCount; ++i) {
      const RoomInstanceRecord& rec = *instanceRecords[i];
      // A record with a negative object index has nothing to create; it also gets no entry in
      // createdIds.
      if (rec.objectIndex < 0) continue;
      // The body is held back here and made after the scale and angle are set, so that physicsBody
      // sees the instance in its final shape.
      CInstance* in = BuildInstance(float(rec.x), float(rec.y), rec.id, rec.objectIndex, 0, false, nullptr, false);
      in->i_creationCode = rec.creationCode;
      in->i_preCreateCode = rec.preCreateCode;
      in->SetImageXScale(rec.scaleX);
      in->SetImageYScale(rec.scaleY);
      in->i_imageblend = rec.colour & 0xFFFFFF;
      in->i_imagealpha = float(rec.colour >> 24) / 255.0f;
      in->SetImageAngle(rec.angle);
      if (physicsWorld != nullptr && g_RoomInstanceHooks.physicsBody) g_RoomInstanceHooks.physicsBody(this, in);
      AddCreatedId(rec.id);
    }
    for (int32_t i = 0; i < tileRecordCount; ++i) {
      RoomTile t = Room_TileFromRecord(*tileRecords[i]);
      if (tileCount == tileCapacity) {
        // Room is made in steps of ten: 25 tiles take the capacity through 10 and 20 to 30.
        tileCapacity += 10;
        tiles = static_cast<RoomTile*>(QB_REALLOC(tiles, uint32_t(tileCapacity) * uint32_t(sizeof(RoomTile))));
      }
      tiles[tileCount++] = t;
    }
  } else if (!ownsRecord && source->tileCount > 0) {
    // A room that shares its records takes over the source's current tiles, including changes made
    // since they were built from the records.
    tileCapacity = source->tileCount;
    tiles = static_cast<RoomTile*>(MemAlloc(uint32_t(tileCapacity) * uint32_t(sizeof(RoomTile)), __FILE__, __LINE__,
                                            false));
    std::memcpy(tiles, source->tiles, size_t(source->tileCount) * sizeof(RoomTile));
    tileCount = source->tileCount;
  }

  // A runtime room's own instances, as they stand.
  for (int list = 0; list < 2; ++list) {
    // This runs whatever createInstances says; a source without live instances adds nothing. The
    // copies keep the ids of their originals.
    const CInstanceList& from = list == 0 ? source->active : source->deactivated;
    for (CInstance* s = from.First(); s != nullptr; s = s->i_next) {
      auto* copy = new CInstance(s->i_x, s->i_y, s->i_id, s->i_objindex, false);
      copy->CopyFrom(s, false);
      (list == 0 ? active : deactivated).AddByDepth(copy);
      Instance_AddToIdHash(copy->i_id, copy);
    }
  }
}

// A packed table cannot grow and may be shared, so an edit gathers the records, changes them and
// builds a new table. Other rooms holding the old one keep it unchanged.
void CRoom::EditRecords(const RoomInstanceRecord* addInstance, const RoomTileRecord* addTile, bool clearTiles) {
  std::vector<RoomInstanceRecord> inst;
  std::vector<RoomTileRecord> tls;
  recordsGather(records, &inst, &tls);
  if (addInstance != nullptr) inst.push_back(*addInstance);
  // Clearing comes before adding, so a call that asks for both leaves just the new tile.
  if (clearTiles) tls.clear();
  if (addTile != nullptr) tls.push_back(*addTile);
  SetRecords(recordsMake(inst, tls));
  ownsRecord = true;
}

// The record's id is stored and returned as given; no new one is drawn.
int32_t CRoom::AddInstanceRecord(const RoomInstanceRecord& record) {
  EditRecords(&record, nullptr, false);
  return record.id;
}

int32_t CRoom::AddTileRecord(const RoomTileRecord& record) {
  EditRecords(nullptr, &record, false);
  return record.id;
}

void CRoom::ClearTileRecords() { EditRecords(nullptr, nullptr, true); }

// ---- Instances ----

void CRoom::DeleteInstance(CInstance* instance) {
  if (g_RoomInstanceHooks.removeFromLayer) g_RoomInstanceHooks.removeFromLayer(this, instance);
  // A frozen instance of a persistent room is not in the hash: another
  // instance with its id may be.
  if (Instance_Find(instance->i_id) == instance) Instance_RemoveFromIdHash(instance->i_id);
  (instance->i_deactivated ? deactivated : active).Remove(instance);
  // The layer, the hash and the list must have let go of the instance by now, or they would keep a
  // pointer to freed memory.
  delete instance;
}

void CRoom::RemoveDeletedInstances() {
  // Nothing can be marked: no walk (10,000 instances cost about a cache miss
  // each, every frame).
  if (g_PendingDestroyCount == 0 && !g_UncountedMarks) return;
  // Rebuilding the tree once is cheaper than many single removals.
  bool dropTree = g_RoomInstanceHooks.treeInUse && g_RoomInstanceHooks.treeInUse() && g_PendingDestroyCount > 250;
  if (dropTree && g_RoomInstanceHooks.treeDrop) g_RoomInstanceHooks.treeDrop();
  for (CInstance* i = active.First(); i != nullptr;) {
    // The successor is read first because DeleteInstance frees the current node.
    CInstance* next = i->i_next;
    if (i->i_marked) {
      // Queued depth changes refer to the instance by pointer, so they have to go before it is
      // freed.
      g_DepthChangeQueue.RemoveAll(i);
      DeleteInstance(i);
    }
    i = next;
  }
  if (dropTree && g_RoomInstanceHooks.treeRebuild) g_RoomInstanceHooks.treeRebuild(this);
  // Only the active list was walked. Marked instances that are deactivated still wait, though the
  // count no longer includes them.
  g_PendingDestroyCount = 0;
  g_UncountedMarks = false;
}

// Brings the lists into line with the i_deactivated flags. An instance moved to active by the
// first pass has its flag off, so the second pass leaves it there.
void CRoom::ApplyActivationChanges() {
  for (CInstance* i = deactivated.First(); i != nullptr;) {
    CInstance* next = i->i_next;
    if (!i->i_deactivated) {
      // A marked instance may have missed a cleanup while it was deactivated, and the count has
      // been zeroed since. The flag makes RemoveDeletedInstances walk the list anyway.
      if (i->i_marked) g_UncountedMarks = true;
      deactivated.Remove(i);
      active.AddByDepth(i);
      // The object keeps its own list of instances, which loses them on deactivation and gets them
      // back here.
      if (i->i_object) i->i_object->AddInstance(i);
    }
    i = next;
  }
  for (CInstance* i = active.First(); i != nullptr;) {
    CInstance* next = i->i_next;
    if (i->i_deactivated) {
      active.Remove(i);
      deactivated.AddLast(i);
      if (i->i_object) i->i_object->RemoveInstance(i);
    }
    i = next;
  }
}

// ---- Legacy tiles ----

int32_t CRoom::TileAdd(const RoomTile& tile) {
  if (tileCount == tileCapacity) {
    tileCapacity += 10;
    tiles = static_cast<RoomTile*>(QB_REALLOC(tiles, uint32_t(tileCapacity) * uint32_t(sizeof(RoomTile))));
  }
  tiles[tileCount] = tile;
  // The id passed in is replaced by a fresh one. The returned value is the array index, which
  // holds only until a deletion or a sort moves the tiles.
  tiles[tileCount].id = Room_NextTileId();
  return tileCount++;
}

void CRoom::TileDelete(int32_t index) {
  if (index < 0 || index >= tileCount) return;
  // Closes the gap and keeps the order: deleting index 1 of 5 moves 5 - 1 - 1 = 3 tiles down.
  std::memmove(tiles + index, tiles + index + 1, size_t(tileCount - index - 1) * sizeof(RoomTile));
  if (--tileCount == 0) {
    MemFree(tiles);
    tiles = nullptr;
    tileCapacity = 0;
  }
  // Later tiles have moved down by one, so the remembered index may now point at another tile.
  tileCache = -1;
}

void CRoom::TileDeleteAtDepth(float depth) {
  // Runs from the end because TileDelete shifts the later tiles down; going upwards would skip the
  // one after each deletion.
  for (int32_t i = tileCount - 1; i >= 0; --i)
    if (tiles[i].depth == depth) TileDelete(i);
}

void CRoom::TileDeleteAt(float depth, float x, float y) {
  for (int32_t i = tileCount - 1; i >= 0; --i)
    if (tiles[i].depth == depth && containsPoint(tiles[i], x, y)) TileDelete(i);
}

int32_t CRoom::TileFind(int32_t id) {
  // Tries the index of the last hit first. Its id is compared again, so an outdated index merely
  // leads to the full search.
  if (tileCache >= 0 && tileCache < tileCount && tiles[tileCache].id == id) return tileCache;
  for (int32_t i = 0; i < tileCount; ++i) {
    if (tiles[i].id == id) {
      tileCache = i;
      return i;
    }
  }
  return -1;
}

int32_t CRoom::TileFindAt(float depth, float x, float y) {
  int32_t best = -1;
  float bestDistance = 0;
  for (int32_t i = 0; i < tileCount; ++i) {
    const RoomTile& t = tiles[i];
    if (t.depth != depth || !containsPoint(t, x, y)) continue;
    // The distance runs from the tile's centre: x 0, width 32, scale 1 and a point at 10 give 16 -
    // 10 = 6. Squares are enough for comparing, so no root is taken.
    float cx = t.x + float(t.width) * t.scaleX / 2 - x, cy = t.y + float(t.height) * t.scaleY / 2 - y;
    float d = cx * cx + cy * cy;
    // The strict comparison keeps the earlier tile when two centres are equally near.
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// Changes the depth without moving tiles in the array; TileSortByDepth restores the order.
void CRoom::TileChangeDepth(float from, float to) {
  for (int32_t i = 0; i < tileCount; ++i)
    if (tiles[i].depth == from) tiles[i].depth = to;
}

void CRoom::TileShift(float depth, float dx, float dy) {
  for (int32_t i = 0; i < tileCount; ++i) {
    if (tiles[i].depth != depth) continue;
    tiles[i].x += dx;
    tiles[i].y += dy;
  }
}

void CRoom::TileShow(float depth, bool visible) {
  for (int32_t i = 0; i < tileCount; ++i)
    if (tiles[i].depth == depth) tiles[i].visible = visible;
}

// An insertion sort with the greatest depth first: 10, 30, 20 becomes 30, 20, 10. Tiles of equal
// depth keep their relative order, since only strictly smaller depths are moved past.
void CRoom::TileSortByDepth() {
  for (int32_t i = 1; i < tileCount; ++i) {
    RoomTile t = tiles[i];
    int32_t j = i - 1;
    while (j >= 0 && tiles[j].depth < t.depth) {
      tiles[j + 1] = tiles[j];
      --j;
    }
    tiles[j + 1] = t;
  }
  tileCache = -1;
}

void Room_SetTileIdBase(uint32_t lastTileId) { s_lastTileId = int32_t(lastTileId); }
int32_t Room_NextTileId() { return ++s_lastTileId; }
int32_t Room_LastTileId() { return s_lastTileId; }

// ---- Tables ----

CRoom* Room_Get(int32_t index) {
  // Out-of-range indices and empty slots both come back as null, so callers need a single test.
  if (index < 0 || size_t(index) >= s_rooms.templates.size()) return nullptr;
  return s_rooms.templates[size_t(index)];
}

bool Room_Exists(int32_t index) { return Room_Get(index) != nullptr; }

// Gives a printable text even for an unknown room. A real name still belongs to the table and must
// not be freed by the caller.
const char* Room_GetName(int32_t index) {
  if (index < 0 || size_t(index) >= s_rooms.names.size() || s_rooms.names[size_t(index)] == nullptr)
    return "<undefined>";
  return s_rooms.names[size_t(index)];
}

int32_t Room_Count() { return int32_t(s_rooms.templates.size()); }

// The comparison is case-sensitive, and the lowest index wins when names repeat.
int32_t Room_Find(const char* name) {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < s_rooms.names.size(); ++i)
    if (s_rooms.names[i] != nullptr && std::strcmp(s_rooms.names[i], name) == 0) return int32_t(i);
  return -1;
}

int32_t Room_First() { return s_rooms.order.empty() ? -1 : s_rooms.order.front(); }
int32_t Room_Last() { return s_rooms.order.empty() ? -1 : s_rooms.order.back(); }

// With the order 4, 2, 7, the room after 2 is 7; the last room and a room missing from the order
// both give -1.
int32_t Room_Next(int32_t index) {
  int32_t at = orderPosition(index);
  return at < 0 || size_t(at) + 1 >= s_rooms.order.size() ? -1 : s_rooms.order[size_t(at) + 1];
}

int32_t Room_Previous(int32_t index) {
  int32_t at = orderPosition(index);
  // Position -1 means not in the order and position 0 means first; neither has a room before it.
  return at <= 0 ? -1 : s_rooms.order[size_t(at) - 1];
}

void Room_SetOrder(const uint32_t* indices, uint32_t count) {
  s_rooms.order.assign(indices, indices + count);
}

bool Room_Prepare() { return true; }

void RoomArray_SetLength(int32_t length) {
  if (length < 0) length = 0;
  // Rooms past the new length are released with their names; the slots gained by growing start out
  // null.
  for (size_t i = size_t(length); i < s_rooms.templates.size(); ++i) {
    delete s_rooms.templates[i];
    MemFree(s_rooms.names[i]);
  }
  s_rooms.templates.resize(size_t(length), nullptr);
  s_rooms.names.resize(size_t(length), nullptr);
  // Replaced templates are let go only here, when the whole table is emptied.
  if (length == 0) {
    for (CRoom* r : s_rooms.replaced) delete r;
    s_rooms.replaced.clear();
  }
}

bool Room_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  // The payload must point into the image, because the stored offsets count from the image's
  // start.
  const uint32_t start = uint32_t(payload - image), end = start + length;
  if (length < 4) {
    g_OutputConsole->Output("ROOM: the chunk is %u bytes, too short for its count\n", length);
    return false;
  }
  const uint32_t count = le32(payload);
  // A chunk of 12 bytes can hold two rooms at most: 2 * 4 + 4 = 12. The 64-bit product keeps a
  // huge count from wrapping past the test.
  if (uint64_t(count) * 4 + 4 > length) {
    g_OutputConsole->Output("ROOM: the chunk counts %u rooms, more than its %u bytes hold\n", count, length);
    return false;
  }
  // Going through 0 releases the old rooms and the replaced templates; resizing straight to the
  // new count would leave old rooms in place.
  RoomArray_SetLength(0);
  RoomArray_SetLength(int32_t(count));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = le32(payload + 4 + 4 * i);
    // An offset of 0 leaves the slot null, so the rooms after it keep their indices.
    if (offset == 0) continue;
    auto* room = new CRoom();
    if (!room->ReadFromChunk(image, imageSize, start, end, offset, int32_t(i))) {
      delete room;
      // Rooms read before the failing one stay in the table.
      return false;
    }
    s_rooms.templates[i] = room;
    MemFree(s_rooms.names[i]);
    // The table gets its own copy of the name, since it and the room each free theirs.
    s_rooms.names[i] = copyText(room->name);
  }
  return true;
}

// ---- Room editing ----

namespace {

int32_t appendTemplate(CRoom* room) {
  // Taken before the push, so the number in the name is the room's own index: with 12 rooms
  // present, the new one is __newroom12.
  const int32_t index = Room_Count();
  char text[32];
  std::snprintf(text, sizeof text, "__newroom%d", index);
  MemFree(room->name);
  room->name = copyText(text);
  s_rooms.templates.push_back(room);
  s_rooms.names.push_back(copyText(text));
  return index;
}

}  // namespace

int32_t Room_Add() {
  auto* room = new CRoom();
  // The room has no record table yet; the first record added builds one, as recordsGather accepts
  // null.
  room->ownsRecord = true;
  return appendTemplate(room);
}

int32_t Room_Duplicate(int32_t index) {
  CRoom* source = Room_Get(index);
  if (source == nullptr) return -1;
  auto* room = new CRoom();
  // Must be set before CopyFrom, which reads the flag at its start to choose a private table.
  room->ownsRecord = true;
  room->CopyFrom(source, false);
  return appendTemplate(room);
}

bool Room_Assign(int32_t index, int32_t source) {
  CRoom* target = Room_Get(index);
  CRoom* from = Room_Get(source);
  if (target == nullptr || from == nullptr) return false;
  // A template holds no live instances (they would run events from outside
  // the current room and double up on entry): the copy takes the records
  // only, privately, as room_duplicate does.
  auto* room = new CRoom();
  room->ownsRecord = true;
  room->CopyFrom(from, false);
  // The slot keeps its old name, so the room agrees with the names table, which is not touched
  // here.
  room->name = copyText(target->name);
  s_rooms.templates[size_t(index)] = room;
  // The old template is set aside rather than deleted, and stays until RoomArray_SetLength(0).
  s_rooms.replaced.push_back(target);
  return true;
}
