// CSprite, the sprite table and the SPRT chunk. A sprite is a numbered, named
// list of frames of one size with an origin, a bounding box, optional
// collision masks and a playback speed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap32.h"
#include "graphics/page_entry.h"

class BitmapLoader;
class ByteStream;
class TBitmap;

enum SpriteKind : int32_t {
  kSpriteBitmap = 0,
  kSpriteVector = 1,
  kSpriteSkeleton = 2,
};

// The game data image the chunk readers work on: every offset in a chunk is
// from its first byte ("FORM").
struct GameDataView {
  const uint8_t* base = nullptr;
  size_t size = 0;
};

class CSprite {
 public:
  // What a frame is drawn from: a page entry (of the game data: its offset;
  // owned: its record) or a texture id (-1 none).
  struct TextureRef {
    int textureId = -1;
    uint32_t pageEntryOffset = 0;  // non-zero: a game-data page entry
  };

  CSprite();
  virtual ~CSprite();
  CSprite(const CSprite&) = delete;
  CSprite& operator=(const CSprite&) = delete;

  void Clear();
  // Reads one SPRT record at `offset` of the game data; false (with a console
  // line naming the field) when an offset, count or length does not fit.
  bool LoadFromData(const GameDataView& data, uint32_t offset, bool layerFormat);
  bool LoadFromStream(ByteStream& stream);
  bool LoadMaskFromStream(int maskIndex, ByteStream& stream);
  void ComputeBoundingBox();
  void ComputeCullRadius();
  void CreateTextures();
  void CreatePageEntries();
  void FreeTextures();
  TextureRef GetTexture(int frame) const;
  RectI GetFrameBoundingBox(int frame) const;
  TBitmap* GetFrameBitmap(int frame) const;
  TBitmap* GetFrameBitmapRGB(int frame) const;
  void SetBoundingBoxMode(int mode);
  void SetBoundingBox(const RectI& rect);
  void SetPrecise(bool precise);

  // Run-time frames (sprite_runtime.cpp). The loaders decode by the data's
  // first bytes and cut a horizontal strip into `frames` frames; each ends
  // with the refresh (textures, page entries, box, masks).
  bool LoadFromFile(const char* path, int frames, bool precise, bool transparent, bool smooth, bool preload,
                    int xOrigin, int yOrigin, bool keepAlpha);
  bool LoadFromJPEG(const uint8_t* data, size_t size, int frames, bool precise, bool transparent, bool smooth,
                    int xOrigin, int yOrigin, bool keepAlpha);
  bool LoadFromGIF(const uint8_t* data, size_t size, int frames, bool precise, bool transparent, bool smooth,
                   int xOrigin, int yOrigin, bool keepAlpha);
  bool LoadFromPNG(const uint8_t* data, size_t size, int frames, bool precise, bool transparent, bool smooth,
                   int xOrigin, int yOrigin, bool keepAlpha);
  // Pixels in the platform bitmap's order (blue, green, red, alpha in memory).
  bool LoadFromPixels(const uint32_t* pixels, int width, int height, int frames, bool precise, bool transparent,
                      bool smooth, int xOrigin, int yOrigin, bool keepAlpha);
  // False (the sprite left without frames) when there is no image or the
  // strip is narrower than its frame count.
  bool LoadStrip(BitmapLoader* loader, bool transparent, bool smooth, int frames, bool keepAlpha);
  void CreateFromBitmap(TBitmap* bitmap, bool precise, bool transparent, bool smooth, bool preload, int xOrigin,
                        int yOrigin, bool keepAlpha);
  void AddFromBitmap(TBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha);
  void Merge(const CSprite& other);
  void Assign(const CSprite& other);
  void SetAlphaFromSprite(const CSprite& other);
  // Reads every frame back from its texture page into an image of its own.
  bool MakeOwnedImages();
  void Refresh();

  // Page entries of game data, by offset, or owned records.
  bool HasPageEntries() const { return ownsPageEntries || !pageEntryOffsets.empty(); }
  bool HasGameDataPageEntries() const { return !ownsPageEntries && !pageEntryOffsets.empty(); }
  // The page entry of a frame already reduced into 0 .. frame count - 1, or null.
  TPageEntry* PageEntry(int frame);
  // Remainder by the frame count, plus the count when negative; 0 without frames.
  int WrapFrame(int frame) const;

  // Collision masks (sprite_mask.cpp).
  void UnpackMasks();
  void BuildMasks();
  void CollisionMask(bool separate, int mode, const RectI& rect, int kind, uint32_t tolerance);
  // run data: `count` masks, mask i has runLengths[i] bytes starting where
  // mask i - 1 ended. False when the runs or lengths are bad (masks freed).
  bool BuildMasksFromRuns(const uint8_t* runs, size_t runBytes, const uint32_t* runLengths, int count);
  void FreeMasks();
  bool PreciseCollision(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle,
                        CSprite* other, int otherFrame, const RectI& otherBox, int otherX, int otherY,
                        float otherXscale, float otherYscale, float otherAngle);
  bool PrecisePoint(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle, int px,
                    int py);
  bool PreciseRectangle(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle,
                        const RectI& rect);
  bool PreciseEllipse(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle,
                      const RectI& rect);
  bool PreciseLine(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle, int x1,
                   int y1, int x2, int y2);

