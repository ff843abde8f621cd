// Skeleton data from JSON text (keys and defaults in FORMAT.md). Everything
// read from the text is checked before use: names must resolve, parents come
// before their children, indexes stay inside their arrays and numbers are
// finite; the first problem ends the read with its description.
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "graphics/skel/skel.h"

namespace skel {

namespace {

// Builds a SkeletonData from JSON text. ReadSkeletonData parses the text with json-c and hands the
// tree to a Reader, which fills the data section by section, with small typed helpers fetching
// each value and falling back to defaults for absent ones. A problem found on the way throws
// ReadError through fail, whose message carries the place in the text. ReadSkeletonData catches
// it, keeps the message in error_, drops the half-filled data and returns null.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn lets callers use a checked value straight after the test, and lets readAttachment
// end in a failure without a return value.
[[noreturn]] void fail(const std::string& why) { throw ReadError(why); }

json_object* member(json_object* o, const char* key) {
  // The result is borrowed from the tree. A missing key, a holder that is not an object and a JSON
  // null all give a null pointer, because json-c represents null that way.
  json_object* v = nullptr;
  return o != nullptr && json_object_get_type(o) == json_type_object && json_object_object_get_ex(o, key, &v) ? v
                                                                                                              : nullptr;
}

float number(json_object* o, const char* key, float fallback, const std::string& where) {
  json_object* v = member(o, key);
  if (v == nullptr || json_object_get_type(v) == json_type_null) return fallback;
  const json_type t = json_object_get_type(v);
  if (t != json_type_double && t != json_type_int) fail(where + ": \"" + key + "\" is not a number");
  const double d = json_object_get_double(v);
  // The bound lies just under the largest float, about 3.4e38, so the narrowing below cannot turn
  // a finite double into infinity.
  if (!std::isfinite(d) || std::fabs(d) > 3.0e38) fail(where + ": \"" + key + "\" is not a finite number");
  return float(d);
}

// A number from the file in a message: any float the reader took, however
// large (a conversion to an integer type would overflow past 2^63).
std::string numberText(float f) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%g", double(f));
  return buffer;
}

int integer(json_object* o, const char* key, int fallback, const std::string& where) {
  const float f = number(o, key, float(fallback), where);
  // Both bounds are exact floats, and the upper one is the largest float below 2^31, so the
  // conversion stays defined. It drops fractions: 2.7 becomes 2.
  if (f < -2147483648.0f || f > 2147483520.0f) fail(where + ": \"" + key + "\" is out of range");
  return int(f);
}

std::optional<std::string> text(json_object* o, const char* key, const std::string& where) {
  json_object* v = member(o, key);
  if (v == nullptr || json_object_get_type(v) == json_type_null) return std::nullopt;
  if (json_object_get_type(v) != json_type_string) fail(where + ": \"" + key + "\" is not a text");
  // The length is passed along so that a text holding a NUL character is copied whole.
  return std::string(json_object_get_string(v), size_t(json_object_get_string_len(v)));
}

json_object* array(json_object* o, const char* key, const std::string& where) {
  json_object* v = member(o, key);
  // An absent array is not an error here; floats turns the null into an empty list, and the
  // callers' count checks decide whether that will do.
  if (v == nullptr) return nullptr;
  if (json_object_get_type(v) != json_type_array) fail(where + ": \"" + key + "\" is not an array");
  return v;
}

std::vector<float> floats(json_object* arr, const std::string& where) {
  std::vector<float> out;
  if (arr == nullptr) return out;
  const size_t n = json_object_array_length(arr);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    json_object* v = json_object_array_get_idx(arr, i);
    // A null element has the type json_type_null, so it is refused here instead of being read as
    // 0.
    const json_type t = json_object_get_type(v);
    if (t != json_type_double && t != json_type_int) fail(where + ": element " + std::to_string(i) + " is not a number");
    const double d = json_object_get_double(v);
    if (!std::isfinite(d) || std::fabs(d) > 3.0e38) fail(where + ": element " + std::to_string(i) + " is not finite");
    out.push_back(float(d));
  }
  return out;
}

