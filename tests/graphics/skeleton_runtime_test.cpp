// The skeletal runtime against numpy (tests/graphics/skeleton_oracle.py):
// world transforms of random chains with negative scales and flips, region
// corners and weighted mesh vertices, curve sampling, a crossfade, loop
// wraps, rewinds and event keys; and the reader's refusals of bad texts.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/skel/skel.h"
#include "../support/oracle.h"
#include "test_util.h"
#include "../world/python_oracle.h"

namespace {

// The returned object is borrowed: it belongs to the parsed tree and lives only until that tree is
// put. A missing key gives null, since v starts as null and json-c finds nothing to store.
json_object* get(json_object* o, const char* key) {
  json_object* v = nullptr;
  json_object_object_get_ex(o, key, &v);
  return v;
}
// The key must be present and not null. json-c returns a null pointer for a null object, and a
// std::string cannot be built from one.
std::string str(json_object* o, const char* key) { return json_object_get_string(get(o, key)); }
// A missing key reads as 0 here, because json_object_get_double gives 0 for a null object. A
// misspelt key therefore shows up as a wrong number, not as a crash.
double num(json_object* o, const char* key) { return json_object_get_double(get(o, key)); }
double at(json_object* arr, size_t i) { return json_object_get_double(json_object_array_get_idx(arr, i)); }

// One skeleton read from texts, with the atlas it points into.
struct Loaded {
  // Declared before data so that it is destroyed after it: members go in reverse order, and the
  // skeleton's attachments refer to this atlas's regions.
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  // Holds the atlas parser's message if that step failed, otherwise whatever the skeleton reader
  // reported.
  std::string error;
};

// Reads the atlas first, because the skeleton reader needs it to look up regions. On either
// failure data stays null and error has the reason, so callers test data and print error. An empty
// atlas text must still give an atlas: the curve, mix and event tests pass one.
Loaded load(const std::string& json, const std::string& atlasText) {
  Loaded l;
  l.atlas = skel::Atlas::FromText(atlasText.data(), atlasText.size(), "", nullptr, &l.error);
  if (l.atlas == nullptr) return l;
  skel::SkeletonJson reader(l.atlas.get());
  l.data = reader.ReadSkeletonData(json.data(), json.size());
  l.error = reader.Error();
  return l;
}

// The parsed model output is static, so the tests of one process share it. SetUp fills it on first
// use, the tests only read borrowed pointers from it, and TearDownTestSuite releases it after the
// last one.
class SkeletonOracle : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    // Drops the one reference held on the root, which frees the whole tree with every object that
    // get() returned from it.
    if (s_root != nullptr) json_object_put(s_root);
    s_root = nullptr;
    // Cleared along with the root so that a repeated run of the suite in the same process starts
    // the model again, not on a null tree.
    s_ran = false;
  }
  // The model runs once per test process (ctest runs each test alone), for
  // the section the test reads, so that its failure fails that test.
  void SetUp() override {
    REQUIRE_PYTHON_MODULE("numpy", "python3-numpy");
    // The flag is set before the model runs, so a failed run is not tried again. Each later test
    // then stops at the null check on s_root below.
    if (!s_ran) {
      s_ran = true;
      const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      // rfind with position 0 can match only at the start, so this is a prefix test:
      // "CurvesSampleBezier..." picks "curves". A name with none of the three prefixes falls
      // through to "events", so a new test that needs another section must be added here.
      const char* section = name.rfind("World", 0) == 0 ? "transforms"
                            : name.rfind("Curves", 0) == 0 ? "curves"
                            : name.rfind("Crossfade", 0) == 0 ? "mix"
                                                              : "events";
      const std::vector<uint8_t> file =
          gtest_util::ReadFile(std::string(QB_SOURCE_DIR) + "/tests/graphics/skeleton_oracle.py");
      const std::string script(file.begin(), file.end());
      // Run together, the tests share one model run of every section.
      const bool alone = ::testing::UnitTest::GetInstance()->test_to_run_count() == 1;
      // The output is kept in a static string because the assertion below prints it, also for a
      // later test that did not run the model itself.
      s_text = Python_RunModel(Python_WithModules("numpy"), script.c_str(),
                               std::string("65 ") + (alone ? section : "") + "\n");
      // Gives null when the text does not parse. The assertion after this block then fails, and a
      // fatal failure in SetUp keeps the test body from running.
      s_root = json_tokener_parse(s_text.c_str());
    }
    ASSERT_NE(s_root, nullptr) << "tests/graphics/skeleton_oracle.py gave no JSON:\n" << s_text;
  }
  // The y direction is global state. Putting it back here covers a transform case that set it,
  // even when an assertion left the test early.
  void TearDown() override { skel::SetYDown(false); }
  static inline std::string s_text;
  static inline json_object* s_root = nullptr;
  static inline bool s_ran = false;
};

