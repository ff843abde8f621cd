// Drawing skeleton sprites: region and mesh attachments into the vertex
// batch, bounding boxes as lines, the draw_skeleton family's posing of
// temporary states, and the sprite kinds the runner installs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/console.h"
#include "graphics/draw_builtins.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/texture_page.h"
#include "graphics/vector_sprite.h"
#include "render/vertex_batch.h"

namespace {

// Whole triangles per batch request: 5,461 × 3 = 16,383 vertices fit one.
constexpr int kMeshTrianglesPerRequest = GR_D3D_MaxBatchVertices / 3;

// An attachment without a page looks up texture id 0, so callers can pass the page pointer
// unchecked.
Texture* pageTexture(const skel::AtlasPage* page) { return GR_Texture_Get(page != nullptr ? page->textureId : 0); }

// Writes one vertex. The parameter named t goes to the vertex field v, since v is already the name
// of the pointer here.
void put(Vertex_TexColourPos* v, float x, float y, float u, float t, uint32_t colour, float z) {
  v->u = u;
  v->v = t;
  v->colour = colour;
  v->x = x;
  v->y = y;
  v->z = z;
}

// slot × skeleton × drawn × 255, truncated, low 8 bits kept.
uint32_t channel(float slot, float skeleton, float drawn) {
  // With all factors at 1 this gives 255, and a drawn factor of 0.5 gives 127.5, cut to 127.
  // Nothing clamps the product: a slot factor of 2 gives 510, whose low byte is 254. The mask also
  // keeps a large product from spilling into the neighbouring channel when the four are packed
  // together.
  return uint32_t(int64_t(slot * skeleton * drawn * 255.0f)) & 0xFF;
}

// The six vertices of one region: corners 1, 2, 3, 3, 0, 1.
void putRegion(Vertex_TexColourPos* v, const skel::Skeleton& skeleton, const skel::Slot& slot, uint32_t colour,
               float z) {
  // The cast is unchecked, so the caller must already know that the slot holds a region
  // attachment.
  const auto* region = static_cast<const skel::RegionAttachment*>(slot.attachment);
  float w[8];
  region->ComputeWorldVertices(skeleton.bones[size_t(slot.bone)], w);
  // Two triangles, 1-2-3 and 3-0-1, share the edge between corners 1 and 3. The same corner number
  // indexes the world positions and the texture coordinates, so the two arrays must keep one
  // corner order.
  static const int kCorners[6] = {1, 2, 3, 3, 0, 1};
  for (int i = 0; i < 6; ++i) {
    const int c = kCorners[i];
    put(v + i, w[2 * c], w[2 * c + 1], region->uvs[2 * c], region->uvs[2 * c + 1], colour, z);
  }
}

// Poses the mesh once into a scratch buffer, then expands its index list into plain triangles, one
// vertex per index. The slot must hold a mesh attachment, because the cast is not checked.
void drawMesh(const skel::Skeleton& skeleton, const skel::Slot& slot, uint32_t colour) {
  const auto* mesh = static_cast<const skel::MeshAttachment*>(slot.attachment);
  static std::vector<float> s_world;  // reused: nothing allocates per frame once it has grown
  // The length counts floats, not vertices: vertex i sits at 2 * i and 2 * i + 1. The buffer is
  // shared by all calls, so its content only holds until the next mesh is drawn.
  s_world.resize(size_t(mesh->worldVerticesLength));
  mesh->ComputeWorldVertices(skeleton, slot, s_world.data());
  Texture* texture = pageTexture(mesh->page);
  const float z = GR_Hook_CurrentDepth();
  const int total = int(mesh->triangles.size());
  // Each request starts at a multiple of three indices, so no triangle is split between two
  // requests. A mesh of 20,000 triangles has 60,000 indices and takes three requests of 16,383 and
  // one of 10,851. An empty index list requests nothing.
  for (int start = 0; start < total; start += kMeshTrianglesPerRequest * 3) {
    const int count = std::min(total - start, kMeshTrianglesPerRequest * 3);
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, texture, VF_TEX_COLOUR_POS, count));
    // Without room the rest of this mesh is dropped, but the caller still goes on to the next
    // slot.
    if (v == nullptr) return;
    for (int k = 0; k < count; ++k) {
      // The index counts vertices, so it is doubled to reach the x, y pair and the u, v pair.
      const size_t i = mesh->triangles[size_t(start + k)];
      put(v + k, s_world[2 * i], s_world[2 * i + 1], mesh->uvs[2 * i], mesh->uvs[2 * i + 1], colour, z);
    }
  }
}

}  // namespace