// "RRGGBBAA" into four 0..1 channels.
void colour(const std::string& hex, float* rgba, const std::string& where) {
  // Checked first because the loop reads characters 0 to 7.
  if (hex.size() != 8) fail(where + ": colour \"" + hex + "\" is not RRGGBBAA");
  for (int i = 0; i < 4; ++i) {
    char part[3] = {hex[size_t(2 * i)], hex[size_t(2 * i + 1)], 0};
    char* end = nullptr;
    const long v = std::strtol(part, &end, 16);
    if (*end != '\0') fail(where + ": colour \"" + hex + "\" is not RRGGBBAA");
    // "FF" gives 1 and "80" gives 128 / 255, about 0.502.
    rgba[i] = float(v) / 255.0f;
  }
}

Curve curveOf(json_object* key, const std::string& where) {
  Curve c;
  json_object* v = member(key, "curve");
  // A key without a curve keeps the kind that Curve starts with.
  if (v == nullptr) return c;
  if (json_object_get_type(v) == json_type_string) {
    if (std::string(json_object_get_string(v)) != "stepped") fail(where + ": unknown curve");
    c.kind = Curve::Stepped;
    return c;
  }
  // The count is settled before p is indexed up to 3.
  if (json_object_get_type(v) != json_type_array || json_object_array_length(v) != 4)
    fail(where + ": a curve is \"stepped\" or four numbers");
  const std::vector<float> p = floats(v, where + " curve");
  c.kind = Curve::Bezier;
  // The control points' x stay inside the key's span so the curve keeps to one value per time.
  c.cx1 = std::fmin(std::fmax(p[0], 0.0f), 1.0f);
  // The y values are not clamped, so a curve may overshoot its end values and come back.
  c.cy1 = p[1];
  c.cx2 = std::fmin(std::fmax(p[2], 0.0f), 1.0f);
  c.cy2 = p[3];
  return c;
}

// Fills one SkeletonData during one Read. It borrows both the atlas and the data, and a throw
// leaves the data partly filled, so the caller has to discard it then.
class Reader {
 public:
  Reader(const Atlas* atlas, SkeletonData& data) : atlas_(atlas), data_(data) {}

  void Read(json_object* root) {
    if (json_object_get_type(root) != json_type_object) fail("the skeleton text is not a JSON object");
    if (json_object* s = member(root, "skeleton")) {
      data_.hash = text(s, "hash", "skeleton").value_or("");
      data_.version = text(s, "spine", "skeleton").value_or("");
      data_.width = number(s, "width", 0, "skeleton");
      data_.height = number(s, "height", 0, "skeleton");
    }
    // The order matters because later sections resolve names against earlier ones: slots need
    // bones, skins need slots and the bone count, and animations need bones, slots and events.
    readBones(array(root, "bones", "skeleton"));
    readSlots(array(root, "slots", "skeleton"));
    readSkins(member(root, "skins"));
    readEvents(member(root, "events"));
    if (json_object* anims = member(root, "animations")) {
      if (json_object_get_type(anims) != json_type_object) fail("\"animations\" is not an object");
      json_object_object_foreach(anims, name, value) readAnimation(name, value);
    }
  }

 private:
  int bone(const std::string& name, const std::string& where) const {
    const int i = data_.FindBone(name);
    if (i < 0) fail(where + ": unknown bone \"" + name + "\"");
    return i;
  }
  int slot(const std::string& name, const std::string& where) const {
    const int i = data_.FindSlot(name);
    if (i < 0) fail(where + ": unknown slot \"" + name + "\"");
    return i;
  }