TEST_F(SkeletonOracle, WorldTransformsRegionCornersAndWeightedMeshMatchComposedMatrices) {
  json_object* cases = get(s_root, "transforms");
  for (size_t c = 0; c < json_object_array_length(cases); ++c) {
    SCOPED_TRACE("transform case " + std::to_string(c));
    json_object* k = json_object_array_get_idx(cases, c);
    Loaded l = load(str(k, "skeleton"), str(k, "atlas"));
    ASSERT_NE(l.data, nullptr) << l.error;
    skel::Skeleton sk(l.data.get());
    // The position, the flips and the y direction must all be set before UpdateWorldTransform,
    // which works them into the bones' world values. Setting them afterwards would leave the old
    // matrices in place.
    sk.x = float(num(k, "x"));
    sk.y = float(num(k, "y"));
    sk.flipX = json_object_get_boolean(get(k, "flipX"));
    sk.flipY = json_object_get_boolean(get(k, "flipY"));
    skel::SetYDown(json_object_get_boolean(get(k, "yDown")));
    sk.UpdateWorldTransform();
    json_object* bones = get(k, "bones");
    for (size_t b = 0; b < 5; ++b) {
      json_object* m = json_object_array_get_idx(bones, b);
      const skel::Bone& bone = sk.bones[b];
      // The order must match the model's rows: the four matrix elements first, then the world
      // position.
      const float got[6] = {bone.a, bone.b, bone.c, bone.d, bone.worldX, bone.worldY};
      for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], at(m, i), 1e-3) << "bone " << b << " element " << i;
    }
    json_object* regions = get(k, "regions");
    for (size_t s = 0; s < 5; ++s) {
      const skel::Slot& slot = sk.slots[s];
      // Both assertions guard the static_cast below, which checks nothing itself: a slot with no
      // attachment or one of another type must stop the test first.
      ASSERT_NE(slot.attachment, nullptr);
      ASSERT_EQ(slot.attachment->type, skel::AttachmentType::Region);
      float w[8];
      // A region hangs on a single bone, so that bone's world transform is enough. The slot stores
      // the bone as an index into the skeleton's bones. The eight floats are x and y for four
      // corners.
      static_cast<const skel::RegionAttachment*>(slot.attachment)->ComputeWorldVertices(sk.bones[size_t(slot.bone)], w);
      json_object* want = json_object_array_get_idx(regions, s);
      for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(w[i], at(want, i), 2e-3) << "slot " << s << " corner value " << i;
    }
    // Slots 0 to 4 hold the regions checked above; slot 5 holds the mesh.
    const skel::Slot& meshSlot = sk.slots[5];
    ASSERT_NE(meshSlot.attachment, nullptr);
    ASSERT_EQ(meshSlot.attachment->type, skel::AttachmentType::Mesh);
    const auto* mesh = static_cast<const skel::MeshAttachment*>(meshSlot.attachment);
    // worldVerticesLength counts floats, not vertices, so it sizes the buffer directly. The buffer
    // needs its full size now, since the call below writes through a bare pointer.
    std::vector<float> mv(size_t(mesh->worldVerticesLength));
    // Takes the whole skeleton where a region takes one bone, because a weighted vertex can blend
    // the transforms of several bones.
    mesh->ComputeWorldVertices(sk, meshSlot, mv.data());
    json_object* want = get(k, "mesh");
    // Fatal, so that a length mismatch does not go on to compare values past the end of the
    // model's list.
    ASSERT_EQ(mv.size(), json_object_array_length(want));
    for (size_t i = 0; i < mv.size(); ++i) EXPECT_NEAR(mv[i], at(want, i), 2e-3) << "mesh value " << i;
    // The mesh's uv (1, 0) is region r0's top-right corner on the page.
    const skel::AtlasRegion* r0 = l.atlas->FindRegion("r0");
    // The uvs are stored as u, v pairs, so indexes 2 and 3 are the second vertex. The mesh's own u
    // of 1 has been mapped to the region's right edge, in pixels, over the page width of 64.
    EXPECT_FLOAT_EQ(mesh->uvs[2], float(r0->x + r0->width) / 64.0f);
    EXPECT_FLOAT_EQ(mesh->uvs[3], 0.0f);
  }
}

