// Text layout and drawing with the current font: the drawing state (font,
// alignments, the lazily made default font), splitting a text into lines at
// line breaks and at a wrap width, the four drawing forms (plain, four-colour
// gradient, transformed, transformed with gradient) and measuring. Texts are
// UTF-8; colours 0xBBGGRR with a separate alpha 0..1; angles in degrees,
// counter-clockwise. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

class CFontBV;

// The characters before the terminating zero.
int UTF16_Length(const uint16_t* text);

// The lines of one text: each entry points at a zero-terminated line inside
// `buffer`, the decoded text, which the list owns.
struct TextLineList {
  std::vector<uint16_t> buffer;
  std::vector<uint16_t*> lines;
  int Count() const { return int(lines.size()); }
};

void GR_Text_SetFont(int font);
void GR_Text_SetHAlign(int align);
void GR_Text_SetVAlign(int align);
int GR_Text_GetFont();
int GR_Text_GetHAlign();
int GR_Text_GetVAlign();
// Current font -1, both alignments 0, draw colour black at alpha 1.
void GR_Text_ResetState();
// Deletes the default font and releases its texture, then GR_Text_ResetState.
void GR_Text_Reset();
void GR_Text_DefaultFont();
// The current font when it exists, else the default font; also the font in use.
CFontBV* GR_Text_CurrentFont();

// Splits `text` (a wrap width below 0: none) measuring with the font in use.
void GR_Text_SplitLines(const char* text, int wrapWidth, TextLineList* list);

// Separation below 0: the font's line height; wrap width below 0: none.
void GR_Text_Draw(float x, float y, const char* text, int separation, int wrapWidth);
void GR_Text_DrawColour(float x, float y, const char* text, int separation, int wrapWidth, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void GR_Text_DrawTransformed(float x, float y, const char* text, int separation, int wrapWidth, float xscale,
                             float yscale, float angleDeg);
void GR_Text_DrawTransformedColour(float x, float y, const char* text, int separation, int wrapWidth, float xscale,
                                   float yscale, float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                   float alpha);
// The width of the widest line (`ignored` is not used).
int GR_Text_Width(const char* text, int ignored, int wrapWidth);
// Line height + separation x (lines - 1); 0 without lines.
int GR_Text_Height(const char* text, int separation, int wrapWidth);