  void readBones(json_object* bones) {
    if (bones == nullptr) return;
    for (size_t i = 0; i < json_object_array_length(bones); ++i) {
      json_object* b = json_object_array_get_idx(bones, i);
      BoneData d;
      const std::string where = "bone " + std::to_string(i);
      d.name = text(b, "name", where).value_or("");
      if (d.name.empty()) fail(where + " has no name");
      // Lookups by name stop at the first match, so a second bone of the same name could never be
      // reached.
      if (data_.FindBone(d.name) >= 0) fail(where + ": bone \"" + d.name + "\" is named twice");
      d.index = int(i);
      if (auto parent = text(b, "parent", where)) {
        // The bone itself is not stored yet, so it cannot be its own parent, and a parent's index
        // is always smaller than its child's. UpdateWorldTransform relies on that for its single
        // pass. The first bone finds nothing here, so it cannot name a parent.
        d.parent = data_.FindBone(*parent);
        if (d.parent < 0) fail("bone \"" + d.name + "\": parent \"" + *parent + "\" is not an earlier bone");
      } else if (i > 0) {
        fail("bone \"" + d.name + "\" has no parent; only the first bone is the root");
      }
      d.length = number(b, "length", 0, where);
      d.x = number(b, "x", 0, where);
      d.y = number(b, "y", 0, where);
      d.rotation = number(b, "rotation", 0, where);
      d.scaleX = number(b, "scaleX", 1, where);
      d.scaleY = number(b, "scaleY", 1, where);
      data_.bones.push_back(d);
    }
  }

  void readSlots(json_object* slots) {
    if (slots == nullptr) return;
    for (size_t i = 0; i < json_object_array_length(slots); ++i) {
      json_object* s = json_object_array_get_idx(slots, i);
      const std::string where = "slot " + std::to_string(i);
      SlotData d;
      d.name = text(s, "name", where).value_or("");
      if (d.name.empty()) fail(where + " has no name");
      d.index = int(i);
      // A slot without a bone looks up the empty name, which no stored bone has, so it fails as
      // unknown.
      d.bone = bone(text(s, "bone", where).value_or(""), "slot \"" + d.name + "\"");
      if (auto c = text(s, "color", where)) {
        float rgba[4];
        colour(*c, rgba, where);
        d.r = rgba[0], d.g = rgba[1], d.b = rgba[2], d.a = rgba[3];
      }
      d.attachmentName = text(s, "attachment", where);
      const std::string blend = text(s, "blend", where).value_or("normal");
      // Any other text, "normal" included, gives 0 and is not an error.
      d.blendMode = blend == "additive" ? 1 : blend == "multiply" ? 2 : blend == "screen" ? 3 : 0;
      data_.slots.push_back(d);
    }
  }

  // Skins as an object of skin name to slots, or as an array of
  // {"name", "attachments"}.
  void readSkins(json_object* skins) {
    if (skins == nullptr) return;
    if (json_object_get_type(skins) == json_type_array) {
      for (size_t i = 0; i < json_object_array_length(skins); ++i) {
        json_object* s = json_object_array_get_idx(skins, i);
        readSkin(text(s, "name", "skin " + std::to_string(i)).value_or(""), member(s, "attachments"));
      }
    } else if (json_object_get_type(skins) == json_type_object) {
      // The json-c macro expands to declarations followed by a loop, so it needs a braced block of
      // its own and names not yet used in that block.
      json_object_object_foreach(skins, name, value) readSkin(name, value);
    } else {
      fail("\"skins\" is neither an object nor an array");
    }
  }

  void readSkin(const std::string& name, json_object* slots) {
    auto skin = std::make_unique<Skin>(name);
    if (slots != nullptr) {
      if (json_object_get_type(slots) != json_type_object) fail("skin \"" + name + "\" is not an object");
      json_object_object_foreach(slots, slotName, attachments) {
        // Fails on a slot the skeleton does not have, so the indexes stored in a skin always fit
        // the slot array.
        const int s = slot(slotName, "skin \"" + name + "\"");
        if (json_object_get_type(attachments) != json_type_object) fail("skin \"" + name + "\": slot is not an object");
        json_object_object_foreach(attachments, attName, att) {
          // The entry is filed under the JSON key, while the attachment's own name may differ, as
          // its "name" member takes precedence there.
          skin->Add(s, attName, readAttachment(attName, att, "attachment \"" + std::string(attName) + "\""));
        }
      }
    }
    // Taken before the move. The pointer stays good because moving the unique_ptr, or growing the
    // vector, does not move the Skin itself.
    if (name == "default") data_.defaultSkin = skin.get();
    data_.skins.push_back(std::move(skin));
  }

