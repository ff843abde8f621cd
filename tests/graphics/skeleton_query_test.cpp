// Skeleton queries and collision tests against outside references
// (tests/graphics/skeleton_query_oracle.py): points, segments, rectangles
// and other skeletons against shapely on posed convex and concave polygons
// (rotated, scaled, mirrored); ellipse and sprite tests against a numpy scan
// over PIL-drawn masks; bone data against the fixture's JSON and bone state
// against numpy's composed world matrices; and the bounds queries' rules.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "test_util.h"
#include "vm/rvalue.h"
#include "../support/oracle.h"
#include "../world/python_oracle.h"

namespace {

const std::string kFixture = std::string(QB_SOURCE_DIR) + "/tests/games/skeleton/skeleton_query";

std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = gtest_util::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The node returned still belongs to its parent object, so callers must not release it. A missing
// key gives null, which the bone data test uses to recognise the root bone.
json_object* get(json_object* o, const char* key) {
  json_object* v = nullptr;
  json_object_object_get_ex(o, key, &v);
  return v;
}
json_object* idx(json_object* a, size_t i) { return json_object_array_get_idx(a, i); }
double num(json_object* a, size_t i) { return json_object_get_double(idx(a, i)); }

// The fixture skeleton read from its texts, with states made for it.
struct Fixture {
  // Members are destroyed in reverse order, so the data goes before the atlas its reader was
  // given.
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  // Each state works on the fixture's own data through a plain pointer: the fixture must outlive
  // its states, and a SetBoneData call on one of them changes the data for all.
  std::unique_ptr<CSkeletonInstance> New() const {
    auto s = std::make_unique<CSkeletonInstance>();
    s->Init(data.get());
    return s;
  }
};

// On failure the data stays null and the reader's message is dropped, so callers must check data
// before calling New.
Fixture loadFixture() {
  Fixture f;
  std::string error;
  const std::string atlas = readText(kFixture + ".atlas"), json = readText(kFixture + ".json");
  f.atlas = skel::Atlas::FromText(atlas.data(), atlas.size(), "", nullptr, &error);
  if (f.atlas == nullptr) return f;
  skel::SkeletonJson reader(f.atlas.get());
  f.data = reader.ReadSkeletonData(json.data(), json.size());
  return f;
}

// The fields stand in the order in which the collision calls take them.
struct Placement {
  int frame;
  float x, y, xscale, yscale, angle;
};

// Straight, rotated and scaled, mirrored, flipped in y and turned: the
// concave "notch" polygon takes every one of them.
const Placement kPlacements[] = {
    {0, 40, 30, 1, 1, 0}, {10, 50, 40, 2, 0.5f, 30}, {20, 30, 30, -1.5f, 1, -70}, {5, 40, 40, 1, -2, 135}};

// Other skeletons: the same place shrunk (inside, no crossing), shifted so
// the edges cross, and far away.
const Placement kOthers[] = {
    {0, 40, 30, 0.3f, 0.3f, 0}, {10, 58, 44, 1, 1, 10}, {0, 300, 300, 1, 1, 0}, {3, 45, 35, -1, 1, 45}};

// Nine significant digits are enough to give back the same float, so the oracle works on the very
// coordinates the code holds rather than on rounded ones.
std::string f9(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// Each polygon becomes one flat list of its numbers: {1, 2, 3, 4} and {5, 6} give
// [[1,2,3,4],[5,6]].
std::string polysJson(const skel::SkeletonBounds& b) {
  std::string s = "[";
  for (size_t i = 0; i < b.polygons.size(); ++i) {
    s += i ? ",[" : "[";
    for (size_t k = 0; k < b.polygons[i].size(); ++k) s += (k ? "," : "") + f9(b.polygons[i][k]);
    s += "]";
  }
  return s + "]";
}

// A collision query poses the skeleton before it tests, so this asks about a point far off and
// drops the answer. What callers want is the side effect: the bounds and bone values left behind.
void pose(CSkeletonInstance& s, const Placement& p) {
  (void)s.CollidePoint(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, -1e9f, -1e9f);
}

// The rectangles of the ellipse cases, relative to the posed bounds' top
// left corner (truncated): around the whole shape, beside it, on its
// corners and edges, and one too flat for an ellipse (a half-axis of 0).
struct EllipseCase {
  // Index into kPlacements, and so into the fixture's bounds, which are stored in the same order.
  int placement;
  int left, top, right, bottom;
};
// Case 6 is the flat one: its top of 5 and bottom of 6 are 1 apart, and half of that in whole
// numbers is 0.
const EllipseCase kEllipses[] = {{0, -3, -3, 60, 60},  {0, -20, -2, -4, 6},  {1, -6, -6, 4, 4},  {1, 2, 2, 12, 9},
                                 {2, -4, 5, 4, 25},    {3, 22, -10, 50, 10}, {3, 5, 5, 7, 6},    {0, 10, -30, 20, -5},
                                 {2, -12, -12, 3, 3}, {1, 20, 8, 60, 30}};

// placement poses the skeleton; the fields starting with s place the sprite. precise and masked
// choose whether the sprite's masks or its box should decide.
struct SpriteCase {
  int placement;
  float sx, sy, sxscale, syscale, sangle;
  bool precise, masked;
};
// Cases 1 to 3 share one placement, with the sprite at (52, 30), and differ just in the two flags,
// so a different answer among them comes from the choice between mask and box.
const SpriteCase kSprites[] = {
    {0, 40, 30, 1, 1, 0, true, true},     {0, 52, 30, 1, 1, 0, true, true},   {0, 52, 30, 1, 1, 0, false, true},
    {0, 52, 30, 1, 1, 0, true, false},    {1, 58, 42, 2, 1, 40, true, true},   {2, 24, 28, -1, 1.5f, 0, true, true},
    {3, 40, 40, 0.75f, -1, 200, true, true}, {1, 75, 40, 1, 1, 0, true, true}};
// These go both into the oracle's request and into the CSprite under test, so the two sides must
// keep using the same constants.
constexpr int kSpriteW = 24, kSpriteH = 16, kSpriteOx = 12, kSpriteOy = 8;

// SetUp writes one JSON request with all the cases, runs the Python script on it and parses the
// reply into root; each test then reads its own section. This happens anew for each test. The
// reply's rows are matched to the case tables by index, so a case added to a table needs no other
// change here.
class SkeletonQueryOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PYTHON_MODULE("shapely", "python3-shapely");
    REQUIRE_PYTHON_MODULE("numpy", "python3-numpy");
    REQUIRE_PYTHON_MODULE("PIL", "python3-pil");
    fixture = loadFixture();
    ASSERT_NE(fixture.data, nullptr);
    std::string in = "{\"seed\":67,\"fixture\":\"" + kFixture + ".json\",\"poses\":[";
    for (size_t i = 0; i < std::size(kPlacements); ++i) {
      // The oracle is sent polygons already posed by the code under test. The comparisons
      // therefore check the hit tests, not the posing, which the world values of the bone test
      // cover.
      auto s = fixture.New(), o = fixture.New();
      pose(*s, kPlacements[i]);
      pose(*o, kOthers[i]);
      // This must be filled before the ellipse and sprite sections below, which look their bounds
      // up by placement. The copy outlives s, which ends with this round of the loop.
      bounds.push_back(s->Bounds());
      in += (i ? "," : "") + std::string("{\"polys\":") + polysJson(s->Bounds()) +
            ",\"other\":" + polysJson(o->Bounds()) + "}";
    }
    in += "],\"ellipses\":[";
    for (size_t i = 0; i < std::size(kEllipses); ++i) {
      const EllipseCase& c = kEllipses[i];
      const Placement& p = kPlacements[c.placement];
      const skel::SkeletonBounds& b = bounds[size_t(c.placement)];
      // The cast cuts towards zero: a minX of 37.8 with a left of -3 gives 34. Whole numbers
      // matter because the scan and the oracle must walk the same pixels.
      const int rect[4] = {int(b.minX) + c.left, int(b.minY) + c.top, int(b.minX) + c.right, int(b.minY) + c.bottom};
      // Kept so that the test passes exactly the rectangle the oracle was given instead of working
      // it out again.
      ellipseRects.push_back({rect[0], rect[1], rect[2], rect[3]});
      in += (i ? "," : "") + std::string("{\"polys\":") + polysJson(b) + ",\"rect\":[" + std::to_string(rect[0]) +
            "," + std::to_string(rect[1]) + "," + std::to_string(rect[2]) + "," + std::to_string(rect[3]) +
            "],\"x\":" + f9(p.x) + ",\"y\":" + f9(p.y) + ",\"xscale\":" + f9(p.xscale) +
            ",\"yscale\":" + f9(p.yscale) + ",\"angle\":" + f9(p.angle) + "}";
    }
    in += "],\"sprites\":[";
    for (size_t i = 0; i < std::size(kSprites); ++i) {
      const SpriteCase& c = kSprites[i];
      const skel::SkeletonBounds& b = bounds[size_t(c.placement)];
      // The sprite's box: generous around its placement, so the scan is
      // decided by the placement and the mask.
      const int rect[4] = {int(c.sx) - 40, int(c.sy) - 40, int(c.sx) + 40, int(c.sy) + 40};
      // Case 1 has its sprite at x 52, so its box runs from 12 to 92, much wider than the 24-pixel
      // sprite.
      spriteRects.push_back({rect[0], rect[1], rect[2], rect[3]});
      in += (i ? "," : "") + std::string("{\"polys\":") + polysJson(b) + ",\"rect\":[" + std::to_string(rect[0]) +
            "," + std::to_string(rect[1]) + "," + std::to_string(rect[2]) + "," + std::to_string(rect[3]) +
            "],\"sx\":" + f9(c.sx) + ",\"sy\":" + f9(c.sy) + ",\"sxscale\":" + f9(c.sxscale) +
            ",\"syscale\":" + f9(c.syscale) + ",\"sangle\":" + f9(c.sangle) + ",\"width\":" +
            std::to_string(kSpriteW) + ",\"height\":" + std::to_string(kSpriteH) + ",\"ox\":" +
            std::to_string(kSpriteOx) + ",\"oy\":" + std::to_string(kSpriteOy) +
            ",\"ellipse\":[3,2,20,13],\"precise\":" + (c.precise ? "true" : "false") +
            ",\"masked\":" + (c.masked ? "true" : "false") + "}";
    }
    // A posed state for the world values: placement 2 is mirrored.
    state = fixture.New();
    pose(*state, kPlacements[2]);
    // The values sent below are the local ones after posing, with each bone's parent as an index.
    // The oracle composes the world matrices from them by itself, so an error in the code's own
    // composing shows up as a difference.
    const skel::Skeleton& k = *state->GetSkeleton();
    in += "],\"state\":{\"x\":" + f9(k.x) + ",\"y\":" + f9(k.y) + ",\"flipX\":" + (k.flipX ? "true" : "false") +
          ",\"flipY\":" + (k.flipY ? "true" : "false") + ",\"bones\":[";
    for (size_t i = 0; i < k.bones.size(); ++i) {
      const skel::Bone& b = k.bones[i];
      in += (i ? "," : "") + std::string("{\"parent\":") + std::to_string(b.parent) + ",\"x\":" + f9(b.x) +
            ",\"y\":" + f9(b.y) + ",\"rotation\":" + f9(b.rotation) + ",\"scaleX\":" + f9(b.scaleX) +
            ",\"scaleY\":" + f9(b.scaleY) + "}";
    }
    in += "]}}";
    const std::vector<uint8_t> script = gtest_util::ReadFile(std::string(QB_SOURCE_DIR) +
                                                             "/tests/graphics/skeleton_query_oracle.py");
    // The reply is kept in a member so that a parse failure can print what the script really said.
    text = Python_RunModel(Python_WithModules("shapely numpy PIL"), std::string(script.begin(), script.end()).c_str(),
                           in);
    // root owns the whole tree; the nodes handed out by get and idx are valid until TearDown
    // releases it.
    root = json_tokener_parse(text.c_str());
    ASSERT_NE(root, nullptr) << "the oracle gave no JSON:\n" << text;
  }
  // GoogleTest calls this even when SetUp failed, and root may then still be null.
  void TearDown() override {
    if (root != nullptr) json_object_put(root);
    // The y direction is a setting of the whole process, not of one skeleton, so it is put back
    // for the tests that follow.
    skel::SetYDown(false);
  }
  // Declared before state, and so destroyed after it: state points into this fixture's data.
  Fixture fixture;
  std::vector<skel::SkeletonBounds> bounds;
  // One {left, top, right, bottom} for each entry of kEllipses and kSprites, in table order.
  std::vector<std::vector<int>> ellipseRects, spriteRects;
  std::unique_ptr<CSkeletonInstance> state;
  std::string text;
  json_object* root = nullptr;
};

