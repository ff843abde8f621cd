// Reading vector data: every count, length and padding is checked against
// the bytes left and every index against its table before anything is kept,
// so bad data fails the load whole rather than being read past.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/console.h"
#include "base/convert.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "graphics/image_limits.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"
#include "graphics/vector_sprite.h"

namespace {

// A forward cursor over bytes it borrows, so the buffer must outlive it. m_at stays at or below
// m_size because the bytes are checked before any step forward, and the first failure is
// remembered for the caller to report.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // Compared by subtraction because m_at + n could wrap for a huge n, while m_size - m_at cannot
  // as long as m_at stays within m_size.
  bool Has(uint64_t n) const { return n <= m_size - m_at; }
  bool U32(uint32_t* v) {
    if (!Has(4)) return fail("data cut short");
    std::memcpy(v, m_data + m_at, 4);  // little-endian hosts only, as the whole runner
    m_at += 4;
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    *v = int32_t(u);
    return true;
  }
  // Any bit pattern is accepted, NaN and infinity included, so code that turns such a value into
  // an integer has to limit its range first, as truncated does.
  bool F32(float* v) {
    uint32_t u = 0;
    if (!U32(&u)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }
  bool Floats(float* out, int n) {
    for (int i = 0; i < n; ++i)
      if (!F32(out + i)) return false;
    return true;
  }
  bool Skip(uint64_t n) {
    if (!Has(n)) return fail("data cut short");
    m_at += size_t(n);
    return true;
  }
  // `count` records of `words` words each must fit in the bytes left.
  bool Fits(uint64_t count, uint64_t words, const char* what) {
    // count is at most 2^32 and words at most 25: the product cannot overflow.
    if (count * words * 4 > m_size - m_at) return fail(what);
    return true;
  }
  // count x, y pairs.
  bool Points(uint32_t count, std::vector<float>* out, const char* what) {
    // The check comes before the resize, so a corrupt count is refused instead of asking for
    // gigabytes: a count of 0xFFFFFFFF would need about 32 GB of data left.
    if (!Fits(count, 2, what)) return false;
    out->resize(size_t(count) * 2);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (count != 0) std::memcpy(out->data(), m_data + m_at, size_t(count) * 8);
    m_at += size_t(count) * 8;
    return true;
  }
  // count records of `per` indexes, each below `limit`, kept in 16 bits.
  bool Indexes(uint32_t count, int per, uint64_t limit, std::vector<uint16_t>* out, const char* what) {
    if (!Fits(count, uint64_t(per), what)) return false;
    out->resize(size_t(count) * size_t(per));
    for (size_t i = 0; i < out->size(); ++i) {
      uint32_t v = 0;
      // The result can be ignored because Fits has already shown that these words are there.
      U32(&v);
      // With a limit of 0 every index is refused, so triangles over an empty vertex list fail the
      // load.
      if (v >= limit) return fail(what);
      (*out)[i] = uint16_t(v);  // a part with 65536 or more vertices is never drawn (see the drawing)
    }
    return true;
  }
  // Keeps the first message and position, so a later failure cannot hide the original cause. It
  // returns false so that callers can report and leave in one statement.
  bool fail(const char* what) {
    if (m_error == nullptr) {
      m_error = what;
      m_where = m_at;
    }
    return false;
  }
  size_t Position() const { return m_at; }
  const uint8_t* Here() const { return m_data + m_at; }
  const char* Error() const { return m_error; }
  size_t Where() const { return m_where; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  const char* m_error = nullptr;
  size_t m_where = 0;
};

// Rounds up to a multiple of four: 5 gives 8 and 8 stays 8. Working in 64 bits keeps a 32-bit
// length near its maximum from wrapping to a small number.
uint64_t padded4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// First item with the id among the first `count` items; -1 none.
int32_t findItem(const std::vector<VectorItem>& items, size_t count, uint32_t id) {
  // Callers pass the index of the item being read as count, so a fill can refer back to items
  // already parsed but not to its own item or a later one. With duplicate ids the earliest wins.
  for (size_t i = 0; i < count && i < items.size(); ++i)
    if (items[i].id == id) return int32_t(i);
  return -1;
}

bool readFill(Reader& r, uint32_t version, const std::vector<VectorItem>& items, size_t itemsBefore,
              VectorFill* f) {
  if (!r.U32(&f->kind)) return false;
  switch (f->kind) {
    case 1:
      return r.U32(&f->colour);
    case 2: {
      VectorGradient& g = f->gradient;
      if (!r.U32(&g.kind)) return false;
      // Below version 8 the word is absent from the data and pageEntry keeps its default of -1.
      if (version >= 8 && !r.I32(&g.pageEntry)) return false;
      float unused[2];
      uint32_t word = 0, stops = 0;
      if (!r.Floats(g.matrix, 6) || !r.Floats(unused, 2) || !r.U32(&word) || !r.U32(&stops)) return false;
      if (!r.Fits(stops, 2, "gradient stops run past the end")) return false;
      g.ratios.resize(stops);
      g.colours.resize(stops);
      for (uint32_t i = 0; i < stops; ++i) {
        r.U32(&g.ratios[i]);
        r.U32(&g.colours[i]);
        // The limit keeps the ratios in the range that Vector_GradientColour works in, and lets it
        // cast them to int without a change of value.
        if (g.ratios[i] > 255) return r.fail("gradient stop ratio above 255");
      }
      return true;
    }
    case 3: {
      uint32_t id = 0, word = 0;
      float unused[2];
      if (!r.U32(&f->bitmapFillKind) || !r.U32(&id) || !r.Floats(f->matrix, 6) || !r.Floats(unused, 2) ||
          !r.U32(&word)) {
        return false;
      }
      f->bitmapItem = findItem(items, itemsBefore, id);
      // A fill that names a missing item or one that is not a bitmap is kept with no bitmap
      // instead of failing the load.
      if (f->bitmapItem >= 0 && items[size_t(f->bitmapItem)].kind != 2) f->bitmapItem = -1;
      return true;
    }
    default:
      // Other kinds have no payload: just the kind word is consumed, and the next fill starts
      // right after it.
      return true;
  }
}

// The counts come first and the arrays follow in a fixed order, so the chain of reads at the end
// must keep its sequence. The subshape's fills and lines must already be loaded, since the part's
// indexes are checked against them.
bool readPart(Reader& r, uint32_t version, const VectorSubshape& sub, VectorPart* p) {
  uint32_t v = 0, pairs = 0, tris = 0, lv = 0, lt = 0, fe = 0, fv = 0, le = 0, lf = 0;
  if (!r.U32(&p->unused) || !r.I32(&p->fill) || !r.I32(&p->line) || !r.U32(&v) || !r.U32(&pairs) ||
      !r.U32(&tris) || !r.U32(&lv) || !r.U32(&lt)) {
    return false;
  }
  // In older versions the fringe counts stay 0, and the fringe reads below then consume nothing
  // and leave empty vectors.
  if (version >= 5 && (!r.U32(&fe) || !r.U32(&fv))) return false;
  if (version >= 6 && (!r.U32(&le) || !r.U32(&lf))) return false;
  // The size is cast to a signed type so that -1, meaning no fill, compares as a negative number.
  // With no fills at all, -1 is the one value accepted.
  if (p->fill < -1 || p->fill >= int64_t(sub.fills.size())) return r.fail("part fill index past the fills");
  if (p->line < -1 || p->line >= int64_t(sub.lines.size())) return r.fail("part line index past the lines");
  // A fringe edge index selects both a vertex and its offset, so it must be below the smaller
  // count: 10 vertices with 6 offsets give a limit of 6. When there are no offsets the vertex
  // count alone is the limit.
  const uint64_t fillOuter = std::min<uint64_t>(v, fv == 0 ? v : fv);
  const uint64_t lineOuter = std::min<uint64_t>(lv, lf == 0 ? lv : lf);
  return r.Points(v, &p->vertices, "part vertices run past the end") &&
         r.Indexes(pairs, 2, uint64_t(1) << 32, &p->pairs, "part pairs run past the end") &&
         r.Indexes(tris, 3, v, &p->triangles, "triangle vertex index past the vertices") &&
         r.Points(lv, &p->lineVertices, "line vertices run past the end") &&
         r.Indexes(lt, 3, lv, &p->lineTriangles, "line triangle index past the line vertices") &&
         r.Indexes(fe, 2, fillOuter, &p->fillFringeEdges, "fill fringe edge index past the vertices") &&
         r.Points(fv, &p->fillFringeOffsets, "fill fringe offsets run past the end") &&
         r.Indexes(le, 2, lineOuter, &p->lineFringeEdges, "line fringe edge index past the line vertices") &&
         r.Points(lf, &p->lineFringeOffsets, "line fringe offsets run past the end");
}

bool readShape(Reader& r, uint32_t version, const std::vector<VectorItem>& items, size_t itemsBefore,
               VectorItem* item) {
  uint32_t subshapes = 0;
  for (uint32_t& w : item->shapeWords)
    if (!r.U32(&w)) return false;
  // Three words is the least a subshape can take, namely its own counts. The test bounds the
  // resize below, and the contents are checked again as they are read.
  if (!r.U32(&subshapes) || !r.Fits(subshapes, 3, "subshapes run past the end")) return false;
  item->subshapes.resize(subshapes);
  for (VectorSubshape& s : item->subshapes) {
    uint32_t fills = 0, lines = 0, parts = 0;
    if (!r.U32(&fills) || !r.U32(&lines) || !r.U32(&parts)) return false;
    if (!r.Fits(fills, 1, "fills run past the end")) return false;
    s.fills.resize(fills);
    for (VectorFill& f : s.fills)
      if (!readFill(r, version, items, itemsBefore, &f)) return false;
    if (!r.Fits(lines, 1, "line colours run past the end")) return false;
    s.lines.resize(lines);
    for (uint32_t& c : s.lines) r.U32(&c);
    // Eight words is the smallest part: the unused word, fill, line and five counts. Later
    // versions add more, which readPart checks itself.
    if (!r.Fits(parts, 8, "parts run past the end")) return false;
    s.parts.resize(parts);
    for (VectorPart& p : s.parts)
      if (!readPart(r, version, s, &p)) return false;
  }
  return true;
}

// The bitmap's blocks, decoded at once below version 8.
bool readBitmap(Reader& r, uint32_t version, const uint8_t* tables, size_t tablesLength, VectorItem* item) {
  if (!r.U32(&item->bitmapKind) || !r.U32(&item->bitmapWidth) || !r.U32(&item->bitmapHeight)) return false;
  // From version 8 the item holds just a page entry here, so there are no blocks to decode and
  // texture stays -1.
  if (version >= 8) return r.I32(&item->pageEntry);
  uint32_t l1 = 0, l2 = 0, l3 = 0;
  if (!r.U32(&l1) || !r.U32(&l2) || !r.U32(&l3)) return false;
  // Summed in 64 bits, since three 32-bit lengths can exceed 32 bits. The blocks lie back to back
  // with padding after the last one only: lengths 5, 6 and 2 make 13 bytes and occupy 16.
  const uint64_t total = uint64_t(l1) + l2 + l3;
  if (!r.Has(padded4(total))) return r.fail("bitmap blocks run past the end");
  const uint8_t* b1 = r.Here();
  int w = 0, h = 0;
  std::vector<uint32_t> pixels = Vector_BitmapPixels(item->bitmapKind, item->bitmapWidth, item->bitmapHeight, b1,
                                                     l1, b1 + l1, l2, b1 + l1 + l2, l3, tables, tablesLength, &w, &h);
  // An image that cannot be decoded does not fail the load. The item keeps texture -1 and reading
  // goes on after its blocks.
  if (!pixels.empty()) {
    item->texture = GR_Texture_CreateFromPixels(w, h, pixels.data(), uint32_t(pixels.size() * 4));
    item->textureWidth = w;
    item->textureHeight = h;
  }
  return r.Skip(padded4(total));
}

// Resets each handle to -1 after freeing it, so calling this again on the same data does nothing.
void freeTextures(VectorData& d) {
  for (VectorItem& item : d.items) {
    if (item.texture >= 0) GR_Texture_Free(item.texture);
    item.texture = -1;
    for (VectorSubshape& s : item.subshapes)
      for (VectorFill& f : s.fills) {
        if (f.gradient.texture >= 0) GR_Texture_Free(f.gradient.texture);
        f.gradient.texture = -1;
      }
  }
}

bool parse(Reader& r, VectorData* d) {
  uint32_t first = 0;
  if (!r.U32(&first)) return false;
  uint32_t length = first;
  d->version = 4;
  // The top bit says that a version word follows; the other 31 bits are the length of the tables.
  // 0x80000010 followed by 8 means 16 bytes and version 8, while a plain 0x10 means 16 bytes and
  // version 4.
  if (first & 0x80000000u) {
    length = first & 0x7FFFFFFFu;
    if (!r.U32(&d->version)) return false;
  }
  if (!r.Has(padded4(length))) return r.fail("JPEG tables run past the end");
  // Points into the input buffer and is handed to every bitmap read below, which is why the buffer
  // must stay in place for the whole parse.
  const uint8_t* tables = r.Here();
  r.Skip(padded4(length));

  uint32_t items = 0;
  if (!r.U32(&items) || !r.Fits(items, 2, "items run past the end")) return false;
  // Sized once before the loop: the reference to the current item and the table passed to
  // readShape would dangle if the vector grew while items are read.
  d->items.resize(items);
  for (size_t i = 0; i < items; ++i) {
    VectorItem& item = d->items[i];
    if (!r.U32(&item.kind) || !r.U32(&item.id)) return false;
    if (item.kind == 1 && !readShape(r, d->version, d->items, i, &item)) return false;
    if (item.kind == 2 && !readBitmap(r, d->version, tables, length, &item)) return false;
  }

  uint32_t frames = 0, maskCount = 0;
  float bounds[4];
  if (!r.U32(&d->tableWord) || !r.U32(&frames) || !r.Floats(bounds, 4) || !r.U32(&maskCount) ||
      !r.U32(&d->maskWidth) || !r.U32(&d->maskHeight)) {
    return false;
  }
  // Bounds are stored as minimum and maximum x, then minimum and maximum y, and become pixels
  // here: 400 units are 20 pixels.
  d->minX = bounds[0] * kVectorTwips;
  d->maxX = bounds[1] * kVectorTwips;
  d->minY = bounds[2] * kVectorTwips;
  d->maxY = bounds[3] * kVectorTwips;
  if (!r.Fits(frames, 5, "frames run past the end")) return false;
  d->frames.resize(frames);
  for (VectorFrame& f : d->frames) {
    uint32_t entries = 0;
    float b[4];
    if (!r.U32(&entries) || !r.Floats(b, 4)) return false;
    f.minX = b[0] * kVectorTwips;
    f.maxX = b[1] * kVectorTwips;
    f.minY = b[2] * kVectorTwips;
    f.maxY = b[3] * kVectorTwips;
    // An entry is exactly 25 words: 4 of header, 8 of colour, 4 of bounds, 6 of matrix and 3 not
    // kept. That is why the reads in the loop ignore their results; a change to the layout must
    // change this number too.
    if (!r.Fits(entries, 25, "display entries run past the end")) return false;
    f.entries.resize(entries);
    for (VectorDisplayEntry& e : f.entries) {
      r.U32(&e.visible);
      r.U32(&e.item);
      r.U32(&e.depth);
      r.U32(&e.clipDepth);
      if (e.item >= items) return r.fail("display entry item index past the items");
      int32_t words[8];
      for (int32_t& w : words) r.I32(&w);
      // Stored channel 2, channel 1, channel 0, alpha.
      const int order[4] = {2, 1, 0, 3};
      for (int k = 0; k < 4; ++k) {
        e.multipliers[order[k]] = words[k];
        e.additions[order[k]] = words[4 + k];
      }
      std::copy(e.additions, e.additions + 4, e.fringeAdditions);
      e.fringeAdditions[0] = 0;
      r.Floats(e.bounds, 4);
      for (float& v : e.bounds) v *= kVectorTwips;
      // These three trailing words are read just to leave the cursor at the start of the next
      // entry.
      float unused[2];
      uint32_t word = 0;
      r.Floats(e.matrix, 6);
      r.Floats(unused, 2);
      r.U32(&word);
    }
  }

  if (maskCount > 0) {
    // A size too large for int is passed as -1, so the cast cannot turn it into some other,
    // acceptable number.
    if (!GR_ImageSizeOk(int64_t(d->maskWidth) > INT32_MAX ? -1 : int(d->maskWidth),
                        int64_t(d->maskHeight) > INT32_MAX ? -1 : int(d->maskHeight))) {
      return r.fail("mask size outside 1 .. 16384");
    }
    if (!r.Fits(maskCount, 1, "masks run past the end")) return false;
    d->maskLengths.resize(maskCount);
    for (uint32_t& length : d->maskLengths) {
      if (!r.U32(&length)) return false;
      if (!r.Has(padded4(length))) return r.fail("mask runs run past the end");
      // Runs are joined without their padding, so the lengths alone mark where a mask starts:
      // lengths 5 and 3 take 12 bytes in the data but 8 here.
      d->maskRuns.insert(d->maskRuns.end(), r.Here(), r.Here() + length);
      r.Skip(padded4(length));
    }
  }
  return true;
}

// Truncated toward zero; NaN and values out of range give 0.
int32_t truncated(float v) { return int32_t(std::clamp<int64_t>(Double_ToInt64OrZero(double(v)), INT32_MIN, INT32_MAX)); }

}  // namespace

bool Vector_Parse(const uint8_t* data, size_t size, VectorData* out, const char** error, size_t* where) {
  *error = nullptr;
  *where = 0;
  if (data == nullptr) {
    *error = "no data";
    return false;
  }
  Reader r(data, size);
  const bool ok = parse(r, out);
  if (!ok) {
    *error = r.Error() != nullptr ? r.Error() : "data cut short";
    *where = r.Where();
    // Below version 8 bitmap textures are made during parsing, so a failure further on has to
    // release the ones already created.
    freeTextures(*out);
  }
  return ok;
}

// Finds the two stops around the ratio and blends them channel by channel. No stops give 0, and a
// ratio before the first or after the last stop takes that stop's colour.
uint32_t Vector_GradientColour(const VectorGradient& g, int ratio) {
  const size_t n = g.ratios.size();
  if (n == 0) return 0;
  ratio = std::clamp(ratio, 0, 255);
  if (ratio < int(g.ratios[0])) return g.colours[0];
  size_t i = 1;
  while (i < n && int(g.ratios[i]) < ratio) ++i;
  if (i >= n) return g.colours[n - 1];
  const int r0 = int(g.ratios[i - 1]), r1 = int(g.ratios[i]);
  // t runs from 0 to 256 as the weight of the later stop. For ratio 50 between stops 0 and 100 it
  // is 128, so channel values 100 and 200 give 50 + 100 = 150. Equal ratios would divide by zero,
  // so they take the earlier colour.
  const int t = r1 == r0 ? 0 : (ratio - r0) * 256 / (r1 - r0);
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const int a = int((g.colours[i - 1] >> (8 * c)) & 0xFF), b = int((g.colours[i] >> (8 * c)) & 0xFF);
    // Each product is rounded down separately, so a blend can come out one lower than expected:
    // 255 with 255 at t = 128 gives 127 + 127 = 254.
    const int v = ((t * b) >> 8) + ((a * (256 - t)) >> 8);
    out |= uint32_t(std::clamp(v, 0, 255)) << (8 * c);
  }
  return out;
}