  // Vertices of a mesh or bounding box: unweighted when there are exactly
  // 2 × vertexCount numbers, else groups of bone count then (bone, x, y, weight).
  void readVertices(json_object* att, VertexAttachment& v, int vertexCount, const std::string& where) {
    const std::vector<float> raw = floats(array(att, "vertices", where), where + " vertices");
    v.worldVerticesLength = vertexCount * 2;
    // Bones stay empty on this path, which is how ComputeWorldVertices tells an unweighted
    // attachment. Three vertices take 6 numbers here, but 15 when each is weighted to a single
    // bone.
    if (raw.size() == size_t(vertexCount) * 2) {
      v.vertices = raw;
      return;
    }
    size_t i = 0;
    for (int n = 0; n < vertexCount; ++n) {
      if (i >= raw.size()) fail(where + ": weighted vertices end after " + std::to_string(n) + " vertices");
      const float count = raw[i++];
      // The order of the tests counts: the sign and the upper limit are checked before the cast to
      // size_t, and the last test makes sure that all four numbers of each influence exist before
      // the loop reads them. For 1, 0, 5, 6, 1 the count is 1, then bone 0, position (5, 6) and
      // weight 1.
      if (count < 0 || count != std::floor(count) || count > float(data_.bones.size()) ||
          raw.size() - i < size_t(count) * 4)
        fail(where + ": vertex " + std::to_string(n) + " has a bad bone count");
      v.bones.push_back(int(count));
      for (int k = 0; k < int(count); ++k) {
        const float b = raw[i];
        if (b < 0 || b != std::floor(b) || b >= float(data_.bones.size()))
          fail(where + ": weight bone index " + numberText(b) + " is past the bones");
        v.bones.push_back(int(b));
        // Three floats per influence, the step ComputeWorldVertices takes through vertices; the
        // bone index goes to bones instead.
        v.vertices.push_back(raw[i + 1]);
        v.vertices.push_back(raw[i + 2]);
        v.vertices.push_back(raw[i + 3]);
        i += 4;
      }
    }
    // Leftover numbers mean that the counts and the list disagree, so the groups read so far
    // cannot be relied on either.
    if (i != raw.size()) fail(where + ": vertices hold numbers past the last vertex");
  }

