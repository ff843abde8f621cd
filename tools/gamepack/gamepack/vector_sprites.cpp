/*
 * Reads the text form of a vector sprite and lays a VectorSprite out as binary data. VectorBlock
 * tokenizes the text line by line and passes the lines to one BlockReader, which fills a single
 * VectorSprite. Lines for subshapes, fills, parts and entries attach to the newest item or frame,
 * so their order matters. VectorData then walks the finished sprite front to back, and the version
 * decides which fields are written. Sprites built in C++ can go straight to VectorData;
 * VectorFileFromSource runs both steps on a separate text.
 */
#include "gamepack/vector_sprites.h"

#include <sstream>

#include "gamepack/source.h"

namespace gamepack {

namespace {

// Writes the values alone; the callers have already written the count where one is needed.
void words(ByteWriter& w, const std::vector<uint32_t>& v) {
  for (uint32_t x : v) w.U32(x);
}
void floats(ByteWriter& w, const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i) w.F32(v[i]);
}
void floats(ByteWriter& w, const std::vector<float>& v) { floats(w, v.data(), v.size()); }

// The kind word tells a reader which fields follow, so a kind other than 1, 2 and 3 is written as
// that word alone.
void writeFill(ByteWriter& w, uint32_t version, const VectorFillSource& f) {
  w.U32(f.kind);
  if (f.kind == 1) {
    w.U32(f.colour);
  } else if (f.kind == 2) {
    w.U32(f.gradientKind);
    // The text reader accepts a page entry under any version; below 8 it is dropped here.
    if (version >= 8) w.I32(f.pageEntry);
    floats(w, f.matrix.data(), 6);
    // Two zero floats and a zero word follow each matrix, in fills and in frame entries alike.
    w.F32(0);
    w.F32(0);
    w.U32(0);
    w.U32(uint32_t(f.stops.size()));
    for (const auto& [ratio, colour] : f.stops) {
      w.U32(ratio);
      w.U32(colour);
    }
  } else if (f.kind == 3) {
    w.U32(f.bitmapFillKind);
    w.U32(f.bitmapId);
    floats(w, f.matrix.data(), 6);
    w.F32(0);
    w.F32(0);
    w.U32(0);
  }
}

// All counts come first, then the arrays in the same order. Counts are in whole elements, not
// numbers: a square with 8 vertex floats and 6 triangle indexes is counted as 4 and 2. The version
// tests stand twice and must agree, or the arrays would not match the counts in front of them.
void writePart(ByteWriter& w, uint32_t version, const VectorPartSource& p) {
  w.U32(p.unused);
  w.I32(p.fill);
  w.I32(p.line);
  w.U32(uint32_t(p.vertices.size() / 2));
  w.U32(uint32_t(p.pairs.size() / 2));
  w.U32(uint32_t(p.triangles.size() / 3));
  w.U32(uint32_t(p.lineVertices.size() / 2));
  w.U32(uint32_t(p.lineTriangles.size() / 3));
  if (version >= 5) {
    w.U32(uint32_t(p.fillFringeEdges.size() / 2));
    w.U32(uint32_t(p.fillFringeOffsets.size() / 2));
  }
  if (version >= 6) {
    w.U32(uint32_t(p.lineFringeEdges.size() / 2));
    w.U32(uint32_t(p.lineFringeOffsets.size() / 2));
  }
  floats(w, p.vertices);
  words(w, p.pairs);
  words(w, p.triangles);
  floats(w, p.lineVertices);
  words(w, p.lineTriangles);
  if (version >= 5) {
    words(w, p.fillFringeEdges);
    floats(w, p.fillFringeOffsets);
  }
  if (version >= 6) {
    words(w, p.lineFringeEdges);
    floats(w, p.lineFringeOffsets);
  }
}

// Items of kinds other than 1 and 2 consist of kind and id alone.
void writeItem(ByteWriter& w, uint32_t version, const VectorItemSource& item) {
  w.U32(item.kind);
  w.U32(item.id);
  if (item.kind == 1) {
    for (uint32_t v : item.shapeWords) w.U32(v);
    w.U32(uint32_t(item.subshapes.size()));
    for (const VectorSubshapeSource& s : item.subshapes) {
      w.U32(uint32_t(s.fills.size()));
      w.U32(uint32_t(s.lines.size()));
      w.U32(uint32_t(s.parts.size()));
      for (const VectorFillSource& f : s.fills) writeFill(w, version, f);
      words(w, s.lines);
      for (const VectorPartSource& p : s.parts) writePart(w, version, p);
    }
  } else if (item.kind == 2) {
    w.U32(item.bitmapKind);
    w.U32(item.width);
    w.U32(item.height);
    // From version 8 on a bitmap names a page entry in place of its data, so blocks that were set
    // are not written.
    if (version >= 8) {
      w.I32(item.pageEntry);
      return;
    }
    // The sizes stand together ahead of the data, and the blocks follow without gaps; padding
    // comes once, after the last.
    for (const Bytes& b : item.blocks) w.U32(uint32_t(b.size()));
    for (const Bytes& b : item.blocks) w.Append(b);
    w.AlignTo(4);
  }
}

}  // namespace

