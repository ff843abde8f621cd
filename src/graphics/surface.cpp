// Surfaces, the surface target stack and the application surface's state.
#include "graphics/surface.h"

#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "graphics/draw_quad.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/image_decode.h"
#include "graphics/platform_bitmap.h"
#include "graphics/texture_page.h"
#include "graphics/window_mapping.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "vm/error.h"

AppSurfaceState g_AppSurface;
SurfaceHooks g_SurfaceHooks;

namespace {

constexpr int kBuckets = 128;
// Words of one saved state: 4 viewport, 5 view area, 1 projection flag and 4 target ids.
constexpr int kRecordWords = 14;
// A push is refused once more than this many words are in use (36 records).
constexpr int kStackLimitWords = 496;
constexpr float kDegToRad = 0.017453292f;

// Link of a bucket's doubly linked list. The table owns the node, and deleting an id deletes its
// record too.
struct Node {
  Node* previous;
  Node* next;
  int32_t key;
  CSurface* record;
};

struct Bucket {
  Node* first = nullptr;
  Node* last = nullptr;
};

Bucket s_buckets[kBuckets];
int s_count = 0;
// Counts up until the full reset, so the id of a freed surface is not reused straight away.
int32_t s_nextId = 0;
int32_t s_targets[4] = {-1, -1, -1, -1};
// One record longer than the limit, because a push is still allowed at or below it: the 36th
// starts at word 490 and ends at 504, within the 510 words here.
uint32_t s_stack[kStackLimitWords + kRecordWords];
int s_stackWords = 0;

// The unsigned cast keeps the index in range for negative ids as well: 130 lands in bucket 2 and
// -1 in bucket 127.
Bucket& bucketOf(int32_t id) { return s_buckets[uint32_t(id) & (kBuckets - 1)]; }

Node* findNode(int32_t id) {
  for (Node* n = bucketOf(id).first; n != nullptr; n = n->next)
    if (n->key == id) return n;
  return nullptr;
}

// Takes the node out of its list and the count, but frees nothing. A missing neighbour means the
// node was at an end, so the bucket's own pointer moves instead.
void unlink(Bucket& b, Node* n) {
  (n->previous != nullptr ? n->previous->next : b.first) = n->next;
  (n->next != nullptr ? n->next->previous : b.last) = n->previous;
  --s_count;
}

// Copies the bits unchanged, so the view's floats can sit in the stack of integer words and come
// back exactly.
uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float bitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// An unbound slot holds -1, so this must be asked only about ids of live surfaces.
bool isCurrentTarget(int32_t id) {
  for (int32_t t : s_targets)
    if (t == id) return true;
  return false;
}

// Layer-format games get their view through the world's camera when that hook is installed;
// otherwise the renderer's view is set directly.
void setView(float x, float y, float w, float h, float angleDeg) {
  if (g_GraphicsHooks.layerFormat && g_SurfaceHooks.setViewCamera != nullptr) {
    g_SurfaceHooks.setViewCamera(x, y, w, h, angleDeg);
  } else {
    GR_D3D_SetView(x, y, w, h, angleDeg);
  }
}

// Keeps the tracked size in step when the surface being changed is the application surface; other
// ids leave it alone.
void setAppSize(int32_t id, int32_t width, int32_t height) {
  if (id != g_AppSurface.id) return;
  g_AppSurface.width = width;
  g_AppSurface.height = height;
}

// The texture id of a surface, or -1 without the surface or its texture.
int textureOf(int32_t id) {
  const CSurface* s = GR_Surface_Get(id);
  return s != nullptr ? s->textureId : -1;
}

// Shared body of both creation calls. A negative id makes a new record, while any other id must
// already have one, whose old texture the caller has dropped beforehand: the slot is simply
// overwritten here. On failure the record is deleted in both cases, so an existing id stops being
// valid.
int32_t create(int width, int height, int32_t id, bool withFormat, int format) {
  CSurface* record;
  if (id >= 0) {
    record = GR_Surface_Get(id);
    if (record == nullptr) return -1;
  } else {
    while (GR_Surface_Get(s_nextId) != nullptr) ++s_nextId;
    record = new CSurface();
    record->id = s_nextId++;
    GR_Surface_HashInsert(record->id, record);
  }
  id = record->id;
  // A width or height of zero or less skips the texture and takes the failure path: 0 by 50
  // returns -1 and the record made for it is gone again.
  const int texture = width > 0 && height > 0
                          ? (withFormat ? GR_Texture_CreateRenderTarget(width, height, true, true, format)
                                        : GR_Texture_CreateRenderTarget(width, height, true, false, 4))
                          : -1;
  if (texture < 0 || GR_Texture_Get(texture) == nullptr) {
    if (texture >= 0) GR_Texture_Free(texture);
    // The size has to be set before the record goes, while the id still stands for this surface; 1
    // by 1 keeps the tracked size positive.
    setAppSize(id, 1, 1);
    GR_Surface_HashDelete(id);
    return -1;
  }
  record->textureId = texture;
  record->width = width;
  record->height = height;
  setAppSize(id, width, height);
  return id;
}

}  // namespace

