// Skeleton sprites: the SPRT payload (written by python3) unscrambled into
// the sprite's own copy with a texture per atlas page, files read from the
// save area before the game's, the reader's errors, posing by frame number
// (wrap, rewind, mirroring, the change test, zero-length animations), long
// meshes split into whole triangles, and bounds drawn as lines.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_sandbox.h"
#include "graphics_core_fixture.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "graphics/sprite_runtime.h"
#include "graphics/sprite_services.h"
#include "graphics/texture_page.h"
#include "render/vertex_batch.h"
#include "test_util.h"
#include "../support/oracle.h"
#include "../world/python_oracle.h"

namespace {

// Binary mode keeps the newlines as given. The temporary stream closes at the end of the
// statement, so the file is complete when this returns. The folder must already exist, as a failed
// open is not reported.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SkeletonSprites : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  }
  // The save prefix and the game path are process-wide, so they are reset after each test;
  // otherwise later tests would look in a temporary folder.
  void TearDown() override {
    LoadSave_SetSavePrefix(nullptr);
    LoadSave_SetGameFilePath("game.win");
  }
  gtest_util::TempDir dir_;
};

TEST_F(SkeletonSprites, PayloadUnscramblesIntoItsOwnCopyWithATexturePerPage) {
  const std::string python = Python_WithModules("zlib");
  ASSERT_FALSE(python.empty()) << oracle::Missing("python3", "python3");
  const std::vector<uint8_t> script =
      gtest_util::ReadFile(std::string(QB_SOURCE_DIR) + "/tests/graphics/make_skeleton_payload.py");
  const std::string path = dir_.File("payload.bin");
  Python_RunModel(python, std::string(script.begin(), script.end()).c_str(), path);
  const std::vector<uint8_t> payload = gtest_util::ReadFile(path);
  // Six 32-bit words, 24 bytes, come before the data. This also catches a script that wrote
  // nothing.
  ASSERT_GT(payload.size(), 24u);
  uint32_t words[6];
  // Copied out, since the byte buffer should not be read through a uint32_t pointer.
  std::memcpy(words, payload.data(), sizeof words);
  // Kept to show afterwards that loading did not write to its input.
  const std::vector<uint8_t> before = payload;

  CSprite sprite;
  // The JSON text starts after the 24 header bytes and is words[1] long, the atlas text follows it
  // for words[2] bytes, and the remaining data begins right behind that.
  const char* json = reinterpret_cast<const char*>(payload.data() + 24);
  ASSERT_TRUE(Skeleton_SpriteKinds()->LoadSkeleton(sprite, json, words[1], json + words[1], words[2],
                                                   payload.data() + 24 + words[1] + words[2], words[3], words[4],
                                                   words[5]));
  // The image is read only: the texts were unscrambled in the sprite's copy.
  EXPECT_EQ(payload, before);
  auto* s = static_cast<CSkeletonSprite*>(sprite.skeleton);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->IsValid());
  ASSERT_EQ(s->GetAtlas()->Pages().size(), 2u);
  // The texture ids are copied out because the pages go away with the skeleton, while the last
  // check still has to ask about their textures.
  std::vector<int> ids;
  for (const auto& page : s->GetAtlas()->Pages()) {
    SCOPED_TRACE(page->name);
    ids.push_back(page->textureId);
    // The texture has the PNG's own 4 x 2 pixels; the payload's 64 x 32 only
    // places the regions.
    const TextureEntry* e = GR_Texture_Entry(page->textureId);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, 4);
    EXPECT_EQ(e->height, 2);
    EXPECT_EQ(page->width, 64);
    EXPECT_EQ(page->height, 32);
  }
  EXPECT_NE(ids[0], ids[1]);
  // The region's x of 2 is divided by the page's stated width of 64. Dividing by the texture's
  // real width of 4 would give 0.5.
  EXPECT_FLOAT_EQ(s->GetAtlas()->FindRegion("right")->u, 2.0f / 64);
  EXPECT_EQ(s->Data()->slots.size(), 2u);
  // After this call s and its pages must not be used; only the copied ids are. The sprite's
  // pointer has to be cleared as well as the textures released.
  Skeleton_SpriteKinds()->FreeSkeleton(sprite);
  EXPECT_EQ(sprite.skeleton, nullptr);
  for (int id : ids) EXPECT_FALSE(GR_Texture_Exists(id)) << "page texture " << id << " outlived its sprite";
}