// Walks the slots in draw order, which decides what covers what, so only neighbours in that order
// may be joined into one request. The skeleton must already be posed. Attachments that are neither
// regions nor meshes are skipped.
void Skeleton_DrawAttachments(skel::Skeleton& skeleton, uint32_t colour, float alpha) {
  // Red is the lowest byte of the colour and blue the third. The top byte is ignored, because
  // opacity comes in separately as alpha.
  const float r = float(colour & 0xFF) / 255.0f, g = float((colour >> 8) & 0xFF) / 255.0f,
              b = float((colour >> 16) & 0xFF) / 255.0f;
  // Packs alpha, blue, green and red from the top byte down. With every slot and skeleton factor
  // at 1, colour 0x0000FF and alpha 1 give 0xFF0000FF, opaque red.
  auto vertexColour = [&](const skel::Slot& slot) {
    return channel(slot.a, skeleton.a, alpha) << 24 | channel(slot.b, skeleton.b, b) << 16 |
           channel(slot.g, skeleton.g, g) << 8 | channel(slot.r, skeleton.r, r);
  };
  // Tells whether the k-th slot in draw order can extend a run. An empty slot or a mesh ends the
  // run just as another page does; the outer loop then handles that slot itself.
  auto regionOn = [&](size_t k, const skel::AtlasPage* page) {
    const skel::Attachment* a = skeleton.slots[size_t(skeleton.drawOrder[k])].attachment;
    return a != nullptr && a->type == skel::AttachmentType::Region &&
           static_cast<const skel::RegionAttachment*>(a)->page == page;
  };
  const float z = GR_Hook_CurrentDepth();
  const size_t n = skeleton.drawOrder.size();
  for (size_t k = 0; k < n; ++k) {
    const skel::Slot& slot = skeleton.slots[size_t(skeleton.drawOrder[k])];
    if (slot.attachment == nullptr) continue;
    // Slot blend modes are not used: attachments draw with the blend mode in force.
    if (slot.attachment->type == skel::AttachmentType::Mesh) {
      drawMesh(skeleton, slot, vertexColour(slot));
      continue;
    }
    if (slot.attachment->type != skel::AttachmentType::Region) continue;
    // A run of regions on one page would join one batch anyway: it takes its
    // room in one request.
    const skel::AtlasPage* page = static_cast<const skel::RegionAttachment*>(slot.attachment)->page;
    // The run is capped at 5,461 / 2 = 2,730 regions of six vertices, which is 16,380 and still
    // fits one request. A longer run carries on in the next pass of the outer loop. Slot k itself
    // has already been checked, so the run holds at least one region.
    size_t end = k + 1;
    while (end < n && end - k < size_t(kMeshTrianglesPerRequest / 2) && regionOn(end, page)) ++end;
    auto* v = static_cast<Vertex_TexColourPos*>(
        AllocVerts(PR_TRIANGLELIST, pageTexture(page), VF_TEX_COLOUR_POS, int(6 * (end - k))));
    // Unlike a failed request inside a mesh, this one ends the drawing of the whole skeleton.
    if (v == nullptr) return;
    // Colour is worked out per slot, so regions in one run may differ in tint while sharing a
    // texture.
    for (; k < end; ++k, v += 6) {
      const skel::Slot& s = skeleton.slots[size_t(skeleton.drawOrder[k])];
      putRegion(v, skeleton, s, vertexColour(s), z);
    }
    // The inner loop leaves k at end, and the outer loop adds one more. For a run from 3 up to 6,
    // k goes back to 5 so that the next pass starts at 6; without this step slot 6 would be
    // skipped.
    --k;
  }
}

// Without any bounding-box polygon there is no rectangle to draw either.
void Skeleton_DrawBounds(const skel::SkeletonBounds& bounds) {
  if (bounds.polygons.empty()) return;
  // The four lines go round the rectangle, each starting where the last one ended.
  GR_Draw_Line(bounds.minX, bounds.minY, bounds.minX, bounds.maxY);
  GR_Draw_Line(bounds.minX, bounds.maxY, bounds.maxX, bounds.maxY);
  GR_Draw_Line(bounds.maxX, bounds.maxY, bounds.maxX, bounds.minY);
  GR_Draw_Line(bounds.maxX, bounds.minY, bounds.minX, bounds.minY);
  for (const auto& p : bounds.polygons) {
    const size_t n = p.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      // The remainder joins the last point to the first: a triangle gives 0-1, 1-2 and 2-0. A
      // polygon without points never enters the loop, so n is not zero here.
      const size_t j = (i + 1) % n;
      GR_Draw_Line(p[2 * i], p[2 * i + 1], p[2 * j], p[2 * j + 1]);
    }
  }
}

