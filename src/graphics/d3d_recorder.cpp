// Recording of finished 3D primitives into point, line and triangle lists.
#include "graphics/d3d_recorder.h"

namespace {

GraphicsRecorder* s_current = nullptr;

}  // namespace

void GR_3D_SetRecorder(GraphicsRecorder* recorder) { s_current = recorder; }
GraphicsRecorder* GR_3D_GetRecorder() { return s_current; }

GraphicsRecorder::~GraphicsRecorder() { GR_D3D_ReleaseModelBuffers(&m_lists); }

void GraphicsRecorder::AddPrimitive(int kind, int count, const Vertex_PosNormalColourTex* v) {
  if (v == nullptr || count <= 0) return;
  switch (kind) {
    case PR_POINTLIST: points.insert(points.end(), v, v + count); break;
    // Lists take whole primitives only: a stray vertex would shift every
    // line or triangle recorded after it.
    case PR_LINELIST: lines.insert(lines.end(), v, v + (count - count % 2)); break;
    case PR_LINESTRIP:
      for (int i = 0; i + 1 < count; ++i) {
        lines.push_back(v[i]);
        lines.push_back(v[i + 1]);
      }
      break;
    case PR_TRIANGLELIST: triangles.insert(triangles.end(), v, v + (count - count % 3)); break;
    case PR_TRIANGLESTRIP:
      // Odd triangles are reversed so that every triangle keeps the strip's winding.
      for (int i = 0; i + 2 < count; ++i) {
        const bool even = (i & 1) == 0;
        triangles.push_back(even ? v[i] : v[i + 2]);
        triangles.push_back(v[i + 1]);
        triangles.push_back(even ? v[i + 2] : v[i]);
      }
      break;
    case PR_TRIANGLEFAN:
      for (int i = 1; i + 1 < count; ++i) {
        triangles.push_back(v[0]);
        triangles.push_back(v[i]);
        triangles.push_back(v[i + 1]);
      }
      break;
    default: break;
  }
}

void GraphicsRecorder::Recolour(uint32_t colour) {
  if (colourKey & 1) return;
  const uint32_t key = colourKey, wanted = colour & ~1u;
  for (auto* list : {&triangles, &lines, &points}) {
    for (Vertex_PosNormalColourTex& vertex : *list) {
      if (vertex.colour == key) vertex.colour = wanted;
    }
  }
  GR_D3D_ReleaseModelBuffers(&m_lists);
  colourKey = wanted;
}

GR_ModelLists* GraphicsRecorder::Lists() {
  const struct {
    GR_ModelList* out;
    const std::vector<Vertex_PosNormalColourTex>* in;
  } lists[] = {{&m_lists.triangles, &triangles}, {&m_lists.lines, &lines}, {&m_lists.points, &points}};
  for (const auto& l : lists) {
    // Vertices recorded after an upload are not drawn from a stale buffer.
    if (l.out->buffer != nullptr && (l.out->count != int(l.in->size()) || l.out->vertices != l.in->data()))
      GR_D3D_ReleaseModelBuffers(&m_lists);
    l.out->vertices = l.in->empty() ? nullptr : l.in->data();
    l.out->count = int(l.in->size());
  }
  m_lists.texture = textureRecord;
  return &m_lists;
}