TEST_F(SkeletonSprites, FilesComeFromTheSaveAreaFirstAndBadTextsGiveTheReadersError) {
  const std::string save = dir_.File("save"), game = dir_.File("game");
  ASSERT_EQ(gtest_util::Shell("mkdir -p '" + save + "/art' '" + game + "/art'"), 0);
  const uint32_t px[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
  // Builds a skeleton whose only difference is the bone's name, so that the name read back tells
  // which folder the file came from.
  auto skeleton = [](const char* bone) {
    return std::string(R"({"bones":[{"name":")") + bone + R"("}],"slots":[{"name":"s","bone":")" + bone +
           R"(","attachment":"r"}],"skins":{"default":{"s":{"r":{}}}}})";
  };
  // The page has no size line, so the width of 2 expected further down has to come from the PNG.
  const std::string atlas = "\npage.png\nr\n  xy: 0, 0\n  size: 2, 2\n";
  for (const std::string& root : {save, game}) {
    writeText(root + "/art/hero.atlas", atlas);
    WritePixelsPNG(root + "/page.png", 2, 2, px);
  }
  // hero.json is in both folders with different bones, while only.json and bad.json are in the
  // game folder alone, which makes them reach the fallback.
  writeText(save + "/art/hero.json", skeleton("saved"));
  writeText(game + "/art/hero.json", skeleton("bundled"));
  writeText(game + "/art/only.json", skeleton("bundled"));
  writeText(game + "/art/only.atlas", atlas);
  writeText(game + "/art/bad.json", R"({"bones":[{"name":"a"},{"name":"b","parent":"nobody"}]})");
  writeText(game + "/art/bad.atlas", atlas);
  LoadSave_SetSavePrefix(save.c_str());
  // Only the folder part matters here: no game.win is written.
  LoadSave_SetGameFilePath((game + "/game.win").c_str());

  CSkeletonSprite hero;
  // Must exist before the first load, since the messages checked below are printed during loading.
  ConsoleCapture console;
  ASSERT_TRUE(hero.LoadFromFile("art/hero.json"));
  ASSERT_TRUE(hero.IsValid());
  EXPECT_EQ(hero.Data()->bones[0].name, "saved");
  // The page is found under the atlas's own name, not beside the ".json".
  const skel::AtlasPage& page = *hero.GetAtlas()->Pages()[0];
  EXPECT_NE(GR_Texture_Entry(page.textureId), nullptr);
  EXPECT_EQ(page.width, 2);
  EXPECT_NE(console.Text().find("First region name: r, x: 0, y: 0"), std::string::npos) << console.Text();
  EXPECT_NE(console.Text().find("Default skin name: default"), std::string::npos) << console.Text();

  CSkeletonSprite only;
  // The file on disk is only.json, so a backslash and an upper-case extension must both be
  // accepted, and the atlas name derived from them must work too.
  EXPECT_TRUE(only.LoadFromFile("art\\only.JSON"));
  EXPECT_EQ(only.Data()->bones[0].name, "bundled");

  CSkeletonSprite bad;
  // A refused text must leave the object not valid and put the reader's own message on the
  // console.
  EXPECT_FALSE(bad.LoadFromFile("art/bad.json"));
  EXPECT_FALSE(bad.IsValid());
  EXPECT_NE(console.Text().find("Error: bone \"b\": parent \"nobody\" is not an earlier bone"), std::string::npos)
      << console.Text();
  CSkeletonSprite missing;
  EXPECT_FALSE(missing.LoadFromFile("art/none.json"));

  // Added at run time through the installed sprite kinds: a skeleton sprite
  // of kind 2; a ".json" that is no skeleton (nor an image) fails the add.
  Sprite_SetKinds(Skeleton_SpriteKinds());
  const int32_t added = Sprite_Add("art/hero.json", 1, false, false, false, true, 0, 0);
  ASSERT_GE(added, 0);
  ASSERT_NE(Sprite_Data(added), nullptr);
  EXPECT_EQ(Sprite_Data(added)->kind, kSpriteSkeleton);
  ASSERT_NE(Sprite_Data(added)->skeleton, nullptr);
  EXPECT_EQ(static_cast<CSkeletonSprite*>(Sprite_Data(added)->skeleton)->Data()->bones[0].name, "saved");
  EXPECT_EQ(Sprite_Add("art/bad.json", 1, false, false, false, true, 0, 0), -1);
  // Deleted while the skeleton kinds are still installed. They are taken out afterwards because
  // the setting is global and would reach later tests.
  EXPECT_TRUE(Sprite_Delete(added));
  Sprite_SetKinds(nullptr);
}

