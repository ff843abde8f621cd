// d3d models: the item list, drawing through per-texture recorders, and the
// model table.
#include "graphics/d3d_model.h"

#include <cmath>

#include "graphics/d3d_primitives.h"
#include "graphics/d3d_recorder.h"
#include "graphics/primitives.h"
#include "render/draw_services.h"

namespace {

// The index is the model id scripts hold. A destroyed model leaves a null entry rather than being
// erased, since erasing would shift the ids of the models after it.
std::vector<std::unique_ptr<C3DModel>> s_models;

// A stored value is read either as a float or as an integer, and the item's kind decides which;
// Model_ValueIsInteger lists the integer places.
float f(const ModelItem& item, int i) { return item.values[i].f; }
int32_t n(const ModelItem& item, int i) { return item.values[i].i; }

// A primitive kind kept as a float, to the nearest integer; values no kind
// can have (NaN, out of range) become 0, which draws nothing.
int32_t kindOf(float value) {
  // Written as a negated comparison so that NaN, which fails every comparison, also returns 0. The
  // limit keeps the rounded value well inside int32.
  if (!(std::fabs(value) < 1e6f)) return 0;
  return int32_t(std::lrint(value));
}

// Replays one item with the drawing texture; true when it uses the draw colour.
bool replay(const ModelItem& it, int64_t texture) {
  // The return value lets Draw decide whether a recording depends on the draw colour: plain
  // vertices and whole shapes do, while begin, end and vertices with their own colour do not.
  switch (it.kind) {
    case MODEL_BEGIN: GR_3D_PrimitiveBegin(kindOf(f(it, 0)), texture); return false;
    case MODEL_END: GR_3D_PrimitiveEnd(); return false;
    case MODEL_VERTEX: GR_3D_Vertex(f(it, 0), f(it, 1), f(it, 2)); return true;
    case MODEL_VERTEX_COLOUR: GR_3D_VertexColour(f(it, 0), f(it, 1), f(it, 2), n(it, 3), f(it, 4)); return false;
    case MODEL_VERTEX_TEXTURE: GR_3D_VertexTexture(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4)); return true;
    case MODEL_VERTEX_TEXTURE_COLOUR:
      GR_3D_VertexTextureColour(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), n(it, 5), f(it, 6));
      return false;
    case MODEL_VERTEX_NORMAL:
      GR_3D_VertexNormal(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5));
      return true;
    case MODEL_VERTEX_NORMAL_COLOUR:
      GR_3D_VertexNormalColour(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5), n(it, 6), f(it, 7));
      return false;
    case MODEL_VERTEX_NORMAL_TEXTURE:
      GR_3D_VertexNormalTexture(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5), f(it, 6), f(it, 7));
      return true;
    case MODEL_VERTEX_NORMAL_TEXTURE_COLOUR:
      GR_3D_VertexNormalTextureColour(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5), f(it, 6), f(it, 7),
                                      n(it, 8), f(it, 9));
      return false;
    case MODEL_BLOCK:
      GR_3D_DrawBlock(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5), texture, f(it, 6), f(it, 7));
      return true;
    case MODEL_CYLINDER:
    case MODEL_CONE: {
      // Both routines have the same parameters, so one call serves the two kinds.
      auto* shape = it.kind == MODEL_CYLINDER ? GR_3D_DrawCylinder : GR_3D_DrawCone;
      // Only the low byte of the closed value counts: 1 is closed, 256 is open.
      shape(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5), texture, f(it, 6), f(it, 7),
            (n(it, 8) & 0xFF) != 0, n(it, 9));
      return true;
    }
    case MODEL_ELLIPSOID:
      GR_3D_DrawEllipsoid(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5), texture, f(it, 6), f(it, 7),
                          n(it, 8));
      return true;
    case MODEL_WALL:
      GR_3D_DrawWall(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5), texture, f(it, 6), f(it, 7));
      return true;
    case MODEL_FLOOR:
      GR_3D_DrawFloor(f(it, 0), f(it, 1), f(it, 2), f(it, 3), f(it, 4), f(it, 5), texture, f(it, 6), f(it, 7));
      return true;
    default: return false;  // kinds above 15 are skipped
  }
}

