// Posed skeletons: bone world transforms, skins, and the world vertices of
// region, mesh and bounding-box attachments.
#include <algorithm>
#include <cmath>

#include "graphics/skel/skel.h"

namespace skel {

namespace {

// Turns local bone poses into world transforms, and attachment geometry into world positions. A
// Skeleton starts from the setup pose of its SkeletonData; UpdateWorldTransform then fills each
// bone's matrix and world position, which the ComputeWorldVertices methods read, so it has to run
// first after a pose change. Skins map a slot and a name to an attachment, and the skeleton asks
// its current skin before the default one. The y-down switch is shared by all skeletons and takes
// effect at their next UpdateWorldTransform.
bool s_yDown = false;
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;

}  // namespace

void SetYDown(bool yDown) { s_yDown = yDown; }
bool YDown() { return s_yDown; }

// ---- Data lookups ----------------------------------------------------------

int SkeletonData::FindBone(const std::string& name) const {
  for (const BoneData& b : bones)
    if (b.name == name) return b.index;
  return -1;
}

int SkeletonData::FindSlot(const std::string& name) const {
  for (const SlotData& s : slots)
    if (s.name == name) return s.index;
  return -1;
}

Skin* SkeletonData::FindSkin(const std::string& name) const {
  for (const auto& s : skins)
    if (s->Name() == name) return s.get();
  return nullptr;
}

Animation* SkeletonData::FindAnimation(const std::string& name) const {
  for (const auto& a : animations)
    if (a->name == name) return a.get();
  return nullptr;
}

const EventData* SkeletonData::FindEvent(const std::string& name) const {
  for (const auto& e : events)
    if (e->name == name) return e.get();
  return nullptr;
}

void Skin::Add(int slotIndex, const std::string& name, std::unique_ptr<Attachment> attachment) {
  // Adding under a slot and name already taken destroys the earlier attachment, so a slot still
  // pointing at it would be left dangling.
  entries_[{slotIndex, name}] = std::move(attachment);
}

Attachment* Skin::Get(int slotIndex, const std::string& name) const {
  auto it = entries_.find({slotIndex, name});
  // The skin keeps ownership; callers borrow the pointer for as long as the entry stays.
  return it == entries_.end() ? nullptr : it->second.get();
}

// ---- Bones -----------------------------------------------------------------

void Bone::SetToSetupPose() {
  // Resets the local values alone. The world matrix keeps its old pose until UpdateWorldTransform
  // runs again.
  x = data->x;
  y = data->y;
  rotation = data->rotation;
  scaleX = data->scaleX;
  scaleY = data->scaleY;
}

// The column (a, c) is where the bone's x axis points in the world, so a = 0, c = 1 gives 90
// degrees.
float Bone::WorldRotationX() const { return std::atan2(c, a) / kDegRad; }
float Bone::WorldRotationY() const { return std::atan2(d, b) / kDegRad; }
float Bone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

Skeleton::Skeleton(const SkeletonData* data) : data_(data) {
  bones.resize(data->bones.size());
  for (size_t i = 0; i < bones.size(); ++i) {
    // Bones and slots point into the vectors of data, which must therefore outlive the skeleton
    // and must not be resized meanwhile.
    bones[i].data = &data->bones[i];
    bones[i].parent = data->bones[i].parent;
    bones[i].SetToSetupPose();
  }
  slots.resize(data->slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i].data = &data->slots[i];
    slots[i].bone = data->slots[i].bone;
  }
  SetSlotsToSetupPose();
}

