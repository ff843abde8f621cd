// Our skeletal animation runtime: texture atlases, skeleton data read from
// JSON text, posed skeletons with world transforms, region and mesh
// attachments, animations sampled on curves, an animation state with tracks
// and mixing, and bounding-box polygons. FORMAT.md beside this file gives the
// text formats, their defaults and the curve and mix rules.
//
// Coordinates in the data are y-up; with SetYDown(true) the root bone's y
// axis is turned over so that world y grows downwards, as room coordinates
// do. Angles are in degrees, counter-clockwise in the data's space.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace skel {

void SetYDown(bool yDown);
bool YDown();

// ---- Atlas -----------------------------------------------------------------

struct AtlasPage {
  std::string name;
  int width = 0, height = 0;  // page coordinates the region texture coordinates divide by
  int textureId = 0;          // the program's texture for this page; 0 none
};

struct AtlasRegion {
  std::string name;
  AtlasPage* page = nullptr;
  int x = 0, y = 0, width = 0, height = 0;  // on the page; width and height unrotated
  int originalWidth = 0, originalHeight = 0;
  int offsetX = 0, offsetY = 0;  // of the packed rectangle inside the original, from bottom-left
  bool rotate = false;           // stored turned 90 degrees clockwise on the page
  int index = -1;
  float u = 0, v = 0, u2 = 0, v2 = 0;
};

// The program's side of an atlas. loadTexture runs once per page read from
// text, before its regions, and may set the page's textureId, width and
// height; freeTexture runs for every page when an atlas that has it goes away.
struct AtlasCallbacks {
  void (*loadTexture)(AtlasPage& page, const std::string& path, void* user) = nullptr;
  void (*freeTexture)(AtlasPage& page, void* user) = nullptr;
  void* user = nullptr;
};

class Atlas {
 public:
  // Pages and regions from atlas text; `folder` is put before page file names.
  // Null with `error` set when the text is malformed.
  static std::unique_ptr<Atlas> FromText(const char* text, size_t length, const std::string& folder,
                                         const AtlasCallbacks* callbacks, std::string* error);
  Atlas() = default;
  Atlas(const Atlas&) = delete;
  Atlas& operator=(const Atlas&) = delete;
  ~Atlas();

  AtlasPage* AddPage(const std::string& name);
  AtlasRegion* AddRegion(const std::string& name, AtlasPage* page);
  const AtlasRegion* FindRegion(const std::string& name) const;
  const std::vector<std::unique_ptr<AtlasPage>>& Pages() const { return pages_; }
  const std::vector<std::unique_ptr<AtlasRegion>>& Regions() const { return regions_; }
  // freeTexture runs for the pages when the atlas is destroyed; null: never.
  void SetCallbacks(const AtlasCallbacks* callbacks) { callbacks_ = callbacks ? *callbacks : AtlasCallbacks{}; }

 private:
  std::vector<std::unique_ptr<AtlasPage>> pages_;
  std::vector<std::unique_ptr<AtlasRegion>> regions_;
  AtlasCallbacks callbacks_;
};

// ---- Setup data ------------------------------------------------------------

struct BoneData {
  std::string name;
  int index = 0;
  int parent = -1;  // an earlier bone, or -1 for the root
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
};

struct SlotData {
  std::string name;
  int index = 0;
  int bone = 0;
  float r = 1, g = 1, b = 1, a = 1;
  std::optional<std::string> attachmentName;
  int blendMode = 0;  // 0 normal, 1 additive, 2 multiply, 3 screen; read and kept, drawing ignores it
};

enum class AttachmentType { Region, BoundingBox, Mesh, LinkedMesh, Path, Point, Clipping };

struct Bone;
struct Slot;
class Skeleton;

struct Attachment {
  explicit Attachment(AttachmentType t) : type(t) {}
  virtual ~Attachment() = default;
  std::string name;
  AttachmentType type;
};

// Kinds kept by name but neither posed nor drawn (linked meshes, paths,
// points, clipping).
struct OtherAttachment : Attachment {
  using Attachment::Attachment;
};

// Vertices relative to one bone, or weighted over several: `bones` holds, per
// vertex, the bone count then that many bone indices; `vertices` holds x, y
// (unweighted) or x, y, weight per bone entry (weighted).
struct VertexAttachment : Attachment {
  using Attachment::Attachment;
  std::vector<int> bones;
  std::vector<float> vertices;
  int worldVerticesLength = 0;  // 2 per vertex
  // World x, y pairs into `out` (worldVerticesLength floats).
  void ComputeWorldVertices(const Skeleton& skeleton, const Slot& slot, float* out) const;
};

