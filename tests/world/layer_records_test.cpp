// The layer records of ROOM and the saved layer record, each checked against
// a second reader nobody here wrote the byte logic of: python3's struct
// module decodes the same bytes and prints what it finds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/capture_console.h"
#include "base/mem_alloc.h"
#include "base/text_helpers.h"
#include "gamepack/source.h"
#include "layer_format_fixture.h"
#include "memory_stream.h"
#include "world/layer.h"
#include "world/room.h"
#include "world/world_state.h"

namespace {

// Runs a python3 script on one data file; its standard output.
std::string runPython(const std::string& script, const std::vector<uint8_t>& data) {
  // mkdtemp overwrites the six X characters in place, so the path has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/qb_layers_XXXXXX";
  if (mkdtemp(dir) == nullptr) return "mkdtemp failed";
  const std::string scriptPath = std::string(dir) + "/decode.py", dataPath = std::string(dir) + "/data.bin";
  FILE* s = std::fopen(scriptPath.c_str(), "w");
  std::fwrite(script.data(), 1, script.size(), s);
  std::fclose(s);
  FILE* d = std::fopen(dataPath.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), d);
  std::fclose(d);
  std::string out;
  // popen captures standard output alone; a Python traceback goes to the test's own standard error
  // and does not end up in the returned text.
  if (FILE* p = popen(("python3 '" + scriptPath + "' '" + dataPath + "'").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A nonzero exit is added to the text instead of being returned apart, so a script that dies
    // half way makes the caller's string comparison fail.
    if (pclose(p) != 0) out += "\n(python3 failed)";
  }
  // rmdir removes nothing but an empty directory, so both files have to go first.
  std::remove(scriptPath.c_str());
  std::remove(dataPath.c_str());
  rmdir(dir);
  return out;
}

// ASSERT_EQ returns from the enclosing function when it fails, so this has to stand directly in a
// test body; in a helper it would end just the helper and the test would run on.
#define REQUIRE_PYTHON3()                                                  \
  ASSERT_EQ(std::system("command -v python3 >/dev/null 2>&1"), 0)          \
      << "python3 is missing: install the Debian package python3"

// A little-endian image built by appending; offsets are positions in it.
struct Image {
  // The byte vector is the whole image. Since offsets count from its first byte, a position taken
  // with here() stays valid however much is appended later.
  std::vector<uint8_t> b;
  uint32_t here() const { return uint32_t(b.size()); }
  void u32(uint32_t v) {
    // Low byte first by shifting, so the layout does not depend on the byte order of the machine
    // running the test.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void f32(float f) {
    uint32_t u;
    // Copies the bit pattern; a cast would convert the number, turning 1.5 into 1 instead of
    // 0x3FC00000.
    std::memcpy(&u, &f, 4);
    u32(u);
  }
  // Overwrites four bytes that are already there and never grows the image, so a placeholder word
  // must have been appended at this offset before. The damaged-record test also uses it to spoil
  // one word.
  void patch(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  // Appends the characters with their terminating zero, then zeros up to a multiple of four so
  // that words written next stay aligned: "Back" takes 5 bytes and is padded to 8. The returned
  // offset is what goes into a record's name word.
  uint32_t text(const char* t) {
    const uint32_t at = here();
    b.insert(b.end(), t, t + std::strlen(t) + 1);
    while (b.size() % 4) b.push_back(0);
    return at;
  }
};

// Nine significant digits are enough to tell any two floats apart, and the Python scripts use the
// same %.9g, so equal bits give equal text in both readers.
std::string num(double v) {
  char t[64];
  std::snprintf(t, sizeof t, "%.9g", v);
  return t;
}
// Matches Python's %#x for nonzero values. Zero is printed as 0 here but as 0x0 by Python, so the
// colours and cells of an image that both readers print have to be nonzero, as they are in
// roomLayers.
std::string hex(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%#x", v);
  return t;
}
// Packs a separate colour and opacity back into the single word of the room data. Rounding undoes
// the division by 255: a top byte of 0x40 becomes 64/255, and 64/255 * 255 rounds to 64 again even
// if the float product lands just below it.
uint32_t colourOf(uint32_t blend, float alpha) {
  return (blend & 0xFFFFFF) | uint32_t(std::lround(alpha * 255.0f)) << 24;
}

// The layers of a room as the second reader prints them: in list order,
// each layer's elements in data order (the reverse of a template's list).
std::string describe(const CRoom& room, bool dataOrder) {
  std::string out;
  // Follows the room's own links, so the order of the lines is itself part of what the comparison
  // checks.
  for (const CLayer* l = room.firstLayer; l != nullptr; l = l->next) {
    out += "layer " + std::to_string(l->id) + " " + (l->name ? l->name : "-") + " " + std::to_string(l->depth) +
           " " + num(l->offsetX) + " " + num(l->offsetY) + " " + num(l->speedX) + " " + num(l->speedY) + " " +
           std::to_string(l->visible) + "\n";
    // The elements are gathered first because the list links used here run forward only; inserting
    // at the front turns the list S1 T2 T1 into T1 T2 S1.
    std::vector<const CLayerElementBase*> elements;
    for (const CLayerElementBase* e = l->firstElement; e != nullptr; e = e->next)
      elements.insert(dataOrder ? elements.begin() : elements.end(), e);
    for (const CLayerElementBase* e : elements) {
      switch (e->type) {
        case LAYER_ELEMENT_BACKGROUND: {
          // The settings are a separate object reached through a pointer and are read without a
          // null test, so a background element passed here must have them.
          const LayerBackgroundSettings& s = *static_cast<const CLayerBackgroundElement*>(e)->settings;
          out += "background " + std::to_string(s.visible) + " " + std::to_string(s.foreground) + " " +
                 std::to_string(s.sprite) + " " + std::to_string(s.tileX) + " " + std::to_string(s.tileY) + " " +
                 std::to_string(s.stretch) + " " + hex(colourOf(s.blend, s.alpha)) + " " + num(s.imageIndex) +
                 " " + num(s.imageSpeed) + " " + std::to_string(s.speedType) + " " + (e->name ? e->name : "-") +
                 "\n";
          break;
        }
        // Prints the id kept in the element and not the instance pointer, so a room can be
        // described before its instances exist.
        case LAYER_ELEMENT_INSTANCE:
          out += "instance " + std::to_string(static_cast<const CLayerInstanceElement*>(e)->instanceId) + "\n";
          break;
        case LAYER_ELEMENT_TILE: {
          const auto* t = static_cast<const CLayerTileElement*>(e);
          out += "tile " + num(t->x) + " " + num(t->y) + " " + std::to_string(t->sprite) + " " +
                 std::to_string(t->left) + " " + std::to_string(t->top) + " " + std::to_string(t->width) + " " +
                 std::to_string(t->height) + " " + num(t->scaleX) + " " + num(t->scaleY) + " " +
                 hex(colourOf(t->blend, t->alpha)) + "\n";
          break;
        }
        case LAYER_ELEMENT_SPRITE: {
          const auto* s = static_cast<const CLayerSpriteElement*>(e);
          out += "sprite " + std::string(s->name ? s->name : "-") + " " + std::to_string(s->sprite) + " " +
                 num(s->x) + " " + num(s->y) + " " + num(s->scaleX) + " " + num(s->scaleY) + " " +
                 hex(colourOf(s->blend, s->alpha)) + " " + num(s->imageSpeed) + " " + std::to_string(s->speedType) +
                 " " + num(s->imageIndex) + " " + num(s->angle) + "\n";
          break;
        }
        case LAYER_ELEMENT_TILEMAP: {
          const auto* m = static_cast<const CLayerTilemapElement*>(e);
          out += "tilemap " + std::to_string(m->tileSet) + " " + std::to_string(m->width) + " " +
                 std::to_string(m->height) + " " + hex(m->mask);
          // Cells are stored row after row, so one running index covers the map; whole words are
          // printed, flag bits included.
          for (int32_t i = 0; i < m->width * m->height; ++i) out += " " + hex(m->cells[i]);
          out += " " + std::string(e->name ? e->name : "-") + "\n";
          break;
        }
        // No script prints this word, so an element of an unexpected type makes the comparison
        // fail instead of passing unnoticed.
        default: out += "other\n";
      }
    }
  }
  return out;
}

// The second reader of the layer list: file order, then a stable sort by
// depth (a new layer follows the layers of its depth).
const char* kDecodeRoomLayers = R"PY(
import struct, sys
data = open(sys.argv[1], "rb").read()
u = lambda at: struct.unpack_from("<I", data, at)[0]
s = lambda at: struct.unpack_from("<i", data, at)[0]
f = lambda at: "%.9g" % struct.unpack_from("<f", data, at)[0]
def text(at):
    return "-" if at == 0 else data[at:data.index(b"\0", at)].decode()
def offsets(at):
    return [] if at == 0 else [u(at + 4 + 4 * k) for k in range(u(at))]
layers = []
for at in offsets(16):
    name, kind, depth = text(u(at)), s(at + 8), s(at + 12)
    lines = ["layer %d %s %d %s %s %s %s %d" % (s(at + 4), name, depth, f(at + 16), f(at + 20), f(at + 24),
                                               f(at + 28), s(at + 32) != 0)]
    if kind == 1:
        lines.append("background %d %d %d %d %d %d %#x %s %s %d %s" % (
            s(at + 36) != 0, s(at + 40) != 0, s(at + 44), s(at + 48) != 0, s(at + 52) != 0, s(at + 56) != 0,
            u(at + 60), f(at + 64), f(at + 68), s(at + 72), name))
    elif kind == 2:
        lines += ["instance %d" % s(at + 40 + 4 * k) for k in range(s(at + 36))]
    elif kind == 3:
        for t in offsets(u(at + 36)):
            lines.append("tile %d %d %d %d %d %d %d %s %s %#x" % (
                s(t), s(t + 4), s(t + 8), s(t + 12), s(t + 16), s(t + 20), s(t + 24), f(t + 36), f(t + 40), u(t + 44)))
        for p in offsets(u(at + 40)):
            lines.append("sprite %s %d %d %d %s %s %#x %s %d %s %s" % (
                text(u(p)), s(p + 4), s(p + 8), s(p + 12), f(p + 16), f(p + 20), u(p + 24), f(p + 28), s(p + 32),
                f(p + 36), f(p + 40)))
    elif kind == 4:
        w, h = s(at + 40), s(at + 44)
        cells = " ".join("%#x" % u(at + 48 + 4 * k) for k in range(w * h))
        lines.append("tilemap %d %d %d 0x7fffffff %s %s" % (s(at + 36), w, h, cells, name))
    layers.append((depth, lines))
layers.sort(key=lambda layer: layer[0])
print("".join(line + "\n" for _, lines in layers for line in lines), end="")
)PY";

// A layer list holding the four kinds (and one of an unknown kind), with
// the offsets of the fields the damaged copies change.
struct Fixture {
  Image img;
  // Offsets into img. list, tileList and spriteList point at count words, with the slots following
  // 4 bytes later; back, inst, assets and tiles are starts of layer records and sprite that of the
  // sprite record; the two names are the positions of the texts.
  uint32_t list, back, inst, assets, tiles, tileList, spriteList, sprite, backName, spriteName;
};

// Builds the image front to back. Words that point forward are first written as zero and patched
// once their target's position is known. The result is the same on each call, so offsets taken
// from one fixture also hold in another.
Fixture roomLayers() {
  Fixture x;
  Image& m = x.img;
  // Four tags of four bytes make a 16-byte header, which puts the layer list at offset 16, where
  // kDecodeRoomLayers starts reading. Copying by pointer range keeps the zero bytes that a string
  // copy would stop at.
  for (const char* tag : {"FORM", "\0\0\0\0", "ROOM", "\0\0\0\0"}) m.b.insert(m.b.end(), tag, tag + 4);
  x.list = m.here();
  m.u32(5);
  const uint32_t slots = m.here();
  for (int i = 0; i < 5; ++i) m.u32(0);
  // Writes the 36 bytes that all layer kinds share and enters the record in its slot. Fields
  // belonging to the kind therefore start at offset 36, which the script and the damaged cases
  // rely on; the caller must append them straight after the call.
  auto head = [&](int slot, int32_t id, int32_t kind, int32_t depth, bool visible) {
    const uint32_t at = m.here();
    m.patch(slots + 4 * slot, at);
    m.u32(0);  // name, patched below
    m.i32(id);
    m.i32(kind);
    m.i32(depth);
    // Horizontal and vertical offset, then the two speeds. The four values differ and are exact in
    // binary, so swapped fields would show up in the text.
    for (float v : {1.5f, -2.25f, 0.125f, 3.0f}) m.f32(v);
    m.i32(visible ? 1 : 0);
    return at;
  };
  x.back = head(0, 3, 1, 100, true);
  // Visible, foreground, sprite, the two tiling flags and stretch, at offsets 36 to 56 of the
  // record.
  for (int32_t v : {1, 0, 7, 1, 0, 1}) m.i32(v);
  // Opacity in the top byte, colour below it. The loaded layer keeps them apart and colourOf has
  // to arrive at this same word.
  m.u32(0x80112233);
  m.f32(2);
  m.f32(0.5f);
  m.i32(1);
  x.inst = head(1, 4, 2, 0, true);
  m.i32(2);
  m.i32(100001);
  m.i32(100002);
  x.assets = head(2, 5, 3, 50, false);
  // Two words at offsets 36 and 40 of the asset layer, for its tile list and its sprite list. Both
  // lists are appended after the last layer record, so they are patched then.
  const uint32_t lists = m.here();
  m.u32(0);
  m.u32(0);
  x.tiles = head(3, 6, 4, 200, true);
  // Tile set 2, then 3 columns by 2 rows, which calls for exactly the six cells below.
  m.i32(2);
  m.i32(3);
  m.i32(2);
  // Two cells have high bits set, so a reader that kept just the low part of a word would not
  // match.
  for (uint32_t c : {1u, 2u, 0x80000003u, 4u, 0x10000005u, 6u}) m.u32(c);
  head(4, 8, 9, -20, true);  // an unknown kind: a layer without elements
  // The asset layer's lists and records: T1, T2 and S1.
  x.tileList = m.here();
  m.patch(lists, x.tileList);
  m.u32(2);
  const uint32_t tileSlots = m.here();
  m.u32(0);
  m.u32(0);
  // Position, sprite, left, top, width and height, then two words that neither reader prints. The
  // nine take 36 bytes, so the scales follow at 36 and 40 and the colour at 44, making a record of
  // 48 bytes.
  const int32_t t1[] = {10, 20, 1, 2, 3, 16, 8, 0x1234, 0x5678}, t2[] = {-5, 6, 2, 0, 0, 32, 32, 0, 0};
  for (int k = 0; k < 2; ++k) {
    m.patch(tileSlots + 4 * k, m.here());
    for (int32_t v : k == 0 ? t1 : t2) m.i32(v);
    m.f32(k == 0 ? 1.0f : -1.0f);
    m.f32(2);
    m.u32(k == 0 ? 0xFF00FF00u : 0x40FFFFFFu);
  }
  x.spriteList = m.here();
  m.patch(lists + 4, x.spriteList);
  m.u32(1);
  // here() is evaluated before the word is appended, so it is the slot's own offset; the record
  // begins right behind this single slot, 4 bytes on.
  m.u32(m.here() + 4);
  x.sprite = m.here();
  m.u32(0);
  for (int32_t v : {9, 30, 40}) m.i32(v);
  m.f32(0.5f);
  m.f32(1.5f);
  m.u32(0x7F0000FFu);
  m.f32(2);
  m.i32(1);
  m.f32(3);
  m.f32(45);
  // The texts come last and fill 40 bytes, five names of 8 bytes each after padding. The cut-short
  // cases below count back from the end of the image and depend on this.
  x.backName = m.text("Back");
  m.patch(x.back, x.backName);
  m.patch(x.inst, m.text("Inst"));
  m.patch(x.assets, m.text("Assets"));
  m.patch(x.tiles, m.text("Ground"));
  x.spriteName = m.text("tree");
  m.patch(x.sprite, x.spriteName);
  return x;
}

// Gives the tests a suite name of their own; the base class switches the layer format on and
// collects console output in console_.
class LayerRecords : public LayerFormatTest {};

TEST_F(LayerRecords, RoomLayersMatchASecondReaderOfTheSameBytes) {
  REQUIRE_PYTHON3();
  const Fixture x = roomLayers();
  CRoom room, copy;
  // The length leaves out the terminator: ten characters.
  room.name = CopyText("rm_fixture", 10);
  ASSERT_TRUE(Layer_BuildRoomLayers(&room, x.img.b.data(), uint32_t(x.img.b.size()), x.list)) << console_.lines;
  const std::string second = runPython(kDecodeRoomLayers, x.img.b);
  // Loading links elements at the front of a layer's list, so the template has to be printed
  // reversed to line up with the file order of the script.
  EXPECT_EQ(describe(room, true), second);
  // The template lists S1 T2 T1, its copy T1 T2 S1; the mask of the copy is
  // 0x7fffffff and every element keeps its id.
  const CLayer* assets = Layer_FindByName(&room, "Assets");
  ASSERT_NE(assets, nullptr);
  auto kinds = [](const CLayer* l) {
    std::string out;
    for (const CLayerElementBase* e = l->firstElement; e != nullptr; e = e->next) {
      if (e->type == LAYER_ELEMENT_SPRITE) out += "S ";
      else out += "T" + num(static_cast<const CLayerTileElement*>(e)->x) + " ";
    }
    return out;
  };
  EXPECT_EQ(kinds(assets), "S T-5 T10 ");
  // Gives the template a mask other than the default one; otherwise a copy that merely carried the
  // mask over would look the same as one that sets it afresh.
  static_cast<CLayerTilemapElement*>(Layer_FindByName(&room, "Ground")->firstElement)->mask = 0x1234;
  Layer_CopyRoomLayers(&copy, &room);
  EXPECT_EQ(kinds(Layer_FindByName(&copy, "Assets")), "T10 T-5 S ");
  // The copy's mask is 0x7fffffff again, as the second reader prints it.
  EXPECT_EQ(describe(copy, false), second);
  // The same id has to find a different object in the copy, under the copy's own layer: ids are
  // shared between the two rooms, elements are not.
  for (const CLayerElementBase* e = assets->firstElement; e != nullptr; e = e->next) {
    CLayer* owner = nullptr;
    const CLayerElementBase* c = Layer_FindElement(&copy, e->id, &owner);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, e);
    EXPECT_EQ(owner, Layer_FindByName(&copy, "Assets"));
  }
  // The background layer of depth 100 follows the instance layer of depth 0.
  int position = 0, instAt = -1, backAt = -1;
  // Both positions start at -1, so a layer that is not found fails one of the two expectations
  // after the loop.
  for (const CLayer* l = copy.firstLayer; l != nullptr; l = l->next, ++position) {
    if (l->id == 4) instAt = position;
    if (l->id == 3) backAt = position;
  }
  EXPECT_GT(backAt, instAt);
  EXPECT_GE(instAt, 0);
  // The ids 100001 and 100002 of the one instance layer.
  EXPECT_EQ(copy.instanceElementIds.Count(), 2);
  Layer_FreeAll(&room);
  Layer_FreeAll(&copy);
}

