// Vector sprites: the data of a converted vector movie (items of shapes and
// bitmaps, pre-triangulated geometry with solid, gradient and bitmap fills,
// lines and anti-aliasing fringes, and per frame a display list whose mask
// entries clip the entries above them), read from a SPRT record or a ".qbs"
// file, its textures, its drawing and the shape built-ins' routines.
// Coordinates of the data are in twentieths of a pixel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/bitmap32.h"

class CSprite;

constexpr float kVectorTwips = 0.05f;  // data units to pixels
// The scratch buffers' size: at most this many vertices (and as many fringe
// offsets) of one part are transformed at a time.
constexpr size_t kVectorMaxPartVertices = 65536;
// draw_shape's pending-mask list.
constexpr int kVectorMaxPendingMasks = 256;

struct VectorGradient {
  uint32_t kind = 0;      // 0 linear, 1 radial
  int32_t pageEntry = -1;  // index into the sprite's page entries, -1 its own texture
  float matrix[6] = {};   // x' = a·x + b·y + c, y' = d·x + e·y + f
  std::vector<uint32_t> ratios;   // 0..255 each
  std::vector<uint32_t> colours;  // channel 0 in the lowest byte, alpha in the highest
  int texture = -1;
};

struct VectorFill {
  uint32_t kind = 0;    // 1 solid, 2 gradient, 3 bitmap, other: empty
  uint32_t colour = 0;  // solid
  VectorGradient gradient;
  uint32_t bitmapFillKind = 0;  // 0 and 2 repeat, others clamp
  int32_t bitmapItem = -1;      // index into the item table, -1 none
  float matrix[6] = {};         // bitmap fills
};

struct VectorPart {
  int32_t fill = -1;  // index into the subshape's fills, -1 none
  int32_t line = -1;  // index into its line colours, -1 none
  uint32_t unused = 0;
  std::vector<float> vertices;           // x, y pairs
  std::vector<uint16_t> pairs;           // kept, not drawn
  std::vector<uint16_t> triangles;       // vertex indexes, three a triangle
  std::vector<float> lineVertices;
  std::vector<uint16_t> lineTriangles;
  std::vector<uint16_t> fillFringeEdges;  // two vertex indexes an edge
  std::vector<float> fillFringeOffsets;   // x, y per vertex
  std::vector<uint16_t> lineFringeEdges;
  std::vector<float> lineFringeOffsets;
};

struct VectorSubshape {
  std::vector<VectorFill> fills;
  std::vector<uint32_t> lines;  // one colour per line
  std::vector<VectorPart> parts;
};

struct VectorItem {
  uint32_t kind = 0;  // 1 shape, 2 bitmap, other: empty
  uint32_t id = 0;
  uint32_t shapeWords[4] = {};
  std::vector<VectorSubshape> subshapes;
  // Bitmaps.
  uint32_t bitmapKind = 0;
  uint32_t bitmapWidth = 0, bitmapHeight = 0;
  int32_t pageEntry = -1;  // version 8 and above
  int texture = -1;
  int textureWidth = 0, textureHeight = 0;  // as decoded
};

struct VectorDisplayEntry {
  uint32_t visible = 0;
  uint32_t item = 0;
  uint32_t depth = 0;
  uint32_t clipDepth = 0;   // above 0: a mask clipping the entries up to that depth
  int32_t multipliers[4] = {};     // channels 0, 1, 2, alpha
  int32_t additions[4] = {};
  int32_t fringeAdditions[4] = {};  // the additions with channel 0 set to 0
  float bounds[4] = {};
  float matrix[6] = {};  // in twips
};

struct VectorFrame {
  float minX = 0, maxX = 0, minY = 0, maxY = 0;  // pixels
  std::vector<VectorDisplayEntry> entries;
};

struct VectorData {
  uint32_t version = 4;
  std::vector<VectorItem> items;
  uint32_t tableWord = 0;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;  // pixels
  uint32_t maskWidth = 0, maskHeight = 0;
  std::vector<VectorFrame> frames;
  // The masks' run-length bytes and lengths until the sprite builds them.
  std::vector<uint8_t> maskRuns;
  std::vector<uint32_t> maskLengths;
};

// Reads vector data of `size` bytes. False (and `error` set to what failed
// and where) when any count, length, padding or index does not fit; the
// textures are not made here.
bool Vector_Parse(const uint8_t* data, size_t size, VectorData* out, const char** error, size_t* where);

// Loads parsed data into the sprite (taking ownership of `data`): textures,
// frame count, size, box, origin, masks and cull radius, as the sprite's
// readFromGameData flag says. False when the masks cannot be built.
bool Vector_LoadInto(CSprite& sprite, VectorData* data, int xOrigin, int yOrigin);
// Both steps; a failure writes one console line and leaves the sprite empty.
bool Vector_Load(CSprite& sprite, const uint8_t* data, size_t size, int xOrigin, int yOrigin);
// A ".qbs" file from the save area, else the game's files.
bool Vector_LoadFile(CSprite& sprite, const char* path, int xOrigin, int yOrigin);
void Vector_Free(CSprite& sprite);
bool Vector_Bounds(const CSprite& sprite, int frame, RectI* box);

// Textures.
uint32_t Vector_GradientColour(const VectorGradient& gradient, int ratio);
// The gradient's image: 256 x 1 (linear) or 64 x 64 (radial), else empty.
std::vector<uint32_t> Vector_GradientPixels(const VectorGradient& gradient, int* width, int* height);
// A bitmap item's pixels (red, green, blue, alpha in memory), or empty when
// the blocks do not hold a whole image of a known kind.
std::vector<uint32_t> Vector_BitmapPixels(uint32_t kind, uint32_t width, uint32_t height, const uint8_t* block1,
                                          size_t length1, const uint8_t* block2, size_t length2,
                                          const uint8_t* block3, size_t length3, const uint8_t* tables,
                                          size_t tablesLength, int* outWidth, int* outHeight);

// The first item with the id, or null.
const VectorItem* Vector_FindItem(const VectorData& data, uint32_t id);

// Drawing (vector_draw.cpp).
void Vector_Draw(CSprite& sprite, int frame, float xo, float yo, float x, float y, float xscale, float yscale,
                 float angleDeg, uint32_t colour, float alpha);
void Vector_DrawShape(CSprite& sprite, int shapeId, int depth, int clipDepth, float x, float y, float xscale,
                      float yscale, float angleDeg, uint32_t colour1, uint32_t colour2, float alpha);
// Drops draw_shape's pending masks of data that is going away.
void Vector_ForgetPendingMasks(const VectorData* data);
bool Vector_PointInShape(const CSprite& sprite, int shapeId, float x, float y, float angleDeg, float xscale,
                         float yscale, float px, float py);
// Barycentric test of one triangle: inside when u >= 0, w >= 0 and u + w < 1
// (a point on the edge B-C is outside, one on an edge through A inside).
bool Vector_PointInTriangle(const float* a, const float* b, const float* c, float px, float py);

// The draw_shape and collision_shape built-ins.
void Vector_RegisterBuiltins();
