// The skeleton readers over arbitrary text: the input is an atlas and a
// skeleton JSON, split at the first zero byte (no zero: all of it is the
// JSON, read without regions). What loads is posed: every animation applied
// through the animation state over a few updates, forwards and back, the
// world vertices of each visible attachment and the bounds computed.
#include <vector>

#include "fuzz_support.h"
#include "graphics/skel/skel.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  return 0;
}

namespace {

void poseAttachments(const skel::Skeleton& skeleton) {
  std::vector<float> out;
  for (const skel::Slot& slot : skeleton.slots) {
    const skel::Attachment* a = slot.attachment;
    if (a == nullptr) continue;
    if (a->type == skel::AttachmentType::Region) {
      out.resize(8);
      static_cast<const skel::RegionAttachment*>(a)->ComputeWorldVertices(skeleton.bones[slot.bone], out.data());
    } else if (a->type == skel::AttachmentType::Mesh || a->type == skel::AttachmentType::BoundingBox) {
      const auto* v = static_cast<const skel::VertexAttachment*>(a);
      out.resize(size_t(v->worldVerticesLength) + 2);
      v->ComputeWorldVertices(skeleton, slot, out.data());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(data, 0, size);
  const size_t atlasLength = zero != nullptr ? size_t(static_cast<const uint8_t*>(zero) - data) : 0;
  const char* json = zero != nullptr ? text + atlasLength + 1 : text;
  const size_t jsonLength = zero != nullptr ? size - atlasLength - 1 : size;

  std::string error;
  std::unique_ptr<skel::Atlas> atlas;
  if (zero != nullptr) {
    atlas = skel::Atlas::FromText(text, atlasLength, "", nullptr, &error);
    if (atlas == nullptr) return 0;
  }
  skel::SkeletonJson reader(atlas.get());
  std::unique_ptr<skel::SkeletonData> skeletonData = reader.ReadSkeletonData(json, jsonLength);
  if (skeletonData == nullptr) return 0;

  skel::Skeleton skeleton(skeletonData.get());
  skeleton.flipX = (size & 1) != 0;
  skeleton.flipY = (size & 2) != 0;
  skeleton.SetToSetupPose();
  skeleton.UpdateWorldTransform();
  poseAttachments(skeleton);
  skel::AnimationStateData stateData(skeletonData.get());
  stateData.defaultMix = 0.1f;
  skel::AnimationState state(&stateData);
  for (const auto& animation : skeletonData->animations) {
    state.SetAnimation(0, animation.get(), true);
    for (float delta : {0.0f, 0.05f, 0.5f, -0.3f, 2.0f}) {
      state.Update(delta);
      state.Apply(skeleton);
      skeleton.UpdateWorldTransform();
    }
    poseAttachments(skeleton);
  }
  skel::SkeletonBounds bounds;
  bounds.Update(skeleton, true);
  bounds.ContainsPoint(0, 0);
  bounds.IntersectsSegment(-10, -10, 10, 10);
  return 0;
}