// Packs a mask into one byte per run: the top bit is set for solid pixels, the low seven bits hold
// the length minus one, so a run ends at 128. Three solid and 130 clear pixels give 0x82, 0x7F,
// 0x01. Rows are not kept apart, so a run may cross from one into the next, and any non-zero pixel
// is solid.
Bytes VectorMaskRuns(const std::vector<uint8_t>& pixels) {
  Bytes out;
  for (size_t i = 0; i < pixels.size();) {
    const bool solid = pixels[i] != 0;
    size_t n = 1;
    while (i + n < pixels.size() && n < 128 && (pixels[i + n] != 0) == solid) ++n;
    out.push_back(uint8_t((solid ? 0x80 : 0) | (n - 1)));
    i += n;
  }
  return out;
}

Bytes VectorData(const VectorSprite& v) {
  ByteWriter w;
  const uint32_t tables = uint32_t(v.jpegTables.size());
  // The short header has no place for a version, so it is used only for version 4. The top bit of
  // the first word marks the long form: 5 bytes of tables give 0x80000005, then the version word.
  if (v.longHeader || v.version != 4) {
    w.U32(tables | 0x80000000u);
    w.U32(v.version);
  } else {
    w.U32(tables);
  }
  w.Append(v.jpegTables);
  w.AlignTo(4);
  w.U32(uint32_t(v.items.size()));
  for (const VectorItemSource& item : v.items) writeItem(w, v.version, item);
  w.U32(v.tableWord);
  w.U32(uint32_t(v.frames.size()));
  floats(w, v.bounds.data(), 4);
  // The number and size of the masks stand ahead of the frames, though the mask data comes after
  // them.
  w.U32(uint32_t(v.masks.size()));
  w.U32(v.maskWidth);
  w.U32(v.maskHeight);
  for (const VectorFrameSource& f : v.frames) {
    w.U32(uint32_t(f.entries.size()));
    floats(w, f.bounds.data(), 4);
    for (const VectorEntrySource& e : f.entries) {
      w.U32(e.visible);
      w.U32(e.item);
      w.U32(e.depth);
      w.U32(e.clipDepth);
      // Stored channel 2, channel 1, channel 0, alpha.
      for (int c : {2, 1, 0, 3}) w.I32(e.multipliers[size_t(c)]);
      for (int c : {2, 1, 0, 3}) w.I32(e.additions[size_t(c)]);
      floats(w, e.bounds.data(), 4);
      floats(w, e.matrix.data(), 6);
      w.F32(0);
      w.F32(0);
      w.U32(0);
    }
  }
  for (const auto& m : v.masks) {
    // Checked here as well as in the text reader: masks may be set from C++, and a later
    // 'mask_size' line can change the size after a mask was read. The product is formed in size_t
    // so that it does not wrap at 32 bits.
    if (m.size() != size_t(v.maskWidth) * v.maskHeight)
      throw Error("a vector mask needs mask width x height pixels (" + std::to_string(v.maskWidth) + " x " +
                  std::to_string(v.maskHeight) + "), got " + std::to_string(m.size()));
    const Bytes runs = VectorMaskRuns(m);
    w.U32(uint32_t(runs.size()));
    w.Append(runs);
    w.AlignTo(4);
  }
  return w.Data();
}

// ---- The text form ----------------------------------------------------------