  std::unique_ptr<Attachment> readAttachment(const std::string& name, json_object* att, const std::string& where) {
    if (json_object_get_type(att) != json_type_object) fail(where + " is not an object");
    const std::string type = text(att, "type", where).value_or("region");
    // Names fall back in a chain: the path to the name, the name to the key. Key "eye" with name
    // "eye-open" and no path looks for the region "eye-open".
    const std::string realName = text(att, "name", where).value_or(name);
    const std::string path = text(att, "path", where).value_or(realName);
    float rgba[4] = {1, 1, 1, 1};
    if (auto c = text(att, "color", where)) colour(*c, rgba, where);
    if (type == "region") {
      auto r = std::make_unique<RegionAttachment>();
      r->name = realName;
      r->path = path;
      // Without an atlas no region is found, so regions and meshes fail, while bounding boxes and
      // the kinds kept by name alone still load.
      const AtlasRegion* region = atlas_ != nullptr ? atlas_->FindRegion(path) : nullptr;
      if (region == nullptr) fail(where + ": region \"" + path + "\" is not in the atlas");
      r->x = number(att, "x", 0, where);
      r->y = number(att, "y", 0, where);
      r->scaleX = number(att, "scaleX", 1, where);
      r->scaleY = number(att, "scaleY", 1, where);
      r->rotation = number(att, "rotation", 0, where);
      r->width = number(att, "width", 32, where);
      r->height = number(att, "height", 32, where);
      r->r = rgba[0], r->g = rgba[1], r->b = rgba[2], r->a = rgba[3];
      // Has to come before UpdateOffset, which combines the region's sizes with the placement,
      // scale and size set above.
      r->SetRegion(*region);
      r->UpdateOffset();
      return r;
    }
    if (type == "mesh" || type == "skinnedmesh" || type == "weightedmesh") {
      auto m = std::make_unique<MeshAttachment>();
      m->name = realName;
      m->path = path;
      const AtlasRegion* region = atlas_ != nullptr ? atlas_->FindRegion(path) : nullptr;
      if (region == nullptr) fail(where + ": region \"" + path + "\" is not in the atlas");
      m->page = region->page;
      m->regionU = region->u, m->regionV = region->v, m->regionU2 = region->u2, m->regionV2 = region->v2;
      m->regionRotate = region->rotate;
      m->r = rgba[0], m->g = rgba[1], m->b = rgba[2], m->a = rgba[3];
      m->regionUVs = floats(array(att, "uvs", where), where + " uvs");
      if (m->regionUVs.size() % 2 != 0) fail(where + ": uvs hold an odd count of numbers");
      // The uvs fix the vertex count: 8 numbers mean 4 vertices, and the vertices, triangles and
      // hull are checked against it.
      const int vertexCount = int(m->regionUVs.size() / 2);
      readVertices(att, *m, vertexCount, where);
      const std::vector<float> tris = floats(array(att, "triangles", where), where + " triangles");
      if (tris.size() % 3 != 0) fail(where + ": triangles hold a count not a multiple of 3");
      for (float t : tris) {
        // Indexes arrive as floats, so fractions are refused, not cut off. With 4 vertices, 3
        // passes while 1.5 and 4 fail.
        if (t < 0 || t != std::floor(t) || t >= float(vertexCount))
          fail(where + ": triangle index " + numberText(t) + " is past the " +
               std::to_string(vertexCount) + " vertices");
        m->triangles.push_back(uint16_t(t));
      }
      // The hull counts the outline's vertices, which the mesh must hold.
      const int hull = integer(att, "hull", 0, where);
      if (hull < 0 || hull > vertexCount)
        fail(where + ": hull " + std::to_string(hull) + " is not within the " + std::to_string(vertexCount) +
             " vertices");
      // Stored as a count of coordinates, two per vertex, so a hull of 4 becomes 8.
      m->hullLength = hull * 2;
      // Needs both the region's corners and regionUVs, so it comes after they are filled.
      m->UpdateUVs();
      return m;
    }
    if (type == "boundingbox") {
      auto b = std::make_unique<BoundingBoxAttachment>();
      b->name = realName;
      // A negative count, as when the key is absent, means that the count comes from the numbers
      // themselves: 10 numbers make 5 vertices, and readVertices then takes them as unweighted.
      const int count = integer(att, "vertexCount", -1, where);
      const size_t rawCount = floats(array(att, "vertices", where), where).size();
      // A derived count needs an even list, since each vertex is an x and a y; a stated one is
      // limited to 65535.
      if (count < 0 ? rawCount % 2 != 0 : count > 65535) fail(where + ": bad vertex count");
      readVertices(att, *b, count < 0 ? int(rawCount / 2) : count, where);
      return b;
    }
    // These kinds keep just their name and type. They still get an entry in the skin, so looking
    // them up by name finds something, but their geometry is not read.
    static const std::pair<const char*, AttachmentType> kOthers[] = {{"linkedmesh", AttachmentType::LinkedMesh},
                                                                     {"path", AttachmentType::Path},
                                                                     {"point", AttachmentType::Point},
                                                                     {"clipping", AttachmentType::Clipping}};
    for (const auto& [key, kind] : kOthers) {
      if (type != key) continue;
      auto o = std::make_unique<OtherAttachment>(kind);
      o->name = realName;
      return o;
    }
    fail(where + ": unknown attachment type \"" + type + "\"");
  }

