// What sprites need of the rest of graphics: the texture table and the
// game data's page entries, the textured-quad family, the view state that
// culling reads, the profiler, and the vector and skeleton sprite kinds.
// The runner installs the graphics core (Sprite_InstallGraphicsCore); every member of these
// base classes is the "nothing there" answer (no entry, no texture, nothing
// drawn), so a test fake overrides only what it checks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/bitmap32.h"

struct TPageEntry;
class CSprite;
class CSkeletonInstance;

class ISpriteGraphics {
 public:
  virtual ~ISpriteGraphics() = default;

  // The TPAG entry at `offset` in the game data image (TPAG offsets are
  // absolute), or null when there is none there. The offset comes from the
  // file: it lies inside the image but need not be 2-byte aligned, so an
  // implementation refuses (or copies) an odd one rather than casting it.
  virtual TPageEntry* PageEntryAt(uint32_t offset) { (void)offset; return nullptr; }
  virtual int TextureFromBitmap(const CBitmap32* image) { (void)image; return -1; }
  virtual void TextureFree(int id) { (void)id; }
  virtual void TexturePrefetch(int id) { (void)id; }

  // The textured-quad family; angles in radians, colours 0xBBGGRR. Each
  // returns false when the image is not drawable.
  virtual bool TPE_Draw(TPageEntry* entry, float xo, float yo, float x, float y, float xscale, float yscale,
                        float angle, int32_t colour, float alpha);
  virtual bool Texture_Draw(int texture, float xo, float yo, float x, float y, float xscale, float yscale,
                            float angle, int32_t colour, float alpha);
  virtual bool TPE_DrawSimple(TPageEntry* entry, float x, float y);
  virtual bool Texture_DrawSimple(int texture, float x, float y);
  virtual bool TPE_DrawPart(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, int32_t colour, float alpha);
  virtual bool Texture_DrawPart(int texture, float left, float top, float width, float height, float x, float y,
                                float xscale, float yscale, float angle, int32_t colour, float alpha);
  virtual bool TPE_DrawGeneral(TPageEntry* entry, float left, float top, float width, float height, float x,
                               float y, float xscale, float yscale, float angle, int32_t c1, int32_t c2, int32_t c3,
                               int32_t c4, float alpha);
  virtual bool Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y,
                                   float xscale, float yscale, float angle, int32_t c1, int32_t c2, int32_t c3,
                                   int32_t c4, float alpha);
  virtual bool TPE_DrawPos(TPageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, int32_t colour, float alpha);
  virtual bool TPE_DrawTiled(TPageEntry* entry, float xo, float yo, float x, float y, float xscale, float yscale,
                             bool htiled, bool vtiled, float left, float top, float width, float height,
                             int32_t colour, float alpha);
  virtual bool Texture_DrawTiled(int texture, float xo, float yo, float x, float y, float xscale, float yscale,
                                 bool htiled, bool vtiled, float left, float top, float width, float height,
                                 int32_t colour, float alpha);

  // The world culling rectangle, brought up to date with the world matrix
  // (room coordinates, integers).
  virtual RectI WorldCullingRect() { return {}; }
  virtual bool Is3DMode() { return false; }
  virtual bool IsCustomProjection() { return false; }
  virtual bool LayerFormat() { return false; }
  // A camera is active and it is not a 2D camera.
  virtual bool ActiveCameraIsNot2D() { return false; }

  virtual void ProfilerPush(int kind, int id) { (void)kind; (void)id; }
  virtual void ProfilerPop() {}
};

class ISpriteKinds {
 public:
  virtual ~ISpriteKinds() = default;
  // Reads the vector data at `data` (`available` bytes to the end of the game
  // data) with the record's origin already in the sprite; sets frame count,
  // size, box, origin and cull radius. False when it cannot be read.
  virtual bool LoadVector(CSprite& sprite, const uint8_t* data, size_t available);
  virtual void FreeVectorData(CSprite& sprite) { (void)sprite; }
  // Box of one vector frame, or of all of them (`frame` -1); false without a frame table.
  virtual bool VectorBounds(const CSprite& sprite, int frame, RectI* box);
  virtual void DrawVector(CSprite& sprite, int frame, float xo, float yo, float x, float y, float xscale,
                          float yscale, float angleDeg, uint32_t colour, float alpha);
  virtual bool LoadSkeleton(CSprite& sprite, const char* json, uint32_t jsonLength, const char* atlas,
                            uint32_t atlasLength, const uint8_t* png, uint32_t pngLength, uint32_t pageWidth,
                            uint32_t pageHeight);
  virtual void FreeSkeleton(CSprite& sprite) { (void)sprite; }
  // Files added at run time: a ".qbs" vector sprite with the given origin,
  // a ".json" skeleton (frame count and kind set by the loader). False when
  // the file is not one (a ".json" is then loaded as an image).
  virtual bool LoadVectorFile(CSprite& sprite, const char* path, int xOrigin, int yOrigin) {
    (void)sprite, (void)path, (void)xOrigin, (void)yOrigin;
    return false;
  }
  virtual bool LoadSkeletonFile(CSprite& sprite, const char* path) {
    (void)sprite, (void)path;
    return false;
  }
  virtual void DrawSkeleton(CSprite& sprite, int frame, float x, float y, float xscale, float yscale,
                            float angleDeg, uint32_t colour, float alpha);
  // The pose state an instance of a skeleton sprite keeps: made for the
  // sprite's skeleton, a copy of another state, freed (null does nothing;
  // a state whose pose is running is freed when the pose returns), and the
  // frame count of a track's animation. The defaults make no state.
  virtual CSkeletonInstance* NewSkeletonInstance(const CSprite& sprite) {
    (void)sprite;
    return nullptr;
  }
  virtual CSkeletonInstance* CopySkeletonInstance(const CSkeletonInstance& source) {
    (void)source;
    return nullptr;
  }
  virtual void FreeSkeletonInstance(CSkeletonInstance* state) { (void)state; }
  virtual int SkeletonTrackFrames(const CSkeletonInstance& state, int track) {
    (void)state, (void)track;
    return 0;
  }
};

// Installs the services (null restores the "nothing there" defaults). The
// caller keeps ownership.
void Sprite_SetGraphics(ISpriteGraphics* graphics);
void Sprite_SetKinds(ISpriteKinds* kinds);
ISpriteGraphics& Sprite_Graphics();
// Installs the graphics core (texture table, game-data page entries, the
// textured quads, the view state) as the sprites' graphics.
void Sprite_InstallGraphicsCore();
ISpriteKinds& Sprite_Kinds();
