/*
 * Turns [room] source sections into room assets and writes them as the ROOM chunk. RoomSection
 * parses one section into a RoomAsset, hands it to AddRoom for a slot and registers the name at
 * once. Prepare then checks names against slots and gives ids to instances and tiles that lack
 * one, so it has to run before Write, which puts those ids into the records. Write resolves object
 * and code names to numbers, so these must be registered by that time. Slots without a room stay
 * in the chunk's table as offset 0.
 */
#include "gamepack/rooms.h"

#include <algorithm>
#include <cctype>

#include "gamepack/source.h"

namespace gamepack {

// An index past the end grows the table and leaves the slots between empty: with no rooms yet,
// index 3 gives four slots, and the next room without an index takes slot 4. A slot made by
// AddEmptyRoom holds no room, so an explicit index may still fill it later.
uint32_t Rooms::AddRoom(RoomAsset room, std::optional<uint32_t> index) {
  uint32_t at = index ? *index : uint32_t(rooms_.size());
  if (at >= rooms_.size()) rooms_.resize(at + 1);
  if (rooms_[at]) throw Error("room index " + std::to_string(at) + " is used twice");
  rooms_[at] = std::move(room);
  return at;
}

uint32_t Rooms::AddEmptyRoom() {
  rooms_.push_back(std::nullopt);
  return uint32_t(rooms_.size() - 1);
}

void Rooms::Prepare(GameBuilder& game) {
  HeaderFields& h = game.Header();
  for (size_t i = 0; i < rooms_.size(); ++i) {
    if (!rooms_[i]) continue;
    RoomAsset& r = *rooms_[i];
    // RoomSection has already registered its rooms, while a direct AddRoom call registers nothing.
    // Finding the name at this same slot is therefore fine; finding it at another slot means that
    // two rooms share it.
    auto known = game.FindAsset("room", r.name);
    if (!known) game.RegisterAsset("room", r.name, uint32_t(i));
    else if (*known != i) throw Error("room '" + r.name + "' is defined twice");
    // Ids given once: building again gives the same file.
    for (RoomInstanceAsset& in : r.instances)
      if (!in.id) in.id = ++h.lastInstanceId;
    // Tiles count on their own header field. The increment comes first, so after a lastTileId of
    // 10 the first tile without an id gets 11. An explicit id, even 0, is kept.
    for (RoomTileAsset& t : r.tiles)
      if (!t.id) t.id = ++h.lastTileId;
  }
}

std::vector<std::string> Rooms::Write(GameBuilder& game, FormWriter& writer, StringPool& pool) {
  if (rooms_.empty()) return {};
  const int v = game.Header().bytecodeVersion;
  // A name takes precedence over the number. Without a name the number is written as it stands, so
  // the default -1 becomes 0xFFFFFFFF.
  auto object = [&](const std::string& room, int32_t index, const std::optional<std::string>& name) {
    if (!name) return uint32_t(index);
    auto found = game.FindAsset("object", *name);
    if (!found) throw Error("room " + room + ": unknown object '" + *name + "'");
    return *found;
  };
  // 0xFFFFFFFF stands for no code entry. A name that can't be found stops the build instead of
  // being written as that marker.
  auto code = [&](const std::string& room, const std::optional<std::string>& name) {
    if (!name) return uint32_t(0xFFFFFFFF);
    auto found = game.FindCode(*name);
    if (!found) throw Error("room " + room + ": unknown code entry '" + *name + "'");
    return uint32_t(*found);
  };
  // An instance that has creation code but no name still adds an empty entry, so the names after
  // it keep their positions.
  std::vector<std::optional<std::string>> names;
  for (const auto& r : rooms_)
    for (size_t k = 0; r && k < r->instances.size(); ++k)
      if (r->instances[k].creationCode) names.push_back(r->instances[k].name);
  game.SetDebugInstanceNames(std::move(names));
  Chunk& c = writer.Add("ROOM");
  ByteWriter& p = c.Payload();
  p.U32(uint32_t(rooms_.size()));
  // The position of a record isn't known until the ones before it are written, so the table starts
  // as zeros and each room patches its own word.
  const size_t table = p.Size();
  for (size_t i = 0; i < rooms_.size(); ++i) p.U32(0);
  auto list = [&](size_t slot, size_t count, auto&& one) { WriteOffsetList(c, slot, count, one); };
  for (size_t i = 0; i < rooms_.size(); ++i) {
    if (!rooms_[i]) continue;
    const RoomAsset& r = *rooms_[i];
    c.FixChunkOffsetAt(uint32_t(table + 4 * i), c, uint32_t(p.Size()));
    // The list slots are counted from here. Ten words come before them, which puts them at rec +
    // 40, 44, 48 and 52; a field added above them shifts all of these and the layer slot too.
    const size_t rec = p.Size();
    c.StringOffset(pool, r.name);
    c.OptStringOffset(pool, r.caption);
    p.U32(r.width);
    p.U32(r.height);
    p.U32(r.speed);
    p.U32(r.persistent);
    p.U32(r.colour);
    p.U32(r.showColour);
    p.U32(code(r.name, r.creationCode));
    // The clear flag is stored inverted: 4 is set when the display is not cleared. With views
    // enabled and layer format 2 the word is 0x00020001. The cast to uint16_t keeps a negative
    // format out of the low bits: -1 gives 0xFFFF0000.
    p.U32((r.viewsEnabled ? 1u : 0u) | (r.secondFlag ? 2u : 0u) | (r.clearDisplay ? 0u : 4u) |
          uint32_t(uint16_t(r.layerFormat)) << 16);
    p.Zeros(16);  // the four list offsets, fixed below
    // A layered room needs this block below version 6 as well, because its last word is the slot
    // for the layer data. The block starts at rec + 56 and 32 bytes come before that word, hence
    // the rec + 88 passed to WriteRoomLayers.
    if (v >= 6 || r.layerFormat >= 2) {
      p.U32(r.physics);
      p.Zeros(16);
      p.F32(r.gravityX);
      p.F32(r.gravityY);
      p.F32(r.pixelsToMetres);
      p.U32(0);  // layer data, fixed below
    }
    list(rec + 40, r.backgrounds.size(), [&](size_t k) {
      const RoomBackgroundAsset& b = r.backgrounds[k];
      for (int32_t w : {int32_t(b.visible), int32_t(b.foreground), b.index, b.x, b.y, int32_t(b.tileX),
                        int32_t(b.tileY), b.speedX, b.speedY, int32_t(b.stretch)}) {
        p.I32(w);
      }
    });
    list(rec + 44, r.views.size(), [&](size_t k) {
      const RoomViewAsset& w = r.views[k];
      for (int32_t x : {int32_t(w.visible), w.viewX, w.viewY, w.viewWidth, w.viewHeight, w.portX, w.portY,
                        w.portWidth, w.portHeight, w.borderX, w.borderY, w.speedX, w.speedY}) {
        p.I32(x);
      }
      p.U32(object(r.name, w.object, w.objectName));
    });
    list(rec + 48, r.instances.size(), [&](size_t k) {
      const RoomInstanceAsset& in = r.instances[k];
      p.I32(in.x);
      p.I32(in.y);
      p.U32(object(r.name, in.object, in.objectName));
      // Prepare has filled the id by now; 0 is written just for an instance that didn't go through
      // it.
      p.U32(in.id.value_or(0));
      p.U32(code(r.name, in.creationCode));
      p.F32(in.scaleX);
      p.F32(in.scaleY);
      p.U32(in.colour);
      p.F32(in.angle);
      p.U32(code(r.name, in.preCreateCode));
    });
    list(rec + 52, r.tiles.size(), [&](size_t k) {
      const RoomTileAsset& t = r.tiles[k];
      for (int32_t w : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth}) p.I32(w);
      p.U32(t.id.value_or(0));
      p.F32(t.scaleX);
      p.F32(t.scaleY);
      p.U32(t.colour);
    });
    if (r.layerFormat >= 2) WriteRoomLayers(c, pool, r, rec + 88);
  }
  return {"ROOM"};
}

