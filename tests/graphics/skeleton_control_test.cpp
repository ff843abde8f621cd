// Skeleton states driven frame by frame over tests/games/skeleton/
// skeleton_control.json: a crossfade through a 0.5 s mix against numpy's
// samples of the two animations, tracks 0 and 2 together and a cleared
// track, a seek applied at the next pose, tracks out of range, sprite-made
// attachments found by name and carried into a copy, and copies that pose in
// full wherever the source stands.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/skeleton_sprite.h"
#include "test_util.h"
#include "../support/oracle.h"
#include "../world/python_oracle.h"

namespace {

const std::string kDir = std::string(QB_SOURCE_DIR) + "/tests/games/skeleton/";

std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = gtest_util::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The fixture's data with its atlas; states made on it share it.
struct Fixture {
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  Fixture() {
    const std::string atlasText = readText(kDir + "skeleton_control.atlas");
    const std::string json = readText(kDir + "skeleton_control.json");
    std::string error;
    atlas = skel::Atlas::FromText(atlasText.data(), atlasText.size(), "", nullptr, &error);
    EXPECT_NE(atlas, nullptr) << error;
    if (atlas == nullptr) return;
    skel::SkeletonJson reader(atlas.get());
    data = reader.ReadSkeletonData(json.data(), json.size());
    EXPECT_NE(data, nullptr) << reader.Error();
  }
};

class SkeletonControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(f_.data, nullptr);
    s_.Init(f_.data.get());
  }
  float Rotation(const char* bone) { return s_.GetSkeleton()->bones[size_t(f_.data->FindBone(bone))].rotation; }
  void PoseFrames(int from, int to) {
    for (int k = from; k <= to; ++k) s_.Pose(k, 10, 20, 1, 1, 0, nullptr);
  }
  Fixture f_;
  CSkeletonInstance s_;
};

TEST_F(SkeletonControl, MixCrossfadesTheTwoAnimationsSamples) {
  REQUIRE_PYTHON_MODULE("numpy", "python3-numpy");
  const int before = 9, after = 14;
  const std::string script = readText(std::string(QB_SOURCE_DIR) + "/tests/graphics/skeleton_control_model.py");
  const std::string text = Python_RunModel(Python_WithModules("numpy"), script.c_str(),
                                           kDir + "skeleton_control.json " + std::to_string(before) + " " +
                                               std::to_string(after) + "\n");
  json_object* want = json_tokener_parse(text.c_str());
  ASSERT_NE(want, nullptr) << text;
  ASSERT_EQ(json_object_array_length(want), size_t(after)) << text;

  PoseFrames(0, before);
  ASSERT_TRUE(s_.SetMix("swing", "wave", 0.5f));
  s_.SetAnimation("wave");
  for (int k = 1; k <= after; ++k) {
    s_.Pose(k, 10, 20, 1, 1, 0, nullptr);
    json_object* row = json_object_array_get_idx(want, size_t(k - 1));
    const double hip = json_object_get_double(json_object_array_get_idx(row, 0));
    const double arm = json_object_get_double(json_object_array_get_idx(row, 1));
    EXPECT_NEAR(std::remainder(Rotation("hip") - hip, 360.0), 0, 1e-3) << "frame " << k;
    EXPECT_NEAR(std::remainder(Rotation("arm") - arm, 360.0), 0, 1e-3) << "frame " << k;
  }
  json_object_put(want);
}

TEST_F(SkeletonControl, TracksZeroAndTwoTogetherAndAClearedTrack) {
  s_.SetAnimationExt("still", 2);
  EXPECT_STREQ(s_.GetTrackAnimation(2), "still");
  EXPECT_STREQ(s_.GetTrackAnimation(0), "swing");
  PoseFrames(1, 6);
  // Track 2 keys the arm after track 0: 30 degrees; the hip is swing's 90 × t.
  EXPECT_NEAR(Rotation("arm"), 30, 1e-3);
  EXPECT_NEAR(Rotation("hip"), 90.0 * 6 / 30, 1e-3);
  s_.ClearTrack(2);
  EXPECT_STREQ(s_.GetTrackAnimation(2), "");
  PoseFrames(7, 7);
  EXPECT_NEAR(Rotation("arm"), -60.0 * 7 / 30, 1e-3);
  // Tracks past 255 and below 0 add nothing.
  const int tracks = s_.State()->TrackCount();
  s_.SetAnimationExt("wave", 1000000000);
  s_.SetAnimationExt("wave", CSkeletonInstance::kMaxTrack + 1);
  s_.SetAnimationExt("wave", -1);
  EXPECT_EQ(s_.State()->TrackCount(), tracks);
  s_.SetAnimationExt("wave", CSkeletonInstance::kMaxTrack);
  EXPECT_STREQ(s_.GetTrackAnimation(CSkeletonInstance::kMaxTrack), "wave");
}