// Local matrix [la lb; lc ld] = rotation × scale. Parents come before their
// children (the reader refuses anything else), so one pass suffices. The
// root carries the skeleton's flips and, y-down, the turned-over y axis.
void Skeleton::UpdateWorldTransform() {
  for (Bone& bone : bones) {
    const float r = bone.rotation * kDegRad;
    const float cs = std::cos(r), sn = std::sin(r);
    // With rotation 90 and scaleX 2, la is about 0 and lc is 2, so the local point (1, 0) lands at
    // (0, 2).
    float la = cs * bone.scaleX, lb = -sn * bone.scaleY;
    float lc = sn * bone.scaleX, ld = cs * bone.scaleY;
    float bx = bone.x, by = bone.y;
    if (bone.parent < 0) {
      if (flipX) bx = -bx, la = -la, lb = -lb;
      // A flip and a y-down world cancel each other out, hence the inequality. The skeleton's own
      // x and y are added after the flips, so they are not mirrored.
      if (flipY != s_yDown) by = -by, lc = -lc, ld = -ld;
      bone.a = la, bone.b = lb, bone.c = lc, bone.d = ld;
      bone.worldX = bx + x;
      bone.worldY = by + y;
      continue;
    }
    const Bone& p = bones[size_t(bone.parent)];
    // For a parent turned 90 degrees at (10, 0), with a = 0, b = -1, c = 1, d = 0, a child at
    // local (5, 0) gets world (10, 5).
    bone.worldX = p.a * bx + p.b * by + p.worldX;
    bone.worldY = p.c * bx + p.d * by + p.worldY;
    bone.a = p.a * la + p.b * lc;
    bone.b = p.a * lb + p.b * ld;
    bone.c = p.c * la + p.d * lc;
    bone.d = p.c * lb + p.d * ld;
  }
}

void Skeleton::SetToSetupPose() {
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
  for (Bone& b : bones) b.SetToSetupPose();
}

void Skeleton::SetSlotsToSetupPose() {
  drawOrder.resize(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    drawOrder[i] = int(i);
    Slot& s = slots[i];
    s.r = s.data->r, s.g = s.data->g, s.b = s.data->b, s.a = s.data->a;
    // The lookup goes through the skin in use, so slots pick up a newly set skin's setup
    // attachments when this runs after SetSkin.
    s.attachment = s.data->attachmentName ? GetAttachment(int(i), *s.data->attachmentName) : nullptr;
  }
}

bool Skeleton::SetSkin(const char* name) {
  if (name == nullptr) {
    SetSkin(static_cast<Skin*>(nullptr));
    return true;
  }
  Skin* s = data_->FindSkin(name);
  // An unknown name leaves the current skin and the slots as they were.
  if (s == nullptr) return false;
  SetSkin(s);
  return true;
}

// With a skin before, slots showing one of its attachments show the new
// skin's attachment of that name instead; without one, slots take the new
// skin's attachments of their setup names.
void Skeleton::SetSkin(Skin* newSkin) {
  if (newSkin != nullptr) {
    for (size_t i = 0; i < slots.size(); ++i) {
      Slot& s = slots[i];
      if (skin != nullptr) {
        if (s.attachment == nullptr) continue;
        // Comparing pointers leaves alone a slot whose attachment came from elsewhere, such as the
        // default skin, even if the old skin has one of the same name.
        if (skin->Get(int(i), s.attachment->name) != s.attachment) continue;
        if (Attachment* a = newSkin->Get(int(i), s.attachment->name)) s.attachment = a;
      } else if (s.data->attachmentName) {
        if (Attachment* a = newSkin->Get(int(i), *s.data->attachmentName)) s.attachment = a;
      }
    }
  }
  // Assigned last because the loop still needs the old skin to compare against.
  skin = newSkin;
}

Attachment* Skeleton::GetAttachment(int slotIndex, const std::string& name) const {
  if (skin != nullptr)
    if (Attachment* a = skin->Get(slotIndex, name)) return a;
  if (data_->defaultSkin != nullptr) return data_->defaultSkin->Get(slotIndex, name);
  return nullptr;
}

// ---- Attachment vertices ---------------------------------------------------

void RegionAttachment::SetRegion(const AtlasRegion& region) {
  // Copies the region's measures but leaves the corner offsets alone, so UpdateOffset has to
  // follow.
  page = region.page;
  pageTexture = region.page != nullptr ? region.page->textureId : 0;
  regionOffsetX = float(region.offsetX);
  regionOffsetY = float(region.offsetY);
  regionWidth = float(region.width);
  regionHeight = float(region.height);
  regionOriginalWidth = float(region.originalWidth);
  regionOriginalHeight = float(region.originalHeight);
  SetUVs(region.u, region.v, region.u2, region.v2, region.rotate);
}