// Appends to the bucket without looking for a duplicate, so the caller must pass an unused id:
// lookups would find only the older of two equal keys. The table takes over the record.
bool GR_Surface_HashInsert(int32_t id, CSurface* record) {
  Bucket& b = bucketOf(id);
  Node* n = new Node{b.last, nullptr, id, record};
  (b.last != nullptr ? b.last->next : b.first) = n;
  b.last = n;
  ++s_count;
  return true;
}

// Deletes the record but not its texture, which has to be freed first while its slot is still
// known.
bool GR_Surface_HashDelete(int32_t id) {
  Node* n = findNode(id);
  if (n == nullptr) return false;
  unlink(bucketOf(id), n);
  delete n->record;
  delete n;
  return true;
}

// Unlinks the head of each bucket until none is left. Mode 1 deletes the records as well; other
// modes leave them to whoever still holds them. Textures are not touched in any mode.
void GR_Surface_HashClear(int mode) {
  for (int i = kBuckets - 1; i >= 0; --i) {
    Bucket& b = s_buckets[i];
    while (Node* n = b.first) {
      unlink(b, n);
      if (mode == 1) delete n->record;
      delete n;
    }
  }
}

CSurface* GR_Surface_Get(int32_t id) {
  const Node* n = findNode(id);
  return n != nullptr ? n->record : nullptr;
}

bool GR_Surface_Exists(int32_t id) { return GR_Surface_Get(id) != nullptr; }
int GR_Surface_Count() { return s_count; }

// The next link is read after the callback returns, so the callback must not delete the surface it
// is visiting. To free surfaces, collect the ids first.
void GR_Surface_ForEachId(void (*visit)(int32_t id, void* user), void* user) {
  for (int i = 0; i < kBuckets; ++i) {
    for (const Node* n = s_buckets[i].first; n != nullptr; n = n->next) visit(n->key, user);
  }
}

int32_t GR_Surface_GetWidth(int32_t id) {
  // The tracked size wins over the record here, so the application surface has a size even while
  // it has no surface behind it.
  if (id == g_AppSurface.id) return g_AppSurface.width;
  const CSurface* s = GR_Surface_Get(id);
  return s != nullptr ? s->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id) {
  if (id == g_AppSurface.id) return g_AppSurface.height;
  const CSurface* s = GR_Surface_Get(id);
  return s != nullptr ? s->height : -1;
}

int32_t GR_Surface_GetTexture(int32_t id) { return textureOf(id); }

int32_t GR_Surface_Create(int width, int height, int32_t id) { return create(width, height, id, false, 0); }

int32_t GR_Surface_CreateWithFormat(int width, int height, int32_t id, int format) {
  return create(width, height, id, true, format);
}

// Frees the texture but returns the record with its old slot number still in it. The caller must
// delete the record or overwrite the slot, as the freeing and clearing calls below do.
CSurface* GR_Surface_DropTexture(int32_t id) {
  CSurface* s = GR_Surface_Get(id);
  if (s == nullptr) return nullptr;
  // The surface is taken off as target before its texture is freed, which also brings back the
  // outer viewport and view.
  if (isCurrentTarget(id)) GR_Surface_ResetTarget();
  GR_Texture_Free(s->textureId);
  return s;
}