TEST_F(LayerRecords, DamagedLayerRecordsFailTheLoadNamingRoom) {
  const Fixture good = roomLayers();
  const uint32_t size = uint32_t(good.img.b.size());
  // Each case replaces one word of the 516-byte image. Some values are picked for 32-bit
  // arithmetic: 0x40000000 slots of 4 bytes come to 0 after wrapping, and 0x3FFFFFFF ids to -4.
  // The offset size - 40 leaves 40 bytes, too few for a tile record of 48 or a sprite record of
  // 44; size - 20 leaves less than the 36 bytes a layer begins with.
  const struct {
    const char* name;
    uint32_t at, value;
  } cases[] = {
      {"layer count past the image", good.list, 0x40000000},
      {"layer record past the image", good.list + 4, size - 20},
      {"layer name past the image", good.back, size + 8},
      {"instance count past the image", good.inst + 36, 0x3FFFFFFF},
      {"negative instance count", good.inst + 36, 0xFFFFFFFF},
      {"tilemap larger than the image", good.tiles + 40, 0x10000},
      {"negative tilemap width", good.tiles + 40, 0xFFFFFFFE},
      {"tile list past the image", good.assets + 36, size + 100},
      {"tile count past the image", good.tileList, 1000},
      {"tile record cut short", good.tileList + 4, size - 40},
      {"sprite record cut short", good.spriteList + 4, size - 40},
      {"sprite name past the image", good.sprite, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for each case, so that just one word is wrong at a time.
    Fixture bad = roomLayers();
    bad.img.patch(c.at, c.value);
    CRoom room;
    room.name = CopyText("rm_bad", 6);
    // Emptied so that the prefix test below sees this case's message and not one left by the case
    // before.
    console_.lines.clear();
    EXPECT_FALSE(Layer_BuildRoomLayers(&room, bad.img.b.data(), size, bad.list));
    // rfind with position 0 can match at the very start only, which makes it a starts-with test.
    EXPECT_EQ(console_.lines.rfind("ROOM: room rm_bad: ", 0), 0u) << console_.lines;
    // Layers read before the damaged one must not stay behind either; the asset layer, for
    // example, comes third in the file.
    EXPECT_EQ(room.layerCount, 0);
  }
}

// The second reader of a saved layer record, field by field.
const char* kDecodeSaved = R"PY(
import struct, sys
data = open(sys.argv[1], "rb").read()
pos = 0
def take(fmt):
    global pos
    v = struct.unpack_from("<" + fmt, data, pos)[0]
    pos += 4
    return v
def text():
    global pos
    end = data.index(b"\0", pos)
    t = data[pos:end].decode()
    pos = end + 1
    return t or "-"
i = lambda: str(take("i"))
u = lambda: "%#x" % take("I")
f = lambda: "%.9g" % take("f")
out = ["layer " + " ".join([i(), text(), i(), f(), f(), f(), f(), i(), i(), i(), i(), i()])]
for _ in range(take("i")):
    out.append("background " + " ".join([i(), i(), i(), i(), i(), f(), f(), i(), u(), f(), f(), f(), i()]))
for _ in range(take("i")):
    head = [i(), text(), f(), f()]
    w, h = take("i"), take("i")
    frame = f()
    cells = [u() for _ in range(w * h)]
    out.append("tilemap " + " ".join(head + [str(w), str(h), frame] + cells + [u()]))
for _ in range(take("i")):
    out.append("sprite " + " ".join([i(), f(), i(), f(), f(), f(), u(), f(), f(), f()]))
for _ in range(take("i")):
    out.append("tile " + " ".join([i(), i(), f(), f(), i(), i(), f(), f(), f(), u(), f(), i(), i()]))
out.append("left %d" % (len(data) - pos))
print("\n".join(out))
)PY";