  void readEvents(json_object* events) {
    if (events == nullptr) return;
    if (json_object_get_type(events) != json_type_object) fail("\"events\" is not an object");
    json_object_object_foreach(events, name, e) {
      auto d = std::make_unique<EventData>();
      const std::string where = "event \"" + std::string(name) + "\"";
      d->name = name;
      // An event given as null still loads with its defaults, because member returns null for it.
      d->intValue = integer(e, "int", 0, where);
      d->floatValue = number(e, "float", 0, where);
      d->stringValue = text(e, "string", where);
      // Held by pointer, so the addresses that event keys store stay valid while this vector
      // grows.
      data_.events.push_back(std::move(d));
    }
  }

  // One timeline of keys with `time` and the stride's values.
  void readKeys(Animation& anim, Timeline t, json_object* keys, const std::string& where,
                const char* const* names, const float* defaults) {
    if (json_object_get_type(keys) != json_type_array) fail(where + " is not an array of keys");
    // The caller sets the type and target beforehand. Except for colours, names and defaults must
    // hold at least one entry per value of the stride; for colours they are not touched and may be
    // null.
    const int stride = t.Stride();
    float lastTime = -1;
    for (size_t i = 0; i < json_object_array_length(keys); ++i) {
      json_object* k = json_object_array_get_idx(keys, i);
      const std::string kw = where + " key " + std::to_string(i);
      const float time = number(k, "time", 0, kw);
      // Equal times are allowed, so two keys may share a moment; only a step backwards fails.
      if (time < lastTime) fail(kw + ": keys are not in time order");
      lastTime = time;
      t.times.push_back(time);
      if (t.type == TimelineType::Color) {
        float rgba[4] = {1, 1, 1, 1};
        if (auto c = text(k, "color", kw)) colour(*c, rgba, kw);
        t.values.insert(t.values.end(), rgba, rgba + 4);
      } else {
        // Values lie flat, so those of key i begin at i * stride, and times and curves hold one
        // entry per key.
        for (int s = 0; s < stride; ++s) t.values.push_back(number(k, names[s], defaults[s], kw));
      }
      t.curves.push_back(curveOf(k, kw));
    }
    // The keys are in time order, so the last one is the latest. The animation's duration grows to
    // the longest of its timelines.
    if (!t.times.empty()) anim.duration = std::fmax(anim.duration, t.times.back());
    anim.timelines.push_back(std::move(t));
  }

  // A member walked by name must be an object: json-c's walk of any other
  // value reads through a null table.
  static void requireObject(json_object* o, const std::string& where) {
    if (json_object_get_type(o) != json_type_object) fail(where + " is not an object");
  }