TEST_F(SkeletonOracle, CurvesSampleBezierSteppedAndLinearKeys) {
  json_object* k = get(s_root, "curves");
  Loaded l = load(str(k, "skeleton"), "");
  ASSERT_NE(l.data, nullptr) << l.error;
  json_object* samples = get(k, "samples");
  for (size_t i = 0; i < json_object_array_length(samples); ++i) {
    json_object* sample = json_object_array_get_idx(samples, i);
    const float time = float(at(sample, 0));
    // Skeleton and state are made anew for each sample, so that one Update from time 0 lands on
    // the sample time and no earlier pose carries over.
    skel::Skeleton sk(l.data.get());
    skel::AnimationStateData sd(l.data.get());
    skel::AnimationState state(&sd);
    state.SetAnimation(0, l.data->FindAnimation("turn"), false);
    state.Update(time);
    state.Apply(sk);
    // The angles are compared directly, with no reduction by 360, so a result that is a full turn
    // away from the model's fails.
    EXPECT_NEAR(sk.bones[0].rotation, at(sample, 1), 0.02) << "at time " << time;
  }
}

TEST_F(SkeletonOracle, CrossfadeWeighsTheOldAnimationOutOverTheMixTime) {
  json_object* k = get(s_root, "mix");
  Loaded l = load(str(k, "skeleton"), "");
  ASSERT_NE(l.data, nullptr) << l.error;
  skel::Skeleton sk(l.data.get());
  skel::AnimationStateData sd(l.data.get());
  // The mix is registered before "b" is started, so the switch in the loop can find it. SetMix
  // works by name and returns false when an animation is unknown, as the next line checks.
  ASSERT_TRUE(sd.SetMix("a", "b", float(num(k, "mix"))));
  EXPECT_FALSE(sd.SetMix("a", "nothing", 1));
  skel::AnimationState state(&sd);
  state.SetAnimationByName(0, "a", true);
  const int before = int(num(k, "before"));
  json_object* rotations = get(k, "rotations");
  for (size_t i = 0; i < json_object_array_length(rotations); ++i) {
    // The switch comes ahead of Update, so the step numbered "before" already advances the new
    // animation. The steps below that number play "a" alone.
    if (int(i) == before) state.SetAnimationByName(0, "b", true);
    state.Update(float(num(k, "step")));
    state.Apply(sk);
    const float want = float(at(rotations, i));
    // Angles a whole turn apart count as equal: 359 against -1 differs by 360, and the remainder
    // is 0. Without this, a blend that went round the other way would fail while looking the same.
    EXPECT_NEAR(std::remainder(sk.bones[0].rotation - want, 360.0f), 0.0f, 1e-3) << "step " << i;
  }
}

// What the listener heard, in order. names mixes event key names with the word "complete", so that
// the order of keys and loop ends is checked too; kinds records every call.
struct Heard {
  std::vector<std::string> names;
  std::vector<int> kinds;
};

