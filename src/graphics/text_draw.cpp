// Drawing text: the glyph-by-glyph routines of CFontBV and the line layout
// of the four GR_Text_Draw forms.
#include <cmath>
#include <cstdint>

#include "base/colour.h"
#include "graphics/draw_quad.h"
#include "graphics/font.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "graphics/sprite.h"
#include "graphics/text.h"
#include "graphics/texture_page.h"
#include "render/vertex_batch.h"

namespace {

// Turns texts into glyphs on screen. A GR_Text_Draw form hands its text to layOutPlain or
// layOutTransformed, which picks the font, splits the text into lines, places each line by the
// alignments and calls back into a CFontBV method for the lines that are not empty. Those methods
// walk the characters and move a pen by each glyph's shift, drawing from a sprite or cutting quads
// from a texture. Single-colour quads go straight into the vertex batch through emitGlyph, while
// gradient text goes through drawGradient and the general drawing calls.
constexpr float kPi = 3.14159265358979323846f;
// Corner ids in bits 0 and 16, in the order top-left, top-right, bottom-right, bottom-left.
constexpr uint32_t kCornerBits[4] = {0x000000, 0x000001, 0x010000, 0x010001};

struct Corner {
  float x, y;
};

// The colour of every corner: the alpha in the top byte, the corner ids when that mode is on.
void glyphColours(uint32_t* out, uint32_t colour, float alpha) {
  const uint32_t packed = GR_MakeColourAlpha(colour, alpha);
  // Bits 0 and 16 are cleared first so that the corner id alone decides them: packed 0xFF0A0B0D
  // becomes 0xFF0A0B0C for corner 0 and 0xFF0B0B0D for corner 3. Without the mode the colour is
  // used unchanged.
  for (int i = 0; i < 4; ++i) out[i] = g_GR_CornerIds ? (packed & ~0x010001u) | kCornerBits[i] : packed;
}

// The texture a quad font's glyphs are cut from, or null.
TextureEntry* glyphTexture(const CFontBV& font) {
  // A page entry, when the font has one, decides the texture; the font's own texture is used only
  // without it.
  return GR_Texture_Entry(font.pageEntry != nullptr ? font.pageEntry->texture : font.texture);
}

// Six vertices for corners p (top-left, top-right, bottom-right, bottom-left);
// false when the batch has no room.
bool emitGlyph(const CFontBV& font, const TextureEntry& t, const FontGlyph& g, const Corner* p,
               const uint32_t* colours) {
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, t.texture, VF_TEX_COLOUR_POS, 6));
  if (v == nullptr) return false;
  float left = g.x, top = g.y, right = g.x + g.width, bottom = g.y + g.height;
  // Glyph positions are relative to the font's image, so on a shared page the image's place is
  // added. The inset widens the cut on every side: source 100, glyph x 20, width 8 and inset 1
  // give 119 to 129.
  if (font.pageEntry != nullptr) {
    const float i = font.inset;
    left += float(font.pageEntry->sourceX) - i;
    right += float(font.pageEntry->sourceX) + i;
    top += float(font.pageEntry->sourceY) - i;
    bottom += float(font.pageEntry->sourceY) + i;
  }
  // Pixels become texture coordinates only now, after the page offset and the inset have been
  // added in pixels.
  left *= t.texelWidth;
  right *= t.texelWidth;
  top *= t.texelHeight;
  bottom *= t.texelHeight;
  const float z = GR_Hook_CurrentDepth();
  // Two triangles sharing the diagonal from top-left to bottom-right: corners 0, 1, 2 and 2, 3, 0.
  const int order[6] = {0, 1, 2, 2, 3, 0};
  const float us[4] = {left, right, right, left}, vs[4] = {top, top, bottom, bottom};
  for (int k = 0; k < 6; ++k) {
    const int c = order[k];
    v[k] = Vertex_TexColourPos{us[c], vs[c], colours[c], p[c].x, p[c].y, z};
  }
  return true;
}