TEST_F(SkeletonQueryOracle, PointsSegmentsRectanglesAndSkeletonsMatchShapely) {
  json_object* poses = get(root, "poses");
  int crossings = 0, insideRects = 0, skeletonHits = 0;
  for (size_t i = 0; i < std::size(kPlacements); ++i) {
    SCOPED_TRACE("placement " + std::to_string(i));
    const Placement& p = kPlacements[i];
    // A fresh state, not the one posed in SetUp: the collision calls must reach the same pose from
    // the placement alone.
    auto s = fixture.New();
    json_object* pose = idx(poses, i);
    json_object* points = get(pose, "points");
    for (size_t k = 0; k < json_object_array_length(points); ++k) {
      // A row is x, y and the expected answer.
      json_object* q = idx(points, k);
      EXPECT_EQ(s->CollidePoint(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, float(num(q, 0)), float(num(q, 1))),
                json_object_get_boolean(idx(q, 2)))
          << "point " << num(q, 0) << ", " << num(q, 1);
    }
    json_object* segments = get(pose, "segments");
    for (size_t k = 0; k < json_object_array_length(segments); ++k) {
      // A row is the two end points, then the expected answer at index 4.
      json_object* q = idx(segments, k);
      const bool expected = json_object_get_boolean(idx(q, 4));
      crossings += expected;
      EXPECT_EQ(s->CollideLine(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, float(num(q, 0)), float(num(q, 1)),
                               float(num(q, 2)), float(num(q, 3))),
                expected)
          << "segment " << num(q, 0) << ", " << num(q, 1) << " - " << num(q, 2) << ", " << num(q, 3);
    }
    json_object* rects = get(pose, "rects");
    for (size_t k = 0; k < json_object_array_length(rects); ++k) {
      // A row is the four sides, the expected answer at index 4 and the kind of rectangle at index
      // 5, which serves the count and the failure message.
      json_object* q = idx(rects, k);
      const std::string kind = json_object_get_string(idx(q, 5));
      const bool expected = json_object_get_boolean(idx(q, 4));
      // Inside and enclosing rectangles cross no edge: shapely answers false,
      // and so must the crossing test, though they overlap the polygons.
      insideRects += kind == "inside";
      EXPECT_EQ(s->CollideRectangle(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, float(num(q, 0)),
                                    float(num(q, 1)), float(num(q, 2)), float(num(q, 3))),
                expected)
          << kind << " rectangle " << num(q, 0) << ", " << num(q, 1) << " - " << num(q, 2) << ", " << num(q, 3);
    }
    // The other skeleton starts unposed as well: CollideSkeleton has to pose both from the two
    // placements it is given.
    auto o = fixture.New();
    const Placement& q = kOthers[i];
    const bool crosses = json_object_get_boolean(get(pose, "crosses"));
    skeletonHits += crosses;
    EXPECT_EQ(s->CollideSkeleton(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, o.get(), q.frame, q.x, q.y,
                                 q.xscale, q.yscale, q.angle),
              crosses);
  }
  // The far skeleton never collides; the shifted ones do.
  EXPECT_GT(skeletonHits, 0);
  // With four pairs, one to three must cross. A test that answered the same for every pair could
  // not pass together with the check above.
  EXPECT_LT(skeletonHits, int(std::size(kOthers)));
  // The counts guard the samples themselves: if the oracle sent few crossing segments or no inside
  // rectangles, the comparisons above would pass while proving little.
  EXPECT_GT(crossings, 100);
  EXPECT_GT(insideRects, 0);
}