// A plain function with no captures, so it reaches the test's Heard through rendererObject, which
// must be set before the first notification. The event is read only for EVENT_EVENT.
void listen(skel::AnimationState& state, int track, int kind, const skel::Event* event, int loopCount) {
  (void)track;
  (void)loopCount;
  auto* h = static_cast<Heard*>(state.rendererObject);
  h->kinds.push_back(kind);
  if (kind == skel::EVENT_EVENT) h->names.push_back(event->data->name);
  if (kind == skel::EVENT_COMPLETE) h->names.push_back("complete");
}

TEST_F(SkeletonOracle, LoopWrapsAndRewindsCrossEachEventKeyOnce) {
  json_object* k = get(s_root, "events");
  Loaded l = load(str(k, "skeleton"), "");
  ASSERT_NE(l.data, nullptr) << l.error;
  skel::Skeleton sk(l.data.get());
  skel::AnimationStateData sd(l.data.get());
  skel::AnimationState state(&sd);
  Heard heard;
  // Both the target and the listener go in before the animation is set: SetAnimationByName reports
  // the start during the call, as the assertion on kinds below requires.
  state.rendererObject = &heard;
  state.listener = listen;
  state.timeScale = float(num(k, "timeScale"));
  state.SetAnimationByName(0, "loop", true);
  ASSERT_EQ(heard.kinds, std::vector<int>{skel::EVENT_START});
  json_object* steps = get(k, "steps");
  for (size_t i = 0; i < json_object_array_length(steps); ++i) {
    json_object* step = json_object_array_get_idx(steps, i);
    // Cleared for each step, so the comparison covers only what this one Update and Apply fired.
    heard.names.clear();
    state.Update(float(num(step, "delta")));
    state.Apply(sk);
    std::vector<std::string> want;
    json_object* fired = get(step, "fired");
    for (size_t j = 0; j < json_object_array_length(fired); ++j)
      want.push_back(json_object_get_string(json_object_array_get_idx(fired, j)));
    // Compares whole lists, so an event that is missed, fired twice or fired in the wrong order
    // fails. A step that should fire nothing must leave an empty list.
    EXPECT_EQ(heard.names, want) << "step " << i << " by " << num(step, "delta");
  }
  // Forgets the start and the loop events, so that the single end from ClearTrack is all that may
  // remain.
  heard.kinds.clear();
  state.ClearTrack(0);
  EXPECT_EQ(heard.kinds, std::vector<int>{skel::EVENT_END});
  EXPECT_EQ(state.GetCurrent(0), nullptr);
}

// ---- The reader's refusals -------------------------------------------------

constexpr const char* kAtlas = "\npage.png\nsize: 16,16\nr\n  xy: 0, 0\n  size: 4, 4\n";

