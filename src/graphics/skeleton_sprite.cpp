// Skeleton sprites: loading (game data payload or files), page textures,
// instance states, posing by frame number and the animation listener.
#include "graphics/skeleton_sprite.h"

#include <cmath>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "data/ds_ids.h"
#include "graphics/draw_builtins.h"
#include "graphics/image_decode.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/texture_page.h"

// Turns an atlas text, a skeleton JSON and page images into the shared data of a CSkeletonSprite,
// and poses that data per instance through CSkeletonInstance. Loading runs one way: the atlas is
// parsed, its callback makes a texture for each page, then the JSON reader resolves against the
// atlas. An instance borrows the sprite's data by raw pointer, so that data must outlive it. Pose
// turns a frame number into an animation step, applies it, then refreshes world transforms and
// bounds. Game code can run in the middle of a pose through the hooks below, which is why
// releasing a state may be put off.
SkeletonWorldHooks g_SkeletonWorldHooks;

namespace {

// What the page callback needs while one atlas is read: the payload's PNG
// when the pages come from the game data, and the textures made so far.
struct PageLoader {
  const uint8_t* png = nullptr;
  uint32_t pngLength = 0;
  int pageWidth = 0, pageHeight = 0;
  std::vector<int>* textures = nullptr;
};

// A texture of the decoded image's own size: the page size given beside the
// image only places regions on it and never says how many pixels there are.
int textureFromPng(const void* data, size_t length, int* width, int* height) {
  // Width and height are filled in by the decoder; the byte count is four per pixel, so a 64 × 32
  // image passes 8192.
  uint8_t* pixels = GR_DecodePNG(data, length, width, height, false);
  if (pixels == nullptr) return -1;
  const int id = GR_Texture_CreateFromPixels(*width, *height, pixels, uint32_t(*width) * uint32_t(*height) * 4u);
  GR_DecodePNG_Free(pixels);
  return id;
}

// The whole file from the save area when it is there, else from the game's files.
uint8_t* readSaveOrBundle(const std::string& path, uint32_t* size) {
  // The choice is made on existence alone: a save file that exists but fails to read does not fall
  // back to the bundle. The caller releases the buffer with MemFree.
  if (LoadSave_SaveFileExists(path.c_str())) return LoadSave_ReadSaveFile(path.c_str(), size);
  if (LoadSave_BundleFileExists(path.c_str())) return LoadSave_ReadBundleFile(path.c_str(), size);
  return nullptr;
}

// A page that cannot be read or decoded keeps texture 0, so its attachments
// draw with texture 0.
void Skeleton_AtlasLoadTexture(skel::AtlasPage& page, const std::string& path, void* user) {
  // The PageLoader is a local of the load method, so this callback may only run while
  // Atlas::FromText does.
  auto* loader = static_cast<PageLoader*>(user);
  int w = 0, h = 0, id = -1;
  // A payload PNG decides the mode: the path is then ignored, and the page takes the size stored
  // in the payload even if the image measures otherwise.
  if (loader->png != nullptr) {
    id = textureFromPng(loader->png, loader->pngLength, &w, &h);
    page.width = loader->pageWidth;
    page.height = loader->pageHeight;
  } else {
    uint32_t size = 0;
    uint8_t* file = readSaveOrBundle(path, &size);
    if (file == nullptr) {
      g_OutputConsole->Output("Skeleton: cannot read page image %s\n", path.c_str());
      return;
    }
    id = textureFromPng(file, size, &w, &h);
    MemFree(file);
    // With no size given beside a file, the image's own size becomes the page size.
    if (id >= 0) page.width = w, page.height = h;
  }
  if (id < 0) return;
  page.textureId = id;
  // Recording the id is what makes the sprite its owner, both for the free callback and for the
  // sweep in CSkeletonSprite::Free.
  loader->textures->push_back(id);
}

// Only the pages this sprite made textures for give them back.
void Skeleton_AtlasFreeTexture(skel::AtlasPage& page, void* user) {
  auto* textures = static_cast<std::vector<int>*>(user);
  // The id leaves the list once freed, so the sweep in CSkeletonSprite::Free cannot free it a
  // second time. An id not in the list, such as texture 0 of a failed page, is left alone.
  for (size_t i = 0; i < textures->size(); ++i) {
    if ((*textures)[i] != page.textureId) continue;
    GR_Texture_Free(page.textureId);
    textures->erase(textures->begin() + long(i));
    return;
  }
}

int frameRate() { return Skeleton_FrameRate(); }

// Passes an animation's keyed events on to the game as the Animation Event. The receiver is the
// instance being drawn at the moment, not one tied to the state, so without a current draw
// instance the event is dropped.
void Skeleton_AnimationListener(skel::AnimationState& state, int track, int kind, const skel::Event* event,
                                int loopCount) {
  (void)state;
  (void)loopCount;
  if (kind != skel::EVENT_EVENT || event == nullptr || g_CurrentDrawInstance == nullptr) return;
  // Checked before the map is made, because the hook is what destroys the map; without it the map
  // would stay behind.
  if (g_SkeletonWorldHooks.performOtherEvent == nullptr) return;
  const char* name = event->data != nullptr ? event->data->name.c_str() : "";
  // The text of this one event wins over the default in its event data; with neither, the game
  // gets an empty text.
  const char* text = event->stringValue ? event->stringValue->c_str()
                     : (event->data != nullptr && event->data->stringValue) ? event->data->stringValue->c_str()
                                                                            : "";
  // Each of the five entries is a key, a number and a text: number entries pass null as the text,
  // text entries pass 0.0 as the number.
  const int32_t map = DsMap_CreateFromPairs(5, "name", 0.0, name, "track", double(track), nullptr, "integer",
                                            double(event->intValue), nullptr, "float", double(event->floatValue),
                                            nullptr, "string", 0.0, text);
  g_SkeletonWorldHooks.performOtherEvent(g_CurrentDrawInstance, SKELETON_EVENT_ANIMATION_EVENT, map);
}

}  // namespace