// Still draws what it was recorded against: the texture value resolves to
// the same back-end texture in the same slot generation.
bool stillValid(const GraphicsRecorder& r) {
  // The texture is resolved afresh on each check. Comparing the record alone would miss a slot
  // that was refilled and happens to have the same record, which is what the generation catches.
  const GR_3D_TextureRef ref = GR_3D_ResolveTexture(r.texture);
  return ref.texture == r.textureRecord && ref.generation == r.textureGeneration;
}

void add(int32_t id, int32_t kind, std::initializer_list<float> floats) {
  C3DModel* m = GR_Model_Get(id);
  if (m == nullptr) return;
  // Unused places stay 0. The list may hold at most ten floats, as the loop below does not check;
  // the longest passed to this function has eight.
  ModelValue values[10] = {};
  int i = 0;
  for (float x : floats) values[i++].f = x;
  m->AddItem(kind, values);
}

// A vertex item whose colour and alpha follow `floats` (the colour an integer).
void addColoured(int32_t id, int32_t kind, std::initializer_list<float> floats, int32_t colour, float alpha) {
  C3DModel* m = GR_Model_Get(id);
  if (m == nullptr) return;
  ModelValue values[10] = {};
  int i = 0;
  for (float x : floats) values[i++].f = x;
  // After the loop i equals the number of floats, so the colour lands right behind them: five
  // floats put it at 5 and alpha at 6. Eight floats fill the array exactly, with the colour at 8
  // and alpha at 9.
  values[i++].i = colour;
  values[i].f = alpha;
  m->AddItem(kind, values);
}

}  // namespace

// Must agree with the places addColoured and GR_Model_Shape write and replay reads; changing one
// layout means changing all of them. Alpha is a float and so is not listed, nor is the kind of
// MODEL_BEGIN.
bool Model_ValueIsInteger(int32_t kind, int index) {
  switch (kind) {
    case MODEL_VERTEX_COLOUR: return index == 3;
    case MODEL_VERTEX_TEXTURE_COLOUR: return index == 5;
    case MODEL_VERTEX_NORMAL_COLOUR: return index == 6;
    case MODEL_VERTEX_NORMAL_TEXTURE_COLOUR: return index == 8;
    case MODEL_CYLINDER:
    case MODEL_CONE: return index == 8 || index == 9;
    case MODEL_ELLIPSOID: return index == 8;
    default: return false;
  }
}

C3DModel::C3DModel() = default;
C3DModel::~C3DModel() = default;

void C3DModel::AddItem(int32_t kind, const ModelValue (&values)[10]) {
  // Capacity starts at 32 and doubles when full: 32, 64, 128.
  if (m_items.size() == m_items.capacity()) m_items.reserve(m_items.empty() ? 32 : m_items.size() * 2);
  ModelItem item;
  item.kind = kind;
  for (int i = 0; i < 10; ++i) item.values[i] = values[i];
  m_items.push_back(item);
}

void C3DModel::Clear() {
  // Assigning a fresh vector gives the storage back, where clear() would keep the capacity.
  m_items = std::vector<ModelItem>();
  // The recorders hold geometry made from the old items; left in place, Draw would go on showing
  // it.
  m_recorders.clear();
}