// Prefers the skeleton state of the instance being drawn, so that its own animation and skin show.
// Without such a state it falls back to Draw, which poses a temporary one.
void CSkeletonSprite::DrawSprite(int frame, float x, float y, float xscale, float yscale, float angleDeg,
                                 uint32_t colour, float alpha) {
  CInstance* current = g_CurrentDrawInstance;
  CSkeletonInstance* state =
      current != nullptr && g_SkeletonWorldHooks.skeletonOf != nullptr ? g_SkeletonWorldHooks.skeletonOf(current)
                                                                        : nullptr;
  if (state != nullptr && state->GetSkeleton() != nullptr) {
    // The axis direction is set on the skel library and not on one skeleton, so each drawing path
    // sets it before posing.
    skel::SetYDown(true);
    // A pose that reports false draws nothing, neither the attachments nor the collision outline.
    if (!state->Pose(frame, x, y, xscale, yscale, angleDeg, current)) return;
    Skeleton_DrawAttachments(*state->GetSkeleton(), colour, alpha);
    // The bounds are read after posing, so the outline belongs to the placement just drawn.
    if (state->drawCollision) Skeleton_DrawBounds(state->Bounds());
    return;
  }
  Draw(nullptr, nullptr, frame, x, y, xscale, yscale, angleDeg, colour, alpha, nullptr);
}

// Draws with a named animation and skin, on the state of the given instance if it has one and
// otherwise on a temporary. Changes made to an instance's own state outlast this call.
void CSkeletonSprite::Draw(const char* animation, const char* skin, int frame, float x, float y, float xscale,
                           float yscale, float angleDeg, uint32_t colour, float alpha, CInstance* instance) {
  if (!IsValid()) return;
  skel::SetYDown(true);
  CSkeletonInstance* own = instance != nullptr && g_SkeletonWorldHooks.skeletonOf != nullptr
                               ? g_SkeletonWorldHooks.skeletonOf(instance)
                               : nullptr;
  // Declared outside the branch because own points into it until the function ends.
  std::unique_ptr<CSkeletonInstance> temporary;
  if (own == nullptr) {
    temporary.reset(CSkeletonInstance::Create(this));
    own = temporary.get();
  }
  if (animation != nullptr) {
    // Only a differing name is set, so repeated draws leave an animation that is already on track
    // 0 alone. A null name skips the comparison and is passed on every time.
    if (std::string(animation) != own->GetTrackAnimation(0)) own->SetAnimation(animation);
  } else {
    own->SetAnimation(nullptr);
  }
  if (skin != nullptr) {
    if (std::string(skin) != own->GetSkin()) own->SetSkin(skin);
  } else {
    own->SetSkin(nullptr);
  }
  if (!own->Pose(frame, x, y, xscale, yscale, angleDeg, nullptr)) return;
  if (own->GetSkeleton() != nullptr) Skeleton_DrawAttachments(*own->GetSkeleton(), colour, alpha);
}

// Poses by time instead of frame, on a fresh temporary, so no instance's state is read or changed.
// Being fresh, it needs no comparison with a current animation or skin.
void CSkeletonSprite::DrawAtTime(const char* animation, const char* skin, float time, float x, float y,
                                 float xscale, float yscale, float angleDeg, uint32_t colour, float alpha) {
  if (!IsValid()) return;
  skel::SetYDown(true);
  std::unique_ptr<CSkeletonInstance> temporary(CSkeletonInstance::Create(this));
  temporary->SetAnimation(animation);
  temporary->SetSkin(skin);
  temporary->PoseAtTime(time, x, y, xscale, yscale, angleDeg);
  if (temporary->GetSkeleton() != nullptr) Skeleton_DrawAttachments(*temporary->GetSkeleton(), colour, alpha);
}

// Outlines the bounding boxes of a temporary state. No skin is chosen here, and no attachment is
// drawn.
void CSkeletonSprite::DrawCollision(const char* animation, int frame, float x, float y, float xscale, float yscale,
                                    float angleDeg) {
  if (!IsValid()) return;
  skel::SetYDown(true);
  std::unique_ptr<CSkeletonInstance> temporary(CSkeletonInstance::Create(this));
  temporary->SetAnimation(animation);
  (void)temporary->Pose(frame, x, y, xscale, yscale, angleDeg, nullptr);
  Skeleton_DrawBounds(temporary->Bounds());
}

// ---- The sprite kinds ------------------------------------------------------

