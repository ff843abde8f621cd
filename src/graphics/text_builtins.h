// The text built-ins (font and alignment, measuring, the draw_text family)
// and the direct-call forms of text drawing.
#pragma once
#include <cstdint>

// Gives the text rows of the graphics set their handlers.
void Text_RegisterBuiltins();

// Each draws a copy of `text`; the forms without Ext pass separation and
// wrap width -1.
void Graphics_DrawText(float x, float y, const char* text);
void Graphics_DrawTextColour(float x, float y, const char* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                             float alpha);
void Graphics_DrawTextExtColour(float x, float y, const char* text, int separation, int wrapWidth, uint32_t c1,
                                uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void Graphics_DrawTextTransformed(float x, float y, const char* text, float xscale, float yscale, float angleDeg);
void Graphics_DrawTextTransformedColour(float x, float y, const char* text, float xscale, float yscale,
                                        float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                        float alpha);
void Graphics_DrawTextExtTransformedColour(float x, float y, const char* text, int separation, int wrapWidth,
                                           float xscale, float yscale, float angleDeg, uint32_t c1, uint32_t c2,
                                           uint32_t c3, uint32_t c4, float alpha);
void Graphics_SetFont(int font);
void Graphics_SetHAlign(int align);
void Graphics_SetVAlign(int align);
