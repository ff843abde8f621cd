// Skeleton queries and collision tests: bone data and state through ds maps,
// the name lists of a skeleton sprite, the posed bounding-box polygons and
// their rectangle, and the tests of those polygons against points, segments,
// rectangles, ellipses, other skeletons and sprite masks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/convert.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "vm/rvalue.h"

namespace {

// The number a map value holds; false for texts and other kinds.
bool numberOf(const RValue* v, double* out) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: *out = v->val; return true;
    case VALUE_INT32: *out = v->v32; return true;
    case VALUE_INT64: *out = double(v->v64); return true;
    default: return false;
  }
}

// Writes over a key's value, or adds the key; the caller holds DsMutex.
void putReal(CDS_Map* map, const char* key, double value) {
  RValue k, v;
  RValue_InitString(&k, key);
  RValue_SetReal(&v, value);
  map->Replace(&k, &v);
  RValue_Free(&k);
}

void putText(CDS_Map* map, const char* key, const char* text) {
  RValue k, v;
  RValue_InitString(&k, key);
  RValue_InitString(&v, text);
  map->Replace(&k, &v);
  RValue_Free(&k);
  RValue_Free(&v);
}

void addText(CDS_List* list, const char* text) {
  RValue v;
  RValue_InitString(&v, text);
  list->Add(&v);
  RValue_Free(&v);
}

// The sign product of a bone's scales on one axis down from the root,
// turned over by the skeleton's flip on that axis.
float worldSign(const skel::Skeleton& s, int bone, bool xAxis) {
  float sign = (xAxis ? s.flipX : s.flipY) ? -1.0f : 1.0f;
  for (int b = bone; b >= 0; b = s.bones[size_t(b)].parent) {
    const float scale = xAxis ? s.bones[size_t(b)].scaleX : s.bones[size_t(b)].scaleY;
    if (scale < 0) sign = -sign;
  }
  return sign;
}

// The bone's index and the map an id names; null when either is missing.
// The caller holds DsMutex while it uses the map.
CDS_Map* boneAndMap(const skel::SkeletonData* data, const char* bone, int32_t map, int* index) {
  if (data == nullptr || bone == nullptr) return nullptr;
  *index = data->FindBone(bone);
  CDS_Map* m = DsMap_Lookup(map);
  return *index >= 0 ? m : nullptr;
}

bool finiteBounds(const skel::SkeletonBounds& b) {
  return std::isfinite(b.minX) && std::isfinite(b.minY) && std::isfinite(b.maxX) && std::isfinite(b.maxY);
}

// The inclusive integer scan of the bounds' rectangle clipped to [left,
// right] × [top, bottom]: the bounds are compared first, then truncated.
// An empty overlap scans nothing; a non-empty one lies inside the integer
// rectangle, so its truncated ends always fit.
struct Scan {
  int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};
Scan scanOf(const skel::SkeletonBounds& b, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const double x0 = std::max(double(b.minX), double(left)), x1 = std::min(double(b.maxX), double(right));
  const double y0 = std::max(double(b.minY), double(top)), y1 = std::min(double(b.maxY), double(bottom));
  if (!(x0 <= x1 && y0 <= y1)) return Scan{};
  return Scan{int64_t(x0), int64_t(x1), int64_t(y0), int64_t(y1)};
}

// A placed coordinate inside [0, size): the placements stay in doubles, so
// a huge or non-finite position or scale falls outside rather than through
// an integer conversion.
bool within(double v, double size) { return v >= 0 && v < size; }

}  // namespace

void Skeleton_MapGetReal(int32_t map, const char* key, float* out) {
  DsMutexLock lock;
  const CDS_Map* m = DsMap_Lookup(map);
  if (m == nullptr || key == nullptr) return;
  RValue k;
  RValue_InitString(&k, key);
  const DsMapEntry* e = m->Find(&k);
  RValue_Free(&k);
  double v = 0;
  if (e != nullptr && numberOf(&e->value, &v)) *out = float(v);
}

// ---- Name lists ------------------------------------------------------------

void CSkeletonSprite::ListAnimations(int32_t list) const {
  DsMutexLock lock;
  CDS_List* l = DsList_Lookup(list);
  if (l == nullptr || data_ == nullptr) return;
  for (const auto& a : data_->animations) addText(l, a->name.c_str());
}