  void readAnimation(const std::string& name, json_object* a) {
    auto anim = std::make_unique<Animation>();
    anim->name = name;
    const std::string where = "animation \"" + name + "\"";
    if (json_object* bones = member(a, "bones")) {
      requireObject(bones, where + " bones");
      json_object_object_foreach(bones, boneName, timelines) {
        const int b = bone(boneName, where);
        requireObject(timelines, where + " bone \"" + std::string(boneName) + "\"");
        json_object_object_foreach(timelines, kind, keys) {
          static const char* const kAngle[] = {"angle"};
          static const char* const kXY[] = {"x", "y"};
          // A missing angle, x or y reads as 0 for rotation and translation, and as 1 for scale.
          static const float kZero[] = {0, 0}, kOne[] = {1, 1};
          Timeline t;
          t.target = b;
          const std::string tw = where + " bone \"" + std::string(boneName) + "\" " + kind;
          if (std::string(kind) == "rotate") {
            t.type = TimelineType::Rotate;
            readKeys(*anim, std::move(t), keys, tw, kAngle, kZero);
          } else if (std::string(kind) == "translate") {
            t.type = TimelineType::Translate;
            readKeys(*anim, std::move(t), keys, tw, kXY, kZero);
          } else if (std::string(kind) == "scale") {
            t.type = TimelineType::Scale;
            readKeys(*anim, std::move(t), keys, tw, kXY, kOne);
          }  // shear and other bone timelines: not read (FORMAT.md)
        }
      }
    }
    if (json_object* slots = member(a, "slots")) {
      requireObject(slots, where + " slots");
      json_object_object_foreach(slots, slotName, timelines) {
        const int s = slot(slotName, where);
        requireObject(timelines, where + " slot \"" + std::string(slotName) + "\"");
        json_object_object_foreach(timelines, kind, keys) {
          const std::string tw = where + " slot \"" + std::string(slotName) + "\" " + kind;
          Timeline t;
          t.target = s;
          // Colour keys take the branch of readKeys that fetches a hex text, hence the null names
          // and defaults. Kinds other than colour and attachment are passed over without an error.
          if (std::string(kind) == "color") {
            t.type = TimelineType::Color;
            readKeys(*anim, std::move(t), keys, tw, nullptr, nullptr);
          } else if (std::string(kind) == "attachment") {
            t.type = TimelineType::Attachment;
            if (json_object_get_type(keys) != json_type_array) fail(tw + " is not an array of keys");
            for (size_t i = 0; i < json_object_array_length(keys); ++i) {
              json_object* k = json_object_array_get_idx(keys, i);
              const std::string kw = tw + " key " + std::to_string(i);
              t.times.push_back(number(k, "time", 0, kw));
              // A key without a name stays nullopt, which keeps it distinct from an empty name.
              // These keys carry no curve.
              t.names.push_back(text(k, "name", kw));
              if (i > 0 && t.times[i] < t.times[i - 1]) fail(kw + ": keys are not in time order");
            }
            if (!t.times.empty()) anim->duration = std::fmax(anim->duration, t.times.back());
            anim->timelines.push_back(std::move(t));
          }
        }
      }
    }
    json_object* order = member(a, "drawOrder");
    // Both spellings are accepted; "drawOrder" wins when both are there.
    if (order == nullptr) order = member(a, "draworder");
    if (order != nullptr) readDrawOrder(*anim, order, where + " drawOrder");
    if (json_object* events = member(a, "events")) readEventKeys(*anim, events, where + " events");
    data_.animations.push_back(std::move(anim));
  }

  void readDrawOrder(Animation& anim, json_object* keys, const std::string& where) {
    if (json_object_get_type(keys) != json_type_array) fail(where + " is not an array of keys");
    Timeline t;
    t.type = TimelineType::DrawOrder;
    const int n = int(data_.slots.size());
    for (size_t i = 0; i < json_object_array_length(keys); ++i) {
      json_object* k = json_object_array_get_idx(keys, i);
      const std::string kw = where + " key " + std::to_string(i);
      t.times.push_back(number(k, "time", 0, kw));
      if (i > 0 && t.times[i] < t.times[i - 1]) fail(kw + ": keys are not in time order");
      // A key without offsets stores this list empty, while one with offsets stores a full order
      // of n slots.
      std::vector<int> drawn;
      if (json_object* offsets = array(k, "offsets", kw)) {
        // Slots named in the offsets move to their index + offset; the rest
        // fill the free places in setup order.
        drawn.assign(size_t(n), -1);
        // With 4 slots and slot 0 moved by 2, place 2 takes slot 0 and unchanged holds 1, 2, 3.
        // Filling the free places gives 1, 2, 0, 3.
        std::vector<int> unchanged;
        int original = 0;
        for (size_t j = 0; j < json_object_array_length(offsets); ++j) {
          json_object* o = json_object_array_get_idx(offsets, j);
          const int s = slot(text(o, "slot", kw).value_or(""), kw);
          // Also catches a slot listed twice, since original has already moved past it.
          if (s < original) fail(kw + ": offsets are not in slot order");
          while (original != s) unchanged.push_back(original++);
          const int to = original + integer(o, "offset", 0, kw);
          // Two slots sent to the same place fail here as well, as the place is no longer -1.
          if (to < 0 || to >= n || drawn[size_t(to)] != -1) fail(kw + ": offset moves a slot outside the order");
          drawn[size_t(to)] = original++;
        }
        while (original < n) unchanged.push_back(original++);
        // Each slot is either placed or in unchanged, so there are exactly as many left as free
        // places and back() never meets an empty list. Going from the end while popping from the
        // end keeps their order.
        for (int j = n - 1; j >= 0; --j)
          if (drawn[size_t(j)] == -1) {
            drawn[size_t(j)] = unchanged.back();
            unchanged.pop_back();
          }
      }
      t.drawOrders.push_back(std::move(drawn));
    }
    if (!t.times.empty()) anim.duration = std::fmax(anim.duration, t.times.back());
    anim.timelines.push_back(std::move(t));
  }

