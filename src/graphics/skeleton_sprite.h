// Skeleton sprites: the shared skeleton data of a sprite of kind 2 (from the
// game data's SPRT payload or a ".json" file with its ".atlas"), the
// per-instance skeleton state, posing by frame number, and drawing of the
// attachments and bounding boxes through the vertex batch.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/skel/skel.h"

struct CInstance;
class CSprite;
class CSkeletonInstance;
class ISpriteKinds;

// What skeletons need of the game world above graphics; the runner installs
// them. Null members: no instance has a skeleton state, no events run, the
// frame rate is 30.
struct SkeletonWorldHooks {
  // The instance's skeleton state, made on first use for a skeleton sprite
  // (CInstance::GetSkeleton); null when it has none.
  CSkeletonInstance* (*skeletonOf)(CInstance* instance) = nullptr;
  // Runs the other event `number` on the instance; `eventMap` (or -1) is the
  // ds_map that event_data names meanwhile, destroyed afterwards.
  void (*performOtherEvent)(CInstance* instance, int number, int32_t eventMap) = nullptr;
  // Frames per second for frame numbers: the game speed in layer-format
  // games, else the room's speed (30 without a room).
  int (*frameRate)() = nullptr;
};
extern SkeletonWorldHooks g_SkeletonWorldHooks;

constexpr int SKELETON_EVENT_ANIMATION_UPDATE = 58;
constexpr int SKELETON_EVENT_ANIMATION_EVENT = 59;

int Skeleton_FrameRate();

class CSkeletonSprite {
 public:
  CSkeletonSprite() = default;
  CSkeletonSprite(const CSkeletonSprite&) = delete;
  CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;
  ~CSkeletonSprite() { Free(); }

  // The payload's JSON text with the atlas text and the PNG directly after it
  // (`json` is read only: the texts are unscrambled into the sprite's own
  // copy). Every page of the atlas gets its own texture of the PNG.
  bool LoadFromData(const char* json, uint32_t jsonLength, uint32_t atlasLength, uint32_t pngLength,
                    uint32_t pageWidth, uint32_t pageHeight);
  // A ".json" path: reads "<folder><base>.json" and "<folder><base>.atlas",
  // each from the save area first, then the game's files; page images come
  // from the names the atlas gives them. The caller keeps the sprite only when
  // IsValid(), else frees it and loads the file as an image.
  bool LoadFromFile(const char* path);
  bool LoadFiles(const std::string& base, const std::string& folder);
  bool IsValid() const { return json_ != nullptr && data_ != nullptr && atlas_ != nullptr; }
  // Frees the skeleton data, the reader, then the atlas with its page textures.
  void Free();
  // The reader's error text of the last failed load (empty otherwise).
  const std::string& Error() const { return error_; }

  const skel::SkeletonData* Data() const { return data_.get(); }
  const skel::Atlas* GetAtlas() const { return atlas_.get(); }

  // What sprite drawing does for a skeleton sprite: poses and draws the
  // current draw instance's skeleton when it has one, else a temporary one.
  void DrawSprite(int frame, float x, float y, float xscale, float yscale, float angleDeg, uint32_t colour,
                  float alpha);
  // draw_skeleton: null names mean the first animation and the default skin.
  void Draw(const char* animation, const char* skin, int frame, float x, float y, float xscale, float yscale,
            float angleDeg, uint32_t colour, float alpha, CInstance* instance);
  // draw_skeleton_time; a zero-length animation draws its frame 0.
  void DrawAtTime(const char* animation, const char* skin, float time, float x, float y, float xscale,
                  float yscale, float angleDeg, uint32_t colour, float alpha);
  // draw_skeleton_collision: the bounds of the named (or first) animation.
  void DrawCollision(const char* animation, int frame, float x, float y, float xscale, float yscale,
                     float angleDeg);
  // draw_skeleton_instance: a copy of `source` with the animation and skin
  // (null: the first, the default) posed at the truncated frame; slots empty
  // in the source are emptied and slots showing a sprite attachment show it.
  void DrawInstance(const CSkeletonInstance& source, const char* animation, const char* skin, float frame, float x,
                    float y, float xscale, float yscale, float angleDeg, uint32_t colour, float alpha);

  // ---- Queries (skeleton_query.cpp) ----
  // Each adds to the ds_list `list` in data order: the animation names, the
  // skin names (texts), or per slot the id (a real) of a new map {"name",
  // "bone", "attachment"} whose attachment is the setup one or "(none)".
  // Nothing without such a list or skeleton data.
  void ListAnimations(int32_t list) const;
  void ListSkins(int32_t list) const;
  void ListSlots(int32_t list) const;