TEST_F(LayerRecords, SavedLayerRecordsReadBackIntoAnotherRoom) {
  REQUIRE_PYTHON3();
  CRoom source, target;
  // Fields set below get values unlike their neighbours' where it matters, so that a field written
  // in the wrong place changes the decoded text.
  CLayer* layer = Layer_Create(&source, -40, "Saved");
  layer->offsetX = 1.5f;
  layer->speedY = -0.25f;
  layer->beginScript = 3;
  layer->shader = 2;
  auto* bg = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
  bg->settings = new LayerBackgroundSettings;
  bg->settings->sprite = 4;
  bg->settings->tileX = true;
  bg->settings->blend = 0x112233;
  bg->settings->alpha = 0.5f;
  Layer_AddElement(&source, layer, bg, false);
  auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
  map->tileSet = 5;
  map->width = 2;
  map->height = 1;
  // Eight bytes for the two cells of a 2 x 1 map. The sizes are set by hand here, without
  // Tilemap_Resize, so width, height and this allocation have to agree.
  map->cells = static_cast<uint32_t*>(MemAlloc(8, __FILE__, __LINE__, false));
  map->cells[0] = 0x80000007;
  map->cells[1] = 9;
  map->mask = 0xFF;
  map->x = 16;
  Layer_AddElement(&source, layer, map, false);
  auto* sp = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
  sp->sprite = 6;
  sp->angle = 90;
  sp->imageIndex = 3;  // not saved
  Layer_AddElement(&source, layer, sp, false);
  // New elements go to the front of the list, so the tile with sprite 11, added second, is saved
  // before the one with sprite 10.
  for (int k = 0; k < 2; ++k) {
    auto* t = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
    t->sprite = 10 + k;
    t->x = float(8 * k);
    t->reserved = 0.75f;
    t->left = k;
    Layer_AddElement(&source, layer, t, false);
  }
  // Instance elements are not saved.
  auto* ie = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
  ie->instanceId = 100001;
  Layer_AddElement(&source, layer, ie, false);

  MemoryStream stream;
  Layer_WriteSaved(layer, &stream);
  // Written out by hand instead of taken from describe, so writer and expectation share no code.
  // The layer id is the one part decided at run time. Colour and opacity are two fields here,
  // unlike in the room data, and the closing "left 0" shows that the record holds no bytes beyond
  // the four counted groups.
  const std::string expected = "layer " + std::to_string(layer->id) +
                               " Saved -40 1.5 0 0 -0.25 1 0 3 -1 2\n"
                               "background 1 0 4 1 0 1 1 0 0x112233 0.5 0 1 0\n"
                               "tilemap 5 - 16 0 2 1 0 0x80000007 0x9 0xff\n"
                               "sprite 6 1 0 1 1 90 0xffffffff 1 0 0\n"
                               "tile 1 11 8 0 0 0 1 1 0.75 0xffffffff 1 1 0\n"
                               "tile 1 10 0 0 0 0 1 1 0.75 0xffffffff 1 0 0\n"
                               "left 0\n";
  EXPECT_EQ(runPython(kDecodeSaved, stream.bytes), expected);

  // The instance element was the last one created, so its id is the highest handed out so far and
  // a restored element must come out above it.
  const int32_t lastId = ie->id;
  // The script was given a copy of the bytes on disk, so the stream's read position is still at
  // the start of the record.
  ASSERT_TRUE(Layer_ReadSaved(&target, &stream));
  EXPECT_EQ(stream.BytesLeft(), 0u);
  const CLayer* back = Layer_FindById(&target, layer->id);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->name, "Saved");
  EXPECT_EQ(back->depth, -40);
  // One background, one tilemap, one sprite and two tiles; the instance element is the sixth and
  // is left out.
  EXPECT_EQ(back->elementCount, 5);
  // Tiles first (the last read first), then the sprite, tilemap, background;
  // every restored element is addressable by a new id.
  std::vector<uint32_t> types;
  std::vector<int32_t> ids;
  for (const CLayerElementBase* e = back->firstElement; e != nullptr; e = e->next) {
    types.push_back(e->type);
    ids.push_back(e->id);
    EXPECT_GT(e->id, lastId);
    CLayer* owner = nullptr;
    EXPECT_EQ(Layer_FindElement(&target, e->id, &owner), e);
    EXPECT_EQ(owner, back);
  }
  // The type codes of tile, tile, sprite, tilemap and background: the saved groups in reverse,
  // because reading also links at the front.
  EXPECT_EQ(types, (std::vector<uint32_t>{7, 7, 4, 5, 1}));
  EXPECT_NE(ids[0], ids[1]);
  const auto* t0 = static_cast<const CLayerTileElement*>(back->firstElement);
  // Sprite 10 was saved last and so ends up first, which reverses the two tiles compared with the
  // source layer.
  EXPECT_EQ(t0->sprite, 10);
  EXPECT_EQ(t0->reserved, 0.75f);
  // Fourth in the list, behind two tiles and the sprite.
  const auto* m = static_cast<const CLayerTilemapElement*>(back->firstElement->next->next->next);
  ASSERT_NE(m->cells, nullptr);
  EXPECT_EQ(m->cells[0], 0x80000007u);
  EXPECT_EQ(m->mask, 0xFFu);
  Layer_FreeAll(&source);
  Layer_FreeAll(&target);
}