namespace {

// Applies one line at a time to the sprite. It keeps no current item of its own: the last element
// of each list is the open one, so a new item, subshape, part or frame closes the one before.
class BlockReader {
 public:
  BlockReader(VectorSprite& v, SourceContext& c) : v_(v), c_(c) {}

  // Needs at least one token, since the key is read without a check.
  void Line(const SourceLine& l) {
    const std::string& k = l.tokens[0].text;
    if (k == "version") {
      c_.Count(l, 1, 1);
      // The version takes effect only when VectorData writes, so this line may stand anywhere in
      // the block, and the last one counts.
      v_.version = uint32_t(c_.Int(l, 1, 0, UINT32_MAX));
    } else if (k == "long_header") {
      c_.Count(l, 0, 0);
      v_.longHeader = true;
    } else if (k == "tables") {
      c_.Count(l, 1, 1);
      v_.jpegTables = c_.ReadBesideSource(l, c_.Text(l, 1));
    } else if (k == "tables_hex") {
      c_.Count(l, 1, 1);
      v_.jpegTables = Hex(l, 1);
    } else if (k == "bounds") {
      Floats4(l, v_.bounds);
    } else if (k == "table_word") {
      c_.Count(l, 1, 1);
      v_.tableWord = uint32_t(c_.Int(l, 1, 0, UINT32_MAX));
    } else if (k == "shape") {
      // shape ID [four words kept with the shape]
      if (l.tokens.size() != 2 && l.tokens.size() != 6) c_.Fail(l.line, "'shape' takes ID and optionally four words");
      VectorItemSource& item = v_.items.emplace_back();
      item.kind = 1;
      item.id = uint32_t(c_.Int(l, 1, 0, UINT32_MAX));
      for (size_t i = 2; i < l.tokens.size(); ++i) item.shapeWords[i - 2] = uint32_t(c_.Int(l, i, 0, UINT32_MAX));
    } else if (k == "item") {
      c_.Count(l, 2, 2);
      // Later lines look only at the kind, so 'item 1 7' opens a shape with id 7 that takes
      // subshapes just as 'shape 7' does.
      VectorItemSource& item = v_.items.emplace_back();
      item.kind = uint32_t(c_.Int(l, 1, 0, UINT32_MAX));
      item.id = uint32_t(c_.Int(l, 2, 0, UINT32_MAX));
    } else if (k == "bitmap") {
      Bitmap(l);
    } else if (k == "block" || k == "block_hex") {
      c_.Count(l, 2, 2);
      VectorItemSource& item = Last(l, 2, "'block' needs a 'bitmap' item first");
      // Block numbers 1 to 3 become indexes 0 to 2; naming a number again replaces its bytes.
      Bytes& b = item.blocks[size_t(c_.Int(l, 1, 1, 3) - 1)];
      b = k == "block" ? c_.ReadBesideSource(l, c_.Text(l, 2)) : Hex(l, 2);
    } else if (k == "subshape") {
      c_.Count(l, 0, 0);
      Last(l, 1, "'subshape' needs a 'shape' item first").subshapes.emplace_back();
    } else if (k == "fill") {
      Fill(l);
    } else if (k == "line") {
      c_.Count(l, 1, 1);
      Sub(l).lines.push_back(uint32_t(c_.Int(l, 1, 0, UINT32_MAX)));
    } else if (k == "part") {
      c_.Count(l, 2, 2);
      VectorPartSource& p = Sub(l).parts.emplace_back();
      p.fill = int32_t(c_.Int(l, 1, -1, INT32_MAX));
      p.line = int32_t(c_.Int(l, 2, -1, INT32_MAX));
    } else if (k == "vertices" || k == "line_vertices" || k == "fill_offsets" || k == "line_offsets") {
      VectorPartSource& p = Part(l);
      std::vector<float>& out = k == "vertices"        ? p.vertices
                                : k == "line_vertices" ? p.lineVertices
                                : k == "fill_offsets"  ? p.fillFringeOffsets
                                                       : p.lineFringeOffsets;
      if ((l.tokens.size() - 1) % 2 != 0) c_.Fail(l.line, "'" + k + "' takes x y pairs");
      // Values are appended, so a long list can be spread over several lines as long as each holds
      // whole groups.
      for (size_t i = 1; i < l.tokens.size(); ++i) out.push_back(float(c_.Real(l, i)));
    } else if (k == "triangles" || k == "line_triangles" || k == "fill_fringe" || k == "line_fringe" ||
               k == "pairs") {
      VectorPartSource& p = Part(l);
      std::vector<uint32_t>& out = k == "triangles"        ? p.triangles
                                   : k == "line_triangles" ? p.lineTriangles
                                   : k == "fill_fringe"    ? p.fillFringeEdges
                                   : k == "line_fringe"    ? p.lineFringeEdges
                                                           : p.pairs;
      const size_t per = k == "triangles" || k == "line_triangles" ? 3 : 2;
      if ((l.tokens.size() - 1) % per != 0)
        c_.Fail(l.line, "'" + k + "' takes groups of " + std::to_string(per) + " indexes");
      for (size_t i = 1; i < l.tokens.size(); ++i) out.push_back(uint32_t(c_.Int(l, i, 0, UINT32_MAX)));
    } else if (k == "frame") {
      VectorFrameSource& f = v_.frames.emplace_back();
      Floats4(l, f.bounds);
    } else if (k == "entry") {
      Entry(l);
    } else if (k == "mask_size") {
      c_.Count(l, 2, 2);
      // The lower limit of 1 lets Mask take a width of 0 as a sign that no size was given.
      v_.maskWidth = uint32_t(c_.Int(l, 1, 1, 16384));
      v_.maskHeight = uint32_t(c_.Int(l, 2, 1, 16384));
    } else if (k == "mask") {
      Mask(l);
    } else {
      c_.Fail(l.line, "unknown key '" + k +
                          "' in a vector block (known: version long_header tables tables_hex bounds table_word "
                          "shape item bitmap block block_hex subshape fill line part vertices pairs triangles "
                          "line_vertices line_triangles fill_fringe fill_offsets line_fringe line_offsets frame "
                          "entry mask_size mask)");
    }
  }