TEST_F(SkeletonQueryOracle, EllipseAndSpriteScansMatchNumpy) {
  json_object* ellipses = get(root, "ellipses");
  int hits = 0;
  for (size_t i = 0; i < std::size(kEllipses); ++i) {
    SCOPED_TRACE("ellipse " + std::to_string(i));
    const Placement& p = kPlacements[kEllipses[i].placement];
    const std::vector<int>& r = ellipseRects[i];
    // A new state per case keeps a pose left by one case from helping the next.
    auto s = fixture.New();
    const bool expected = json_object_get_boolean(idx(ellipses, i));
    hits += expected;
    EXPECT_EQ(s->CollideEllipse(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, r[0], r[1], r[2], r[3]), expected);
  }
  EXPECT_GT(hits, 0);
  // Ten cases with one to nine hits, so both answers are known to occur.
  EXPECT_LT(hits, int(std::size(kEllipses)));
  json_object* sprites = get(root, "sprites");
  hits = 0;
  for (size_t i = 0; i < std::size(kSprites); ++i) {
    SCOPED_TRACE("sprite " + std::to_string(i));
    const SpriteCase& c = kSprites[i];
    const Placement& p = kPlacements[c.placement];
    // The oracle draws the mask and sends it back, so both sides test the same pixels. It is used
    // just for the masked cases.
    json_object* mask = get(idx(sprites, i), "mask");
    CSprite sprite;
    sprite.frameCount = 2;
    sprite.width = kSpriteW;
    sprite.height = kSpriteH;
    sprite.originX = kSpriteOx;
    sprite.originY = kSpriteOy;
    sprite.precise = c.precise;
    if (c.masked) {
      // Mask 0 is empty; the drawn one is mask 1.
      sprite.masks.assign(2, std::vector<uint8_t>(size_t(kSpriteW * kSpriteH)));
      // 24 × 16 = 384 entries, copied in index order. The loop runs over the sprite's size, so the
      // oracle's list must be at least that long.
      for (size_t k = 0; k < sprite.masks[1].size(); ++k)
        sprite.masks[1][k] = uint8_t(json_object_get_int(idx(mask, k)));
      sprite.masksBuilt = true;
    }
    const std::vector<int>& r = spriteRects[i];
    auto s = fixture.New();
    const bool expected = json_object_get_boolean(get(idx(sprites, i), "hit"));
    hits += expected;
    // Frame -3 reads mask -3 rem 2 + 2 = 1: a negative remainder wraps.
    EXPECT_EQ(s->CollideSprite(p.frame, p.x, p.y, p.xscale, p.yscale, p.angle, &sprite, r[0], r[1], r[2], r[3], -3,
                               c.sx, c.sy, c.sxscale, c.syscale, c.sangle),
              expected);
  }
  EXPECT_GT(hits, 0);
  // Eight cases, with at least one hit and one miss among them.
  EXPECT_LT(hits, int(std::size(kSprites)));
}

