// Skeleton states driven by game code: animations on any track, seeking by
// frame, durations, slot attachments from skins or made from sprite frames,
// copies of a whole state, and drawing another instance's pose.
#include <cmath>
#include <string>

#include "base/console.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"

namespace {

// v - m × floor(v / m): into 0 .. m; v unchanged when m is 0 or less.
double wrap(double v, double m) { return m > 0 ? v - m * std::floor(v / m) : v; }

// The data must not be null. Data without animations gives null, which SetAnimationExt treats as
// nothing to play.
const skel::Animation* firstAnimation(const skel::SkeletonData* data) {
  return data->animations.empty() ? nullptr : data->animations[0].get();
}

}  // namespace

// A null name means the first animation on track 0 and nothing on other tracks. An unknown name or
// a track outside 0 to kMaxTrack returns before any change, so what was playing goes on.
void CSkeletonInstance::SetAnimationExt(const char* name, int track) {
  if (state_ == nullptr || track < 0 || track > kMaxTrack) return;
  const skel::Animation* a = nullptr;
  if (name == nullptr) a = track == 0 ? firstAnimation(data_) : nullptr;
  else a = data_->FindAnimation(name);
  if (a == nullptr) return;
  // frame_ and currentAnimation_ follow track 0 alone; other tracks must not disturb them.
  // CloneFrom later poses its copy at this frame_.
  if (track == 0) {
    frame_ = 0;
    currentAnimation_ = a;
  }
  state_->SetAnimation(track, a, true);
}

void CSkeletonInstance::ClearTrack(int track) {
  if (state_ != nullptr) state_->ClearTrack(track);
}

// Turns the track's time into frames and wraps it at the animation's length. With 2 seconds at 30
// frames a second the length is 60, so a time of 2.5 gives 75 and is reported as 15. An empty
// track or a frame rate of 0 gives 0.
double CSkeletonInstance::GetTrackFrame(int track) const {
  const skel::TrackEntry* e = state_ != nullptr ? state_->GetCurrent(track) : nullptr;
  const int rate = Skeleton_FrameRate();
  if (e == nullptr || e->animation == nullptr || rate <= 0) return 0;
  return wrap(double(e->time) * rate, double(e->animation->duration) * rate);
}