 private:
  // Two digits make one byte: "1fA0" gives 0x1F and 0xA0.
  Bytes Hex(const SourceLine& l, size_t i) {
    const std::string t = c_.Text(l, i);
    if (t.size() % 2 != 0) c_.Fail(l.line, "hexadecimal bytes come in pairs of digits");
    Bytes out;
    for (size_t k = 0; k < t.size(); k += 2) {
      const auto v = ParseUnsigned("0x" + t.substr(k, 2));
      if (!v) c_.Fail(l.line, "'" + t.substr(k, 2) + "' is not a hexadecimal byte");
      out.push_back(uint8_t(*v));
    }
    return out;
  }
  void Floats4(const SourceLine& l, std::array<float, 4>& out) {
    c_.Count(l, 4, 4);
    for (size_t i = 0; i < 4; ++i) out[i] = float(c_.Real(l, i + 1));
  }
  // Relies on Fail not returning, as back() needs a non-empty list. The reference is for use
  // within the current line, because adding another item may move the list's elements.
  VectorItemSource& Last(const SourceLine& l, uint32_t kind, const char* message) {
    if (v_.items.empty() || v_.items.back().kind != kind) c_.Fail(l.line, message);
    return v_.items.back();
  }
  VectorSubshapeSource& Sub(const SourceLine& l) {
    VectorItemSource& item = Last(l, 1, "needs a 'shape' item first");
    if (item.subshapes.empty()) c_.Fail(l.line, "'" + l.tokens[0].text + "' needs a 'subshape' first");
    return item.subshapes.back();
  }
  // Goes through Sub and Last, so the open part must be in the newest subshape of the newest item,
  // and that item must be a shape; parts of earlier items can no longer be reached.
  VectorPartSource& Part(const SourceLine& l) {
    VectorSubshapeSource& s = Sub(l);
    if (s.parts.empty()) c_.Fail(l.line, "'" + l.tokens[0].text + "' needs a 'part' first");
    return s.parts.back();
  }
  // Six reals from token i.
  void Matrix(const SourceLine& l, size_t i, std::array<float, 6>& m) {
    if (l.tokens.size() < i + 6) c_.Fail(l.line, "a matrix takes six numbers a b c d e f");
    for (size_t k = 0; k < 6; ++k) m[k] = float(c_.Real(l, i + k));
  }
  // bitmap ID KIND W H [page N]
  void Bitmap(const SourceLine& l) {
    c_.Count(l, 4, 6);
    VectorItemSource& item = v_.items.emplace_back();
    item.kind = 2;
    item.id = uint32_t(c_.Int(l, 1, 0, UINT32_MAX));
    item.bitmapKind = uint32_t(c_.Int(l, 2, 0, UINT32_MAX));
    item.width = uint32_t(c_.Int(l, 3, 0, UINT32_MAX));
    item.height = uint32_t(c_.Int(l, 4, 0, UINT32_MAX));
    // Seven tokens are the key, the four values, and 'page' with its number.
    if (l.tokens.size() == 7) {
      if (l.tokens[5].text != "page") c_.Fail(l.line, "'bitmap' ends with 'page N'");
      item.pageEntry = int32_t(c_.Int(l, 6, -1, INT32_MAX));
    }
  }
  // fill solid COLOUR | fill gradient linear|radial a b c d e f [page N] stop R C ... |
  // fill bitmap KIND ID a b c d e f | fill kind N
  void Fill(const SourceLine& l) {
    VectorSubshapeSource& s = Sub(l);
    if (l.tokens.size() < 2) c_.Fail(l.line, "'fill' takes solid, gradient, bitmap or kind");
    // Built apart and added at the end, so a line that fails leaves no half-read fill in the
    // subshape.
    VectorFillSource f;
    const std::string& what = l.tokens[1].text;
    if (what == "solid") {
      c_.Count(l, 2, 2);
      f.kind = 1;
      f.colour = uint32_t(c_.Int(l, 2, 0, UINT32_MAX));
    } else if (what == "gradient") {
      f.kind = 2;
      if (l.tokens.size() < 3) c_.Fail(l.line, "'fill gradient' takes linear or radial");
      const std::string& g = l.tokens[2].text;
      // Any word other than the two names is read as a number, which lets a text give further
      // gradient kinds.
      f.gradientKind = g == "linear" ? 0 : g == "radial" ? 1 : uint32_t(c_.Int(l, 2, 0, UINT32_MAX));
      Matrix(l, 3, f.matrix);
      // Tokens 0 to 2 are the two keywords and the gradient kind, 3 to 8 the matrix. From 9 on,
      // 'page' and 'stop' may come in any order; stops keep their order, and the last page counts.
      for (size_t i = 9; i < l.tokens.size();) {
        if (l.tokens[i].text == "page" && i + 1 < l.tokens.size()) {
          f.pageEntry = int32_t(c_.Int(l, i + 1, -1, INT32_MAX));
          i += 2;
        } else if (l.tokens[i].text == "stop" && i + 2 < l.tokens.size()) {
          f.stops.emplace_back(uint32_t(c_.Int(l, i + 1, 0, UINT32_MAX)), uint32_t(c_.Int(l, i + 2, 0, UINT32_MAX)));
          i += 3;
        } else {
          c_.Fail(l.line, "after the gradient's matrix come 'page N' and 'stop RATIO COLOUR'");
        }
      }
    } else if (what == "bitmap") {
      c_.Count(l, 9, 9);
      f.kind = 3;
      f.bitmapFillKind = uint32_t(c_.Int(l, 2, 0, UINT32_MAX));
      f.bitmapId = uint32_t(c_.Int(l, 3, 0, UINT32_MAX));
      Matrix(l, 4, f.matrix);
    } else if (what == "kind") {
      c_.Count(l, 2, 2);
      f.kind = uint32_t(c_.Int(l, 2, 0, UINT32_MAX));
      // Those three kinds have fields of their own that this short form cannot give.
      if (f.kind >= 1 && f.kind <= 3) c_.Fail(l.line, "'fill kind' is for kinds other than 1, 2 and 3");
    } else {
      c_.Fail(l.line, "'fill' takes solid, gradient, bitmap or kind, not '" + what + "'");
    }
    s.fills.push_back(f);
  }
  // entry ITEM DEPTH [clip C] [matrix a b c d e f] [mul r g b a] [add r g b a] [bounds ...] [hidden]
  void Entry(const SourceLine& l) {
    if (v_.frames.empty()) c_.Fail(l.line, "'entry' needs a 'frame' first");
    if (l.tokens.size() < 3) c_.Fail(l.line, "'entry' takes ITEM DEPTH, then keys");
    VectorEntrySource e;
    e.item = uint32_t(c_.Int(l, 1, 0, UINT32_MAX));
    e.depth = uint32_t(c_.Int(l, 2, 0, UINT32_MAX));
    // Options may come in any order, and each branch must move i past its key and values. In
    // 'entry 3 1 clip 5 hidden' the loop starts at token 3, 'clip', and goes on at token 5,
    // 'hidden'.
    for (size_t i = 3; i < l.tokens.size();) {
      const std::string& key = l.tokens[i].text;
      auto four = [&](std::array<int32_t, 4>& out) {
        if (l.tokens.size() < i + 5) c_.Fail(l.line, "'" + key + "' takes four numbers");
        for (size_t k = 0; k < 4; ++k) out[k] = int32_t(c_.Int(l, i + 1 + k, INT32_MIN, INT32_MAX));
        i += 5;
      };
      if (key == "clip" && i + 1 < l.tokens.size()) {
        e.clipDepth = uint32_t(c_.Int(l, i + 1, 0, UINT32_MAX));
        i += 2;
      } else if (key == "matrix") {
        Matrix(l, i + 1, e.matrix);
        i += 7;
      } else if (key == "mul") {
        // Kept in the order typed; VectorData swaps the first and third on writing, so 'mul 10 20
        // 30 40' is stored as 30 20 10 40.
        four(e.multipliers);
      } else if (key == "add") {
        four(e.additions);
      } else if (key == "bounds") {
        if (l.tokens.size() < i + 5) c_.Fail(l.line, "'bounds' takes four numbers");
        for (size_t k = 0; k < 4; ++k) e.bounds[k] = float(c_.Real(l, i + 1 + k));
        i += 5;
      } else if (key == "hidden") {
        e.visible = 0;
        i += 1;
      } else {
        c_.Fail(l.line, "unknown entry key '" + key + "' (known: clip matrix mul add bounds hidden)");
      }
    }
    v_.frames.back().entries.push_back(e);
  }
  // The rows stand on the key's own line, as a line beginning with '#' would be a comment to
  // Tokenize. With 'mask_size 3 2', 'mask ##. .#.' gives the pixels 1 1 0 0 1 0, which
  // VectorMaskRuns packs as 0x81 0x01 0x80 0x00.
  void Mask(const SourceLine& l) {
    if (v_.maskWidth == 0) c_.Fail(l.line, "'mask' needs 'mask_size W H' first");
    if (l.tokens.size() - 1 != v_.maskHeight)
      c_.Fail(l.line, "'mask' takes one row text per pixel row (" + std::to_string(v_.maskHeight) + ")");
    std::vector<uint8_t> pixels;
    for (size_t i = 1; i < l.tokens.size(); ++i) {
      const std::string& row = l.tokens[i].text;
      if (row.size() != v_.maskWidth) c_.Fail(l.line, "mask row " + std::to_string(i) + " is not mask width long");
      for (char ch : row) {
        if (ch != '#' && ch != '.') c_.Fail(l.line, "mask pixels are # or .");
        pixels.push_back(ch == '#');
      }
    }
    v_.masks.push_back(std::move(pixels));
  }

  // Both are borrowed and must outlive the reader.
  VectorSprite& v_;
  SourceContext& c_;
};

}  // namespace

VectorSprite VectorBlock(const InlineCode& code, SourceContext& c) {
  VectorSprite v;
  BlockReader reader(v, c);
  std::istringstream in(code.text);
  std::string text;
  // Counting starts at the block's first line and includes blank lines, so errors name the line in
  // the whole source.
  for (int n = code.firstLine; std::getline(in, text); ++n) {
    SourceLine l;
    l.line = n;
    try {
      l.tokens = Tokenize(text);
    } catch (const Error& e) {
      // Errors from Tokenize are raised again through Fail to give them the line number.
      c.Fail(n, e.what());
    }
    // Blank and comment lines have no tokens, and Line must not be given one.
    if (l.tokens.empty()) continue;
    reader.Line(l);
  }
  return v;
}

// The builder is there only because a SourceContext needs one; nothing is built with it here. Line
// numbers start at 1, as the text is the whole file.
Bytes VectorFileFromSource(const std::string& text, const std::string& fileName) {
  GameBuilder builder;
  SourceContext context(builder, fileName);
  return VectorData(VectorBlock(InlineCode{text, 1}, context));
}

}  // namespace gamepack