 private:
  std::unique_ptr<skel::Atlas> atlas_;
  std::unique_ptr<skel::SkeletonJson> json_;
  std::unique_ptr<skel::SkeletonData> data_;
  std::unique_ptr<std::vector<int>> textures_;  // page textures this sprite made, freed with it
  std::string error_;
  void freeCallbacksForAtlas();
};

class CSkeletonInstance {
 public:
  // An empty state, set up for the sprite's skeleton data when it has some.
  static CSkeletonInstance* Create(const CSkeletonSprite* sprite);
  // Deletes the state, or, while its own pose is running game events, marks
  // it so that the pose deletes it when they return.
  static void Release(CSkeletonInstance* state);
  CSkeletonInstance() = default;
  CSkeletonInstance(const CSkeletonInstance&) = delete;
  CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;
  ~CSkeletonInstance() { Free(); }
  void Init(const skel::SkeletonData* data);
  void Free();

  // Track 0, looping; null: the first animation. An unknown name does nothing.
  void SetAnimation(const char* name);
  // The skin by name (null: the default skin), then the slots' setup pose.
  void SetSkin(const char* name);
  const char* GetSkin() const;
  // The name of the track's animation, "" when none.
  const char* GetTrackAnimation(int track) const;
  // trunc(frame rate × duration + 0.5) of the track's animation; 0 when none.
  int GetTrackFrames(int track) const;
  bool SetMix(const char* from, const char* to, float duration);

  // Poses for a frame number; with an instance its Animation Update event
  // runs first. Nothing moves when frame, place, scales and angle are as
  // last time (the world transform and bounds are still brought up to date
  // for an instance). False when the game's event code released this state
  // meanwhile (its sprite changed): it is gone then, and must not be used.
  bool Pose(int frame, float x, float y, float xscale, float yscale, float angleDeg, CInstance* instance);
  void PoseAtTime(float time, float x, float y, float xscale, float yscale, float angleDeg);

  skel::Skeleton* GetSkeleton() { return skeleton_.get(); }
  const skel::SkeletonBounds& Bounds() const { return bounds_; }
  skel::AnimationState* State() { return state_.get(); }
  int Frame() const { return frame_; }

  bool drawCollision = false;  // also draw the bounding boxes when drawn for its instance

  // ---- Animation control, attachments and copies (skeleton_control.cpp) ----
  // Tracks above this do nothing, like negative ones.
  static constexpr int kMaxTrack = 255;
  // As SetAnimation on any track 0 .. kMaxTrack; null means the first
  // animation on track 0 only. Frame and current animation follow track 0.
  void SetAnimationExt(const char* name, int track);
  void ClearTrack(int track);
  // Track time × frame rate wrapped into 0 .. duration × frame rate; 0 when
  // there is no animation there or the frame rate is 0 or less.
  double GetTrackFrame(int track) const;
  // Seeks the track to the wrapped frame; the next pose applies it. The keys
  // skipped over fire no events.
  void SetTrackFrame(int track, double frame);
  // Seconds and frames of the named animation; an unknown name warns and gives 0.
  float GetAnimationDuration(const char* name) const;
  int GetAnimationFrames(const char* name) const;
  // Null empties the slot. Unless `spriteOnly`, the current skin's
  // attachment of that name, else the first other skin's; then a sprite
  // attachment of that exact name. An unknown slot or name changes nothing.
  void SetAttachment(const char* slot, const char* attachment, bool spriteOnly);
  const char* GetSlotAttachment(const char* slot) const;
  // The name when a skin has that attachment for the slot or a sprite
  // attachment has it; else null.
  const char* FindAttachment(const char* slot, const char* attachment) const;
  // A region attachment cut from the sprite frame's page entry; a sprite or
  // frame without one gets the error line and makes nothing.
  void CreateAttachmentFromSprite(const char* name, class CSprite* sprite, int frame, float xOrigin, float yOrigin,
                                  float xscale, float yscale, float rotation);
  void AddRegionAttachment(const char* name, const char* pageName, int textureId, float width, float height,
                           float u, float v, float u2, float v2, float x, float y, float xscale, float yscale,
                           float rotation);
  void CopySpriteAttachment(const skel::RegionAttachment& attachment, const skel::Atlas& atlas);
  // A state of its own for a copied instance: the source's data, animation,
  // skin, sprite attachments, slot attachments, mix times and pose.
  void CloneFrom(const CSkeletonInstance& source);
  int SpriteAttachmentCount() const { return int(spriteAttachments_.size()); }
  const skel::SkeletonData* Data() const { return data_; }