void C3DModel::Draw(float x, float y, float z, int64_t texture) {
  GraphicsRecorder* recorder = nullptr;
  for (auto it = m_recorders.begin(); it != m_recorders.end(); ++it) {
    // There is at most one recorder per texture value, because a new one is added only when none
    // matched or the stale one was erased. The search can therefore stop at the first match.
    if ((*it)->texture != texture) continue;
    if (stillValid(**it)) {
      recorder = it->get();
      const uint32_t colour = GR_GetColour();
      // Key 1 means no item uses the draw colour. Real keys have bit 0 cleared, so they can never
      // be 1: 0xFFFFFF gives 0xFFFFFE. Two draw colours that differ only in that bit count as the
      // same and cause no recolouring.
      if (recorder->colourKey != 1 && recorder->colourKey != (colour & ~1u)) recorder->Recolour(colour);
    } else {
      // Erasing invalidates the iterator, so the break below must follow at once. The recorder
      // stays null and a new one is recorded.
      m_recorders.erase(it);
    }
    break;
  }
  if (recorder == nullptr) {
    auto made = std::make_unique<GraphicsRecorder>();
    recorder = made.get();
    const GR_3D_TextureRef ref = GR_3D_ResolveTexture(texture);
    recorder->colourKey = GR_GetColour() & ~1u;
    recorder->texture = texture;
    recorder->textureRecord = ref.texture;
    recorder->textureGeneration = ref.generation;
    // Moving the unique_ptr does not move the recorder itself, so the raw pointer taken above
    // stays good.
    m_recorders.push_back(std::move(made));
    GR_3D_SetRecorder(recorder);
    // The loop below combines with |= rather than ||, which would stop calling replay after the
    // first item that returned true.
    bool usesDrawColour = false;
    // Kept on purpose: items added after this reach only recorders made later.
    for (const ModelItem& item : m_items) usesDrawColour |= replay(item, texture);
    // Ends the recording; while the recorder is set, the GR_3D calls made by replay feed it.
    GR_3D_SetRecorder(nullptr);
    // Known only once all items are replayed, so it replaces the key set from the current colour
    // above.
    if (!usesDrawColour) recorder->colourKey = 1;
  }
  // The position is applied here and not recorded, so one recording serves the model wherever it
  // is drawn.
  GR_D3D_DrawModel(recorder->Lists(), x, y, z);
}

// ---- Table ----

int32_t GR_Model_Create() {
  // Fills the lowest empty slot first: with ids 0, 1 and 2 in use and 1 destroyed, the next two
  // calls return 1 and 3.
  for (size_t i = 0; i < s_models.size(); ++i) {
    if (s_models[i] == nullptr) {
      s_models[i] = std::make_unique<C3DModel>();
      return int32_t(i);
    }
  }
  // Growing moves only the owning pointers, so a C3DModel pointer stays valid while the table
  // grows.
  if (s_models.size() == s_models.capacity()) s_models.reserve(s_models.size() + 16);
  s_models.push_back(std::make_unique<C3DModel>());
  return int32_t(s_models.size() - 1);
}

C3DModel* GR_Model_Get(int32_t id) {
  // The sign is tested before the cast, since -1 as size_t would be huge. A destroyed slot gives
  // null just as an unknown id does, so callers need a single check.
  return id >= 0 && size_t(id) < s_models.size() ? s_models[size_t(id)].get() : nullptr;
}

void GR_Model_Destroy(int32_t id) {
  if (GR_Model_Get(id) != nullptr) s_models[size_t(id)].reset();
}

// Drops the slots too, so numbering starts again from 0.
void GR_Model_DestroyAll() { s_models.clear(); }

void GR_Model_Clear(int32_t id) {
  if (C3DModel* m = GR_Model_Get(id)) m->Clear();
}

void GR_Model_Draw(int32_t id, float x, float y, float z, int64_t texture) {
  if (C3DModel* m = GR_Model_Get(id)) m->Draw(x, y, z, texture);
}

