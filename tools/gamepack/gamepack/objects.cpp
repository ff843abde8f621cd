/*
 * Collects objects from [object] sections or direct calls and writes them as the OBJT chunk.
 * AddObject fills numbered slots, Prepare registers the names, and Write resolves sprite, parent
 * and collision names to indices, so Prepare has to run before Write. Code entries named by events
 * must also be known by then. Offsets are written as zero words first and patched once the
 * position of their target is known.
 */
#include "gamepack/objects.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "gamepack/source.h"

namespace gamepack {

namespace {

// Indexed by event type, so the order must match the kEvent enumerators. The names are also built
// into the names of inline code entries.
const char* const kEventNames[kEventTypeCount] = {"create",   "destroy", "alarm",      "step",    "collision",
                                                  "keyboard", "mouse",   "other",      "draw",    "keypress",
                                                  "keyrelease", "trigger", "cleanup", "gesture", "precreate"};

// One action record (the runner reads only the code index at +32).
constexpr uint32_t kActionWords = 14;

}  // namespace

int EventTypeByName(const std::string& name) {
  for (uint32_t i = 0; i < kEventTypeCount; ++i)
    if (name == kEventNames[i]) return int(i);
  return -1;
}

// Only stores the object; its name becomes known to other assets in Prepare. An index past the end
// leaves empty slots before it: index 5 in an empty list makes six slots, of which 0 to 4 are
// free. Without an index the object goes after the last slot, even when earlier ones are free.
uint32_t Objects::AddObject(ObjectAsset object, std::optional<uint32_t> index) {
  uint32_t at = index ? *index : uint32_t(objects_.size());
  if (at >= objects_.size()) objects_.resize(at + 1);
  if (objects_[at]) throw Error("object index " + std::to_string(at) + " is used twice");
  objects_[at] = std::move(object);
  return at;
}

// The slot stays free, so a later AddObject with this index can still fill it.
uint32_t Objects::AddEmptyObject() {
  objects_.push_back(std::nullopt);
  return uint32_t(objects_.size() - 1);
}

void Objects::Prepare(GameBuilder& game) {
  // Before any chunk is written, so rooms can name objects.
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (objects_[i]) game.RegisterAsset("object", objects_[i]->name, uint32_t(i));
  }
}