std::vector<uint32_t> Vector_GradientPixels(const VectorGradient& g, int* width, int* height) {
  std::vector<uint32_t> px;
  *width = *height = 0;
  if (g.kind == 0) {
    px.resize(256);
    for (int i = 0; i < 256; ++i) px[size_t(i)] = Vector_GradientColour(g, i);
    *width = 256;
    *height = 1;
  } else if (g.kind == 1) {
    px.resize(64 * 64);
    for (int i = 0; i < 64; ++i)
      for (int j = 0; j < 64; ++j) {
        // The centre is texel 31, 31, and a distance of 31 texels is ratio 255. Corners lie
        // further out, about 372 at texel 63, 63, and Vector_GradientColour clamps them to the
        // last ratio.
        const float d = std::sqrt(float((j - 31) * (j - 31) + (i - 31) * (i - 31)));
        px[size_t(i) * 64 + size_t(j)] = Vector_GradientColour(g, int(d / 31.0f * 255.0f));
      }
    *width = *height = 64;
  }
  return px;
}

// Overwrites the sprite's data pointer without freeing what it held, so the caller must run
// Vector_Free first, as Vector_Load does. The parsed data is moved from, even when this fails.
bool Vector_LoadInto(CSprite& s, VectorData* parsed, int xOrigin, int yOrigin) {
  // The unique_ptr deletes the data on an early return, but textures are plain handles, so the
  // failure paths also call freeTextures.
  auto d = std::make_unique<VectorData>(std::move(*parsed));
  for (VectorItem& item : d->items)
    for (VectorSubshape& sub : item.subshapes)
      for (VectorFill& f : sub.fills) {
        if (f.kind != 2) continue;
        int w = 0, h = 0;
        const std::vector<uint32_t> px = Vector_GradientPixels(f.gradient, &w, &h);
        if (!px.empty()) f.gradient.texture = GR_Texture_CreateFromPixels(w, h, px.data(), uint32_t(px.size() * 4));
      }
  const bool masks = !d->maskLengths.empty();
  int32_t width = 0, height = 0;
  if (masks) {
    width = int32_t(d->maskWidth);
    height = int32_t(d->maskHeight);
  } else {
    // The size is the right and bottom edge, not the extent: a box from 10 to 110 gives a width of
    // 110.
    width = truncated(d->maxX);
    height = truncated(d->maxY);
    if (width < 0 || height < 0 || width > GR_MaxImageSide || height > GR_MaxImageSide) {
      g_OutputConsole->Output("vector data: size %d x %d is outside 0 .. %d\n", width, height, GR_MaxImageSide);
      freeTextures(*d);
      return false;
    }
  }
  s.width = width;
  s.height = height;
  if (!s.readFromGameData) s.precise = masks;
  if (masks && !s.BuildMasksFromRuns(d->maskRuns.data(), d->maskRuns.size(), d->maskLengths.data(),
                                     int(d->maskLengths.size()))) {
    g_OutputConsole->Output("vector data: the masks' runs do not fit\n");
    freeTextures(*d);
    return false;
  }
  // clear alone would keep the capacity, and the run bytes have no further use once the masks are
  // built.
  d->maskRuns.clear();
  d->maskRuns.shrink_to_fit();
  // A sprite from the game data that is not precise keeps its own box and origin. Otherwise both
  // come from the vector data and the arguments, and a sprite loaded from a file also gets its box
  // mode and preload flag set.
  if (!s.readFromGameData || s.precise) {
    if (!s.readFromGameData) {
      s.bboxMode = 0;
      s.preload = true;
    }
    s.bboxLeft = truncated(d->minX);
    s.bboxRight = truncated(d->maxX);
    s.bboxTop = truncated(d->minY);
    s.bboxBottom = truncated(d->maxY);
    s.originX = xOrigin;
    s.originY = yOrigin;
  }
  s.frameCount = int32_t(d->frames.size());
  s.transparent = true;
  float radius = 0.0f;
  // Read after the block above, which may have replaced the origin and box. The radius is the
  // distance from the origin to the farthest corner: a box of 0..30 by 0..40 with origin 0, 0
  // gives 50.
  const float ox = float(s.originX), oy = float(s.originY);
  for (float cx : {float(s.bboxLeft), float(s.bboxRight)})
    for (float cy : {float(s.bboxTop), float(s.bboxBottom)})
      radius = std::max(radius, std::sqrt((cx - ox) * (cx - ox) + (cy - oy) * (cy - oy)));
  s.cullRadius = truncated(radius);
  s.kind = kSpriteVector;
  // Ownership passes to the sprite here, after the last step that can fail; Vector_Free deletes
  // the data.
  s.vectorData = d.release();
  return true;
}