void CSkeletonInstance::SetTrackFrame(int track, double frame) {
  skel::TrackEntry* e = state_ != nullptr ? state_->GetCurrent(track) : nullptr;
  const int rate = Skeleton_FrameRate();
  // The rate is a divisor below, and an infinite or NaN frame would leave NaN in the track's time.
  if (e == nullptr || e->animation == nullptr || rate <= 0 || !std::isfinite(frame)) return;
  // The reverse of GetTrackFrame. With 60 frames at 30 a second, frame 75 wraps to 15 and becomes
  // 0.5 seconds, frame -5 wraps to 55, and frame 60 goes back to 0.
  e->time = float(wrap(frame, double(e->animation->duration) * rate) / rate);
  // A seek plays no keys between the old time and the new one.
  e->lastTime = e->time;
  // Makes the next pose run in full even if nothing else has changed; otherwise the seek might not
  // show.
  frameSet_ = true;
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const {
  // A null name is handled as one that was not found, and is printed as "".
  const skel::Animation* a = data_ != nullptr && name != nullptr ? data_->FindAnimation(name) : nullptr;
  if (a == nullptr) {
    g_OutputConsole->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
    return 0;
  }
  return a->duration;
}

int CSkeletonInstance::GetAnimationFrames(const char* name) const {
  const skel::Animation* a = data_ != nullptr && name != nullptr ? data_->FindAnimation(name) : nullptr;
  if (a == nullptr) {
    g_OutputConsole->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
    return 0;
  }
  // Adding a half before cutting off the fraction rounds to the nearest frame: 1.25 seconds at 30
  // frames a second is 37.5 and gives 38.
  return int(std::trunc(double(Skeleton_FrameRate()) * double(a->duration) + 0.5));
}

// ---- Attachments -----------------------------------------------------------

void CSkeletonInstance::SetAttachment(const char* slot, const char* attachment, bool spriteOnly) {
  if (skeleton_ == nullptr || slot == nullptr) return;
  const int index = data_->FindSlot(slot);
  if (index < 0) return;
  skel::Slot& s = skeleton_->slots[size_t(index)];
  // Null empties the slot, whatever spriteOnly says.
  if (attachment == nullptr) {
    s.attachment = nullptr;
    return;
  }
  const std::string name = attachment;
  if (!spriteOnly) {
    // The current skin is asked first, then the others in the order of the data, so an attachment
    // can be shown even when the current skin lacks it.
    skel::Attachment* found = skeleton_->skin != nullptr ? skeleton_->skin->Get(index, name) : nullptr;
    for (size_t i = 0; found == nullptr && i < data_->skins.size(); ++i)
      if (data_->skins[i].get() != skeleton_->skin) found = data_->skins[i]->Get(index, name);
    if (found != nullptr) s.attachment = found;
  }
  // This runs after a skin match too, so an attachment made from a sprite takes precedence over a
  // skin's of the same name. Among several with one name the first made is used. If nothing
  // matches, the slot keeps what it had.
  for (const auto& a : spriteAttachments_) {
    if (a->name != name) continue;
    // The slot holds a plain pointer; spriteAttachments_ owns the object and must keep it while a
    // slot shows it.
    s.attachment = a.get();
    return;
  }
}

const char* CSkeletonInstance::GetSlotAttachment(const char* slot) const {
  if (skeleton_ == nullptr || slot == nullptr) return "";
  const int index = data_->FindSlot(slot);
  if (index < 0) return "";
  const skel::Attachment* a = skeleton_->slots[size_t(index)].attachment;
  // The text belongs to the attachment, so a caller that keeps it beyond the attachment's life
  // must copy it.
  return a != nullptr ? a->name.c_str() : "";
}

// Answers with the caller's own pointer, so the result only says that the name exists. Attachments
// made from sprites belong to no slot, so they are found even when the slot is unknown.
const char* CSkeletonInstance::FindAttachment(const char* slot, const char* attachment) const {
  if (data_ == nullptr || slot == nullptr || attachment == nullptr) return nullptr;
  const int index = data_->FindSlot(slot);
  const std::string name = attachment;
  if (index >= 0)
    for (const auto& skin : data_->skins)
      if (skin->Get(index, name) != nullptr) return attachment;
  for (const auto& a : spriteAttachments_)
    if (a->name == name) return attachment;
  return nullptr;
}

void CSkeletonInstance::CreateAttachmentFromSprite(const char* name, CSprite* sprite, int frame, float xOrigin,
                                                   float yOrigin, float xscale, float yscale, float rotation) {
  if (sprite == nullptr || name == nullptr) return;
  // A frame without a page entry (offset 0) cannot give a region either.
  const TPageEntry* e = sprite->HasPageEntries() ? sprite->PageEntry(sprite->WrapFrame(frame)) : nullptr;
  const TextureEntry* t = e != nullptr ? GR_Texture_Entry(e->texture) : nullptr;
  // Without a page entry and its texture there is nothing to cut the region from, so the sprite is
  // reported and no attachment is made.
  if (t == nullptr) {
    g_OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n",
                            sprite->name != nullptr ? sprite->name : "");
    return;
  }
  // The edges are in texture pixels and are scaled to texture coordinates below. A source 32 wide
  // at x 64, with a texelWidth of 1/256, runs from 0.25 to 0.375.
  const float left = float(e->sourceX), top = float(e->sourceY);
  const float right = float(e->sourceX + e->sourceWidth), bottom = float(e->sourceY + e->sourceHeight);
  // The entry's target offset is taken off the origin: an xOrigin of 16 and a targetX of 4 give x
  // 12.
  AddRegionAttachment(name, sprite->name != nullptr ? sprite->name : "", e->texture, float(e->sourceWidth),
                      float(e->sourceHeight), left * t->texelWidth, top * t->texelHeight, right * t->texelWidth,
                      bottom * t->texelHeight, xOrigin - float(e->targetX), yOrigin - float(e->targetY), xscale,
                      yscale, rotation);
}

void CSkeletonInstance::AddRegionAttachment(const char* name, const char* pageName, int textureId, float width,
                                            float height, float u, float v, float u2, float v2, float x, float y,
                                            float xscale, float yscale, float rotation) {
  if (data_ == nullptr) return;
  // Each attachment gets an atlas of its own with one page and one region, which is the shape
  // CopySpriteAttachment reads back.
  auto atlas = std::make_unique<skel::Atlas>();
  skel::AtlasPage* page = atlas->AddPage(pageName);
  page->textureId = textureId;
  if (const TextureEntry* t = GR_Texture_Entry(textureId)) {
    page->width = t->width;
    page->height = t->height;
  }
  skel::AtlasRegion* region = atlas->AddRegion(name, page);
  region->width = region->originalWidth = int(width);
  region->height = region->originalHeight = int(height);
  region->u = u, region->v = v, region->u2 = u2, region->v2 = v2;
  auto a = std::make_unique<skel::RegionAttachment>();
  a->name = a->path = name;
  a->SetRegion(*region);
  a->width = width;
  a->height = height;
  a->x = x;
  a->y = y;
  a->scaleX = xscale;
  a->scaleY = yscale;
  a->rotation = rotation;
  // Must follow the size, place, scale and rotation set above, since the offsets are worked out
  // from them.
  a->UpdateOffset();
  // The two lists grow together, so one index gives an attachment and its atlas; CloneFrom depends
  // on that. Growing them does not move the attachments themselves, so pointers held by slots stay
  // valid.
  spriteAttachments_.push_back(std::move(a));
  spriteAtlases_.push_back(std::move(atlas));
}