// ---- Posing ----------------------------------------------------------------

struct PosedSkeleton {
  // Member order matters: the instance is given a bare pointer to data, so it is declared last and
  // destroyed first. The atlas can stay empty because the skeletons posed here have no
  // attachments.
  skel::Atlas atlas;
  std::unique_ptr<skel::SkeletonData> data;
  CSkeletonInstance instance;
  explicit PosedSkeleton(const char* json) {
    skel::SkeletonJson reader(&atlas);
    data = reader.ReadSkeletonData(json, std::strlen(json));
    // An ASSERT cannot be used in a constructor, as it returns a value-less return from the
    // function. The failure is recorded and Init is skipped.
    EXPECT_NE(data, nullptr) << reader.Error();
    if (data) instance.Init(data.get());
  }
  // The track's running time, which does not wrap at the animation's length: the tests below
  // follow it past 1 second. Track 0 must have an animation.
  float Time() { return instance.State()->GetCurrent(0)->time; }
};

// "spin" turns b by 180 degrees a second; it avoids the root, whose rotation and scale are written
// by Pose. "still" has no timelines, so its length is 0.
constexpr const char* kOneSecond =
    R"({"bones":[{"name":"root","scaleX":2},{"name":"b","parent":"root"}],)"
    R"("animations":{"spin":{"bones":{"b":{"rotate":[{"time":0,"angle":0},{"time":1,"angle":180}]}}}, "still":{}}})";

TEST(SkeletonPose, FramesAdvanceOneStepEachWrapIncludedAndStepsBackRewind) {
  PosedSkeleton p(kOneSecond);
  ASSERT_EQ(p.instance.GetTrackFrames(0), 30);  // trunc(30 × 1 s + 0.5), no frame-rate hook: 30
  const float step = 1.0f / 30;
  for (int f = 0; f < 30; ++f) {
    p.instance.Pose(f, 10, 20, 1, 1, 0, nullptr);
    EXPECT_NEAR(p.Time(), f * step, 1e-5) << "frame " << f;
  }
  // From the last frame to 0 is one more step forward, not a rewind.
  p.instance.Pose(0, 10, 20, 1, 1, 0, nullptr);
  // Going from frame 29 to 0 adds one step and reaches 1 second. Frame 5 then adds five more, 35
  // in all, and going back to 2 takes off three, giving 32.
  EXPECT_NEAR(p.Time(), 30 * step, 1e-5);
  p.instance.Pose(5, 10, 20, 1, 1, 0, nullptr);
  EXPECT_NEAR(p.Time(), 35 * step, 1e-5);
  p.instance.Pose(2, 10, 20, 1, 1, 0, nullptr);  // back three frames
  EXPECT_NEAR(p.Time(), 32 * step, 1e-5);
  // 32 steps are 2 past the end of the 30-step loop, so the angle is 180 × 2 / 30 = 12 degrees.
  EXPECT_NEAR(p.instance.GetSkeleton()->bones[1].rotation, 180.0f * 2 / 30, 1e-3);
  // Nothing moved: the state does not advance.
  p.instance.Pose(2, 10, 20, 1, 1, 0, nullptr);
  EXPECT_NEAR(p.Time(), 32 * step, 1e-5);
}

TEST(SkeletonPose, NegativeScalesFlipWithThePositiveRootScaleKept) {
  PosedSkeleton p(kOneSecond);
  p.instance.Pose(0, 50, 60, -1.5f, 0.5f, 30, nullptr);
  const skel::Skeleton& sk = *p.instance.GetSkeleton();
  EXPECT_TRUE(sk.flipX);
  EXPECT_FALSE(sk.flipY);
  // The setup scales 2 and 1 are the base: |-1.5 × 2| and |0.5 × 1|.
  EXPECT_FLOAT_EQ(sk.bones[0].scaleX, 3.0f);
  EXPECT_FLOAT_EQ(sk.bones[0].scaleY, 0.5f);
  EXPECT_FLOAT_EQ(sk.bones[0].rotation, 30.0f);
  EXPECT_FLOAT_EQ(sk.x, 50.0f);
  p.instance.Pose(0, 50, 60, 1, -1, 0, nullptr);
  // The flips must follow the signs of the latest call alone: the flipX left by the first pose has
  // to be cleared.
  EXPECT_FALSE(sk.flipX);
  EXPECT_TRUE(sk.flipY);
}