// Corner order bottom-left, top-left, top-right, bottom-right; v grows down
// the page. A rotated region lies turned 90 degrees clockwise on its page.
void RegionAttachment::SetUVs(float u, float v, float u2, float v2, bool rotate) {
  if (rotate) {
    const float r[8] = {u, v, u2, v, u2, v2, u, v2};
    std::copy(r, r + 8, uvs);
  } else {
    const float r[8] = {u, v2, u, v, u2, v, u2, v2};
    std::copy(r, r + 8, uvs);
  }
}

void RegionAttachment::UpdateOffset() {
  // Unset sizes fall back in turn: the original size to the attachment's size, the packed size to
  // the original, which makes the region fill the whole rectangle.
  const float ow = regionOriginalWidth > 0 ? regionOriginalWidth : width;
  const float oh = regionOriginalHeight > 0 ? regionOriginalHeight : height;
  const float rw = regionWidth > 0 ? regionWidth : ow, rh = regionHeight > 0 ? regionHeight : oh;
  const float rsx = width / ow * scaleX, rsy = height / oh * scaleY;
  // Places the trimmed region inside the full image. Width 100 over an original width of 50 gives
  // rsx 2 at scale 1; offset 5 and packed width 40 then span -40 to 40.
  const float lx = -width / 2 * scaleX + regionOffsetX * rsx;
  const float ly = -height / 2 * scaleY + regionOffsetY * rsy;
  const float lx2 = lx + rw * rsx, ly2 = ly + rh * rsy;
  const float rad = rotation * kDegRad, cs = std::cos(rad), sn = std::sin(rad);
  const float cx[4] = {lx, lx, lx2, lx2}, cy[4] = {ly, ly2, ly2, ly};
  for (int i = 0; i < 4; ++i) {
    offset[2 * i] = cx[i] * cs - cy[i] * sn + x;
    offset[2 * i + 1] = cx[i] * sn + cy[i] * cs + y;
  }
}

void RegionAttachment::ComputeWorldVertices(const Bone& bone, float* out) const {
  for (int i = 0; i < 4; ++i) {
    const float ox = offset[2 * i], oy = offset[2 * i + 1];
    out[2 * i] = ox * bone.a + oy * bone.b + bone.worldX;
    out[2 * i + 1] = ox * bone.c + oy * bone.d + bone.worldY;
  }
}

void MeshAttachment::UpdateUVs() {
  uvs.resize(regionUVs.size());
  const float w = regionU2 - regionU, h = regionV2 - regionV;
  for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
    if (regionRotate) {
      // On a rotated region the mesh's v runs backwards along the page's u, and its u runs along
      // the page's v, so mesh (0, 0) maps to (regionU2, regionV), as the top-left corner does in
      // SetUVs.
      uvs[i] = regionU2 - regionUVs[i + 1] * w;
      uvs[i + 1] = regionV + regionUVs[i] * h;
    } else {
      uvs[i] = regionU + regionUVs[i] * w;
      uvs[i + 1] = regionV + regionUVs[i + 1] * h;
    }
  }
}

void VertexAttachment::ComputeWorldVertices(const Skeleton& skeleton, const Slot& slot, float* out) const {
  if (bones.empty()) {
    const Bone& bone = skeleton.bones[size_t(slot.bone)];
    for (int i = 0; i + 1 < worldVerticesLength; i += 2) {
      const float vx = vertices[size_t(i)], vy = vertices[size_t(i) + 1];
      out[i] = vx * bone.a + vy * bone.b + bone.worldX;
      out[i + 1] = vx * bone.c + vy * bone.d + bone.worldY;
    }
    return;
  }
  // Two cursors, since the arrays advance differently: v passes a count and then one index per
  // influence, b passes x, y and weight. Bones {2, 0, 1} use six floats.
  size_t v = 0, b = 0;
  for (int w = 0; w + 1 < worldVerticesLength; w += 2) {
    float wx = 0, wy = 0;
    const int n = bones[v++];
    for (int k = 0; k < n; ++k, b += 3) {
      const Bone& bone = skeleton.bones[size_t(bones[v++])];
      const float vx = vertices[b], vy = vertices[b + 1], weight = vertices[b + 2];
      // Weights are used as given: a sum below 1 pulls the vertex towards the world origin, and a
      // vertex with no bones lands on it.
      wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
      wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
    }
    out[w] = wx;
    out[w + 1] = wy;
  }
}

}  // namespace skel
