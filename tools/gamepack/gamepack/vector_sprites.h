// Vector sprite data: items (shapes of pre-triangulated parts with solid,
// gradient and bitmap fills, lines and fringes; embedded bitmaps), frames of
// display entries, and run-length masks, written as version 4, 5, 6 or 8
// data. The bytes go into a kind-1 SPRT record (SpriteAsset::vector) or a
// ".qbs" file (`gamepack qbs`).
//
//   gamepack::VectorSprite v;
//   v.version = 8;
//   v.bounds = {0, 2000, 0, 1000};                  // twips
//   gamepack::VectorItemSource& shape = v.items.emplace_back();
//   shape.id = 1;
//   auto& sub = shape.subshapes.emplace_back();
//   sub.fills.push_back({.kind = 1, .colour = 0xFF0000FF});
//   auto& part = sub.parts.emplace_back();
//   part.fill = 0;
//   part.vertices = {0, 0, 2000, 0, 0, 1000};
//   part.triangles = {0, 1, 2};
//   v.frames.push_back({{0, 2000, 0, 1000}, {{.item = 0, .depth = 1}}});
//   Bytes data = gamepack::VectorData(v);
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "gamepack/bytes.h"

namespace gamepack {

struct VectorFillSource {
  uint32_t kind = 1;    // 1 solid, 2 gradient, 3 bitmap, others: no payload
  uint32_t colour = 0;  // channel 0 (red) in the lowest byte, alpha in the highest
  uint32_t gradientKind = 0;  // 0 linear, 1 radial
  int32_t pageEntry = -1;     // gradients, version 8 and above
  std::array<float, 6> matrix{1, 0, 0, 0, 1, 0};  // x' = a·x + b·y + c, y' = d·x + e·y + f
  std::vector<std::pair<uint32_t, uint32_t>> stops;  // ratio, colour
  uint32_t bitmapFillKind = 0;
  uint32_t bitmapId = 0;
};

struct VectorPartSource {
  uint32_t unused = 0;
  int32_t fill = -1, line = -1;
  std::vector<float> vertices;  // x, y pairs (twips)
  std::vector<uint32_t> pairs;  // two words each
  std::vector<uint32_t> triangles;
  std::vector<float> lineVertices;
  std::vector<uint32_t> lineTriangles;
  std::vector<uint32_t> fillFringeEdges;  // two vertex indexes each (version 5 and above)
  std::vector<float> fillFringeOffsets;
  std::vector<uint32_t> lineFringeEdges;  // version 6 and above
  std::vector<float> lineFringeOffsets;
};

struct VectorSubshapeSource {
  std::vector<VectorFillSource> fills;
  std::vector<uint32_t> lines;  // colours
  std::vector<VectorPartSource> parts;
};

struct VectorItemSource {
  uint32_t kind = 1;  // 1 shape, 2 bitmap, others: an empty record
  uint32_t id = 0;
  std::array<uint32_t, 4> shapeWords{};
  std::vector<VectorSubshapeSource> subshapes;
  uint32_t bitmapKind = 0, width = 0, height = 0;
  int32_t pageEntry = -1;  // version 8 and above: the bitmap's only payload
  std::array<Bytes, 3> blocks;  // below version 8
};

struct VectorEntrySource {
  uint32_t visible = 1, item = 0, depth = 1, clipDepth = 0;
  std::array<int32_t, 4> multipliers{256, 256, 256, 256};  // channels 0, 1, 2, alpha
  std::array<int32_t, 4> additions{0, 0, 0, 0};
  std::array<float, 4> bounds{};
  std::array<float, 6> matrix{1, 0, 0, 0, 1, 0};  // twips
};

struct VectorFrameSource {
  std::array<float, 4> bounds{};  // minimum x, maximum x, minimum y, maximum y (twips)
  std::vector<VectorEntrySource> entries;
};

struct VectorSprite {
  uint32_t version = 4;
  bool longHeader = false;  // the bit-31 header with a version word (always for versions other than 4)
  Bytes jpegTables;
  std::vector<VectorItemSource> items;
  uint32_t tableWord = 0;
  std::array<float, 4> bounds{};  // twips
  uint32_t maskWidth = 0, maskHeight = 0;
  std::vector<std::vector<uint8_t>> masks;  // maskWidth x maskHeight bytes each, non-zero solid
  std::vector<VectorFrameSource> frames;
};

// The vector data as a ".qbs" file holds it.
Bytes VectorData(const VectorSprite& sprite);
// One mask as runs: each byte is (solid << 7) | (run length - 1), runs of at most 128.
Bytes VectorMaskRuns(const std::vector<uint8_t>& pixels);

struct InlineCode;
class SourceContext;
// The body of a `vector {` block (tools/gamepack/README.md).
VectorSprite VectorBlock(const InlineCode& code, SourceContext& context);
// `gamepack qbs`: a whole source file of those lines, as ".qbs" bytes.
// Errors throw Error "file:line: what is wrong".
Bytes VectorFileFromSource(const std::string& text, const std::string& fileName);

}  // namespace gamepack