void CSkeletonSprite::ListSkins(int32_t list) const {
  DsMutexLock lock;
  CDS_List* l = DsList_Lookup(list);
  if (l == nullptr || data_ == nullptr) return;
  for (const auto& s : data_->skins) addText(l, s->Name().c_str());
}

// "(none)" stands for a slot without a setup attachment, as game code expects.
void CSkeletonSprite::ListSlots(int32_t list) const {
  DsMutexLock lock;
  CDS_List* l = DsList_Lookup(list);
  if (l == nullptr || data_ == nullptr) return;
  for (const skel::SlotData& slot : data_->slots) {
    const char* bone = data_->bones[size_t(slot.bone)].name.c_str();
    const char* attachment = slot.attachmentName ? slot.attachmentName->c_str() : "(none)";
    const int32_t map =
        DsMap_CreateFromPairs(3, "name", 0.0, slot.name.c_str(), "bone", 0.0, bone, "attachment", 0.0, attachment);
    RValue v;
    RValue_SetReal(&v, double(map));
    l->Add(&v);
  }
}

// ---- Bone maps -------------------------------------------------------------

bool CSkeletonInstance::GetBoneData(const char* bone, int32_t map) const {
  if (skeleton_ == nullptr) return false;
  DsMutexLock lock;
  int b = -1;
  CDS_Map* m = boneAndMap(data_, bone, map, &b);
  if (m == nullptr) return false;
  const skel::BoneData& d = data_->bones[size_t(b)];
  putReal(m, "length", d.length);
  putReal(m, "x", d.x);
  putReal(m, "y", d.y);
  putReal(m, "angle", d.rotation);
  putReal(m, "xscale", d.scaleX);
  putReal(m, "yscale", d.scaleY);
  // The root bone's map gets no "parent" key.
  if (d.parent >= 0) putText(m, "parent", data_->bones[size_t(d.parent)].name.c_str());
  return true;
}

bool CSkeletonInstance::GetBoneState(const char* bone, int32_t map) const {
  if (skeleton_ == nullptr) return false;
  DsMutexLock lock;
  int b = -1;
  CDS_Map* m = boneAndMap(data_, bone, map, &b);
  if (m == nullptr) return false;
  const skel::Bone& s = skeleton_->bones[size_t(b)];
  putReal(m, "x", s.x);
  putReal(m, "y", s.y);
  putReal(m, "angle", s.rotation);
  putReal(m, "xscale", s.scaleX);
  putReal(m, "yscale", s.scaleY);
  putReal(m, "worldX", s.worldX);
  putReal(m, "worldY", s.worldY);
  putReal(m, "worldAngleX", s.WorldRotationX());
  putReal(m, "worldAngleY", s.WorldRotationY());
  putReal(m, "worldScaleX", s.WorldScaleX());
  putReal(m, "worldScaleY", s.WorldScaleY());
  // The runtime applies the local rotation as it stands.
  putReal(m, "appliedAngle", s.rotation);
  putReal(m, "worldSignX", worldSign(*skeleton_, b, true));
  putReal(m, "worldSignY", worldSign(*skeleton_, b, false));
  if (s.parent >= 0) putText(m, "parent", data_->bones[size_t(s.parent)].name.c_str());
  return true;
}

// The bone data is the sprite's shared setup: a change reaches every
// instance of the sprite when it next returns to the setup pose.
bool CSkeletonInstance::SetBoneData(const char* bone, int32_t map) {
  if (skeleton_ == nullptr) return false;
  DsMutexLock lock;
  int b = -1;
  if (boneAndMap(data_, bone, map, &b) == nullptr) return false;
  auto& d = const_cast<skel::BoneData&>(data_->bones[size_t(b)]);
  Skeleton_MapGetReal(map, "length", &d.length);
  Skeleton_MapGetReal(map, "x", &d.x);
  Skeleton_MapGetReal(map, "y", &d.y);
  Skeleton_MapGetReal(map, "angle", &d.rotation);
  Skeleton_MapGetReal(map, "xscale", &d.scaleX);
  Skeleton_MapGetReal(map, "yscale", &d.scaleY);
  return true;
}