bool Vector_Load(CSprite& s, const uint8_t* data, size_t size, int xOrigin, int yOrigin) {
  // The old data goes before parsing starts, so a failed load does not bring the previous image
  // back.
  Vector_Free(s);
  VectorData parsed;
  const char* error = nullptr;
  size_t where = 0;
  if (!Vector_Parse(data, size, &parsed, &error, &where)) {
    g_OutputConsole->Output("vector data: %s at byte %zu of %zu\n", error, where, size);
    return false;
  }
  return Vector_LoadInto(s, &parsed, xOrigin, yOrigin);
}

bool Vector_LoadFile(CSprite& s, const char* path, int xOrigin, int yOrigin) {
  if (path == nullptr) return false;
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveFile(path, &size);
  if (data == nullptr) data = LoadSave_ReadBundleFile(path, &size);
  if (data == nullptr) return false;
  // Must be cleared before the load, since Vector_LoadInto reads it to decide which fields to
  // overwrite. A missing file returns earlier and leaves the sprite untouched.
  s.readFromGameData = false;
  const bool ok = Vector_Load(s, data, size, xOrigin, yOrigin);
  // The file's bytes can go even after a successful load, because the parsed data holds copies and
  // no pointers into them.
  MemFree(data);
  return ok;
}

void Vector_Free(CSprite& s) {
  auto* d = static_cast<VectorData*>(s.vectorData);
  if (d == nullptr) return;
  Vector_ForgetPendingMasks(d);  // a draw_shape sequence may still name its shapes
  freeTextures(*d);
  delete d;
  s.vectorData = nullptr;
}

bool Vector_Bounds(const CSprite& s, int frame, RectI* box) {
  const auto* d = static_cast<const VectorData*>(s.vectorData);
  if (d == nullptr || d->frames.empty()) return false;
  float minX = d->minX, maxX = d->maxX, minY = d->minY, maxY = d->maxY;
  if (frame >= 0) {
    // Frames past the end wrap around: frame 7 of 5 is frame 2. A negative frame skips this and
    // gives the box of the whole movie.
    const VectorFrame& f = d->frames[size_t(frame) % d->frames.size()];
    minX = f.minX, maxX = f.maxX, minY = f.minY, maxY = f.maxY;
  }
  box->left = truncated(minX);
  box->right = truncated(maxX);
  box->top = truncated(minY);
  box->bottom = truncated(maxY);
  return true;
}