// Without force the application surface is left alone; its upkeep passes true when it is disabled.
void GR_Surface_Free(int32_t id, bool force) {
  if (!force && id == g_AppSurface.id) return;
  if (!GR_Surface_Exists(id)) return;
  // Drawing still waiting in the batch may use this texture, so it goes out before the texture
  // does.
  FlushBatch();
  GR_Surface_DropTexture(id);
  GR_Surface_HashDelete(id);
}

// Works in two passes: textures are freed while the nodes still stand, which keeps the walk valid,
// then the nodes and records go together. The application surface's id is cleared so that the next
// upkeep sees no surface.
void GR_Surface_FreeAll() {
  for (Bucket& b : s_buckets) {
    for (Node* n = b.first; n != nullptr; n = n->next) {
      if (n->record == nullptr) continue;
      if (isCurrentTarget(n->key)) GR_Surface_ResetTarget();
      GR_Texture_Free(n->record->textureId);
    }
  }
  GR_Surface_HashClear(1);
  g_AppSurface.id = APP_SURFACE_NONE;
}

// Leaves the record in the table with no texture and size 0, ready for a creation call with the
// same id to fill it again.
bool GR_Surface_ClearTexture(int32_t id) {
  FlushBatch();
  CSurface* s = GR_Surface_DropTexture(id);
  if (s == nullptr) return false;
  s->textureId = -1;
  s->width = s->height = 0;
  setAppSize(id, 1, 1);
  return true;
}

bool GR_Surface_Resize(int32_t id, int width, int height) {
  // A missing id must stop here: a negative one passed on would make a new surface instead of
  // resizing. Otherwise the id is kept, unless the new texture cannot be made, in which case the
  // surface is gone.
  if (!GR_Surface_ClearTexture(id)) return false;
  return GR_Surface_Create(width, height, id) >= 0;
}

bool GR_Surface_SetTarget(int index, int32_t id) {
  if (index < 0 || index > 3 || !GR_D3D_IsDeviceReady()) return false;
  FlushBatch();
  const CSurface* s = GR_Surface_Get(id);
  if (s == nullptr) return false;
  Texture* texture = GR_Texture_Get(s->textureId);
  if (texture == nullptr || s_stackWords > kStackLimitWords) return false;
  // Slots 1 to 3 save nothing themselves. Their ids come back when the slot 0 target they were set
  // under is reset, since each record holds all four.
  if (index != 0) {
    s_targets[index] = id;
    return GR_D3D_SetRenderTarget(index, texture);
  }
  // Record layout: words 0 to 3 viewport, 4 to 8 view area as float bits, 9 projection flag, 10 to
  // 13 target ids. The reset reads the same positions, so both must change together.
  uint32_t* w = s_stack + s_stackWords;
  int port[4];
  float view[5];
  GR_GetViewport(&port[0], &port[1], &port[2], &port[3]);
  GR_GetViewArea(&view[0], &view[1], &view[2], &view[3], &view[4]);
  for (int i = 0; i < 4; ++i) w[i] = uint32_t(port[i]);
  for (int i = 0; i < 5; ++i) w[4 + i] = floatBits(view[i]);
  w[9] = g_SurfaceHooks.getCustomProjection != nullptr && g_SurfaceHooks.getCustomProjection() ? 1 : 0;
  // Saved before slot 0 takes the new id below, so the record names the outer targets.
  for (int i = 0; i < 4; ++i) w[10 + i] = uint32_t(s_targets[i]);
  s_stackWords += kRecordWords;
  if (!GR_D3D_PushRenderTarget()) {
    // The record goes again: left on the stack, every later reset would
    // restore the state of one level further in than the renderer's.
    s_stackWords -= kRecordWords;
    Error_Show("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().",
               false);
    return false;
  }
  if (!GR_D3D_SetRenderTarget(0, texture)) return false;
  GR_D3D_SetViewport(0, 0, s->width, s->height);
  // The view covers the whole surface at one unit per pixel, with its origin at the top left
  // corner.
  setView(0, 0, float(s->width), float(s->height), 0);
  s_targets[0] = id;
  GR_MarkWorldChanged();
  return true;
}