TEST(SkeletonPose, AZeroLengthAnimationPosesFrameZero) {
  PosedSkeleton p(kOneSecond);
  p.instance.SetAnimation("still");
  // trunc(30 × 0 + 0.5) is 0 frames, so a time cannot be wrapped into the frame range and frame 0
  // is the only answer.
  ASSERT_EQ(p.instance.GetTrackFrames(0), 0);
  p.instance.PoseAtTime(0.75f, 1, 2, 1, 1, 0);
  EXPECT_EQ(p.instance.Frame(), 0);
  // The placement is still applied although there is no frame to advance to.
  EXPECT_FLOAT_EQ(p.instance.GetSkeleton()->x, 1.0f);
  p.instance.SetAnimation("spin");
  p.instance.PoseAtTime(0.5f, 1, 2, 1, 1, 0);
  // 0.5 s at 30 frames a second is frame 15.
  EXPECT_EQ(p.instance.Frame(), 15);
  p.instance.SetAnimation("unknown");  // nothing changes
  EXPECT_STREQ(p.instance.GetTrackAnimation(0), "spin");
}

// ---- Drawing ---------------------------------------------------------------

TEST_F(SkeletonSprites, LongMeshesGoOutInWholeTrianglesAndBoundsAsLines) {
  // 6,000 triangles over three vertices: 18,000 indexes, more than a batch.
  std::string tris;
  // The comma goes before every triple but the first, as JSON allows none at the end.
  for (int i = 0; i < 6000; ++i) tris += std::string(i ? "," : "") + "0,1,2";
  const std::string json =
      R"({"bones":[{"name":"root"}],"slots":[{"name":"m","bone":"root","attachment":"m"},)"
      R"({"name":"box","bone":"root","attachment":"box"}],"skins":{"default":{"m":{"m":{"type":"mesh","path":"r",)"
      R"("uvs":[0,0,1,0,0,1],"vertices":[0,0,4,0,0,4],"triangles":[)" + tris +
      R"(]}},"box":{"box":{"type":"boundingbox","vertices":[0,0,4,0,4,4]}}}}})";
  const std::string atlasText = "\np.png\nsize: 4,4\nr\n  xy: 0, 0\n  size: 4, 4\n";
  std::string error;
  auto atlas = skel::Atlas::FromText(atlasText.data(), atlasText.size(), "", nullptr, &error);
  ASSERT_NE(atlas, nullptr) << error;
  skel::SkeletonJson reader(atlas.get());
  auto data = reader.ReadSkeletonData(json.data(), json.size());
  ASSERT_NE(data, nullptr) << reader.Error();
  CSkeletonInstance instance;
  instance.Init(data.get());
  skel::SetYDown(true);
  instance.Pose(0, 8, 8, 1, 1, 0, nullptr);
  // Empties what earlier drawing left in the batch before the counters are reset, so the counts
  // belong to this draw alone.
  FlushBatch();
  GR_D3D_ResetVertexCounters();
  Skeleton_DrawAttachments(*instance.GetSkeleton(), 0xFFFFFF, 1);
  // Two reservations show the split, and 6,000 × 3 = 18,000 vertices show that nothing was lost or
  // added. The bounding box sits in a slot too but must not add to the count here.
  EXPECT_EQ(GR_D3D_GetReservationCount(), 2);
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 18000);
  FlushBatch();
  GR_D3D_ResetVertexCounters();
  // The rectangle's four sides, then the triangle's three edges.
  Skeleton_DrawBounds(instance.Bounds());
  // 4 + 3 = 7 lines, each its own reservation of two vertices, which makes 14.
  EXPECT_EQ(GR_D3D_GetReservationCount(), 7);
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 14);
  FlushBatch();
  // Put back by hand, because this fixture's TearDown does not reset the y direction.
  skel::SetYDown(false);
}

}  // namespace