bool CSkeletonInstance::SetBoneState(const char* bone, int32_t map) {
  if (skeleton_ == nullptr) return false;
  DsMutexLock lock;
  int b = -1;
  if (boneAndMap(data_, bone, map, &b) == nullptr) return false;
  skel::Bone& s = skeleton_->bones[size_t(b)];
  Skeleton_MapGetReal(map, "x", &s.x);
  Skeleton_MapGetReal(map, "y", &s.y);
  Skeleton_MapGetReal(map, "angle", &s.rotation);
  Skeleton_MapGetReal(map, "xscale", &s.scaleX);
  Skeleton_MapGetReal(map, "yscale", &s.scaleY);
  return true;
}

// ---- Bounds ----------------------------------------------------------------

// Decided on the previous pose's polygons, on purpose: a skeleton whose last
// pose showed no box answers false even when the current one would show one.
bool CSkeletonInstance::GetMinMax(float* minX, float* minY, float* maxX, float* maxY) {
  if (skeleton_ == nullptr || bounds_.polygons.empty()) return false;
  skel::SetYDown(true);
  skeleton_->UpdateWorldTransform();
  bounds_.Update(*skeleton_, true);
  *minX = bounds_.minX;
  *minY = bounds_.minY;
  *maxX = bounds_.maxX;
  *maxY = bounds_.maxY;
  return true;
}

int CSkeletonInstance::GetNumBounds() {
  if (skeleton_ == nullptr) return 0;
  bounds_.Update(*skeleton_, true);
  return int(bounds_.polygons.size());
}

bool CSkeletonInstance::GetBounds(int index, const char** name, int* pointCount, std::vector<float>* points) {
  if (skeleton_ == nullptr || index < 0 || size_t(index) >= bounds_.polygons.size()) return false;
  const std::string& boxName = bounds_.boundingBoxes[size_t(index)]->name;
  skel::SetYDown(true);
  skeleton_->UpdateWorldTransform();
  bounds_.Update(*skeleton_, true);
  // The update may show fewer boxes than the last pose did.
  if (size_t(index) >= bounds_.polygons.size()) return false;
  *name = boxName.c_str();
  const std::vector<float>& p = bounds_.polygons[size_t(index)];
  *pointCount = int(p.size() / 2);
  if (points != nullptr) *points = p;
  return true;
}

bool CSkeletonInstance::GetBoundingBox(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, int frame,
                                       float x, float y, float xscale, float yscale, float angleDeg) {
  if (skeleton_ == nullptr || bounds_.polygons.empty()) return false;
  skel::SetYDown(true);
  (void)Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
  *left = Double_ToInt32Indefinite(double(bounds_.minX) + 0.5);
  *top = Double_ToInt32Indefinite(double(bounds_.minY) + 0.5);
  *right = Double_ToInt32Indefinite(double(bounds_.maxX) + 0.5);
  *bottom = Double_ToInt32Indefinite(double(bounds_.maxY) + 0.5);
  return true;
}

// ---- Collision tests -------------------------------------------------------

bool CSkeletonInstance::CollidePoint(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                                     float px, float py) {
  if (skeleton_ == nullptr) return false;
  skel::SetYDown(true);
  (void)Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
  return bounds_.ContainsPoint(px, py) != nullptr;
}

bool CSkeletonInstance::CollideLine(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                                    float x1, float y1, float x2, float y2) {
  if (skeleton_ == nullptr) return false;
  skel::SetYDown(true);
  (void)Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
  return bounds_.IntersectsSegment(x1, y1, x2, y2) != nullptr;
}