namespace {

// Adapts the sprite code's interface to the skeleton and vector functions. It holds no state of
// its own: the skeleton hangs on the sprite as a pointer that these methods cast back to
// CSkeletonSprite, so nothing else may be stored there.
class SkeletonSpriteKinds : public ISpriteKinds {
 public:
  bool LoadSkeleton(CSprite& sprite, const char* json, uint32_t jsonLength, const char* atlas, uint32_t atlasLength,
                    const uint8_t* png, uint32_t pngLength, uint32_t pageWidth, uint32_t pageHeight) override {
    (void)atlas;
    (void)png;
    // The old skeleton goes before the new one is tried, so a failed load leaves the sprite
    // without any. LoadSkeletonFile does the reverse and keeps the old one on failure.
    FreeSkeleton(sprite);
    auto s = std::make_unique<CSkeletonSprite>();
    if (!s->LoadFromData(json, jsonLength, atlasLength, pngLength, pageWidth, pageHeight) || !s->IsValid()) {
      g_OutputConsole->Output("Skeleton: %s\n", s->Error().c_str());
      return false;
    }
    // Ownership passes to the sprite here, and FreeSkeleton ends it.
    sprite.skeleton = s.release();
    return true;
  }
  // A ".json" added at run time: its ".atlas" and pages beside it. An
  // invalid skeleton is freed and the caller loads the file as an image.
  bool LoadSkeletonFile(CSprite& sprite, const char* path) override {
    auto s = std::make_unique<CSkeletonSprite>();
    if (!s->LoadFromFile(path) || !s->IsValid()) {
      s->Free();
      return false;
    }
    // Reached only with a valid replacement in hand, so the old skeleton is freed just before its
    // pointer is overwritten.
    FreeSkeleton(sprite);
    sprite.skeleton = s.release();
    return true;
  }
  void FreeSkeleton(CSprite& sprite) override {
    delete static_cast<CSkeletonSprite*>(sprite.skeleton);
    // Deleting null does nothing, so clearing the pointer lets this run again, and lets
    // DrawSkeleton see that there is nothing to draw.
    sprite.skeleton = nullptr;
  }
  void DrawSkeleton(CSprite& sprite, int frame, float x, float y, float xscale, float yscale, float angleDeg,
                    uint32_t colour, float alpha) override {
    if (sprite.skeleton == nullptr) return;
    static_cast<CSkeletonSprite*>(sprite.skeleton)->DrawSprite(frame, x, y, xscale, yscale, angleDeg, colour, alpha);
  }
  // The caller owns the returned state and hands it back through FreeSkeletonInstance.
  CSkeletonInstance* NewSkeletonInstance(const CSprite& sprite) override {
    return CSkeletonInstance::Create(static_cast<const CSkeletonSprite*>(sprite.skeleton));
  }
  CSkeletonInstance* CopySkeletonInstance(const CSkeletonInstance& source) override {
    // The copy starts without a sprite, and CloneFrom then fills it from the source.
    CSkeletonInstance* copy = CSkeletonInstance::Create(nullptr);
    copy->CloneFrom(source);
    return copy;
  }
  void FreeSkeletonInstance(CSkeletonInstance* state) override { CSkeletonInstance::Release(state); }
  int SkeletonTrackFrames(const CSkeletonInstance& state, int track) override { return state.GetTrackFrames(track); }
  // Vector sprites (vector_load.cpp, vector_draw.cpp).
  bool LoadVector(CSprite& sprite, const uint8_t* data, size_t available) override {
    // Embedded vector data keeps the origin already set on the sprite, whereas LoadVectorFile is
    // given one by its caller.
    return Vector_Load(sprite, data, available, sprite.originX, sprite.originY);
  }
  void FreeVectorData(CSprite& sprite) override { Vector_Free(sprite); }
  bool VectorBounds(const CSprite& sprite, int frame, RectI* box) override { return Vector_Bounds(sprite, frame, box); }
  void DrawVector(CSprite& sprite, int frame, float xo, float yo, float x, float y, float xscale, float yscale,
                  float angleDeg, uint32_t colour, float alpha) override {
    Vector_Draw(sprite, frame, xo, yo, x, y, xscale, yscale, angleDeg, colour, alpha);
  }
  bool LoadVectorFile(CSprite& sprite, const char* path, int xOrigin, int yOrigin) override {
    return Vector_LoadFile(sprite, path, xOrigin, yOrigin);
  }
};

}  // namespace

ISpriteKinds* Skeleton_SpriteKinds() {
  // One shared object, made on the first call and kept until the program ends, so callers must not
  // delete it.
  static SkeletonSpriteKinds kinds;
  return &kinds;
}
