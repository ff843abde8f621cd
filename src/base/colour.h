// Colour helpers for the built-ins' 24-bit colour value 0xBBGGRR (red in
// the lowest byte): byte records, hue/saturation/value and blending.
#pragma once
#include <cstdint>

// Three bytes in a stated order (RGB: red, green, blue; BGR: blue, green, red).
struct ColourBytes {
  uint8_t b0, b1, b2;
};
// Hue, saturation, value, each 0..255 (hue 255 stands for 360 degrees).
struct ColourHSV {
  uint8_t h, s, v;
};

void Colour_MakeRGB(ColourBytes* record, uint8_t red, uint8_t green, uint8_t blue);
void Colour_MakeBGR(ColourBytes* record, uint8_t red, uint8_t green, uint8_t blue);
// (byte 0 << 16) | (byte 1 << 8) | byte 2: a BGR record gives 0xBBGGRR.
uint32_t Colour_PackBytes(const ColourBytes* record);
void Colour_ToHSV(ColourHSV* hsv, uint32_t colour);
uint32_t Colour_FromHSV(const ColourHSV* hsv);
// Per channel a × (1 − t) + b × t in single precision, rounded to nearest
// (ties to even) and kept within 0..255.
uint32_t Colour_Merge(uint32_t a, uint32_t b, float t);