// The live sprite of a sprite font, or null (also for other fonts).
CSprite* fontSprite(const CFontBV& font) {
  // Existence is checked at each draw, since the font keeps only an index and the sprite may have
  // been deleted meanwhile.
  return font.sprite >= 0 && Sprite_Exists(font.sprite) ? Sprite_Data(font.sprite) : nullptr;
}

// The axis-aligned form shared by DrawText and the unrotated DrawTextTransformed.
void drawUpright(CFontBV& font, float x, float y, const uint16_t* text, float xscale, float yscale,
                 float spriteAngleDeg, uint32_t colour, float alpha) {
  if (UTF16_Length(text) == 0) return;
  // Tests the index and not the pointer, so a sprite font whose sprite is gone draws nothing and
  // does not fall through to the texture path.
  if (font.sprite >= 0) {
    CSprite* sprite = fontSprite(font);
    if (sprite == nullptr) return;
    for (; *text != 0; ++text) {
      const FontGlyph* g = font.FindGlyph(*text);
      // A character without a glyph is left out and takes no space, because the pen is not moved.
      if (g == nullptr) continue;
      // A space is not drawn from a sprite font but still moves the pen below. The glyph's width
      // field goes in as the argument after the sprite; it is not used as an extent here.
      if (*text != ' ') {
        SpriteDraw(sprite, g->width, x + float(g->offset) * xscale, y, xscale, yscale, spriteAngleDeg,
                   int32_t(colour), alpha);
      }
      x += float(g->shift) * xscale;
    }
    return;
  }
  TextureEntry* t = glyphTexture(font);
  if (t == nullptr) return;
  uint32_t colours[4];
  // One set of corner colours serves the whole line. The angle parameter is not used on this quad
  // path, which stays axis-aligned.
  glyphColours(colours, colour, alpha);
  const float i = font.inset;
  for (; *text != 0; ++text) {
    const FontGlyph* g = font.FindGlyph(*text);
    if (g == nullptr) continue;
    const float pen = x + float(g->offset) * xscale;
    // The quad grows by the inset on each side to match the wider texture cut, and the inset is
    // not scaled. Pen 50, width 8, scale 2 and inset 1 give 49 to 67.
    const float left = pen - i, right = pen + float(g->width) * xscale + i;
    const float top = y - i, bottom = y + float(g->height) * yscale + i;
    const Corner p[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    // No room in the batch ends the line here; glyphs already added stay.
    if (!emitGlyph(font, *t, *g, p, colours)) return;
    x += float(g->shift) * xscale;
  }
}

// The gradient's blend positions of a glyph whose preceding shifts sum to
// `before`. A line whose glyphs all have zero shift blends at 0 rather than
// turning 0 / 0 into a colour.
struct GradientSpan {
  float start, end;
};
GradientSpan gradientSpan(int before, int shift, int total) {
  if (total == 0) return {0.0f, 0.0f};
  // With shifts 10, 10 and 20 the total is 40, so the second glyph blends from 0.25 to 0.5 and the
  // third from 0.5 to 1. Each glyph starts where the one before ended, which keeps the gradient
  // seamless.
  return {float(before) / float(total), float(before + shift) / float(total)};
}

void gradientColours(uint32_t* out, GradientSpan s, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) {
  // Corner order is top-left, top-right, bottom-right, bottom-left. The top edge runs from c1 to
  // c2 and the bottom edge from c4 to c3, so c3 belongs to the right end.
  out[0] = Colour_Merge(c1, c2, s.start);
  out[1] = Colour_Merge(c1, c2, s.end);
  out[2] = Colour_Merge(c4, c3, s.end);
  out[3] = Colour_Merge(c4, c3, s.start);
}

// How a gradient line is placed: the pen moves by (advanceX, -advanceY) per
// unit of shift; sprite glyphs are drawn at the sprite scales, quad glyphs
// at the quad scales, both turned by angleDeg.
struct GradientPlacement {
  float advanceX, advanceY;
  float spriteXScale, spriteYScale;
  float quadXScale, quadYScale;
  float angleDeg;
};

void drawGradient(CFontBV& font, float x, float y, const uint16_t* text, const GradientPlacement& at, uint32_t c1,
                  uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  if (UTF16_Length(text) == 0) return;
  CSprite* sprite = fontSprite(font);
  // Separates a sprite font that lost its sprite from a font that never had one; only the latter
  // may go on to the texture branches.
  if (font.sprite >= 0 && sprite == nullptr) return;
  // Both units are needed: the sprite call takes degrees, the two texture calls radians.
  const float angleRad = at.angleDeg * kPi / 180.0f;
  // The unscaled width of the whole line, measured before the walk. It is in the same units as the
  // shifts summed in `before`, so the scale drops out of the blend positions.
  const int total = font.TextWidth(text);
  int before = 0;
  uint32_t cols[4];
  for (; *text != 0; ++text) {
    const FontGlyph* g = font.FindGlyph(*text);
    if (g == nullptr) continue;
    gradientColours(cols, gradientSpan(before, g->shift, total), c1, c2, c3, c4);
    // The glyph's offset is laid along the turned baseline. Subtracting in y makes a positive
    // angle rise, as y grows downwards.
    const float ox = x + float(g->offset) * at.advanceX, oy = y - float(g->offset) * at.advanceY;
    if (sprite != nullptr) {
      if (*text != ' ') {
        sprite->DrawGeneral(g->width, 0, 0, float(sprite->width), float(sprite->height), ox, oy, at.spriteXScale,
                            at.spriteYScale, at.angleDeg, int32_t(cols[0]), int32_t(cols[1]), int32_t(cols[2]),
                            int32_t(cols[3]), alpha);
      }
    } else if (font.pageEntry != nullptr) {
      GR_TPE_DrawGeneral(font.pageEntry, g->x, g->y, g->width, g->height, ox, oy, at.quadXScale, at.quadYScale,
                         angleRad, cols[0], cols[1], cols[2], cols[3], alpha);
    } else {
      GR_Texture_DrawGeneral(font.texture, g->x, g->y, g->width, g->height, ox, oy, at.quadXScale, at.quadYScale,
                             angleRad, cols[0], cols[1], cols[2], cols[3], alpha);
    }
    // A space comes through here too, so it uses up its share of the gradient even when a sprite
    // font does not draw it.
    before += g->shift;
    x += float(g->shift) * at.advanceX;
    y -= float(g->shift) * at.advanceY;
  }
}

// Where a line starts for the horizontal alignment: the offset along the line.
int plainOffset(int halign, int width) { return halign == 1 ? -(width / 2) : halign == 2 ? -width : 0; }

// Puts a profiler section around a draw call and closes it on every way out of the scope.
class TextMarker {
 public:
  TextMarker() {
    if (g_GraphicsHooks.profilerPush != nullptr) g_GraphicsHooks.profilerPush("Text");
  }
  ~TextMarker() {
    // The pop is tied to the push hook as well, so a section that was never opened is not closed.
    if (g_GraphicsHooks.profilerPush != nullptr && g_GraphicsHooks.profilerPop != nullptr)
      g_GraphicsHooks.profilerPop();
  }
  TextMarker(const TextMarker&) = delete;
  TextMarker& operator=(const TextMarker&) = delete;
};

// Splits `text` and calls draw(font, line, x, y) for each non-empty line at
// its aligned place.
template <typename Draw>
void layOutPlain(float x, float y, const char* text, int separation, int wrapWidth, Draw draw) {
  // Must come before the split, which measures with the font in use; this call settles which font
  // that is.
  CFontBV* font = GR_Text_CurrentFont();
  // Owns the decoded characters that the line pointers refer to, so it has to outlive the drawing
  // loop.
  TextLineList list;
  GR_Text_SplitLines(text, wrapWidth, &list);
  if (list.Count() == 0) return;
  if (separation < 0) separation = font->GetHeight(nullptr);
  const int lines = list.Count();
  // The block height counts the full separation for the last line too, and halves in whole
  // numbers: 3 lines at 15 make 45, so y moves up by 22.
  if (GR_Text_GetVAlign() == 1) y -= float(lines * separation / 2);
  if (GR_Text_GetVAlign() == 2) y -= float(lines * separation);
  for (uint16_t* line : list.lines) {
    // An empty line draws nothing, but y still moves on below, so blank lines in the text keep
    // their height.
    if (line[0] != 0) {
      const int offset = plainOffset(GR_Text_GetHAlign(), font->TextWidth(line));
      draw(*font, line, x + float(offset), y);
    }
    y += float(separation);
  }
}

template <typename Draw>
void layOutTransformed(float x, float y, const char* text, int separation, int wrapWidth, float xscale, float yscale,
                       float angleDeg, Draw draw) {
  CFontBV* font = GR_Text_CurrentFont();
  TextLineList list;
  GR_Text_SplitLines(text, wrapWidth, &list);
  if (list.Count() == 0) return;
  const float r = angleDeg * kPi / 180.0f;
  const float s = std::sin(r), c = std::cos(r);
  if (separation < 0) separation = font->GetHeight(nullptr);
  // One line down in turned coordinates. At 90 degrees s is 1 and c about 0, so following lines go
  // to the right while the text runs upwards.
  const float stepX = s * yscale * float(separation), stepY = c * yscale * float(separation);
  const float lines = float(list.Count());
  if (GR_Text_GetVAlign() == 1) {
    // Vertical alignment moves back along the line step, not straight up, so the block turns about
    // the given point.
    x -= lines * stepX / 2.0f;
    y -= lines * stepY / 2.0f;
  } else if (GR_Text_GetVAlign() == 2) {
    x -= lines * stepX;
    y -= lines * stepY;
  }
  for (uint16_t* line : list.lines) {
    if (line[0] != 0) {
      const float width = float(font->TextWidth(line));
      const int halign = GR_Text_GetHAlign();
      // Scaled and kept as a float, unlike plainOffset: width 101 at scale 1 centres at -50.5.
      const float offset = halign == 1 ? -(width * xscale * 0.5f) : halign == 2 ? -(width * xscale) : 0.0f;
      // The offset runs along the baseline, whose direction is (c, -s) with y growing downwards.
      draw(*font, line, x + offset * c, y - offset * s);
    }
    x += stepX;
    y += stepY;
  }
}

float drawAlpha() { return GR_GetAlpha(); }
// The top byte is cut off because the alpha travels separately.
uint32_t drawColour() { return GR_GetColour() & 0xFFFFFF; }

}  // namespace

