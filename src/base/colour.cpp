/*
 * Converts between packed 0xBBGGRR colours, three-byte records and byte-sized HSV, and blends two
 * packed colours. The HSV pair works in doubles on 0..1 fractions and returns to bytes through the
 * two clamping helpers, so a round trip can lose a little to rounding. Nothing is kept between
 * calls, and packed results leave the top byte 0.
 */
#include "base/colour.h"

#include <cmath>

namespace {

// value × 255 + 0.5, truncated and kept within 0..255.
uint8_t toByte(double fraction) {
  const double v = fraction * 255.0 + 0.5;
  // The negated test also catches NaN, which must not reach the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

uint8_t clampByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

void Colour_MakeRGB(ColourBytes* record, uint8_t red, uint8_t green, uint8_t blue) { *record = {red, green, blue}; }

void Colour_MakeBGR(ColourBytes* record, uint8_t red, uint8_t green, uint8_t blue) { *record = {blue, green, red}; }

// An RGB record gives 0xRRGGBB instead, with red and blue swapped.
uint32_t Colour_PackBytes(const ColourBytes* record) {
  return (uint32_t(record->b0) << 16) | (uint32_t(record->b1) << 8) | record->b2;
}

void Colour_ToHSV(ColourHSV* hsv, uint32_t colour) {
  const double r = double(colour & 0xFF) / 255.0;
  const double g = double((colour >> 8) & 0xFF) / 255.0;
  const double b = double((colour >> 16) & 0xFF) / 255.0;
  const double max = std::fmax(r, std::fmax(g, b));
  const double min = std::fmin(r, std::fmin(g, b));
  const double v = max;
  const double s = v == 0.0 ? 0.0 : (v - min) / v;
  double h = 0.0;
  // Greys have no spread between channels, so they skip the division by delta and keep hue 0.
  if (s != 0.0) {
    const double delta = max - min;
    if (r == max)
      h = (g - b) * 60.0 / delta;
    else if (g == max)
      h = (b - r) * 60.0 / delta + 120.0;
    else
      h = (r - g) * 60.0 / delta + 240.0;
    // Red largest with more blue than green goes negative: magenta gives -60, stored as 300
    // degrees.
    if (h < 0.0) h += 360.0;
  }
  hsv->h = clampByte(h * 255.0 / 360.0 + 0.5);
  hsv->s = toByte(s);
  hsv->v = toByte(v);
}

uint32_t Colour_FromHSV(const ColourHSV* hsv) {
  const double s = hsv->s / 255.0;
  const double v = hsv->v / 255.0;
  double r = v, g = v, b = v;
  if (s != 0.0) {
    double h = hsv->h * 360.0 / 255.0;
    // Hue 255 is 360 degrees, the same as 0; unwrapped it would land in the default sector with f
    // = 0 and turn red into magenta.
    if (h >= 360.0) h = 0.0;
    h /= 60.0;
    const int sector = static_cast<int>(h);
    const double f = h - sector;
    const double p = (1.0 - s) * v;
    const double q = (1.0 - f * s) * v;
    const double t = (1.0 - (1.0 - f) * s) * v;
    switch (sector) {
      case 0: r = v; g = t; b = p; break;
      case 1: r = q; g = v; b = p; break;
      case 2: r = p; g = v; b = t; break;
      case 3: r = p; g = q; b = v; break;
      case 4: r = t; g = p; b = v; break;
      default: r = v; g = p; b = q; break;
    }
  }
  return uint32_t(toByte(r)) | (uint32_t(toByte(g)) << 8) | (uint32_t(toByte(b)) << 16);
}

uint32_t Colour_Merge(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const float ca = static_cast<float>((a >> shift) & 0xFF);
    const float cb = static_cast<float>((b >> shift) & 0xFF);
    float mixed = ca * (1.0f - t) + cb * t;
    // A factor outside 0..1 (or NaN) must not spill into the next channel.
    if (!(mixed > 0.0f)) mixed = 0.0f;
    if (mixed > 255.0f) mixed = 255.0f;
    // Halfway from 0 to 255 is 127.5, which becomes 128.
    out |= static_cast<uint32_t>(std::nearbyint(mixed)) << shift;
  }
  return out;
}