TEST_F(SkeletonQueryOracle, BoneDataMatchesFixtureTextAndStateMatchesComposedMatrices) {
  json_object* expected = get(root, "boneData");
  auto s = fixture.New();
  // The six numeric entries of a bone's map; the seventh, parent, is a text and is checked apart.
  const char* keys[] = {"length", "x", "y", "angle", "xscale", "yscale"};
  for (const char* bone : {"root", "mover", "tilt"}) {
    SCOPED_TRACE(bone);
    const int32_t map = DsMap_CreateFromPairs(0);
    ASSERT_TRUE(s->GetBoneData(bone, map));
    json_object* want = get(expected, bone);
    for (const char* key : keys) {
      // NaN equals nothing, itself included, so a key the map lacks fails the comparison instead
      // of passing on a leftover value.
      float got = std::numeric_limits<float>::quiet_NaN();
      Skeleton_MapGetReal(map, key, &got);
      EXPECT_FLOAT_EQ(got, float(json_object_get_double(get(want, key)))) << key;
    }
    RValue k;
    // The map is searched by value, so the key has to be built as an RValue. Its text is released
    // right after the search; the entry found belongs to the map.
    RValue_InitString(&k, "parent");
    const DsMapEntry* parent = DsMap_Lookup(map)->Find(&k);
    RValue_Free(&k);
    if (get(want, "parent") == nullptr) {
      EXPECT_EQ(parent, nullptr) << "the root bone's map has no parent";
    } else {
      ASSERT_NE(parent, nullptr);
      EXPECT_STREQ(parent->value.pRefString->m_text, json_object_get_string(get(want, "parent")));
    }
    // The size catches extra keys too: six numbers, plus the parent for bones that have one.
    EXPECT_EQ(DsMap_Lookup(map)->Size(), get(want, "parent") != nullptr ? 7 : 6);
    DsMap_DestroyId(map);
  }
  json_object* world = get(root, "world");
  const char* worldKeys[] = {"worldX", "worldY", "worldAngleX", "worldAngleY", "worldScaleX", "worldScaleY"};
  // One index serves the state's bones, the data's bones and the oracle's rows, since the request
  // listed the bones in this order.
  for (size_t b = 0; b < state->GetSkeleton()->bones.size(); ++b) {
    const std::string name = fixture.data->bones[b].name;
    SCOPED_TRACE(name);
    const int32_t map = DsMap_CreateFromPairs(0);
    ASSERT_TRUE(state->GetBoneState(name.c_str(), map));
    for (const char* key : worldKeys) {
      float got = std::numeric_limits<float>::quiet_NaN();
      Skeleton_MapGetReal(map, key, &got);
      // An absolute tolerance, because the code composes in floats and the oracle from numbers
      // printed to nine digits, so the last places may differ.
      EXPECT_NEAR(got, json_object_get_double(get(idx(world, b), key)), 1e-3) << key;
    }
    // Mirrored in x: every bone's world x sign is turned over.
    float signX = 0;
    // Placement 2 has an x scale of -1.5. The start value of 0 is neither sign, so an entry that
    // was not written fails.
    Skeleton_MapGetReal(map, "worldSignX", &signX);
    EXPECT_EQ(signX, -1.0f);
    DsMap_DestroyId(map);
  }
}