bool GR_Model_Load(int32_t id, const char* path) {
  C3DModel* m = GR_Model_Get(id);
  // False stands for both an unknown id and a failed load.
  return m != nullptr && m->LoadFromFile(path);
}
bool GR_Model_LoadBuffer(int32_t id, int32_t buffer) {
  C3DModel* m = GR_Model_Get(id);
  return m != nullptr && m->LoadFromBuffer(buffer);
}
bool GR_Model_Save(int32_t id, const char* path) {
  const C3DModel* m = GR_Model_Get(id);
  return m != nullptr && m->SaveToFile(path);
}
bool GR_Model_SaveBuffer(int32_t id, int32_t buffer) {
  const C3DModel* m = GR_Model_Get(id);
  return m != nullptr && m->SaveToBuffer(buffer);
}

// The kind is stored as a float like the other values here, and kindOf turns it back into an
// integer on replay.
void GR_Model_PrimitiveBegin(int32_t id, int32_t kind) { add(id, MODEL_BEGIN, {float(kind)}); }
void GR_Model_PrimitiveEnd(int32_t id) { add(id, MODEL_END, {}); }
void GR_Model_Vertex(int32_t id, float x, float y, float z) { add(id, MODEL_VERTEX, {x, y, z}); }
void GR_Model_VertexColour(int32_t id, float x, float y, float z, int32_t colour, float alpha) {
  addColoured(id, MODEL_VERTEX_COLOUR, {x, y, z}, colour, alpha);
}
void GR_Model_VertexTexture(int32_t id, float x, float y, float z, float u, float v) {
  add(id, MODEL_VERTEX_TEXTURE, {x, y, z, u, v});
}
void GR_Model_VertexTextureColour(int32_t id, float x, float y, float z, float u, float v, int32_t colour,
                                  float alpha) {
  addColoured(id, MODEL_VERTEX_TEXTURE_COLOUR, {x, y, z, u, v}, colour, alpha);
}
void GR_Model_VertexNormal(int32_t id, float x, float y, float z, float nx, float ny, float nz) {
  add(id, MODEL_VERTEX_NORMAL, {x, y, z, nx, ny, nz});
}
void GR_Model_VertexNormalColour(int32_t id, float x, float y, float z, float nx, float ny, float nz,
                                 int32_t colour, float alpha) {
  addColoured(id, MODEL_VERTEX_NORMAL_COLOUR, {x, y, z, nx, ny, nz}, colour, alpha);
}
void GR_Model_VertexNormalTexture(int32_t id, float x, float y, float z, float nx, float ny, float nz, float u,
                                  float v) {
  add(id, MODEL_VERTEX_NORMAL_TEXTURE, {x, y, z, nx, ny, nz, u, v});
}
void GR_Model_VertexNormalTextureColour(int32_t id, float x, float y, float z, float nx, float ny, float nz,
                                        float u, float v, int32_t colour, float alpha) {
  addColoured(id, MODEL_VERTEX_NORMAL_TEXTURE_COLOUR, {x, y, z, nx, ny, nz, u, v}, colour, alpha);
}

void GR_Model_Shape(int32_t id, int32_t kind, const float (&c)[6], float hrepeat, float vrepeat, bool closed,
                    int32_t steps) {
  C3DModel* m = GR_Model_Get(id);
  // The range test needs the shape kinds to be numbered in one run from MODEL_BLOCK to
  // MODEL_FLOOR; it keeps begin, end and vertex kinds out.
  if (m == nullptr || kind < MODEL_BLOCK || kind > MODEL_FLOOR) return;
  ModelValue values[10] = {};
  for (int i = 0; i < 6; ++i) values[i].f = c[i];
  values[6].f = hrepeat;
  values[7].f = vrepeat;
  if (kind == MODEL_CYLINDER || kind == MODEL_CONE) {
    // Closed takes place 8 and steps 9 here, while the ellipsoid, having no closed flag, keeps its
    // steps at 8. Replay reads them from the same places.
    values[8].i = closed ? 1 : 0;
    values[9].i = steps;
  } else if (kind == MODEL_ELLIPSOID) {
    values[8].i = steps;
  }
  m->AddItem(kind, values);
}