struct RegionAttachment : Attachment {
  RegionAttachment() : Attachment(AttachmentType::Region) {}
  std::string path;
  float x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 32, height = 32;
  float r = 1, g = 1, b = 1, a = 1;
  int pageTexture = 0;
  AtlasPage* page = nullptr;
  float regionOffsetX = 0, regionOffsetY = 0, regionWidth = 0, regionHeight = 0;
  float regionOriginalWidth = 0, regionOriginalHeight = 0;
  float offset[8] = {};  // corners 0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right
  float uvs[8] = {};
  void SetRegion(const AtlasRegion& region);
  void SetUVs(float u, float v, float u2, float v2, bool rotate);
  void UpdateOffset();
  void ComputeWorldVertices(const Bone& bone, float* out) const;
};

struct MeshAttachment : VertexAttachment {
  MeshAttachment() : VertexAttachment(AttachmentType::Mesh) {}
  std::string path;
  float r = 1, g = 1, b = 1, a = 1;
  AtlasPage* page = nullptr;
  float regionU = 0, regionV = 0, regionU2 = 1, regionV2 = 1;
  bool regionRotate = false;
  std::vector<float> regionUVs;  // 0..1 over the region
  std::vector<float> uvs;        // on the page
  std::vector<uint16_t> triangles;
  int hullLength = 0;
  void UpdateUVs();
};

struct BoundingBoxAttachment : VertexAttachment {
  BoundingBoxAttachment() : VertexAttachment(AttachmentType::BoundingBox) {}
};

class Skin {
 public:
  explicit Skin(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  void Add(int slotIndex, const std::string& name, std::unique_ptr<Attachment> attachment);
  Attachment* Get(int slotIndex, const std::string& name) const;
  const std::map<std::pair<int, std::string>, std::unique_ptr<Attachment>>& Entries() const { return entries_; }

 private:
  std::string name_;
  std::map<std::pair<int, std::string>, std::unique_ptr<Attachment>> entries_;
};

struct EventData {
  std::string name;
  int intValue = 0;
  float floatValue = 0;
  std::optional<std::string> stringValue;
};

struct Event {
  const EventData* data = nullptr;
  float time = 0;
  int intValue = 0;
  float floatValue = 0;
  std::optional<std::string> stringValue;
};

// How a key moves to the next: straight, held, or along the cubic Bezier
// from (0, 0) through (cx1, cy1), (cx2, cy2) to (1, 1).
struct Curve {
  enum Kind : uint8_t { Linear, Stepped, Bezier } kind = Linear;
  float cx1 = 0, cy1 = 0, cx2 = 1, cy2 = 1;
  // The eased fraction for a time fraction `percent` (0..1).
  float Apply(float percent) const;
};

enum class TimelineType { Rotate, Translate, Scale, Attachment, Color, DrawOrder, Event };

struct Timeline {
  TimelineType type = TimelineType::Rotate;
  int target = 0;                // bone or slot index
  std::vector<float> times;      // ascending
  std::vector<float> values;     // `Stride()` floats per key
  std::vector<Curve> curves;     // one per key (the last unused)
  std::vector<std::optional<std::string>> names;  // attachment keys
  std::vector<std::vector<int>> drawOrders;        // draw-order keys: slot indexes, empty for setup
  std::vector<Event> events;                       // event keys
  int Stride() const;
};

class Animation {
 public:
  std::string name;
  float duration = 0;
  std::vector<Timeline> timelines;
  // Applies the keys at `time` over the current pose with weight `alpha`
  // (1 sets). With `events`, event keys in (lastTime, time] are appended;
  // looping wraps both times into the duration first.
  void Apply(Skeleton& skeleton, float lastTime, float time, bool loop, std::vector<Event>* events,
             float alpha) const;
};

class SkeletonData {
 public:
  std::string hash, version;
  float width = 0, height = 0;
  std::vector<BoneData> bones;
  std::vector<SlotData> slots;
  std::vector<std::unique_ptr<Skin>> skins;
  Skin* defaultSkin = nullptr;
  std::vector<std::unique_ptr<EventData>> events;
  std::vector<std::unique_ptr<Animation>> animations;

  int FindBone(const std::string& name) const;
  int FindSlot(const std::string& name) const;
  Skin* FindSkin(const std::string& name) const;
  Animation* FindAnimation(const std::string& name) const;
  const EventData* FindEvent(const std::string& name) const;
};

// Reads skeleton data from JSON text; attachments take their regions from
// the atlas. On failure ReadSkeletonData gives null and Error() says why.
class SkeletonJson {
 public:
  explicit SkeletonJson(const Atlas* atlas) : atlas_(atlas) {}
  std::unique_ptr<SkeletonData> ReadSkeletonData(const char* text, size_t length);
  const std::string& Error() const { return error_; }

