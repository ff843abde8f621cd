/*
 * Turns the layer lines of a room section into layer records and later writes those records into
 * the chunk payload. RoomLayerLine handles one line at a time: a `layer` line appends a layer, and
 * the other layer lines add to the last one, so source order matters. WriteRoomLayers then writes
 * an offset list with one record per layer, whose tail depends on the layer's kind. The parser
 * does not compare a line with that kind; the writer picks the fields that belong to it.
 */
#include "gamepack/layers.h"

#include "gamepack/form_writer.h"
#include "gamepack/rooms.h"
#include "gamepack/source.h"

namespace gamepack {

namespace {

// The write order is the record layout, so fields cannot be moved or added without changing the
// format. Common fields come first, then those of the layer's kind.
void writeLayer(Chunk& c, StringPool& pool, const RoomAsset& room, const RoomLayerAsset& l) {
  ByteWriter& p = c.Payload();
  c.OptStringOffset(pool, l.name);
  p.I32(l.id);
  p.I32(l.kind);
  p.I32(l.depth);
  p.F32(l.offsetX);
  p.F32(l.offsetY);
  p.F32(l.speedX);
  p.F32(l.speedY);
  p.I32(l.visible ? 1 : 0);
  switch (LayerKind(l.kind)) {
    case LayerKind::kBackground:
      // The braced lists run left to right, so their order is the order of the words in the
      // record.
      for (bool b : {l.backgroundVisible, l.foreground}) p.I32(b ? 1 : 0);
      p.I32(l.sprite);
      for (bool b : {l.tileX, l.tileY, l.stretch}) p.I32(b ? 1 : 0);
      p.U32(l.colour);
      p.F32(l.imageIndex);
      p.F32(l.imageSpeed);
      p.I32(l.speedType);
      break;
    case LayerKind::kInstances: {
      // Works on a copy because the room is const. Ids listed on the layer come first, then those
      // of instances that name this layer, in room order; an instance without an id adds 0, and
      // duplicates stay.
      std::vector<int32_t> ids = l.instanceIds;
      for (const RoomInstanceAsset& in : room.instances)
        if (in.layer && l.name && *in.layer == *l.name) ids.push_back(int32_t(in.id.value_or(0)));
      p.I32(int32_t(ids.size()));
      for (int32_t id : ids) p.I32(id);
      break;
    }
    case LayerKind::kAssets: {
      // Reserves two adjacent offset words, for tiles and for sprites. Their position is kept as
      // an index into the payload because the lists are appended later and each patches its own
      // word, the second at slots + 4. An empty list still gets a count of 0 and a valid offset.
      const size_t slots = p.Size();
      p.U32(0);
      p.U32(0);
      WriteOffsetList(c, slots, l.tiles.size(), [&](size_t k) {
        const RoomLayerTileAsset& t = l.tiles[k];
        // The two trailing zeros are part of the tile record and have no counterpart in
        // RoomLayerTileAsset.
        for (int32_t w : {t.x, t.y, t.sprite, t.left, t.top, t.width, t.height, 0, 0}) p.I32(w);
        p.F32(t.scaleX);
        p.F32(t.scaleY);
        p.U32(t.colour);
      });
      WriteOffsetList(c, slots + 4, l.sprites.size(), [&](size_t k) {
        const RoomLayerSpriteAsset& s = l.sprites[k];
        c.OptStringOffset(pool, s.name);
        for (int32_t w : {s.sprite, s.x, s.y}) p.I32(w);
        p.F32(s.scaleX);
        p.F32(s.scaleY);
        p.U32(s.colour);
        p.F32(s.imageSpeed);
        p.I32(s.speedType);
        p.F32(s.imageIndex);
        p.F32(s.angle);
      });
      break;
    }
    case LayerKind::kTiles:
      p.I32(l.tileSet);
      p.I32(l.width);
      p.I32(l.height);
      // No cell count is written, so the number of cells must equal width x height; the
      // layer_tilemap branch checks this per line.
      for (uint32_t cell : l.cells) p.U32(cell);
      break;
    // A kind outside 1..4 is legal and ends after the common fields.
    default: break;
  }
}

// Key-value options after a line's fixed values: each key takes `n` values
// read by `take(key, first value index)`.
struct Options {
  const SourceLine& l;
  SourceContext& c;
  template <typename Take>
  void Read(size_t from, const std::string& known, Take&& take) {
    for (size_t i = from; i < l.tokens.size();) {
      const std::string& key = l.tokens[i].text;
      // `take` runs twice per key. This first call only asks how many values the key needs and
      // must change nothing, so that the bounds are checked before the second call reads them.
      const size_t n = take(key, i + 1, true);
      // This test must come before the next one, because adding size_t(-1) to `i` would wrap
      // around and pass the bounds check.
      if (n == size_t(-1)) c.Fail(l.line, "unknown key '" + key + "' for " + l.tokens[0].text + " (" + known + ")");
      // The last value sits at i + n, so `offset` at token 5 needs tokens 6 and 7, at least 8 in
      // all. A flag with n = 0 always passes.
      if (i + n >= l.tokens.size()) c.Fail(l.line, "key '" + key + "' is missing its value");
      take(key, i + 1, false);
      i += n + 1;
    }
  }
};

int32_t kindOf(const SourceLine& l, SourceContext& c, size_t i) {
  const std::string& k = c.Text(l, i);
  if (k == "background") return int32_t(LayerKind::kBackground);
  if (k == "instances") return int32_t(LayerKind::kInstances);
  if (k == "assets") return int32_t(LayerKind::kAssets);
  if (k == "tiles") return int32_t(LayerKind::kTiles);
  // Anything but the four names is read as a number, which lets a source describe layers of other
  // kinds.
  return int32_t(c.Int(l, i, INT32_MIN, INT32_MAX));
}

}  // namespace

// `slot` is the payload position of an offset word already written in the room record; it is
// patched to point at the list appended here.
void WriteRoomLayers(Chunk& c, StringPool& pool, const RoomAsset& room, size_t slot) {
  WriteOffsetList(c, slot, room.layers.size(), [&](size_t k) { writeLayer(c, pool, room, room.layers[k]); });
}

bool RoomLayerLine(const SourceLine& l, SourceContext& c, RoomAsset& room) {
  const std::string& k = l.tokens[0].text;
  auto i32 = [&](size_t i) { return int32_t(c.Int(l, i, INT32_MIN, INT32_MAX)); };
  // The range covers both signed and unsigned spellings of a 32-bit word, so -1 and 4294967295
  // give the same bits.
  auto u32 = [&](size_t i) { return uint32_t(c.Int(l, i, INT32_MIN, UINT32_MAX)); };
  auto f32 = [&](size_t i) { return float(c.Real(l, i)); };
  // Returns the layer that the current line extends. It relies on Fail not returning, since back()
  // on an empty vector is undefined. The reference is good only until another layer is appended.
  auto last = [&]() -> RoomLayerAsset& {
    if (room.layers.empty()) c.Fail(l.line, "'" + k + "' needs a `layer` line before it");
    return room.layers.back();
  };
  Options o{l, c};
  if (k == "layer") {
    if (l.tokens.size() < 5) c.Fail(l.line, "layer needs ID NAME KIND DEPTH, then optional keys");
    RoomLayerAsset a;
    a.id = i32(1);
    a.name = c.OptText(l, 2);
    a.kind = kindOf(l, c, 3);
    a.depth = i32(4);
    o.Read(5, "offset speed hidden", [&](const std::string& key, size_t v, bool size) -> size_t {
      if (key == "offset") {
        if (!size) a.offsetX = f32(v), a.offsetY = f32(v + 1);
        return 2;
      }
      if (key == "speed") {
        if (!size) a.speedX = f32(v), a.speedY = f32(v + 1);
        return 2;
      }
      if (key == "hidden") {
        if (!size) a.visible = false;
        return 0;
      }
      return size_t(-1);
    });
    // The layer is added only once its whole line has been read, and from here on it is the target
    // of the lines that follow.
    room.layers.push_back(std::move(a));
  } else if (k == "layer_background") {
    if (l.tokens.size() < 2) c.Fail(l.line, "layer_background needs SPRITE, then optional keys");
    RoomLayerAsset& a = last();
    a.sprite = i32(1);
    o.Read(2, "hidden foreground tile stretch colour image image_speed", [&](const std::string& key, size_t v,
                                                                           bool size) -> size_t {
      if (key == "hidden" || key == "foreground" || key == "stretch") {
        // One assignment serves three flags: `hidden` clears backgroundVisible, while `foreground`
        // and `stretch` set theirs. This `hidden` is separate from the one on the `layer` line,
        // which clears `visible`.
        if (!size) (key == "hidden" ? a.backgroundVisible : key == "foreground" ? a.foreground : a.stretch) =
                       key != "hidden";
        return 0;
      }
      if (key == "tile") {
        if (!size) a.tileX = c.Bool(l, v), a.tileY = c.Bool(l, v + 1);
        return 2;
      }
      if (key == "colour") {
        if (!size) a.colour = u32(v);
        return 1;
      }
      if (key == "image") {
        if (!size) a.imageIndex = f32(v);
        return 1;
      }
      if (key == "image_speed") {
        if (!size) a.imageSpeed = f32(v), a.speedType = i32(v + 1);
        return 2;
      }
      return size_t(-1);
    });
  } else if (k == "layer_instances") {
    RoomLayerAsset& a = last();
    // Ids are appended, so several layer_instances lines add up, and a line without ids changes
    // nothing.
    for (size_t i = 1; i < l.tokens.size(); ++i) a.instanceIds.push_back(i32(i));
  } else if (k == "layer_tile") {
    if (l.tokens.size() < 8) c.Fail(l.line, "layer_tile needs X Y SPRITE LEFT TOP WIDTH HEIGHT");
    RoomLayerTileAsset t;
    // The pointers follow the token order X Y SPRITE LEFT TOP WIDTH HEIGHT, so entry i takes token
    // i + 1.
    int32_t* f[] = {&t.x, &t.y, &t.sprite, &t.left, &t.top, &t.width, &t.height};
    for (size_t i = 0; i < std::size(f); ++i) *f[i] = i32(i + 1);
    o.Read(8, "scale colour", [&](const std::string& key, size_t v, bool size) -> size_t {
      if (key == "scale") {
        if (!size) t.scaleX = f32(v), t.scaleY = f32(v + 1);
        return 2;
      }
      if (key == "colour") {
        if (!size) t.colour = u32(v);
        return 1;
      }
      return size_t(-1);
    });
    last().tiles.push_back(t);
  } else if (k == "layer_sprite") {
    if (l.tokens.size() < 5) c.Fail(l.line, "layer_sprite needs NAME SPRITE X Y");
    RoomLayerSpriteAsset s;
    s.name = c.OptText(l, 1);
    s.sprite = i32(2);
    s.x = i32(3);
    s.y = i32(4);
    o.Read(5, "scale colour image image_speed angle", [&](const std::string& key, size_t v, bool size) -> size_t {
      if (key == "scale") {
        if (!size) s.scaleX = f32(v), s.scaleY = f32(v + 1);
        return 2;
      }
      if (key == "colour" || key == "image" || key == "angle") {
        if (!size) {
          if (key == "colour") s.colour = u32(v);
          else (key == "image" ? s.imageIndex : s.angle) = f32(v);
        }
        return 1;
      }
      if (key == "image_speed") {
        if (!size) s.imageSpeed = f32(v), s.speedType = i32(v + 1);
        return 2;
      }
      return size_t(-1);
    });
    last().sprites.push_back(s);
  } else if (k == "layer_tilemap") {
    if (l.tokens.size() < 4) c.Fail(l.line, "layer_tilemap needs TILESET WIDTH HEIGHT, then the cells");
    RoomLayerAsset& a = last();
    a.tileSet = i32(1);
    // The limits keep the product at 16777216 or less, so the cell count cannot overflow.
    a.width = int32_t(c.Int(l, 2, 0, 4096));
    a.height = int32_t(c.Int(l, 3, 0, 4096));
    const size_t n = size_t(a.width) * size_t(a.height);
    // The count must match exactly before any cell is read: 3 x 2 needs 6 cells, so 10 tokens with
    // the key and its three values.
    if (l.tokens.size() != 4 + n)
      c.Fail(l.line, "layer_tilemap " + std::to_string(a.width) + " x " + std::to_string(a.height) + " needs " +
                         std::to_string(n) + " cells, not " + std::to_string(l.tokens.size() - 4));
    for (size_t i = 0; i < n; ++i) a.cells.push_back(u32(4 + i));
  } else {
    return false;
  }
  return true;
}

}  // namespace gamepack
