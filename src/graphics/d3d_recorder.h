// The primitive recorder of a d3d model: while one is current, every finished
// 3D primitive lands here instead of the vertex batch, strips and fans turned
// into plain lists, so that the model's geometry is tessellated once per
// texture and drawn again from static buffers.
#pragma once
#include <cstdint>
#include <vector>

#include "render/draw_services.h"
#include "render/vertex_batch.h"

struct Texture;

struct GraphicsRecorder {
  GraphicsRecorder() = default;
  ~GraphicsRecorder();  // releases the device buffers
  GraphicsRecorder(const GraphicsRecorder&) = delete;
  GraphicsRecorder& operator=(const GraphicsRecorder&) = delete;

  // Appends one primitive of `kind` (1-6) made of `count` vertices. A strip
  // or fan of fewer than three vertices, a line strip of fewer than two, or
  // another kind adds nothing; line and triangle lists add whole lines and
  // triangles only.
  void AddPrimitive(int kind, int count, const Vertex_PosNormalColourTex* vertices);
  // Gives every vertex whose colour equals the colour key `colour` with bit 0
  // cleared, releases the device buffers and takes that as the new key;
  // nothing when the key has bit 0 set (a model of own colours only).
  void Recolour(uint32_t colour);
  // The lists as the back end draws them (pointers refreshed after growth).
  GR_ModelLists* Lists();

  uint32_t colourKey = 0xFFFFFFFEu;  // draw colour of the draw-colour vertices, bit 0 clear; 1: never re-coloured
  int64_t texture = -1;              // the texture value the model was drawn with
  Texture* textureRecord = nullptr;  // back-end texture recorded against, none untextured
  uint32_t textureGeneration = 0;    // the texture slot's generation when recorded
  std::vector<Vertex_PosNormalColourTex> triangles, lines, points;

 private:
  GR_ModelLists m_lists;
};

// The recorder that catches finished primitives, or null (the batch).
void GR_3D_SetRecorder(GraphicsRecorder* recorder);
GraphicsRecorder* GR_3D_GetRecorder();
