// The textured-quad family: one image (a whole texture by id, or a page
// entry on a texture page) with a placement and colours, as vertices in the
// current batch. Angles are in radians, counter-clockwise on screen; colours
// are 0xBBGGRR with a separate alpha 0..1. Each member returns false when the
// image is not drawable and true otherwise (also when nothing is left to draw).
#pragma once
#include <cstdint>

struct TPageEntry;
struct Texture;

// While on, the vertex colours carry their corner in bits 0 and 16.
extern bool g_GR_CornerIds;

// (colour & 0xFFFFFF) | trunc(alpha x 255) << 24, the alpha clamped to 0..255.
uint32_t GR_MakeColourAlpha(uint32_t colour, float alpha);
// The same with alpha x 255 clamped first, then rounded to nearest (ties to even).
uint32_t GR_MakeColourAlphaNearest(uint32_t colour, float alpha);

bool GR_Texture_Draw(int texture, float xo, float yo, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha);
bool GR_TPE_Draw(TPageEntry* entry, float xo, float yo, float x, float y, float xscale, float yscale, float angle,
                 uint32_t colour, float alpha);
bool GR_Texture_DrawPart(int texture, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool GR_TPE_DrawPart(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha);
bool GR_TPE_DrawGeneral(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        float alpha);
bool GR_TPE_DrawPos(TPageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                    float y4, uint32_t colour, float alpha);
bool GR_Texture_DrawSimple(int texture, float x, float y);
bool GR_TPE_DrawSimple(TPageEntry* entry, float x, float y);
bool GR_Texture_DrawStretched(int texture, float x, float y, float width, float height, uint32_t colour,
                              float alpha);
bool GR_Texture_DrawTiled(int texture, float xo, float yo, float x, float y, float xscale, float yscale,
                          bool htiled, bool vtiled, float left, float top, float width, float height,
                          uint32_t colour, float alpha);
bool GR_TPE_DrawTiled(TPageEntry* entry, float xo, float yo, float x, float y, float xscale, float yscale,
                      bool htiled, bool vtiled, float left, float top, float width, float height, uint32_t colour,
                      float alpha);
// Corners top-left, top-right, bottom-right, bottom-left; packed colours.
bool GR_Texture_DrawQuad(Texture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, float ul, float vt, float ur, float vb, uint32_t c1, uint32_t c2, uint32_t c3,
                         uint32_t c4);