void CFontBV::DrawText(float x, float y, const uint16_t* text, uint32_t colour, float alpha) {
  // Uses the font's own scales; the transformed methods take theirs from the caller.
  drawUpright(*this, x, y, text, scaleX, scaleY, 0.0f, colour, alpha);
}

void CFontBV::DrawTextColour(float x, float y, const uint16_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, float alpha) {
  // Without a page entry the glyphs are drawn from the font's texture at 1 x 1.
  const float quadX = pageEntry != nullptr ? scaleX : 1, quadY = pageEntry != nullptr ? scaleY : 1;
  drawGradient(*this, x, y, text, {scaleX, 0, scaleX, scaleY, quadX, quadY, 0}, c1, c2, c3, c4, alpha);
}

void CFontBV::DrawTextTransformed(float x, float y, const uint16_t* text, float xscale, float yscale, float angleDeg,
                                  uint32_t colour, float alpha) {
  // Kept on purpose: a turn this small draws upright.
  if (std::fabs(angleDeg) < 0.001f) {
    drawUpright(*this, x, y, text, xscale, yscale, angleDeg, colour, alpha);
    return;
  }
  if (UTF16_Length(text) == 0) return;
  // Past this point every glyph is turned. C and S are the pen's movement per unit of shift, x
  // scale included; cr and sr stay unscaled for the quad edges.
  const float r = angleDeg * kPi / 180.0f;
  const float cr = std::cos(r), sr = std::sin(r);
  const float C = cr * xscale, S = sr * xscale;
  CSprite* sprite = fontSprite(*this);
  TextureEntry* t = sprite == nullptr ? glyphTexture(*this) : nullptr;
  // Nothing to draw from: either a sprite font whose sprite is gone or a quad font without a
  // texture. The member needs this-> because the local pointer has the same name.
  if (sprite == nullptr && (this->sprite >= 0 || t == nullptr)) return;
  uint32_t colours[4];
  glyphColours(colours, colour, alpha);
  const float i = inset;
  for (; *text != 0; ++text) {
    const FontGlyph* g = FindGlyph(*text);
    if (g == nullptr) continue;
    // The glyph's top-left corner, moved from the pen along the baseline by its offset.
    const Corner o = {x + float(g->offset) * C, y - float(g->offset) * S};
    if (sprite != nullptr) {
      if (*text != ' ') SpriteDraw(sprite, g->width, o.x, o.y, xscale, yscale, angleDeg, int32_t(colour), alpha);
    } else {
      const float w = float(g->width) * xscale, h = float(g->height) * yscale;
      const Corner tr = {o.x + w * cr, o.y - w * sr};
      // The way from a top corner to the one below it: the scaled height turned by the angle. At
      // 90 degrees it points to the right.
      const Corner down = {h * sr, h * cr};
      const Corner p[4] = {{o.x - i, o.y - i},
                           {tr.x - i, tr.y - i},
                           {tr.x + down.x + i, tr.y + down.y + i},
                           {o.x + down.x + i, o.y + down.y + i}};
      if (!emitGlyph(*this, *t, *g, p, colours)) return;
    }
    x += float(g->shift) * C;
    y -= float(g->shift) * S;
  }
}