  void readEventKeys(Animation& anim, json_object* keys, const std::string& where) {
    if (json_object_get_type(keys) != json_type_array) fail(where + " is not an array of keys");
    Timeline t;
    t.type = TimelineType::Event;
    for (size_t i = 0; i < json_object_array_length(keys); ++i) {
      json_object* k = json_object_array_get_idx(keys, i);
      const std::string kw = where + " key " + std::to_string(i);
      const std::string name = text(k, "name", kw).value_or("");
      const EventData* d = data_.FindEvent(name);
      if (d == nullptr) fail(kw + ": unknown event \"" + name + "\"");
      Event e;
      // Points into the skeleton data, which must stay alive as long as the event is used.
      e.data = d;
      e.time = number(k, "time", 0, kw);
      // Compared before the push, while back() is still the previous key.
      if (i > 0 && e.time < t.events.back().time) fail(kw + ": keys are not in time order");
      // A key overrides the event's own values one by one; whatever it leaves out comes from the
      // definition. The text is handled separately because its helper takes no fallback.
      e.intValue = integer(k, "int", d->intValue, kw);
      e.floatValue = number(k, "float", d->floatValue, kw);
      e.stringValue = text(k, "string", kw);
      if (!e.stringValue) e.stringValue = d->stringValue;
      // Times and events grow together, so index i means the same key in both.
      t.times.push_back(e.time);
      t.events.push_back(std::move(e));
    }
    if (!t.times.empty()) anim.duration = std::fmax(anim.duration, t.times.back());
    anim.timelines.push_back(std::move(t));
  }

  const Atlas* atlas_;
  SkeletonData& data_;
};

}  // namespace

std::unique_ptr<SkeletonData> SkeletonJson::ReadSkeletonData(const char* textIn, size_t length) {
  // Cleared first, so after a successful read no message from an earlier call remains.
  error_.clear();
  json_tokener* tok = json_tokener_new();
  json_object* root = json_tokener_parse_ex(tok, textIn, int(length));
  // Read before the tokener is freed, because the error is part of it.
  const json_tokener_error parseError = json_tokener_get_error(tok);
  json_tokener_free(tok);
  // A text that ends too early leaves the tokener waiting for more, which is not success, so it is
  // refused. A bare null parses but has no root, and is refused too.
  if (root == nullptr || parseError != json_tokener_success) {
    error_ = std::string("the skeleton text is not JSON: ") + json_tokener_error_desc(parseError);
    if (root != nullptr) json_object_put(root);
    return nullptr;
  }
  auto data = std::make_unique<SkeletonData>();
  try {
    Reader(atlas_, *data).Read(root);
  } catch (const ReadError& e) {
    error_ = e.what();
    // Makes the function return null, leaving error_ as the explanation.
    data.reset();
  }
  // Released once the Reader is done, since it borrows pointers into the tree. The data holds its
  // own copies of texts and numbers, so it does not depend on the tree afterwards.
  json_object_put(root);
  return data;
}

}  // namespace skel