int Skeleton_FrameRate() {
  return g_SkeletonWorldHooks.frameRate != nullptr ? g_SkeletonWorldHooks.frameRate() : 30;
}

void Skeleton_Unscramble(char* text, uint32_t length) {
  // Each text starts again from the seed, so the JSON and the atlas must be undone separately.
  // With k = 113, a byte 236 becomes 123, which is '{'; the next k is 113 × 114 = 12882, or 82 mod
  // 256.
  uint8_t k = SKELETON_SCRAMBLE_SEED;
  for (uint32_t i = 0; i < length; ++i) {
    text[i] = char(uint8_t(uint8_t(text[i]) - k));
    k = uint8_t(k * (k + 1));
  }
}

// ---- CSkeletonSprite -------------------------------------------------------

bool CSkeletonSprite::LoadFromData(const char* json, uint32_t jsonLength, uint32_t atlasLength, uint32_t pngLength,
                                   uint32_t pageWidth, uint32_t pageHeight) {
  Free();
  // The three parts lie end to end: with a JSON of 100 bytes and an atlas of 40, the atlas starts
  // at 100 and the PNG at 140.
  std::string jsonText(json, jsonLength), atlasText(json + jsonLength, atlasLength);
  Skeleton_Unscramble(jsonText.data(), jsonLength);
  Skeleton_Unscramble(atlasText.data(), atlasLength);
  auto* textures = new std::vector<int>();
  PageLoader loader;
  // The PNG is not scrambled and is read straight from the caller's buffer, which must stay valid
  // during this call.
  loader.png = reinterpret_cast<const uint8_t*>(json + jsonLength + atlasLength);
  loader.pngLength = pngLength;
  loader.pageWidth = int(pageWidth);
  loader.pageHeight = int(pageHeight);
  loader.textures = textures;
  // Owned by the sprite before parsing starts, so that textures made for an atlas that then fails
  // are still found by Free.
  textures_.reset(textures);
  skel::AtlasCallbacks cb;
  cb.loadTexture = Skeleton_AtlasLoadTexture;
  cb.user = &loader;
  atlas_ = skel::Atlas::FromText(atlasText.data(), atlasText.size(), "", &cb, &error_);
  // Must come before loader goes out of scope, since the atlas was read with a pointer to it.
  freeCallbacksForAtlas();
  if (atlas_ == nullptr) return false;
  json_ = std::make_unique<skel::SkeletonJson>(atlas_.get());
  data_ = json_->ReadSkeletonData(jsonText.data(), jsonText.size());
  if (data_ == nullptr) error_ = json_->Error();
  return data_ != nullptr;
}