// The diagonal first, then the four edges. Only crossings count, so a
// rectangle wholly inside a polygon, or around one, does not collide: the
// behaviour games have always seen.
bool CSkeletonInstance::CollideRectangle(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                                         float x1, float y1, float x2, float y2) {
  if (skeleton_ == nullptr) return false;
  skel::SetYDown(true);
  (void)Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
  const float segments[5][4] = {
      {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
  for (const auto& s : segments)
    if (bounds_.IntersectsSegment(s[0], s[1], s[2], s[3]) != nullptr) return true;
  return false;
}

bool CSkeletonInstance::CollideEllipse(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                                       int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (skeleton_ == nullptr) return false;
  skel::SetYDown(true);
  (void)Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
  // A zero scale has no frame to place a point in; non-finite bounds hold no point.
  if (xscale == 0 || yscale == 0 || bounds_.polygons.empty() || !finiteBounds(bounds_)) return false;
  // 64-bit sums: edges near the int32 limits would overflow.
  const int64_t cx = (int64_t(left) + right) / 2, cy = (int64_t(top) + bottom) / 2;
  const double rx = double((int64_t(right) - left) / 2), ry = double((int64_t(bottom) - top) / 2);
  const double ox = double(x) - bounds_.minX, oy = double(y) - bounds_.minY;
  const double width = double(bounds_.maxX) - bounds_.minX, height = double(bounds_.maxY) - bounds_.minY;
  const bool plain = xscale == 1 && yscale == 1 && std::fabs(angleDeg) < 0.0001f;
  const double theta = -double(angleDeg) * 3.1415927 / 180.0;
  const double sn = std::sin(theta), cs = std::cos(theta);
  const double shiftX = std::trunc(double(x) - ox - 0.5), shiftY = std::trunc(double(y) - oy - 0.5);
  const Scan scan = scanOf(bounds_, left, top, right, bottom);
  for (int64_t px = scan.x0; px <= scan.x1; ++px) {
    for (int64_t py = scan.y0; py <= scan.y1; ++py) {
      const double dx = double(px - cx) / rx, dy = double(py - cy) / ry;
      if (!(dx * dx + dy * dy <= 1.0)) continue;
      double lx, ly;
      if (plain) {
        lx = double(px) - shiftX;
        ly = double(py) - shiftY;
      } else {
        const double fx = double(px) - x, fy = double(py) - y;
        lx = std::floor((fy * sn + fx * cs) / xscale + ox);
        ly = std::floor((fy * cs - fx * sn) / yscale + oy);
      }
      if (!within(lx, width) || !within(ly, height)) continue;
      if (bounds_.ContainsPoint(float(px), float(py)) != nullptr) return true;
    }
  }
  return false;
}

bool CSkeletonInstance::CollideSkeleton(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                                        CSkeletonInstance* other, int otherFrame, float otherX, float otherY,
                                        float otherXscale, float otherYscale, float otherAngleDeg) {
  if (skeleton_ == nullptr || other == nullptr || other->skeleton_ == nullptr) return false;
  skel::SetYDown(true);
  (void)Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
  (void)other->Pose(otherFrame, otherX, otherY, otherXscale, otherYscale, otherAngleDeg, nullptr);
  for (const std::vector<float>& p : other->bounds_.polygons) {
    const size_t n = p.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      const size_t j = (i + 1) % n;
      if (bounds_.IntersectsSegment(p[2 * i], p[2 * i + 1], p[2 * j], p[2 * j + 1]) != nullptr) return true;
    }
  }
  return false;
}

bool CSkeletonInstance::CollideSprite(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                                      CSprite* sprite, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                      int spriteFrame, float spriteX, float spriteY, float spriteXscale,
                                      float spriteYscale, float spriteAngleDeg) {
  if (skeleton_ == nullptr) return false;
  skel::SetYDown(true);
  (void)Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
  if (sprite == nullptr || sprite->frameCount <= 0) return false;
  sprite->UnpackMasks();
  // A precise sprite whose masks were never built is tested by its box alone.
  const std::vector<uint8_t>* mask = nullptr;
  if (!sprite->masks.empty()) {
    const int count = int(sprite->masks.size());
    int f = spriteFrame % count;
    if (f < 0) f += count;
    mask = &sprite->masks[size_t(f)];
  }
  const bool byMask = sprite->precise && mask != nullptr;
  if (spriteXscale == 0 || spriteYscale == 0 || bounds_.polygons.empty() || !finiteBounds(bounds_)) return false;
  const double theta = -double(spriteAngleDeg) * 0.017453292;
  const double sn = std::sin(theta), cs = std::cos(theta);
  const Scan scan = scanOf(bounds_, left, top, right, bottom);
  for (int64_t px = scan.x0; px <= scan.x1; ++px) {
    for (int64_t py = scan.y0; py <= scan.y1; ++py) {
      const double fx = double(px) - spriteX, fy = double(py) - spriteY;
      const double col = std::trunc((fy * sn + fx * cs) / spriteXscale + sprite->originX);
      if (!within(col, sprite->width)) continue;
      const double row = std::trunc((fy * cs - fx * sn) / spriteYscale + sprite->originY);
      if (!within(row, sprite->height)) continue;
      if (byMask) {
        const size_t at = size_t(row) * size_t(sprite->width) + size_t(col);
        if (at >= mask->size() || (*mask)[at] == 0) continue;
      }
      if (bounds_.ContainsPoint(float(px), float(py)) != nullptr) return true;
    }
  }
  return false;
}