std::vector<std::string> Objects::Write(GameBuilder& game, FormWriter& writer, StringPool& pool) {
  // With no slots at all the chunk is left out, and the empty list tells the caller that nothing
  // was written.
  if (objects_.empty()) return {};
  const int v = game.Header().bytecodeVersion;
  auto objectIndex = [&](const std::string& name) -> uint32_t {
    auto found = game.FindAsset("object", name);
    if (!found) throw Error("unknown object '" + name + "'");
    return *found;
  };
  Chunk& c = writer.Add("OBJT");
  ByteWriter& p = c.Payload();
  p.U32(uint32_t(objects_.size()));
  const size_t table = p.Size();
  for (size_t i = 0; i < objects_.size(); ++i) p.U32(0);
  for (size_t i = 0; i < objects_.size(); ++i) {
    // An empty slot keeps the zero offset written above, so the indices of the objects after it do
    // not shift.
    if (!objects_[i]) continue;
    const ObjectAsset& o = *objects_[i];
    c.FixChunkOffsetAt(uint32_t(table + 4 * i), c, uint32_t(p.Size()));
    c.StringOffset(pool, o.name);
    int32_t sprite = o.sprite;
    // A sprite name takes precedence over the number, whichever was given last.
    if (o.spriteName) {
      auto found = game.FindAsset("sprite", *o.spriteName);
      if (!found) throw Error("object " + o.name + ": unknown sprite '" + *o.spriteName + "'");
      sprite = int32_t(*found);
    }
    // A non-zero spriteWord replaces the resolved sprite, but an unknown sprite name has already
    // failed above.
    p.U32(o.spriteWord != 0 ? o.spriteWord : uint32_t(sprite));
    p.U32(o.visible);
    p.U32(o.solid);
    p.U32(uint32_t(o.depth));
    p.U32(o.persistent);
    // The parent may come later in the list, as its name was registered before writing began.
    p.U32(o.parentName ? objectIndex(*o.parentName) : uint32_t(o.parent));
    p.U32(uint32_t(o.mask));
    if (v >= 6) {
      p.U32(o.usesPhysics);
      p.U32(o.sensor);
      p.U32(uint32_t(o.shape));
      p.F32(o.density);
      p.F32(o.restitution);
      p.U32(uint32_t(o.group));
      p.F32(o.linearDamping);
      p.F32(o.angularDamping);
      // The point count comes before the three fields of version 9, and the points themselves come
      // after them. Versions 6 to 8 go straight from the count to the points.
      p.U32(uint32_t(o.points.size()));
      if (v >= 9) {
        p.F32(o.friction);
        p.U32(o.awake);
        p.U32(o.kinematic);
      }
      for (const auto& [x, y] : o.points) {
        p.F32(x);
        p.F32(y);
      }
    }
    // Event table: 15 rows, each a list of {number, action list}.
    std::map<uint32_t, std::map<uint32_t, std::string>> rows;
    // Groups events by type and sorts them by number, whatever their order in the source. A later
    // event with the same type and number replaces the earlier one.
    for (const ObjectEvent& e : o.events) {
      if (e.type >= kEventTypeCount) throw Error("object " + o.name + ": event type " + std::to_string(e.type));
      uint32_t number = e.collideWith ? objectIndex(*e.collideWith) : e.number;
      // This check is what allows the result of FindCode to be dereferenced without a test when
      // the action is written.
      if (!game.FindCode(e.codeName)) throw Error("object " + o.name + ": unknown code entry '" + e.codeName + "'");
      rows[e.type][number] = e.codeName;
    }
    p.U32(kEventTypeCount);
    const size_t rowTable = p.Size();
    for (uint32_t t = 0; t < kEventTypeCount; ++t) p.U32(0);
    for (uint32_t t = 0; t < kEventTypeCount; ++t) {
      c.FixChunkOffsetAt(uint32_t(rowTable + 4 * t), c, uint32_t(p.Size()));
      // operator[] creates a missing row, so a type without events still gets a list with count 0.
      const auto& row = rows[t];
      p.U32(uint32_t(row.size()));
      const size_t entries = p.Size();
      for (size_t k = 0; k < row.size(); ++k) p.U32(0);
      size_t k = 0;
      for (const auto& [number, code] : row) {
        c.FixChunkOffsetAt(uint32_t(entries + 4 * k++), c, uint32_t(p.Size()));
        p.U32(number);
        p.U32(1);  // one action
        // The action record directly follows its own offset word, hence the 4: a word at payload
        // position 100 points to 104.
        c.ChunkOffset(c, uint32_t(p.Size() + 4));
        // Word 8 lies at byte 32 of the 56-byte record and holds the code index; the others are
        // zero.
        for (uint32_t w = 0; w < kActionWords; ++w) p.U32(w == 8 ? uint32_t(*game.FindCode(code)) : 0);
      }
    }
  }
  return {"OBJT"};
}