// Undoes one slot 0 push. The renderer's own target stack is popped even when no record is left;
// then only slot 0 is marked unbound and false is returned, with viewport and view as they are.
bool GR_Surface_ResetTarget() {
  if (!GR_D3D_IsDeviceReady()) return false;
  FlushBatch();
  GR_D3D_PopRenderTarget();
  if (s_stackWords < kRecordWords) {
    s_targets[0] = -1;
    return false;
  }
  s_stackWords -= kRecordWords;
  // The words stay intact after the count drops, since only a later push writes over them.
  const uint32_t* w = s_stack + s_stackWords;
  for (int i = 0; i < 4; ++i) s_targets[i] = int32_t(w[10 + i]);
  if (g_SurfaceHooks.setCustomProjection != nullptr) g_SurfaceHooks.setCustomProjection(w[9] != 0);
  // The GUI set-up applies only when the last record has been popped; a nested reset goes back to
  // the surface outside it and restores that viewport and view.
  if (s_stackWords == 0 && g_SurfaceHooks.drawingGui != nullptr && g_SurfaceHooks.drawingGui() &&
      g_SurfaceHooks.guiViewSetup != nullptr) {
    // The GUI set-up makes only the viewport and projection: the view area
    // (and with it the culling rectangle) comes back from the record, else
    // later drawing would be culled to the surface's rectangle.
    GR_SetViewArea(bitsFloat(w[4]), bitsFloat(w[5]), bitsFloat(w[6]), bitsFloat(w[7]), bitsFloat(w[8]));
    g_SurfaceHooks.guiViewSetup();
  } else {
    GR_D3D_SetViewport(int(w[0]), int(w[1]), int(w[2]), int(w[3]));
    setView(bitsFloat(w[4]), bitsFloat(w[5]), bitsFloat(w[6]), bitsFloat(w[7]), bitsFloat(w[8]));
  }
  GR_MarkWorldChanged();
  return true;
}

int32_t GR_Surface_GetCurrentTarget(int index) { return index >= 0 && index < 4 ? s_targets[index] : -1; }
int GR_Surface_StackRecords() { return s_stackWords / kRecordWords; }

void GR_Surface_DrawSimple(int32_t id, float x, float y) {
  if (!GR_Surface_Exists(id)) return;
  GR_Texture_DrawSimple(textureOf(id), x, y);
}

void GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angleDeg, uint32_t colour,
                        float alpha) {
  if (!GR_Surface_Exists(id)) return;
  // The texture calls take radians, so 90 degrees goes in as about 1.5708.
  GR_Texture_Draw(textureOf(id), 0, 0, x, y, xscale, yscale, angleDeg * kDegToRad, colour, alpha);
}

void GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour,
                              float alpha) {
  const CSurface* s = GR_Surface_Get(id);
  // Written as a negated test so that NaN is refused along with zero and negative sizes. The
  // surface's own size is checked because it divides below: drawing a 100 pixel wide surface 250
  // wide gives a scale of 2.5.
  if (s == nullptr || !(width > 0) || !(height > 0) || s->width <= 0 || s->height <= 0) return;
  GR_Texture_Draw(s->textureId, 0, 0, x, y, width / float(s->width), height / float(s->height), 0, colour, alpha);
}

bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha) {
  if (!GR_Surface_Exists(id)) {
    // Unlike the other drawing calls, which return silently, this one reports a missing surface
    // and tells the caller.
    Error_Report("Trying to use non-existing surface.", false);
    return false;
  }
  GR_Texture_DrawPart(textureOf(id), left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
  return true;
}

void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha) {
  if (!GR_Surface_Exists(id)) return;
  GR_Texture_DrawGeneral(textureOf(id), left, top, width, height, x, y, xscale, yscale, angleDeg * kDegToRad, c1, c2,
                         c3, c4, alpha);
}

void GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                          float left, float top, float width, float height, uint32_t colour, float alpha) {
  if (!GR_Surface_Exists(id)) return;
  GR_Texture_DrawTiled(textureOf(id), 0, 0, x, y, xscale, yscale, htiled, vtiled, left, top, width, height, colour,
                       alpha);
}