  // ---- Queries and collision tests (skeleton_query.cpp) ----
  // Bone maps by name into or out of the ds_map `map`: false for an unknown
  // bone or an id naming no map. The setters change only the keys present.
  bool GetBoneData(const char* bone, int32_t map) const;
  bool GetBoneState(const char* bone, int32_t map) const;
  bool SetBoneData(const char* bone, int32_t map);
  bool SetBoneState(const char* bone, int32_t map);
  // False when the last pose showed no polygon; else the world transform and
  // bounds are brought up to date and their rectangle given.
  bool GetMinMax(float* minX, float* minY, float* maxX, float* maxY);
  // The bounds from the skeleton as it stands (no pose); their polygon count.
  int GetNumBounds();
  // The index-th polygon's attachment name, point count and (when `points`
  // is not null) its 2 × count floats; false for an index outside them.
  bool GetBounds(int index, const char** name, int* pointCount, std::vector<float>* points);
  // Poses (no Animation Update) and gives the bounds' rectangle, each edge
  // + 0.5 truncated; false when the previous pose showed no polygon.
  bool GetBoundingBox(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom, int frame, float x, float y,
                      float xscale, float yscale, float angleDeg);
  // The tests pose for (frame, x, y, scales, angle) without an instance,
  // then test the posed polygons in room coordinates.
  bool CollidePoint(int frame, float x, float y, float xscale, float yscale, float angleDeg, float px, float py);
  bool CollideLine(int frame, float x, float y, float xscale, float yscale, float angleDeg, float x1, float y1,
                   float x2, float y2);
  bool CollideRectangle(int frame, float x, float y, float xscale, float yscale, float angleDeg, float x1,
                        float y1, float x2, float y2);
  bool CollideEllipse(int frame, float x, float y, float xscale, float yscale, float angleDeg, int32_t left,
                      int32_t top, int32_t right, int32_t bottom);
  bool CollideSkeleton(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                       CSkeletonInstance* other, int otherFrame, float otherX, float otherY, float otherXscale,
                       float otherYscale, float otherAngleDeg);
  // Against a sprite's mask inside its bounding rectangle (integers).
  bool CollideSprite(int frame, float x, float y, float xscale, float yscale, float angleDeg, CSprite* sprite,
                     int32_t left, int32_t top, int32_t right, int32_t bottom, int spriteFrame, float spriteX,
                     float spriteY, float spriteXscale, float spriteYscale, float spriteAngleDeg);

 private:
  std::vector<std::unique_ptr<skel::RegionAttachment>> spriteAttachments_;
  std::vector<std::unique_ptr<skel::Atlas>> spriteAtlases_;  // one per sprite attachment, same index
  // ---- end of the animation control block ----
  void poseSteps(int frame, float x, float y, float xscale, float yscale, float angleDeg, CInstance* instance);
  int32_t frame_ = 0;
  bool frameSet_ = false;
  bool posing_ = false;    // game events run from this state's pose
  bool released_ = false;  // released meanwhile: the pose deletes it
  float baseXScale_ = 1, baseYScale_ = 1;
  const skel::SkeletonData* data_ = nullptr;
  const skel::Animation* currentAnimation_ = nullptr;
  std::unique_ptr<skel::Skeleton> skeleton_;
  skel::SkeletonBounds bounds_;
  std::unique_ptr<skel::AnimationStateData> stateData_;
  std::unique_ptr<skel::AnimationState> state_;
};

// The texts' scrambling, undone in place: byte = byte - k, then k = k × (k + 1),
// all mod 256, k starting at SKELETON_SCRAMBLE_SEED for each text.
constexpr uint8_t SKELETON_SCRAMBLE_SEED = 0x71;
void Skeleton_Unscramble(char* text, uint32_t length);

void Skeleton_DrawAttachments(skel::Skeleton& skeleton, uint32_t colour, float alpha);
void Skeleton_DrawBounds(const skel::SkeletonBounds& bounds);

// The sprite kinds the runner installs: skeleton loading, freeing and drawing
// (the vector kind keeps the base class's answers).
ISpriteKinds* Skeleton_SpriteKinds();

// The skeleton query built-ins (bone maps, bounds, the name lists), in place
// of their pending rows.
void Skeleton_RegisterQueryBuiltins();
// The map's number under `key` into *out as a float; *out stays when the
// map, the key or a number is missing.
void Skeleton_MapGetReal(int32_t map, const char* key, float* out);