void CSkeletonInstance::CopySpriteAttachment(const skel::RegionAttachment& attachment, const skel::Atlas& atlas) {
  if (atlas.Pages().empty() || atlas.Regions().empty()) return;
  const skel::AtlasPage& page = *atlas.Pages()[0];
  const skel::AtlasRegion& region = *atlas.Regions()[0];
  // The stored x and y already have the target offset taken off, so they go straight to
  // AddRegionAttachment; going through CreateAttachmentFromSprite would subtract it twice.
  AddRegionAttachment(attachment.name.c_str(), page.name.c_str(), page.textureId, attachment.width,
                      attachment.height, region.u, region.v, region.u2, region.v2, attachment.x, attachment.y,
                      attachment.scaleX, attachment.scaleY, attachment.rotation);
}

// ---- Copies ----------------------------------------------------------------

void CSkeletonInstance::CloneFrom(const CSkeletonInstance& source) {
  // Copying a state without data leaves this one freed as well.
  if (source.data_ == nullptr) {
    Free();
    return;
  }
  Init(source.data_);
  if (skeleton_ == nullptr || source.skeleton_ == nullptr) return;
  // Once per source track, always with track 0's animation.
  for (int i = 0; i < source.state_->TrackCount(); ++i) SetAnimation(source.GetTrackAnimation(0));
  // The skin and the sprite attachments come before the slots, because SetAttachment finds
  // attachments by name in just those places.
  if (source.skeleton_->skin != nullptr) SetSkin(source.skeleton_->skin->Name().c_str());
  for (size_t i = 0; i < source.spriteAttachments_.size(); ++i)
    CopySpriteAttachment(*source.spriteAttachments_[i], *source.spriteAtlases_[i]);
  for (const skel::Slot& s : source.skeleton_->slots)
    if (s.attachment != nullptr) SetAttachment(s.data->name.c_str(), s.attachment->name.c_str(), false);
  stateData_->defaultMix = source.stateData_->defaultMix;
  for (const auto& [pair, duration] : source.stateData_->Mixes()) stateData_->SetMix(pair.first, pair.second, duration);
  drawCollision = source.drawCollision;
  // The full pose runs whatever the place: the change test would skip it
  // for a copy that stands where the source stood on its first frame.
  const skel::Skeleton& from = *source.skeleton_;
  // The first bone is the root; its scale and rotation stand in for those of the whole skeleton,
  // or 1 and 0 when there are no bones.
  const skel::Bone* root = from.bones.empty() ? nullptr : &from.bones[0];
  frameSet_ = true;
  (void)Pose(source.frame_, from.x, from.y, root != nullptr ? root->scaleX : 1, root != nullptr ? root->scaleY : 1,
             root != nullptr ? root->rotation : 0, nullptr);
  // Lowered again so that the forcing ends with this one pose.
  frameSet_ = false;
}

// ---- Drawing another instance's pose ---------------------------------------

void CSkeletonSprite::DrawInstance(const CSkeletonInstance& source, const char* animation, const char* skin,
                                   float frame, float x, float y, float xscale, float yscale, float angleDeg,
                                   uint32_t colour, float alpha) {
  if (!IsValid()) return;
  // A setting of the skel code as a whole, not of one skeleton, so it is made before the copy is
  // posed.
  skel::SetYDown(true);
  // Starts empty and gets its data from CloneFrom. The unique_ptr frees it on each way out, so the
  // copy lives for this one drawing.
  std::unique_ptr<CSkeletonInstance> copy(CSkeletonInstance::Create(nullptr));
  copy->CloneFrom(source);
  // The requested animation and skin replace the ones just cloned, so they must come after
  // CloneFrom.
  copy->SetAnimation(animation);
  copy->SetSkin(skin);
  (void)copy->Pose(int(frame), x, y, xscale, yscale, angleDeg, nullptr);  // no instance owns it: never released
  skel::Skeleton* mine = copy->GetSkeleton();
  const skel::Skeleton* theirs = const_cast<CSkeletonInstance&>(source).GetSkeleton();
  if (mine == nullptr || theirs == nullptr) return;
  // Done after the skin and the pose so that they cannot undo it. Slots empty in the source are
  // emptied here, which CloneFrom does not do. As spriteOnly is true, only names of sprite
  // attachments are matched: a slot showing a skin's attachment keeps what the requested skin and
  // animation gave it.
  for (const skel::Slot& s : theirs->slots)
    copy->SetAttachment(s.data->name.c_str(), s.attachment != nullptr ? s.attachment->name.c_str() : nullptr, true);
  Skeleton_DrawAttachments(*mine, colour, alpha);
}