namespace {

// Tells an object number from an object name. Quoting forces a name, so "12" in quotes is looked
// up while a bare 12 is an index. An unquoted name that starts with a digit counts as a number.
// The cast is needed because isdigit is undefined for negative char values.
bool isNumber(const Token& t) {
  return !t.quoted && !t.text.empty() && (std::isdigit(uint8_t(t.text[0])) || t.text[0] == '-');
}

}  // namespace

void RoomSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[room] needs a name: [room NAME]");
  RoomAsset a;
  a.name = s.name;
  std::optional<uint32_t> index;
  int inlineCount = 0;
  // The counter runs per section and moves just for instances with a code block, so in room
  // rm_first the first two become bvl_Room_rm_first_Instance_0 and bvl_Room_rm_first_Instance_1.
  auto inlineName = [&](const std::string& what) {
    return "bvl_Room_" + s.name + "_" + what + "_" + std::to_string(inlineCount++);
  };
  for (const SourceLine& l : s.lines) {
    const std::string& k = l.tokens[0].text;
    if (l.code && k != "code" && k != "instance")
      c.Fail(l.line, "'" + k + "' takes no code block");
    // Takes signed and unsigned spellings of the same word: -1 and 4294967295 both give
    // 0xFFFFFFFF.
    auto u32 = [&](size_t i) { return uint32_t(c.Int(l, i, INT32_MIN, UINT32_MAX)); };
    auto i32 = [&](size_t i) { return int32_t(c.Int(l, i, INT32_MIN, INT32_MAX)); };
    auto flag = [&](bool& b) {
      c.Count(l, 0, 1);
      b = c.Bool(l, 1);
    };
    if (k == "index") {
      c.Count(l, 1, 1);
      // The upper bound matters because AddRoom grows the table to index + 1 slots.
      index = uint32_t(c.Int(l, 1, 0, 1 << 20));
    } else if (k == "caption") {
      c.Count(l, 1, 1);
      a.caption = c.OptText(l, 1);
    } else if (k == "size") {
      c.Count(l, 2, 2);
      a.width = u32(1);
      a.height = u32(2);
    } else if (k == "speed") {
      c.Count(l, 1, 1);
      a.speed = u32(1);
    } else if (k == "colour") {
      c.Count(l, 1, 1);
      a.colour = u32(1);
    } else if (k == "persistent") {
      flag(a.persistent);
    } else if (k == "show_colour") {
      flag(a.showColour);
    } else if (k == "views_enabled") {
      flag(a.viewsEnabled);
    } else if (k == "second_flag") {
      flag(a.secondFlag);
    } else if (k == "clear_display") {
      flag(a.clearDisplay);
    } else if (k == "layer_format") {
      c.Count(l, 1, 1);
      a.layerFormat = int16_t(c.Int(l, 1, -32768, 32767));
    } else if (k == "physics") {
      flag(a.physics);
    } else if (k == "gravity") {
      c.Count(l, 2, 2);
      a.gravityX = float(c.Real(l, 1));
      a.gravityY = float(c.Real(l, 2));
    } else if (k == "pixels_to_metres") {
      c.Count(l, 1, 1);
      a.pixelsToMetres = float(c.Real(l, 1));
    } else if (k == "code") {
      if (l.code) {
        c.Count(l, 0, 0);
        // The block is stored under a generated name, and the room keeps just that name, as it
        // would for an entry named on the line.
        a.creationCode = "bvl_Room_" + s.name + "_Create";
        c.AddInlineCode(*a.creationCode, *l.code);
      } else {
        c.Count(l, 1, 1);
        a.creationCode = c.Text(l, 1);
      }
    } else if (k == "background") {
      c.Count(l, 10, 10);
      RoomBackgroundAsset b;
      b.visible = c.Bool(l, 1);
      b.foreground = c.Bool(l, 2);
      b.index = i32(3);
      b.x = i32(4);
      b.y = i32(5);
      b.tileX = c.Bool(l, 6);
      b.tileY = c.Bool(l, 7);
      b.speedX = i32(8);
      b.speedY = i32(9);
      b.stretch = c.Bool(l, 10);
      a.backgrounds.push_back(b);
    } else if (k == "view") {
      c.Count(l, 14, 14);
      RoomViewAsset w;
      w.visible = c.Bool(l, 1);
      int32_t* f[] = {&w.viewX, &w.viewY, &w.viewWidth, &w.viewHeight, &w.portX, &w.portY,
                      &w.portWidth, &w.portHeight, &w.borderX, &w.borderY, &w.speedX, &w.speedY};
      // Token 0 is the key and token 1 the visible flag, so the twelve numbers are tokens 2 to 13
      // and the object is token 14.
      for (size_t i = 0; i < std::size(f); ++i) *f[i] = i32(i + 2);
      if (isNumber(l.tokens[14])) w.object = i32(14);
      else w.objectName = c.Text(l, 14);
      a.views.push_back(w);
    } else if (k == "instance") {
      if (l.tokens.size() < 4) c.Fail(l.line, "instance needs X Y OBJECT, then optional keys");
      RoomInstanceAsset in;
      in.x = i32(1);
      in.y = i32(2);
      if (isNumber(l.tokens[3])) in.object = i32(3);
      else in.objectName = c.Text(l, 3);
      // Each branch steps past its key and values. The last one leaves i where it is, so the loop
      // relies on Fail not returning.
      for (size_t i = 4; i < l.tokens.size();) {
        const std::string& key = l.tokens[i].text;
        auto need = [&](size_t n) {
          // For "instance 0 0 obj scale 2" there are six tokens and i is 4, so need(2) sees 6 >= 6
          // and fails before the second scale value is read.
          if (i + n >= l.tokens.size()) c.Fail(l.line, "instance key '" + key + "' is missing its value");
        };
        if (key == "id") {
          need(1);
          in.id = uint32_t(c.Int(l, i + 1, 0, UINT32_MAX));
          i += 2;
        } else if (key == "scale") {
          need(2);
          in.scaleX = float(c.Real(l, i + 1));
          in.scaleY = float(c.Real(l, i + 2));
          i += 3;
        } else if (key == "colour") {
          need(1);
          in.colour = uint32_t(c.Int(l, i + 1, INT32_MIN, UINT32_MAX));
          i += 2;
        } else if (key == "angle") {
          need(1);
          in.angle = float(c.Real(l, i + 1));
          i += 2;
        } else if (key == "layer") {
          need(1);
          in.layer = c.Text(l, i + 1);
          i += 2;
        } else if (key == "code" || key == "precreate") {
          need(1);
          (key == "code" ? in.creationCode : in.preCreateCode) = c.Text(l, i + 1);
          i += 2;
        } else if (key == "name") {
          need(1);
          in.name = c.Text(l, i + 1);
          i += 2;
        } else {
          c.Fail(l.line, "unknown instance key '" + key + "' (id scale colour angle layer code precreate name)");
        }
      }
      // This runs after the keys, so a block on the line replaces an entry named with the code
      // key.
      if (l.code) {
        in.creationCode = inlineName("Instance");
        c.AddInlineCode(*in.creationCode, *l.code);
      }
      a.instances.push_back(std::move(in));
    } else if (k == "tile") {
      if (l.tokens.size() < 9) c.Fail(l.line, "tile needs X Y BACKGROUND LEFT TOP WIDTH HEIGHT DEPTH");
      RoomTileAsset t;
      int32_t* f[] = {&t.x, &t.y, &t.background, &t.left, &t.top, &t.width, &t.height, &t.depth};
      for (size_t i = 0; i < std::size(f); ++i) *f[i] = i32(i + 1);
      for (size_t i = 9; i < l.tokens.size();) {
        const std::string& key = l.tokens[i].text;
        // A key whose value is missing fails its condition and ends in the same error as an
        // unknown key.
        if (key == "id" && i + 1 < l.tokens.size()) {
          t.id = uint32_t(c.Int(l, i + 1, 0, UINT32_MAX));
          i += 2;
        } else if (key == "scale" && i + 2 < l.tokens.size()) {
          t.scaleX = float(c.Real(l, i + 1));
          t.scaleY = float(c.Real(l, i + 2));
          i += 3;
        } else if (key == "colour" && i + 1 < l.tokens.size()) {
          t.colour = uint32_t(c.Int(l, i + 1, INT32_MIN, UINT32_MAX));
          i += 2;
        } else {
          c.Fail(l.line, "unknown or incomplete tile key '" + key + "' (id scale colour)");
        }
      }
      a.tiles.push_back(t);
    } else if (!RoomLayerLine(l, c, a)) {
      // RoomLayerLine comes last and adds what it accepts to the same asset; when it returns
      // false, nothing has taken the key.
      c.Fail(l.line, "unknown key '" + k + "' in [room]; known: index caption size speed colour persistent "
                     "show_colour views_enabled second_flag clear_display layer_format physics gravity "
                     "pixels_to_metres code background view instance tile layer layer_background "
                     "layer_instances layer_tile layer_sprite layer_tilemap");
    }
  }
  Rooms& rooms = c.builder.Extension<Rooms>();
  // The asset is moved away here, so the registration below takes the name from the section.
  uint32_t at = rooms.AddRoom(std::move(a), index);
  // Registered now: the header's room order names rooms before anything is built.
  c.builder.RegisterAsset("room", s.name, at);
}

}  // namespace gamepack