TEST_F(LayerRecords, SavedRecordsWithImpossibleSizesAreRefused) {
  // A layer with one tilemap whose size the test sets, then the rest.
  auto record = [](int32_t w, int32_t h, int32_t tileCount) {
    MemoryStream s;
    auto i = [&](int32_t v) { s.WriteBytes(&v, 4); };
    i(77);
    // An empty name is its terminating zero byte alone.
    s.WriteBytes("", 1);
    // Ten words of zero bits serve for integers and floats alike, since that is also the float 0.
    for (int k = 0; k < 10; ++k) i(0);  // depth .. shader
    i(0);                                // backgrounds
    i(1);                                // tilemaps
    i(0);
    s.WriteBytes("", 1);
    i(0);
    i(0);
    i(w);
    i(h);
    i(0);
    // For a claimed 3 x 1 map the words shift by one: the mask is taken as the third cell, the two
    // counts move up, and nothing is left for the final tile count.
    for (int k = 0; k < 2; ++k) i(3);  // cells of a 2 x 1 map
    i(0x7fffffff);
    i(0);  // sprites
    i(tileCount);
    return s;
  };
  {
    // The control case: it shows that the layout built above is acceptable, so the refusals below
    // come from the sizes.
    MemoryStream ok = record(2, 1, 0);
    CRoom room;
    EXPECT_TRUE(Layer_ReadSaved(&room, &ok));
    EXPECT_EQ(room.layerCount, 1);
    Layer_FreeAll(&room);
  }
  // The huge map's 0x10000 * 0x10000 is 2^32, which wraps to 0 cells in 32 bits, and -2 * -1 is 2,
  // just the number of cells present. Testing the product alone would let both through, so each
  // side has to be tested.
  const struct {
    const char* name;
    int32_t w, h, tiles;
  } cases[] = {
      {"huge tilemap", 0x10000, 0x10000, 0},
      {"tilemap past the bytes left", 3, 1, 0},
      {"negative width", -2, -1, 0},
      {"negative height", 2, -1, 0},
      {"tile count past the bytes left", 2, 1, 1000000},
      {"negative tile count", 2, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream s = record(c.w, c.h, c.tiles);
    CRoom room;
    EXPECT_FALSE(Layer_ReadSaved(&room, &s));
    // A refused record leaves neither the half-read layer nor registered ids of elements that were
    // read before the error.
    EXPECT_EQ(room.layerCount, 0);
    EXPECT_EQ(room.elementIds.Count(), 0);
  }
}

TEST_F(LayerRecords, GamepackLayerLinesReadBackAsWritten) {
  const gamepack::BuildResult built = gamepack::BuildFromSource(R"(
[header]
bytecode 16
[object obj]
[room r]
layer_format 2
layer 11 "Back" background 100 offset 4 -8 speed 0.5 0 hidden
layer_background 3 foreground tile 1 0 stretch colour 0x80FFFFFF image 1 image_speed 0.5 1
layer 12 "Inst" instances -5
layer_instances 100007
instance 0 0 obj id 100001 layer "Inst"
instance 0 0 obj id 100002
layer 13 "Stuff" assets 50
layer_tile 10 20 2 1 2 16 8 scale 2 1 colour 0xFF00FF00
layer_sprite "tree" 2 64 32 scale 1 0.5 colour 0x40FFFFFF image 2 image_speed 3 1 angle 45
layer 14 none tiles 200
layer_tilemap 1 2 2 1 2 3 0x80000004
layer 15 "Odd" 9 7
)",
                                                                "g.gsrc");
  const std::vector<uint8_t>& f = built.data;
  // Starts behind the outer tag and its length. Each step then reads a 4-byte tag and a 4-byte
  // length and jumps over the payload.
  uint32_t pos = 8, payload = 0, length = 0;
  while (pos + 8 <= f.size()) {
    uint32_t n;
    std::memcpy(&n, f.data() + pos + 4, 4);
    if (std::memcmp(f.data() + pos, "ROOM", 4) == 0) {
      payload = pos + 8;
      length = n;
    }
    pos += 8 + n;
  }
  // Zero can stand for "not found" because the first payload cannot begin before offset 16.
  ASSERT_NE(payload, 0u);
  // The hook table is global, so it is kept here and put back at the end of the test.
  const RoomInstanceHooks savedHooks = g_RoomInstanceHooks;
  g_RoomInstanceHooks.buildLayers = Layer_BuildRoomLayers;
  g_WorldSettings.bytecodeVersion = 16;
  // The loader gets the chunk's payload and also the whole file, since offsets in the records
  // count from the start of the file.
  ASSERT_TRUE(Room_Load(f.data() + payload, length, f.data(), uint32_t(f.size()))) << console_.lines;
  ASSERT_NE(Room_Get(0), nullptr);
  // Layers come out by depth, -5 to 200, and not in source order. Instance 100001 joins layer 12
  // because its line names "Inst", after the listed 100007; instance 100002 names no layer and
  // appears in none. The hidden layer 11 ends in 0, and layer 15, of unknown kind 9, has no
  // elements.
  EXPECT_EQ(describe(*Room_Get(0), true),
            "layer 12 Inst -5 0 0 0 0 1\n"
            "instance 100007\n"
            "instance 100001\n"
            "layer 15 Odd 7 0 0 0 0 1\n"
            "layer 13 Stuff 50 0 0 0 0 1\n"
            "tile 10 20 2 1 2 16 8 2 1 0xff00ff00\n"
            "sprite tree 2 64 32 1 0.5 0x40ffffff 3 1 2 45\n"
            "layer 11 Back 100 4 -8 0.5 0 0\n"
            "background 1 1 3 1 0 1 0x80ffffff 1 0.5 1 Back\n"
            "layer 14 - 200 0 0 0 0 1\n"
            "tilemap 1 2 2 0x7fffffff 0x1 0x2 0x3 0x80000004 -\n");
  // The room array is global as well, so the loaded room is dropped before later tests run.
  RoomArray_SetLength(0);
  g_RoomInstanceHooks = savedHooks;
}

}  // namespace