// ---- Rules without an outside reference --------------------------------

class SkeletonQuery : public ::testing::Test {
 protected:
  // The data is loaded anew for each test, which lets the setter test change it without affecting
  // the others.
  void SetUp() override {
    fixture = loadFixture();
    ASSERT_NE(fixture.data, nullptr);
  }
  void TearDown() override { skel::SetYDown(false); }
  Fixture fixture;
};

TEST_F(SkeletonQuery, SettersChangeOnlyPresentKeysAndRefuseUnknownBonesAndMaps) {
  auto s = fixture.New();
  // Each entry is a key, a number and a text. A null text stores the number; otherwise the text is
  // stored, as with "five" below.
  const int32_t map = DsMap_CreateFromPairs(2, "x", 7.25, nullptr, "angle", 33.0, nullptr);
  ASSERT_TRUE(s->SetBoneState("tilt", map));
  // A reference into the live skeleton, so the later checks on b see what each setter call did.
  // Bone 2 is "tilt".
  const skel::Bone& b = s->GetSkeleton()->bones[2];
  EXPECT_EQ(b.x, 7.25f);
  EXPECT_EQ(b.rotation, 33.0f);
  EXPECT_EQ(b.y, 2.0f) << "a key not in the map stays";
  EXPECT_EQ(b.scaleX, 1.5f);
  // SetBoneData writes to the shared data and SetBoneState to this state alone. The checks below
  // show them apart: the data keeps x -3 and rotation 25 although the state now has 7.25 and 33.
  const int32_t data = DsMap_CreateFromPairs(2, "length", 9.5, nullptr, "yscale", -2.0, nullptr);
  ASSERT_TRUE(s->SetBoneData("tilt", data));
  EXPECT_EQ(fixture.data->bones[2].length, 9.5f);
  EXPECT_EQ(fixture.data->bones[2].scaleY, -2.0f);
  EXPECT_EQ(fixture.data->bones[2].x, -3.0f);
  EXPECT_EQ(fixture.data->bones[2].rotation, 25.0f);
  // A text under a number's key is not a number: the value stays.
  const int32_t text = DsMap_CreateFromPairs(1, "y", 0.0, "five");
  ASSERT_TRUE(s->SetBoneState("tilt", text));
  EXPECT_EQ(b.y, 2.0f);

  // Destroyed here on purpose: its id is tried again below as one that no longer names a map.
  DsMap_DestroyId(text);
  // "Tilt" shows that names are matched by case.
  for (const char* bone : {"nobody", "", "Tilt"}) {
    SCOPED_TRACE(bone);
    EXPECT_FALSE(s->GetBoneData(bone, map));
    EXPECT_FALSE(s->GetBoneState(bone, map));
    EXPECT_FALSE(s->SetBoneData(bone, map));
    EXPECT_FALSE(s->SetBoneState(bone, map));
  }
  EXPECT_EQ(b.x, 7.25f);
  // A destroyed map's id, a negative one and one far above those in use. The bone name is valid
  // here, so the map alone causes the refusal.
  for (int32_t id : {text, -1, 100000}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(s->GetBoneData("tilt", id));
    EXPECT_FALSE(s->GetBoneState("tilt", id));
    EXPECT_FALSE(s->SetBoneData("tilt", id));
    EXPECT_FALSE(s->SetBoneState("tilt", id));
  }
  DsMap_DestroyId(map);
  DsMap_DestroyId(data);
}