// Reads the section into a local asset and adds it at the end. Names of sprites, parents and
// collision partners are kept as text, since the assets they refer to may be defined later.
void ObjectSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[object] needs a name: [object NAME]");
  ObjectAsset a;
  a.name = s.name;
  std::optional<uint32_t> index;
  auto isNumber = [](const Token& t) {
    // Only the first character decides, so a name that starts with a digit or a minus must be
    // quoted to be taken as a name. The cast matters because isdigit is undefined for negative
    // char values.
    return !t.quoted && !t.text.empty() && (std::isdigit(uint8_t(t.text[0])) || t.text[0] == '-');
  };
  for (const SourceLine& l : s.lines) {
    const std::string& k = l.tokens[0].text;
    if (l.code && k != "event") c.Fail(l.line, "'" + k + "' takes no code block");
    auto i32 = [&](size_t i) { return int32_t(c.Int(l, i, INT32_MIN, INT32_MAX)); };
    auto real = [&](float& f) {
      c.Count(l, 1, 1);
      f = float(c.Real(l, 1));
    };
    // The key alone means true; a value after it sets the flag explicitly.
    auto flag = [&](bool& b) {
      c.Count(l, 0, 1);
      b = l.tokens.size() < 2 || c.Bool(l, 1);
    };
    if (k == "index") {
      c.Count(l, 1, 1);
      // The upper limit of 1048576 also bounds how far AddObject can grow the slot list.
      index = uint32_t(c.Int(l, 1, 0, 1 << 20));
    } else if (k == "sprite" || k == "parent") {
      c.Count(l, 1, 1);
      if (isNumber(l.tokens[1])) {
        (k == "sprite" ? a.sprite : a.parent) = i32(1);
      } else {
        (k == "sprite" ? a.spriteName : a.parentName) = c.Text(l, 1);
      }
    } else if (k == "sprite_word") {
      c.Count(l, 1, 1);
      // Accepts the word in signed or unsigned spelling. Zero has no effect, because Write takes
      // it to mean that no word was given.
      a.spriteWord = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
    } else if (k == "depth" || k == "mask" || k == "shape" || k == "group") {
      c.Count(l, 1, 1);
      (k == "depth" ? a.depth : k == "mask" ? a.mask : k == "shape" ? a.shape : a.group) = i32(1);
    } else if (k == "visible") {
      flag(a.visible);
    } else if (k == "solid") {
      flag(a.solid);
    } else if (k == "persistent") {
      flag(a.persistent);
    } else if (k == "physics") {
      flag(a.usesPhysics);
    } else if (k == "sensor") {
      flag(a.sensor);
    } else if (k == "awake") {
      flag(a.awake);
    } else if (k == "kinematic") {
      flag(a.kinematic);
    } else if (k == "density") {
      real(a.density);
    } else if (k == "restitution") {
      real(a.restitution);
    } else if (k == "linear_damping") {
      real(a.linearDamping);
    } else if (k == "angular_damping") {
      real(a.angularDamping);
    } else if (k == "friction") {
      real(a.friction);
    } else if (k == "point") {
      c.Count(l, 2, 2);
      a.points.emplace_back(float(c.Real(l, 1)), float(c.Real(l, 2)));
    } else if (k == "event") {
      // With a code block the line has just TYPE and NUMBER or OBJECT; without one, a third value
      // names an existing code entry.
      c.Count(l, 2, l.code ? 2 : 3);
      ObjectEvent e;
      int type = isNumber(l.tokens[1]) ? int(c.Int(l, 1, 0, kEventTypeCount - 1)) : EventTypeByName(l.tokens[1].text);
      // Only an unknown name can get here with a negative type, as a numeric type is already
      // limited to 0..14.
      if (type < 0) c.Fail(l.line, "unknown event type '" + l.tokens[1].text + "'");
      e.type = uint32_t(type);
      if (isNumber(l.tokens[2])) {
        e.number = uint32_t(c.Int(l, 2, 0, 65535));
      } else {
        e.collideWith = c.Text(l, 2);
      }
      if (l.code) {
        // A block under `event step 0` in [object obj_player] becomes
        // bvl_Object_obj_player_step_0. The type name comes from the table, so `event 3 0` gives
        // the same result, while the last part is the token as written.
        e.codeName = "bvl_Object_" + s.name + "_" + kEventNames[type] + "_" + l.tokens[2].text;
        c.AddInlineCode(e.codeName, *l.code);
      } else {
        e.codeName = c.Text(l, 3);
      }
      a.events.push_back(std::move(e));
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [object]; known: index sprite sprite_word visible solid persistent "
                     "depth parent mask physics sensor shape group density restitution linear_damping "
                     "angular_damping friction awake kinematic point event");
    }
  }
  c.builder.Extension<Objects>().AddObject(std::move(a), index);
}

}  // namespace gamepack