 private:
  const Atlas* atlas_;
  std::string error_;
};

// ---- Posed skeleton --------------------------------------------------------

struct Bone {
  const BoneData* data = nullptr;
  int parent = -1;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;  // world = [a b; c d] * local + (worldX, worldY)
  void SetToSetupPose();
  float WorldRotationX() const;
  float WorldRotationY() const;
  float WorldScaleX() const;
  float WorldScaleY() const;
};

struct Slot {
  const SlotData* data = nullptr;
  int bone = 0;
  float r = 1, g = 1, b = 1, a = 1;
  Attachment* attachment = nullptr;
};

class Skeleton {
 public:
  explicit Skeleton(const SkeletonData* data);
  const SkeletonData* Data() const { return data_; }
  std::vector<Bone> bones;
  std::vector<Slot> slots;
  std::vector<int> drawOrder;  // slot indexes, back to front
  Skin* skin = nullptr;
  float x = 0, y = 0;
  bool flipX = false, flipY = false;
  float r = 1, g = 1, b = 1, a = 1;

  Bone* RootBone() { return bones.empty() ? nullptr : &bones[0]; }
  void UpdateWorldTransform();
  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();
  // By name; null clears the skin. False (nothing changes) for an unknown name.
  // Slots of the new skin show its attachments where the old skin's showed.
  bool SetSkin(const char* name);
  void SetSkin(Skin* skin);
  Attachment* GetAttachment(int slotIndex, const std::string& name) const;
  int FindBone(const std::string& name) const { return data_->FindBone(name); }
  int FindSlot(const std::string& name) const { return data_->FindSlot(name); }

 private:
  const SkeletonData* data_;
};

// ---- Animation state -------------------------------------------------------

class AnimationStateData {
 public:
  explicit AnimationStateData(const SkeletonData* data) : data_(data) {}
  const SkeletonData* Data() const { return data_; }
  float defaultMix = 0;
  // False when either name is unknown.
  bool SetMix(const std::string& from, const std::string& to, float duration);
  void SetMix(const Animation* from, const Animation* to, float duration);
  float GetMix(const Animation* from, const Animation* to) const;
  const std::map<std::pair<const Animation*, const Animation*>, float>& Mixes() const { return mixes_; }

 private:
  const SkeletonData* data_;
  std::map<std::pair<const Animation*, const Animation*>, float> mixes_;
};

enum EventType { EVENT_START = 0, EVENT_END = 1, EVENT_COMPLETE = 2, EVENT_EVENT = 3 };

struct TrackEntry {
  const Animation* animation = nullptr;
  bool loop = false;
  float time = 0, lastTime = -1, endTime = 0, timeScale = 1;
  float mixTime = 0, mixDuration = 0;
  std::unique_ptr<TrackEntry> previous;  // the entry being mixed out
};

class AnimationState;
// kind is an EventType; `event` is set for EVENT_EVENT; `loopCount` for EVENT_COMPLETE.
using AnimationListener = void (*)(AnimationState& state, int track, int kind, const Event* event, int loopCount);

class AnimationState {
 public:
  explicit AnimationState(const AnimationStateData* data) : data_(data) {}
  const AnimationStateData* Data() const { return data_; }
  float timeScale = 1;
  void* rendererObject = nullptr;
  AnimationListener listener = nullptr;

  // Adds tracks up to `track` as needed. The entry it replaces is mixed out
  // over the mix time of the two animations.
  TrackEntry* SetAnimation(int track, const Animation* animation, bool loop);
  bool SetAnimationByName(int track, const std::string& name, bool loop);
  void ClearTrack(int track);
  void ClearTracks();
  TrackEntry* GetCurrent(int track) const;
  int TrackCount() const { return int(tracks_.size()); }
  // Moves every track's time by `delta` seconds × the time scales; negative
  // deltas rewind.
  void Update(float delta);
  void Apply(Skeleton& skeleton);

 private:
  void notify(int track, int kind, const Event* event, int loopCount);
  const AnimationStateData* data_;
  std::vector<std::unique_ptr<TrackEntry>> tracks_;
  std::vector<Event> events_;  // scratch for Apply
};

// ---- Bounds ----------------------------------------------------------------

class SkeletonBounds {
 public:
  // The world polygons of the visible bounding-box attachments; with
  // `updateAabb` their enclosing rectangle too.
  void Update(const Skeleton& skeleton, bool updateAabb);
  std::vector<std::vector<float>> polygons;  // x, y pairs
  std::vector<const BoundingBoxAttachment*> boundingBoxes;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool AabbContainsPoint(float x, float y) const;
  bool AabbIntersectsSegment(float x1, float y1, float x2, float y2) const;
  // The first attachment whose polygon holds the point (even-odd rule), or null.
  const BoundingBoxAttachment* ContainsPoint(float x, float y) const;
  // The first attachment whose polygon the segment crosses, or null.
  const BoundingBoxAttachment* IntersectsSegment(float x1, float y1, float x2, float y2) const;
  static bool PolygonContainsPoint(const std::vector<float>& polygon, float x, float y);
  static bool PolygonIntersectsSegment(const std::vector<float>& polygon, float x1, float y1, float x2, float y2);
};

}  // namespace skel