TEST_F(SkeletonControl, ASeekTakesEffectAtTheNextPoseOfTheSameFrame) {
  PoseFrames(0, 3);
  const float hip = Rotation("hip");
  s_.SetTrackFrame(0, 45);  // wraps to frame 15 of 30
  EXPECT_NEAR(s_.GetTrackFrame(0), 15, 1e-3);
  EXPECT_EQ(Rotation("hip"), hip);  // nothing moves before the pose
  s_.Pose(3, 10, 20, 1, 1, 0, nullptr);
  EXPECT_NEAR(Rotation("hip"), 90.0 * 15 / 30, 1e-3);
  s_.Pose(4, 10, 20, 1, 1, 0, nullptr);
  EXPECT_NEAR(s_.GetTrackFrame(0), 16, 1e-3);
}

TEST_F(SkeletonControl, SpriteAttachmentsAreFoundByNameAndCopied) {
  EXPECT_EQ(s_.FindAttachment("limb", "picture"), nullptr);
  EXPECT_NE(s_.FindAttachment("limb", "blue"), nullptr);       // the default skin's
  EXPECT_NE(s_.FindAttachment("body", "plain"), nullptr);      // in both skins
  EXPECT_EQ(s_.FindAttachment("nothing", "blue"), nullptr);
  s_.AddRegionAttachment("picture", "spr_pic", 0, 8, 4, 0.25f, 0, 0.5f, 0.5f, 3, 1, 2, 1, 30);
  ASSERT_NE(s_.FindAttachment("limb", "picture"), nullptr);
  EXPECT_EQ(s_.SpriteAttachmentCount(), 1);
  s_.SetSkin("gold");
  s_.SetAttachment("body", nullptr, false);
  EXPECT_STREQ(s_.GetSlotAttachment("body"), "");
  s_.SetAttachment("body", "plain", false);  // the current skin's first
  EXPECT_EQ(s_.GetSkeleton()->slots[0].attachment, f_.data->FindSkin("gold")->Get(0, "plain"));
  s_.SetAttachment("limb", "picture", true);
  EXPECT_STREQ(s_.GetSlotAttachment("limb"), "picture");
  // Only sprite attachments: a skin's name changes nothing.
  s_.SetAttachment("limb", "blue", true);
  EXPECT_STREQ(s_.GetSlotAttachment("limb"), "picture");

  CSkeletonInstance copy;
  copy.CloneFrom(s_);
  EXPECT_STREQ(copy.GetSkin(), "gold");
  ASSERT_EQ(copy.SpriteAttachmentCount(), 1);
  ASSERT_STREQ(copy.GetSlotAttachment("limb"), "picture");
  const auto* mine = static_cast<const skel::RegionAttachment*>(copy.GetSkeleton()->slots[1].attachment);
  const auto* theirs = static_cast<const skel::RegionAttachment*>(s_.GetSkeleton()->slots[1].attachment);
  ASSERT_NE(mine, theirs);  // its own record
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(mine->offset[i], theirs->offset[i]) << i;
    EXPECT_FLOAT_EQ(mine->uvs[i], theirs->uvs[i]) << i;
  }
  EXPECT_EQ(copy.GetSkeleton()->slots[0].attachment, f_.data->FindSkin("gold")->Get(0, "plain"));
  // Gold has nothing for the limb: the other skins are looked in next.
  s_.SetAttachment("limb", "green", false);
  EXPECT_EQ(s_.GetSkeleton()->slots[1].attachment, f_.data->FindSkin("default")->Get(1, "green"));
}

// A copy poses in full even where the change test would see nothing moved:
// at (0, 0) on frame 0 as much as at (100, 0).
TEST_F(SkeletonControl, CopiesTakeTheSourcesPoseWhereverItStands) {
  s_.SetAnimation("wave");  // frame 0 turns the hip to 45 degrees; setup is 0
  for (const float x : {0.0f, 100.0f}) {
    SCOPED_TRACE(x);
    s_.Pose(2, x, 0, 1, 1, 0, nullptr);
    s_.Pose(0, x, 0, 1, 1, 0, nullptr);  // back to frame 0
    ASSERT_NEAR(Rotation("hip"), 45, 1e-3);
    s_.SetMix("wave", "swing", 0.25f);
    s_.drawCollision = true;
    CSkeletonInstance copy;
    copy.CloneFrom(s_);
    const skel::Skeleton& sk = *copy.GetSkeleton();
    EXPECT_NEAR(sk.bones[size_t(f_.data->FindBone("hip"))].rotation, 45, 1e-3);
    EXPECT_FLOAT_EQ(sk.x, x);
    EXPECT_EQ(copy.Frame(), 0);
    EXPECT_STREQ(copy.GetTrackAnimation(0), "wave");
    EXPECT_TRUE(copy.drawCollision);
    EXPECT_FLOAT_EQ(copy.State()->Data()->GetMix(f_.data->FindAnimation("wave"), f_.data->FindAnimation("swing")),
                    0.25f);
    // The world transform is that pose's, turned 45 degrees.
    const skel::Bone& hip = sk.bones[size_t(f_.data->FindBone("hip"))];
    EXPECT_NEAR(std::fabs(std::atan2(hip.c, hip.a)) * 180 / M_PI, 45, 1e-3);
  }
}

}  // namespace
