// d3d models: lists of drawing instructions recorded once by game code and
// drawn many times. The first draw with a texture replays the items through
// the 3D primitive routines into a recorder; later draws with that texture
// hand the same recorder to the back end. Models live in a table of ids and
// have a text form, in a file or a buffer.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct GraphicsRecorder;

enum ModelItemKind : int32_t {
  MODEL_BEGIN = 0, MODEL_END = 1,
  MODEL_VERTEX = 2, MODEL_VERTEX_COLOUR = 3, MODEL_VERTEX_TEXTURE = 4, MODEL_VERTEX_TEXTURE_COLOUR = 5,
  MODEL_VERTEX_NORMAL = 6, MODEL_VERTEX_NORMAL_COLOUR = 7, MODEL_VERTEX_NORMAL_TEXTURE = 8,
  MODEL_VERTEX_NORMAL_TEXTURE_COLOUR = 9,
  MODEL_BLOCK = 10, MODEL_CYLINDER = 11, MODEL_CONE = 12, MODEL_ELLIPSOID = 13, MODEL_WALL = 14, MODEL_FLOOR = 15,
};

// One instruction: a kind and ten 32-bit values, each a float except the
// integers the kind names (colours, the closed flag, steps).
union ModelValue {
  float f;
  int32_t i;
};
struct ModelItem {
  int32_t kind = 0;
  ModelValue values[10] = {};
};

// Whether value `index` (0-9) of an item of `kind` holds an integer.
bool Model_ValueIsInteger(int32_t kind, int index);

class C3DModel {
 public:
  C3DModel();
  ~C3DModel();

  void AddItem(int32_t kind, const ModelValue (&values)[10]);
  // Deletes the items and every recorder.
  void Clear();
  void Draw(float x, float y, float z, int64_t texture);
  bool LoadFromFile(const char* path);
  bool LoadFromBuffer(int32_t buffer);
  bool SaveToFile(const char* path) const;
  bool SaveToBuffer(int32_t buffer) const;
  // Clears the model and reads the text form from `data`; false (empty
  // model) when the first line is not "100" or there is no line at all.
  bool LoadFromText(const uint8_t* data, size_t size);

  const std::vector<ModelItem>& Items() const { return m_items; }
  size_t RecorderCount() const { return m_recorders.size(); }
  const GraphicsRecorder* Recorder(size_t i) const { return i < m_recorders.size() ? m_recorders[i].get() : nullptr; }

 private:
  std::vector<ModelItem> m_items;
  std::vector<std::unique_ptr<GraphicsRecorder>> m_recorders;  // first draw order
};

// The model table. Every operation ignores an invalid id (false for loads
// and saves); freed ids are handed out again, lowest first.
int32_t GR_Model_Create();
C3DModel* GR_Model_Get(int32_t id);
void GR_Model_Destroy(int32_t id);
void GR_Model_Clear(int32_t id);
void GR_Model_Draw(int32_t id, float x, float y, float z, int64_t texture);
bool GR_Model_Load(int32_t id, const char* path);
bool GR_Model_LoadBuffer(int32_t id, int32_t buffer);
bool GR_Model_Save(int32_t id, const char* path);
bool GR_Model_SaveBuffer(int32_t id, int32_t buffer);
// The items, appended to model `id`. Colours are 0xBBGGRR with an alpha.
void GR_Model_PrimitiveBegin(int32_t id, int32_t kind);
void GR_Model_PrimitiveEnd(int32_t id);
void GR_Model_Vertex(int32_t id, float x, float y, float z);
void GR_Model_VertexColour(int32_t id, float x, float y, float z, int32_t colour, float alpha);
void GR_Model_VertexTexture(int32_t id, float x, float y, float z, float u, float v);
void GR_Model_VertexTextureColour(int32_t id, float x, float y, float z, float u, float v, int32_t colour,
                                  float alpha);
void GR_Model_VertexNormal(int32_t id, float x, float y, float z, float nx, float ny, float nz);
void GR_Model_VertexNormalColour(int32_t id, float x, float y, float z, float nx, float ny, float nz,
                                 int32_t colour, float alpha);
void GR_Model_VertexNormalTexture(int32_t id, float x, float y, float z, float nx, float ny, float nz, float u,
                                  float v);
void GR_Model_VertexNormalTextureColour(int32_t id, float x, float y, float z, float nx, float ny, float nz,
                                        float u, float v, int32_t colour, float alpha);
// The shapes: kind 10 block, 14 wall, 15 floor take the six coordinates and
// the repeats; 11 cylinder and 12 cone also the closed flag and steps; 13
// ellipsoid the steps.
void GR_Model_Shape(int32_t id, int32_t kind, const float (&coordinates)[6], float hrepeat, float vrepeat,
                    bool closed, int32_t steps);
// Destroys every model (the table is left empty).
void GR_Model_DestroyAll();