TEST_F(SkeletonQuery, BoundsQueriesDecideOnThePreviousPose) {
  auto s = fixture.New();
  float a, b, c, d;
  int32_t l, t, r, u;
  EXPECT_FALSE(s->GetMinMax(&a, &b, &c, &d)) << "never posed";
  EXPECT_FALSE(s->GetBoundingBox(&l, &t, &r, &u, 0, 40, 30, 1, 1, 0)) << "never posed: the pose is not taken";
  EXPECT_EQ(s->Frame(), 0);

  // The first real pose, on frame 4; from here on there are bounds to answer from.
  ASSERT_TRUE(s->CollidePoint(4, 40, 30, 1, 1, 0, 40, 30));
  // A copy, so that later poses cannot change the values compared against.
  const skel::SkeletonBounds posed = s->Bounds();
  ASSERT_TRUE(s->GetMinMax(&a, &b, &c, &d));
  EXPECT_EQ(a, posed.minX);
  EXPECT_EQ(d, posed.maxY);
  ASSERT_TRUE(s->GetBoundingBox(&l, &t, &r, &u, 4, 40, 30, 1, 1, 0));
  // Adding a half and cutting towards zero rounds 37.6 to 38 and 37.4 to 37, but it is not
  // symmetric: -2.7 becomes -2.2 and then -2, not -3.
  EXPECT_EQ(l, int32_t(std::trunc(posed.minX + 0.5)));
  EXPECT_EQ(t, int32_t(std::trunc(posed.minY + 0.5)));
  EXPECT_EQ(r, int32_t(std::trunc(posed.maxX + 0.5)));
  EXPECT_EQ(u, int32_t(std::trunc(posed.maxY + 0.5)));

  const char* name = nullptr;
  int count = 0;
  std::vector<float> points;
  ASSERT_EQ(s->GetNumBounds(), 2);
  ASSERT_TRUE(s->GetBounds(1, &name, &count, &points));
  EXPECT_STREQ(name, "notch");
  EXPECT_EQ(count, 6);
  EXPECT_EQ(points, posed.polygons[1]);
  // With two boxes the valid indexes are 0 and 1, so 2 is the first one past the end.
  for (int bad : {-1, 2, 99}) EXPECT_FALSE(s->GetBounds(bad, &name, &count, &points)) << bad;

  // Without the boxes shown, the count follows at once (no pose), and a
  // pose that shows none leaves GetMinMax and GetBoundingBox false even
  // once they are back.
  skel::Skeleton& k = *s->GetSkeleton();
  // The slots merely point at their attachments, so these can be taken out and put back without
  // freeing anything.
  skel::Attachment* hull = k.slots[0].attachment;
  skel::Attachment* notch = k.slots[1].attachment;
  k.slots[0].attachment = nullptr;
  EXPECT_EQ(s->GetNumBounds(), 1);
  k.slots[1].attachment = nullptr;
  // The same point was hit on frame 4. This pose, with no box shown, misses it and leaves empty
  // bounds as the previous pose.
  ASSERT_FALSE(s->CollidePoint(6, 40, 30, 1, 1, 0, 40, 30));
  k.slots[0].attachment = hull;
  k.slots[1].attachment = notch;
  EXPECT_FALSE(s->GetMinMax(&a, &b, &c, &d));
  // Frame 7 is asked for, but the bounds left by frame 6 are empty, so the call answers false
  // before posing and Frame stays at 6.
  EXPECT_FALSE(s->GetBoundingBox(&l, &t, &r, &u, 7, 40, 30, 1, 1, 0));
  EXPECT_EQ(s->Frame(), 6) << "GetBoundingBox does not pose when it answers false";
}