void CFontBV::DrawTextTransformedColour(float x, float y, const uint16_t* text, float xscale, float yscale,
                                        float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                        float alpha) {
  const float r = angleDeg * kPi / 180.0f;
  // The advance has the x scale multiplied in, and sprites and quads share the caller's scales.
  // There is no upright shortcut here; angle 0 simply gives an advance of (xscale, 0).
  const GradientPlacement at = {std::cos(r) * xscale, std::sin(r) * xscale, xscale, yscale, xscale, yscale, angleDeg};
  drawGradient(*this, x, y, text, at, c1, c2, c3, c4, alpha);
}

void GR_Text_Draw(float x, float y, const char* text, int separation, int wrapWidth) {
  TextMarker marker;
  // Colour and alpha are read once, before the layout, so every line of the text is drawn with the
  // same values.
  const uint32_t colour = drawColour();
  const float alpha = drawAlpha();
  layOutPlain(x, y, text, separation, wrapWidth, [&](CFontBV& font, const uint16_t* line, float lx, float ly) {
    font.DrawText(lx, ly, line, colour, alpha);
  });
}

void GR_Text_DrawColour(float x, float y, const char* text, int separation, int wrapWidth, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  layOutPlain(x, y, text, separation, wrapWidth, [&](CFontBV& font, const uint16_t* line, float lx, float ly) {
    // The gradient starts afresh on each line, since each line is measured and blended by itself.
    font.DrawTextColour(lx, ly, line, c1, c2, c3, c4, alpha);
  });
}

void GR_Text_DrawTransformed(float x, float y, const char* text, int separation, int wrapWidth, float xscale,
                             float yscale, float angleDeg) {
  TextMarker marker;
  const uint32_t colour = drawColour();
  const float alpha = drawAlpha();
  layOutTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angleDeg,
                    [&](CFontBV& font, const uint16_t* line, float lx, float ly) {
                      // The layout has already turned and scaled the line's start; the glyph
                      // method needs the same scales and angle again to place the glyphs within
                      // the line.
                      font.DrawTextTransformed(lx, ly, line, xscale, yscale, angleDeg, colour, alpha);
                    });
}

void GR_Text_DrawTransformedColour(float x, float y, const char* text, int separation, int wrapWidth, float xscale,
                                   float yscale, float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                   float alpha) {
  layOutTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angleDeg,
                    [&](CFontBV& font, const uint16_t* line, float lx, float ly) {
                      // Colours and alpha come from the caller, so the drawing state is not read
                      // in this form.
                      font.DrawTextTransformedColour(lx, ly, line, xscale, yscale, angleDeg, c1, c2, c3, c4, alpha);
                    });
}
