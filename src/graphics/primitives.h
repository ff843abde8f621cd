// The 2D primitives: the draw colour and alpha, the circle table, the view
// and world culling rectangles, the primitive buffer, and the shape routines
// that write lines, rectangles, triangles, points, arrows, ellipses, rounded
// rectangles, buttons and health bars into the vertex batch. Every shape is
// drawn with the white texture at the current 2D depth, so the vertex colour
// alone decides the result.
#pragma once
#include <cstdint>

struct Texture;

// Colour state. The draw colour is 0xAABBGGRR; its top byte is the draw alpha.
void GR_SetColour(int32_t colour);
void GR_SetAlpha(float alpha);
void GR_SetColourRGB(uint32_t blue, uint32_t green, uint32_t red);
void GR_SetColourRGBA(uint32_t blue, uint32_t green, uint32_t red, float alpha);
uint32_t GR_GetColour();
float GR_GetAlpha();
uint32_t GR_GetColourRed();
uint32_t GR_GetColourGreen();
uint32_t GR_GetColourBlue();
uint32_t GR_MakeColourRGB(uint32_t red, uint32_t green, uint32_t blue);
// Opaque black, alpha 255 (the start and the text reset).
void GR_ResetDrawColour();

// Clearing the target (colour, depth 1 and stencil 0).
void GR_Draw_Clear(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, float alpha);

// The circle table: n segments, a multiple of 4 from 4 to 64 (24 at start).
void GR_SetCirclePrecision(int32_t n);
void GR_ResetCirclePrecision();
int32_t GR_GetCirclePrecision();

// Culling, in room coordinates. The view rectangle is the room area visible
// through the current view; the world rectangle is that area seen through the
// inverse of the world matrix, recomputed when the world matrix changed.
struct GR_CullRect {
  int32_t left, top, right, bottom;
};
void GR_SetCullingRect(float x, float y, float width, float height, float angleDeg);
void GR_UpdateWorldCullingRect();
// The rectangles themselves: the room drawing saves, writes and restores the
// view rectangle directly.
GR_CullRect GR_GetViewCullingRect();
void GR_SetViewCullingRect(const GR_CullRect& rect);
// As GR_UpdateWorldCullingRect last left it.
GR_CullRect GR_WorldCullingRect();

// Shapes. Coordinates in room or target coordinates; colours 0xBBGGRR (the
// draw alpha is put in their top byte).
void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(float x, float y, uint32_t colour);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2);
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1,
                             uint32_t colour2);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2,
                             uint32_t colour3, uint32_t colour4, bool outline);
void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1,
                            uint32_t colour2, uint32_t colour3, bool outline);
void GR_Draw_Circle(float x, float y, float r, bool outline);
void GR_Draw_CircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline);
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
// centre and edge are whole vertex colours (alpha included).
void GR_Draw_EllipseInRect(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline);
void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre,
                             uint32_t edge, bool outline);
// centre and edge are whole vertex colours (alpha included).
void GR_Draw_RoundRectInRect(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre,
                             uint32_t edge, bool outline);
void GR_Draw_Button(float x1, float y1, float x2, float y2, float up);
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                       uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack,
                       bool showBorder);

// The primitive buffer (1001 vertices). `texture` is -1 (none), a texture id
// in use, or a live page-entry handle; anything else is the fatal error
// "Illegal texture supplied.".
void GR_Primitive_Begin(int32_t kind, int32_t texture);
void GR_Primitive_Vertex(float x, float y);
void GR_Primitive_VertexColour(float x, float y, uint32_t colour, float alpha);
void GR_Primitive_VertexTexture(float x, float y, float u, float v);
void GR_Primitive_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Primitive_End();

// Where the routines get batch room; AllocVerts unless a test records them.
using GR_AllocVertsFn = void* (*)(int kind, Texture* texture, uint32_t format, int count);
extern GR_AllocVertsFn g_PrimitiveAllocVerts;