// Reads the texture back, swaps the colour order and copies the rows into a new bitmap, which the
// caller owns. A rectangle partly outside is only logged and still read.
TBitmap* GR_Surface_GetPixels(int32_t id, int x, int y, int width, int height) {
  if (!GR_D3D_IsDeviceReady()) return nullptr;
  // Drawing still in the batch has to reach the texture before it is read.
  FlushBatch();
  Texture* texture = GR_Texture_Get(textureOf(id));
  if (texture == nullptr || width <= 0 || height <= 0) return nullptr;
  // Summed in 64 bits because a large x plus the width could overflow an int and pass for inside.
  const bool inside = x >= 0 && y >= 0 && int64_t(x) + width <= texture->width &&
                      int64_t(y) + height <= texture->height;
  if (!inside) {
    g_OutputConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x,
                            y, width, height);
  }
  // The read-back clips to the texture and leaves the rest zero.
  uint32_t* pixels = GR_D3D_ReadTexturePixels(texture, x, y, width, height);
  if (pixels == nullptr) return nullptr;
  // The read-back has red in the lowest byte; a 32-bit bitmap keeps blue
  // there, as the screen grab and the decoders' bitmaps do.
  GR_SwapRedBlue(pixels, size_t(width) * size_t(height));
  TBitmap* bitmap = TBitmap_Create();
  bitmap->SetType(TBitmap::kType32);
  bitmap->SetWidth(width);
  bitmap->SetHeight(height);
  uint8_t* rows = nullptr;
  int pitch = 0;
  if (bitmap->Lock(0, &rows, &pitch)) {
    // Copied row by row, since the bitmap's pitch may be more than width times 4 bytes.
    for (int r = 0; r < height; ++r)
      std::memcpy(rows + size_t(r) * size_t(pitch), pixels + size_t(r) * size_t(width), size_t(width) * 4);
    bitmap->Unlock();
  } else {
    delete bitmap;
    bitmap = nullptr;
  }
  // The read-back buffer is freed whether or not the bitmap could be locked.
  MemFree(pixels);
  return bitmap;
}

// Brings the surface in line with the enabled flag in a fixed order: size, then existence, then a
// pending resize, which needs a live surface to work on.
void GR_AppSurface_Upkeep() {
  AppSurfaceState& a = g_AppSurface;
  if (!a.enabled) {
    a.width = GR_D3D_GetBackBufferWidth();
    a.height = GR_D3D_GetBackBufferHeight();
    if (GR_Surface_Exists(a.id)) GR_Surface_Free(a.id, true);
    a.id = APP_SURFACE_NONE;
    a.inUse = false;
    return;
  }
  // First enabled frame after a disabled one: the tracked size was following the back buffer, so
  // the kept size replaces it. If none was kept, it is -1 and the fallbacks below choose.
  if (!a.inUse) {
    a.width = a.savedWidth;
    a.height = a.savedHeight;
  }
  if (!GR_Surface_Exists(a.id)) {
    // No size yet (the first frame, or never disabled with one): the size
    // the game asks of its window, else the back buffer's.
    int w = a.width, h = a.height;
    if (w <= 0 || h <= 0) {
      w = GR_Window_GetWidth();
      h = GR_Window_GetHeight();
    }
    if (w <= 0 || h <= 0) {
      w = GR_D3D_GetBackBufferWidth();
      h = GR_D3D_GetBackBufferHeight();
    }
    const int32_t id = GR_Surface_Create(w, h, -1);
    // After a failed creation the id names no surface, so the next frame tries again.
    a.id = id >= 0 ? id : APP_SURFACE_NONE;
    if (id >= 0) {
      // Creation could not update the tracked size itself, because the new id was not yet the
      // application surface's.
      a.width = w;
      a.height = h;
      GR_Window_SetClientSize(w, h);
    }
  }
  if (a.pending) {
    // Cleared before the attempt, so a resize that fails is not repeated every frame.
    a.pending = false;
    if (GR_Surface_Resize(a.id, a.pendingWidth, a.pendingHeight)) {
      a.width = a.pendingWidth;
      a.height = a.pendingHeight;
    }
  }
  a.inUse = true;
}

// Deletes the records without freeing textures or resetting the renderer's targets; the call that
// frees all surfaces does the former and must come first where textures are still live.
void GR_Surface_ResetAll() {
  GR_Surface_HashClear(1);
  s_nextId = 0;
  for (int32_t& t : s_targets) t = -1;
  s_stackWords = 0;
  g_AppSurface = AppSurfaceState();
}