bool CSkeletonSprite::LoadFromFile(const char* path) {
  // For "sprites/hero.v2.json" the folder is "sprites/" and the base "hero.v2". The folder is cut
  // off first, so a dot in a folder name is not taken for the extension.
  const std::string p = path != nullptr ? path : "";
  const size_t sep = p.find_last_of("\\/");
  const std::string folder = sep == std::string::npos ? "" : p.substr(0, sep + 1);
  std::string base = sep == std::string::npos ? p : p.substr(sep + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  return LoadFiles(base, folder);
}

bool CSkeletonSprite::LoadFiles(const std::string& base, const std::string& folder) {
  Free();
  const std::string atlasPath = folder + base + ".atlas", jsonPath = folder + base + ".json";
  uint32_t atlasSize = 0, jsonSize = 0;
  uint8_t* atlasText = readSaveOrBundle(atlasPath, &atlasSize);
  uint8_t* jsonText = readSaveOrBundle(jsonPath, &jsonSize);
  // Both files are needed. If either is missing, the load ends with false and prints nothing.
  if (atlasText != nullptr && jsonText != nullptr) {
    auto* textures = new std::vector<int>();
    textures_.reset(textures);
    PageLoader loader;
    loader.textures = textures;
    skel::AtlasCallbacks cb;
    cb.loadTexture = Skeleton_AtlasLoadTexture;
    cb.user = &loader;
    atlas_ = skel::Atlas::FromText(reinterpret_cast<const char*>(atlasText), atlasSize, "", &cb, &error_);
    freeCallbacksForAtlas();
    if (atlas_ != nullptr) {
      if (!atlas_->Regions().empty()) {
        const skel::AtlasRegion& r = *atlas_->Regions()[0];
        g_OutputConsole->Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
      }
      if (!atlas_->Pages().empty()) {
        const skel::AtlasPage& pg = *atlas_->Pages()[0];
        g_OutputConsole->Output("First page name: %s, size: %d, %d\n", pg.name.c_str(), pg.width, pg.height);
      }
      json_ = std::make_unique<skel::SkeletonJson>(atlas_.get());
      data_ = json_->ReadSkeletonData(reinterpret_cast<const char*>(jsonText), jsonSize);
      if (data_ == nullptr) error_ = json_->Error();
    }
    // Null data covers a failed atlas as well as failed JSON; error_ holds the text of whichever
    // stopped the load.
    if (data_ != nullptr) {
      g_OutputConsole->Output("Default skin name: %s\n",
                              data_->defaultSkin != nullptr ? data_->defaultSkin->Name().c_str() : "");
    } else {
      g_OutputConsole->Output("Error: %s\n", error_.c_str());
    }
  }
  // The buffers are checked one by one, since one file may have been read while the other was
  // missing.
  if (atlasText != nullptr) MemFree(atlasText);
  if (jsonText != nullptr) MemFree(jsonText);
  return data_ != nullptr;
}

// Replaces the loading callbacks with the freeing one, which works on textures_. That list must
// therefore outlive the atlas. Without an atlas there is nothing to hook up, and Free's sweep
// returns the textures.
void CSkeletonSprite::freeCallbacksForAtlas() {
  if (atlas_ == nullptr) return;
  skel::AtlasCallbacks cb;
  cb.freeTexture = Skeleton_AtlasFreeTexture;
  cb.user = textures_.get();
  atlas_->SetCallbacks(&cb);
}

void CSkeletonSprite::Free() {
  // The order follows who points at whom: the reader was built on the atlas, and the atlas's free
  // callback edits textures_, which goes last. Instances set up from this data must not be used
  // afterwards.
  data_.reset();
  json_.reset();
  atlas_.reset();
  // Textures of an atlas that could not be read whole.
  if (textures_ != nullptr)
    for (int id : *textures_) GR_Texture_Free(id);
  textures_.reset();
}

// ---- CSkeletonInstance -----------------------------------------------------

CSkeletonInstance* CSkeletonInstance::Create(const CSkeletonSprite* sprite) {
  auto* s = new CSkeletonInstance();
  if (sprite != nullptr && sprite->Data() != nullptr) s->Init(sprite->Data());
  return s;
}

void CSkeletonInstance::Release(CSkeletonInstance* state) {
  if (state == nullptr) return;
  if (state->posing_) {
    state->released_ = true;
    return;
  }
  delete state;
}

void CSkeletonInstance::Init(const skel::SkeletonData* data) {
  Free();
  data_ = data;
  skeleton_ = std::make_unique<skel::Skeleton>(data);
  if (skel::Bone* root = skeleton_->RootBone()) {
    // The root's authored scale is kept here because poseSteps overwrites the root's scale with
    // the product of this and the caller's scale.
    baseXScale_ = root->scaleX;
    baseYScale_ = root->scaleY;
  }
  stateData_ = std::make_unique<skel::AnimationStateData>(data);
  state_ = std::make_unique<skel::AnimationState>(stateData_.get());
  state_->rendererObject = this;
  state_->listener = Skeleton_AnimationListener;
  if (!data->animations.empty()) {
    state_->SetAnimation(0, data->animations[0].get(), true);
    frame_ = 0;
    currentAnimation_ = data->animations[0].get();
  }
  // The skin goes on before the slots return to their setup pose, the same order as in SetSkin.
  if (data->defaultSkin != nullptr) skeleton_->SetSkin(data->defaultSkin);
  skeleton_->SetSlotsToSetupPose();
  bounds_ = skel::SkeletonBounds();
}

void CSkeletonInstance::Free() {
  // The animation state was built on a pointer to stateData_, so it goes first.
  state_.reset();
  stateData_.reset();
  bounds_ = skel::SkeletonBounds();
  skeleton_.reset();
  // Their atlases have no callbacks: the textures belong to the sprites.
  spriteAttachments_.clear();
  spriteAtlases_.clear();
  currentAnimation_ = nullptr;
  data_ = nullptr;
  frame_ = 0;
  frameSet_ = false;
}

void CSkeletonInstance::SetAnimation(const char* name) {
  // Init sets data_ before it makes state_, so past this check data_ can be used.
  if (state_ == nullptr) return;
  const skel::Animation* a = nullptr;
  if (name == nullptr) a = data_->animations.empty() ? nullptr : data_->animations[0].get();
  else a = data_->FindAnimation(name);
  if (a == nullptr) return;
  // poseSteps measures its step from frame_, so it has to restart together with the track.
  frame_ = 0;
  currentAnimation_ = a;
  state_->SetAnimation(0, a, true);
}

void CSkeletonInstance::SetSkin(const char* name) {
  if (skeleton_ == nullptr) return;
  if (name == nullptr) skeleton_->SetSkin(data_->defaultSkin);
  else skeleton_->SetSkin(name);
  skeleton_->SetSlotsToSetupPose();
}

const char* CSkeletonInstance::GetSkin() const {
  return skeleton_ != nullptr && skeleton_->skin != nullptr ? skeleton_->skin->Name().c_str() : "";
}

const char* CSkeletonInstance::GetTrackAnimation(int track) const {
  const skel::TrackEntry* e = state_ != nullptr ? state_->GetCurrent(track) : nullptr;
  // The pointer leads into the animation's own name and must not be kept beyond the sprite's data.
  return e != nullptr && e->animation != nullptr ? e->animation->name.c_str() : "";
}

int CSkeletonInstance::GetTrackFrames(int track) const {
  const skel::TrackEntry* e = state_ != nullptr ? state_->GetCurrent(track) : nullptr;
  if (e == nullptr || e->animation == nullptr) return 0;
  // Rounds to the nearest frame: at 30 frames per second, 0.51 seconds give 15. A very short
  // animation can give 0, as 0.01 seconds do, so callers must check before dividing.
  return int(std::trunc(double(frameRate()) * double(e->animation->duration) + 0.5));
}

bool CSkeletonInstance::SetMix(const char* from, const char* to, float duration) {
  return stateData_ != nullptr && from != nullptr && to != nullptr && stateData_->SetMix(from, to, duration);
}

bool CSkeletonInstance::Pose(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                             CInstance* instance) {
  if (skeleton_ == nullptr) return true;
  // Animation events and Animation Update run game code, which may change the
  // instance's sprite and so release this state: it is deleted only after.
  const bool outer = !posing_;
  posing_ = true;
  poseSteps(frame, x, y, xscale, yscale, angleDeg, instance);
  // A pose started by event code inside another pose leaves the flag and the deletion to the
  // outermost one. The object still exists here, so the answer is true even if it has been
  // released.
  if (!outer) return true;
  posing_ = false;
  if (!released_) return true;
  // No member may be touched after this; false tells the caller that the pointer is dead.
  delete this;
  return false;
}

void CSkeletonInstance::poseSteps(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                                  CInstance* instance) {
  skel::Bone* root = skeleton_->RootBone();
  // The root gets only the size of the scale, and its sign goes to flipX and flipY below. An
  // xscale of -2 with a base of 0.5 gives a scale of 1 and a flip.
  const float sx = std::fabs(xscale * baseXScale_), sy = std::fabs(yscale * baseYScale_);
  const bool unchanged = !frameSet_ && frame == frame_ && skeleton_->x == x && skeleton_->y == y &&
                         (root == nullptr || (root->scaleX == sx && root->scaleY == sy && root->rotation == angleDeg));
  if (unchanged && instance == nullptr) return;
  if (!unchanged) {
    const int n = GetTrackFrames(0);
    if (n > 0 && currentAnimation_ != nullptr) {
      // The track moves by a difference of frames, both wrapped to the animation's length. Only a
      // step from the last frame to the first counts as going forward: with n = 10, frame 9 to 10
      // gives a = 0, b = 9 and a delta of 10 - 9 = 1. Other backward steps stay negative, so 5 to
      // 3 gives -2.
      const int a = frame % n, b = frame_ % n;
      const int delta = (b - a < n - 1 ? a : n + a) - b;
      // Frames become seconds as a share of the duration: 1 of 10 frames in a 2 second animation
      // is 0.2.
      state_->Update(float(double(delta) / double(n) * double(currentAnimation_->duration)));
      state_->Apply(*skeleton_);
    }
    frame_ = frame;
    skeleton_->x = x;
    skeleton_->y = y;
    skeleton_->flipX = xscale * baseXScale_ < 0;
    skeleton_->flipY = yscale * baseYScale_ < 0;
    if (root != nullptr) {
      root->scaleX = sx;
      root->scaleY = sy;
      root->rotation = angleDeg;
    }
    // While set, this flag forces the full path even for identical arguments; one full pose uses
    // it up.
    frameSet_ = false;
  }
  // Runs after the animation is applied and before the world transform, so bones changed by the
  // event show in this very pose. The -1 means there is no event map.
  if (instance != nullptr && g_SkeletonWorldHooks.performOtherEvent != nullptr)
    g_SkeletonWorldHooks.performOtherEvent(instance, SKELETON_EVENT_ANIMATION_UPDATE, -1);
  // The event may have released this state, and Pose is about to delete it, so the remaining work
  // is skipped.
  if (released_) return;
  skeleton_->UpdateWorldTransform();
  bounds_.Update(*skeleton_, true);
}

// A zero-length current animation poses frame 0 rather than dividing by its duration.
void CSkeletonInstance::PoseAtTime(float time, float x, float y, float xscale, float yscale, float angleDeg) {
  const float duration = currentAnimation_ != nullptr ? currentAnimation_->duration : 0;
  // Time becomes the nearest frame: 0.5 of 2 seconds at 60 frames is 15. Times past the end are
  // not wrapped here; poseSteps does that with its modulo.
  const int frame = duration > 0 ? int(std::trunc(time / duration * float(GetTrackFrames(0)) + 0.5f)) : 0;
  (void)Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
}
