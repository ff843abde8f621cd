// Surfaces: render-target textures of the texture table that game code draws
// into and from, addressed by surface ids; the target stack that saves the
// outer drawing state while a surface is the target; pixel read-back; and the
// state of the application surface, the surface the room is drawn into.
#pragma once
#include <cstdint>

class TBitmap;

struct CSurface {
  int32_t id = 0;
  int32_t textureId = -1;  // texture-table slot of its render target; -1 none
  int32_t width = 0;       // pixels; 0 while it has no texture
  int32_t height = 0;
};

// The id the application surface has while it has none.
constexpr int32_t APP_SURFACE_NONE = int32_t(0xfeeedead);

struct AppSurfaceState {
  bool enabled = false;      // application_surface_enable
  bool inUse = false;        // enabled, latched by the room drawing each frame
  bool drawEnabled = true;   // application_surface_draw_enable
  int32_t id = APP_SURFACE_NONE;
  int32_t width = -1, height = -1;            // tracked size
  int32_t savedWidth = -1, savedHeight = -1;  // kept while disabled
  int32_t pendingWidth = -1, pendingHeight = -1;
  bool pending = false;      // surface_resize of the application surface, applied next frame
  bool keepAspect = false;   // from the display's keep-aspect option
};
extern AppSurfaceState g_AppSurface;

// What surfaces need of the game world above graphics; each owner installs
// its member at start-up. Null members: no camera (the 2D view is set
// directly), no GUI pass, no custom projection.
struct SurfaceHooks {
  // Aims and applies the default camera (layer-format games).
  void (*setViewCamera)(float x, float y, float width, float height, float angleDeg) = nullptr;
  // The room drawing is drawing the GUI, and its GUI view set-up.
  bool (*drawingGui)() = nullptr;
  void (*guiViewSetup)() = nullptr;
  // The custom-projection flag of the 3D transforms, saved with each target.
  bool (*getCustomProjection)() = nullptr;
  void (*setCustomProjection)(bool on) = nullptr;
};
extern SurfaceHooks g_SurfaceHooks;

// Table.
bool GR_Surface_HashInsert(int32_t id, CSurface* record);
bool GR_Surface_HashDelete(int32_t id);
void GR_Surface_HashClear(int mode);
CSurface* GR_Surface_Get(int32_t id);
bool GR_Surface_Exists(int32_t id);
int GR_Surface_Count();
// Visits the id of every surface of the table, bucket by bucket.
void GR_Surface_ForEachId(void (*visit)(int32_t id, void* user), void* user);
// The tracked size for the application surface's id, else the record's; -1 none.
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);

// Creation and release. id < 0 makes a new surface; id >= 0 gives an existing
// record (whose texture was dropped) a new texture. The id, or -1.
int32_t GR_Surface_Create(int width, int height, int32_t id);
int32_t GR_Surface_CreateWithFormat(int width, int height, int32_t id, int format);
CSurface* GR_Surface_DropTexture(int32_t id);
void GR_Surface_Free(int32_t id, bool force);
void GR_Surface_FreeAll();
bool GR_Surface_Resize(int32_t id, int width, int height);
bool GR_Surface_ClearTexture(int32_t id);

// Targets: index 0 pushes the outer state; 1 to 3 only bind.
bool GR_Surface_SetTarget(int index, int32_t id);
bool GR_Surface_ResetTarget();
// Current render target 0..3 (-1 none) and the depth of the saved-state stack.
int32_t GR_Surface_GetCurrentTarget(int index);
int GR_Surface_StackRecords();

// Drawing; angles in degrees.
void GR_Surface_DrawSimple(int32_t id, float x, float y);
void GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angleDeg, uint32_t colour,
                        float alpha);
void GR_Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha);
void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha);
void GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                          float left, float top, float width, float height, uint32_t colour, float alpha);

// The application surface's upkeep at the start of each frame's room
// drawing: enabled, it takes back the size kept while it was disabled, is
// created when its id names no live surface (the windowed client size then
// follows it) and takes a pending resize; disabled, it takes the back-buffer
// size and its surface is freed. Then in use = enabled.
void GR_AppSurface_Upkeep();

// A new 32-bit bitmap of the rectangle (zero outside the surface), or null.
TBitmap* GR_Surface_GetPixels(int32_t id, int x, int y, int width, int height);

// Program start: empty table, next id 0, no targets, empty stack, fresh
// application surface state (tests call it between cases).
void GR_Surface_ResetAll();