// Each text should be refused for one reason. In the "weight bone past bones" case, ten vertex
// numbers against four uv numbers make the mesh weighted: 1,0,1,1,1 is one influence of bone 0 at
// (1, 1) with weight 1, and the next group names bone 5 of one bone. The 1e19 indexes exceed the
// largest signed 64-bit value, about 9.22e18, so they must be checked before any conversion to an
// integer.
TEST(SkeletonReader, RefusesBadTextsWithTheReason) {
  const struct {
    const char* name;
    const char* json;
    // Only a part of the expected message: it is searched for anywhere in the error.
    const char* reason;
  } kCases[] = {
      {"not JSON", "{\"bones\": [", "not JSON"},
      {"later parent", R"({"bones":[{"name":"a"},{"name":"b","parent":"c"},{"name":"c","parent":"a"}]})",
       "parent \"c\" is not an earlier bone"},
      {"unknown parent", R"({"bones":[{"name":"a"},{"name":"b","parent":"zz"}]})", "parent \"zz\""},
      {"second root", R"({"bones":[{"name":"a"},{"name":"b"}]})", "only the first bone is the root"},
      {"unknown slot bone", R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"q"}]})", "unknown bone \"q\""},
      {"unknown skin slot", R"({"bones":[{"name":"a"}],"skins":{"default":{"nope":{}}}})", "unknown slot \"nope\""},
      {"non-finite", R"({"bones":[{"name":"a","x":NaN}]})", "not a finite number"},
      {"infinite", R"({"bones":[{"name":"a","rotation":-Infinity}]})", "not a finite number"},
      {"triangle past vertices",
       R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"skins":{"default":{"s":{"m":{"type":"mesh",)"
       R"("path":"r","uvs":[0,0,1,0,1,1],"triangles":[0,1,3],"vertices":[0,0,1,0,1,1]}}}}})",
       "triangle index 3 is past the 3 vertices"},
      {"hull past vertices",
       R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"skins":{"default":{"s":{"m":{"type":"mesh",)"
       R"("path":"r","uvs":[0,0,1,0,1,1],"triangles":[0,1,2],"vertices":[0,0,1,0,1,1],"hull":1963235840}}}}})",
       "hull 1963235840 is not within the 3 vertices"},
      {"weight bone past bones",
       R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"skins":{"default":{"s":{"m":{"type":"mesh",)"
       R"("path":"r","uvs":[0,0,1,0],"triangles":[],"vertices":[1,0,1,1,1,1,5,0,0,1]}}}}})",
       "weight bone index 5 is past the bones"},
      {"triangle index past 64 bits",
       R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"skins":{"default":{"s":{"m":{"type":"mesh",)"
       R"("path":"r","uvs":[0,0,1,0,1,1],"triangles":[0,1,1e19],"vertices":[0,0,1,0,1,1]}}}}})",
       "triangle index 1e+19 is past the 3 vertices"},
      {"weight bone index past 64 bits",
       R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"skins":{"default":{"s":{"m":{"type":"mesh",)"
       R"("path":"r","uvs":[0,0,1,0],"triangles":[],"vertices":[1,0,1,1,1,1,1e19,0,0,1]}}}}})",
       "weight bone index 1e+19 is past the bones"},
      {"unknown region", R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"skins":{"default":{"s":{"x":{}}}}})",
       "region \"x\" is not in the atlas"},
      {"unknown animated bone", R"({"bones":[{"name":"a"}],"animations":{"run":{"bones":{"b":{"rotate":[]}}}}})",
       "unknown bone \"b\""},
      {"unknown animated slot", R"({"bones":[{"name":"a"}],"animations":{"run":{"slots":{"t":{"color":[]}}}}})",
       "unknown slot \"t\""},
      {"bone timelines not an object", R"({"bones":[{"name":"a"}],"animations":{"run":{"bones":{"a":[]}}}})",
       "animation \"run\" bone \"a\" is not an object"},
      {"slot timelines not an object", R"({"bones":[{"name":"a"}],"animations":{"run":{"slots":5}}})",
       "animation \"run\" slots is not an object"},
      {"unknown event", R"({"bones":[{"name":"a"}],"animations":{"run":{"events":[{"time":0,"name":"boom"}]}}})",
       "unknown event \"boom\""},
      {"keys out of order",
       R"({"bones":[{"name":"a"}],"animations":{"run":{"bones":{"a":{"rotate":[{"time":1},{"time":0.5}]}}}}})",
       "not in time order"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Loaded l = load(c.json, kAtlas);
    // Expectations, not assertions, so one wrong case does not hide the ones after it.
    EXPECT_EQ(l.data, nullptr);
    EXPECT_NE(l.error.find(c.reason), std::string::npos) << "error was: " << l.error;
  }
}

TEST(SkeletonReader, AtlasRefusesMalformedNumbersAndPlacesRotatedRegions) {
  std::string error;
  const std::string bad = "\npage.png\nsize: 16,16\nr\n  xy: 1, x\n";
  EXPECT_EQ(skel::Atlas::FromText(bad.data(), bad.size(), "", nullptr, &error), nullptr);
  EXPECT_NE(error.find("atlas line 5: xy is not two integers"), std::string::npos) << error;
  const std::string good =
      "\npage.png\nsize: 32,16\nformat: RGBA8888\nr\n  rotate: true\n  xy: 8, 4\n  size: 4, 2\n"
      "\nsecond.png\nsize: 8,8\nq\n  xy: 0, 0\n  size: 8, 8\n";
  auto atlas = skel::Atlas::FromText(good.data(), good.size(), "", nullptr, &error);
  ASSERT_NE(atlas, nullptr) << error;
  // The blank line in the text ends the first page, so second.png begins another and is not taken
  // for a region.
  ASSERT_EQ(atlas->Pages().size(), 2u);
  const skel::AtlasRegion* r = atlas->FindRegion("r");
  ASSERT_NE(r, nullptr);
  // Stored turned: 2 wide and 4 high on the page.
  EXPECT_FLOAT_EQ(r->u, 8.0f / 32);
  EXPECT_FLOAT_EQ(r->u2, 10.0f / 32);
  // The region starts at y 4 and its given width of 4 runs down the page, so it ends at 8 of 16.
  // Unturned it would end at 6.
  EXPECT_FLOAT_EQ(r->v2, 8.0f / 16);
  EXPECT_EQ(atlas->FindRegion("q")->page, atlas->Pages()[1].get());
}

TEST(SkeletonBoundsTest, EvenOddContainmentAndSegmentCrossing) {
  // A square with a square hole, as one polygon walked out and back in.
  const std::vector<float> ring = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 3, 3, 3, 7, 7, 7, 7, 3, 3, 3};
  // Even-odd counting: going right from (1, 5) crosses the sides at x 3, 7 and 10, an odd number,
  // so the point is inside. From (5, 5) it crosses 7 and 10, an even number, so the hole is
  // outside. The link between (0, 0) and (3, 3) is walked twice and cancels out.
  EXPECT_TRUE(skel::SkeletonBounds::PolygonContainsPoint(ring, 1, 5));
  EXPECT_FALSE(skel::SkeletonBounds::PolygonContainsPoint(ring, 5, 5));
  EXPECT_FALSE(skel::SkeletonBounds::PolygonContainsPoint(ring, 11, 5));
  // Enters through the left side at (0, 5). The next segment keeps x below 0 and touches nothing.
  EXPECT_TRUE(skel::SkeletonBounds::PolygonIntersectsSegment(ring, -5, 5, 1, 5));
  EXPECT_FALSE(skel::SkeletonBounds::PolygonIntersectsSegment(ring, -5, -5, -1, 20));
  EXPECT_FALSE(skel::SkeletonBounds::PolygonIntersectsSegment(ring, 5, 5, 5, 6.5f));  // inside the hole

  // A posed bounding box: its polygon and rectangle follow the bone.
  Loaded l = load(R"({"bones":[{"name":"a","x":100,"y":50}],"slots":[{"name":"s","bone":"a","attachment":"box"}],)"
                  R"("skins":{"default":{"s":{"box":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,4,0,0,2]}}}}})",
                  "");
  ASSERT_NE(l.data, nullptr) << l.error;
  skel::Skeleton sk(l.data.get());
  // The bone's y of 50 becomes -50 and the box extends to -52. The setting matters only while the
  // transforms are computed, so it is put back before the bounds are built; this plain TEST has no
  // TearDown to do it.
  skel::SetYDown(true);
  sk.UpdateWorldTransform();
  skel::SetYDown(false);
  skel::SkeletonBounds bounds;
  bounds.Update(sk, true);
  ASSERT_EQ(bounds.polygons.size(), 1u);
  EXPECT_EQ(bounds.polygons[0], (std::vector<float>{100, -50, 104, -50, 100, -52}));
  EXPECT_FLOAT_EQ(bounds.minY, -52);
  EXPECT_FLOAT_EQ(bounds.maxX, 104);
  // In the bone's own units this is (1, 0.5), and 1/4 + 0.5/2 = 0.5 is within the triangle's
  // slanted side. The next point is (3.5, 1.9), which gives 1.825: it lies in the rectangle but
  // outside the polygon, so the rectangle alone must not decide.
  EXPECT_NE(bounds.ContainsPoint(101, -50.5f), nullptr);
  EXPECT_EQ(bounds.ContainsPoint(103.5f, -51.9f), nullptr);
}

}  // namespace