  // Drawing (sprite_draw.cpp); colours 0xBBGGRR, angles in degrees.
  void DrawPart(int frame, float left, float top, float width, float height, float x, float y, float xscale,
                float yscale, int32_t colour, float alpha);
  void DrawGeneral(int frame, float left, float top, float width, float height, float x, float y, float xscale,
                   float yscale, float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha);
  void DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
               int32_t colour, float alpha);
  void DrawStretched(int frame, float x, float y, float width, float height, int32_t colour, float alpha);
  void DrawTiled(int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float left,
                 float top, float width, float height, int32_t colour, float alpha);
  void DrawVectorTiled(int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                       float left, float top, float width, float height, int32_t colour, float alpha);

  int32_t bboxMode = 0;  // 0 automatic, 1 full image, 2 manual
  int32_t bboxLeft = 0;  // inclusive pixel edges, frame coordinates
  int32_t bboxTop = 0;
  int32_t bboxRight = 0;
  int32_t bboxBottom = 0;
  int32_t frameCount = 0;  // skeleton sprites: 2147483647
  int32_t width = 1;
  int32_t height = 1;
  int32_t originX = 0;
  int32_t originY = 0;
  int32_t cullRadius = 0;  // largest distance from the origin to a frame corner
  bool precise = true;
  bool masksBuilt = false;
  bool transparent = true;
  bool smooth = false;
  bool preload = true;
  bool maskPerFrame = true;
  bool ownsPageEntries = false;
  std::vector<std::vector<uint8_t>> masks;  // width x height bytes each, row by row, 1 = solid
  std::vector<std::unique_ptr<CBitmap32>> images;
  std::vector<int> textures;                // -1 = none
  std::vector<uint32_t> pageEntryOffsets;   // game-data entries, 0 = none
  std::vector<TPageEntry> ownedPageEntries;
  void* skeleton = nullptr;                 // the skeleton kind's data, owned by ISpriteKinds
  const char* name = nullptr;               // the table's text, not owned
  int32_t index = 0;
  int32_t packedMaskCount = 0;
  const uint8_t* packedMasks = nullptr;     // into the game data image
  size_t packedMaskBytes = 0;               // bytes at packedMasks known to lie in the game data
  float playbackSpeed = 30.0f;
  int32_t speedType = 0;
  int32_t kind = kSpriteBitmap;
  bool readFromGameData = false;
  void* vectorData = nullptr;               // the vector kind's data, owned by ISpriteKinds

 private:
  bool LoadBitmapPayload(const GameDataView& data, size_t at, bool layerFormat);
  bool LoadVectorPayload(const GameDataView& data, size_t at);
  bool LoadSkeletonPayload(const GameDataView& data, size_t at);
  const std::vector<uint8_t>* MaskFor(int frame) const;
};

// Remainder by b in single precision into [0, b); a when b <= 0.
float Sprite_FloatWrap(float a, float b);

// The sprite table.
bool Sprite_Load(const GameDataView& data, uint32_t chunkOffset, uint32_t chunkLength, bool layerFormat);
CSprite* Sprite_Data(int index);
bool Sprite_Exists(int index);
int Sprite_Find(const char* name);
const char* Sprite_GetName(int index);
int Sprite_Count();
void Sprite_FreeAll();
void Sprite_InitTextures();
void Sprite_FreeAllTextures();
void Sprite_ShutdownHook();
void Sprite_Shutdown();
bool Sprite_LoadFromStream(ByteStream& stream);

// Run-time slots. Appends a slot holding `sprite` (owned) under the name
// "__newsprite%d"; the name enters the name map only with `enterName`.
int Sprite_AppendSlot(CSprite* sprite, bool enterName);
// Sets the record's index and name from its slot (and enters the name).
void Sprite_NameSlot(int index, bool enterName);
// Puts a record (owned) into a slot, replacing what was there.
void Sprite_FillSlot(int index, CSprite* sprite);
// Gives the last slot back: its record and name go, the count drops by one.
void Sprite_DropLastSlot();
// Deletes the record and its name; the slot stays, empty. False when empty.
bool Sprite_EmptySlot(int index);

// Drawing (sprite_draw.cpp).
void SpriteDraw(CSprite* sprite, int frame, float x, float y, float xscale, float yscale, float angle,
                int32_t colour, float alpha);
void SpriteDrawSimple(CSprite* sprite, int frame, float x, float y);