// Zero, huge and non-finite scales or positions go through the conversion
// helpers (the sanitizer build traps a raw cast) and find nothing.
TEST_F(SkeletonQuery, EllipseAndSpriteTestsSurviveDegeneratePlacements) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  CSprite sprite;
  sprite.frameCount = 1;
  sprite.width = 8;
  sprite.height = 8;
  sprite.precise = true;  // and no masks: tested by its box
  // A huge scale makes an enormous shape that covers the other one.
  struct Case {
    // xscale and x place the skeleton in the ellipse test; sxscale and sx place the sprite in the
    // sprite test. Both tests must give the same hit.
    const char* name;
    float xscale, x, sxscale, sx;
    bool hit;
  };
  const Case kCases[] = {{"zero", 0, 40, 0, 40, false},
                         {"huge place", 1, 1e30f, 1, 1e30f, false},
                         {"huge scale", 1e30f, 40, -1e30f, 40, true},
                         {"infinite", inf, inf, inf, inf, false},
                         {"nan", nan, 40, nan, nan, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // New states for each case, and one per test, so that a NaN or infinite pose cannot linger
    // into the next check.
    auto s = fixture.New();
    EXPECT_EQ(s->CollideEllipse(0, c.x, 30, c.xscale, 1, 0, 20, 10, 60, 50), c.hit);
    auto t = fixture.New();
    // Here the skeleton stands plainly and just the sprite's placement is degenerate, the reverse
    // of the ellipse check above.
    EXPECT_EQ(t->CollideSprite(0, 40, 30, 1, 1, 0, &sprite, 0, 0, 80, 60, 0, c.sx, 30, c.sxscale, 1, 0), c.hit);
  }
  // The same sprite placed plainly over the skeleton: no masks, so its box decides.
  auto s = fixture.New();
  EXPECT_TRUE(s->CollideSprite(0, 40, 30, 1, 1, 0, &sprite, 0, 0, 80, 60, 0, 36, 26, 1, 1, 0));
  // The frame number is wrapped by a remainder of the frame count, and a remainder by 0 is
  // undefined, so a sprite without frames has to be turned away first.
  sprite.frameCount = 0;
  EXPECT_FALSE(s->CollideSprite(0, 40, 30, 1, 1, 0, &sprite, 0, 0, 80, 60, 0, 36, 26, 1, 1, 0)) << "no frames";
  EXPECT_FALSE(s->CollideSprite(0, 40, 30, 1, 1, 0, nullptr, 0, 0, 80, 60, 0, 36, 26, 1, 1, 0));
}

}  // namespace
