/*
 * Holds images as one 32-bit word per pixel, with alpha in the top byte and red, green and blue
 * below it, and converts them to and from platform bitmaps and streams. The static makers return a
 * new image that the caller owns, and report failure by an invalid image instead of null. They
 * size their pixels through Allocate, and the editing methods then work in place on the same
 * array. m_valid is the shared state to test before touching pixels, since the stored width and
 * height can outlive them.
 */
#include "graphics/bitmap32.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/image_limits.h"
#include "graphics/platform_bitmap.h"
#include "graphics/stream_checks.h"

namespace {

constexpr uint32_t kAlphaMask = 0xFF000000u;
constexpr uint32_t kColourMask = 0x00FFFFFFu;

inline uint32_t alphaOf(uint32_t pixel) { return pixel >> 24; }

}  // namespace

// Mixes the three colour bytes one by one and leaves the top byte 0, so callers add alpha
// themselves. Where t is 0 the result is colour1, where it is 1 colour2; channels 100 and 200 at t
// = 0.25 give 75 + 50 = 125.
uint32_t Bitmap_MergeColour(uint32_t colour1, uint32_t colour2, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const double a = static_cast<double>(colour1 >> shift & 0xFF);
    const double b = static_cast<double>(colour2 >> shift & 0xFF);
    const double mixed = std::nearbyint(a * (1.0 - t) + b * t);
    // The clamp keeps a t outside 0 to 1 from spilling one channel into the next.
    const uint32_t channel = static_cast<uint32_t>(std::clamp(mixed, 0.0, 255.0));
    out |= channel << shift;
  }
  return out;
}

// Everything is reset before the size test, so a refused size leaves an empty, invalid image and
// not the old pixels. On success all pixels start as transparent black.
bool CBitmap32::Allocate(int width, int height) {
  m_pixels.clear();
  m_valid = false;
  m_width = m_height = m_byteSize = 0;
  if (!GR_ImageSizeOk(width, height)) return false;
  m_width = width;
  m_height = height;
  m_byteSize = width * height * 4;
  m_pixels.assign(static_cast<size_t>(width) * height, 0);
  m_valid = true;
  return true;
}

CBitmap32::CBitmap32(int width, int height, uint32_t colour) {
  if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
  std::fill(m_pixels.begin(), m_pixels.end(), PixelFromColour(colour));
}

// The kind picks the shape: 0 runs left to right, 1 top to bottom, 2 in rectangles from the edges
// inwards, 3 in ellipses, and 4 and 5 towards the middle column or row and back.
CBitmap32* CBitmap32::CreateGradient(int width, int height, uint32_t colour1, uint32_t colour2, int kind) {
  const int w = std::max(width, 1);
  const int h = std::max(height, 1);
  auto* image = new CBitmap32();
  if (!image->Allocate(w, h)) return image;
  uint32_t* px = image->m_pixels.data();
  auto put = [&](int x, int y, double t) { px[static_cast<size_t>(y) * w + x] = PixelFromColour(Bitmap_MergeColour(colour1, colour2, t)); };
  const double half = std::min(w, h) / 2.0;
  switch (kind) {
    case 0:
      // x / w stops short of 1, so the last column is not quite colour2: a width of 4 gives t = 0,
      // 0.25, 0.5 and 0.75.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(x, y, static_cast<double>(x) / w);
      break;
    case 1:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(x, y, static_cast<double>(y) / h);
      break;
    case 2:
      // t grows with the distance to the nearest edge. In a 5 by 5 image the border has 0 and the
      // centre 2 / 2.5 = 0.8.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(x, y, std::min({x, w - 1 - x, y, h - 1 - y}) / half);
      break;
    case 3:
      // The corners lie outside even the largest ellipse, so they need colour1 beforehand.
      std::fill(image->m_pixels.begin(), image->m_pixels.end(), PixelFromColour(colour1));
      // Ellipses are painted from the largest to the smallest, each over the middle of the last;
      // the reverse order would leave only the outermost. Since r stays below half the shorter
      // side, ax and ay stay above 0 and the division holds. For 10 by 6, r runs from 0 to 2, and
      // the last ellipse has ax = 3, ay = 1 and t = 2/3.
      for (int r = 0; r < half; ++r) {
        const double t = r / half;
        const double ax = (w - 2.0 * r) / 2.0;
        const double ay = (h - 2.0 * r) / 2.0;
        const uint32_t pixel = PixelFromColour(Bitmap_MergeColour(colour1, colour2, t));
        for (int y = r; y <= h - 1 - r; ++y) {
          for (int x = r; x <= w - 1 - r; ++x) {
            const double dx = x - w / 2.0;
            const double dy = y - h / 2.0;
            if (dx * dx / (ax * ax) + dy * dy / (ay * ay) <= 1.0) px[static_cast<size_t>(y) * w + x] = pixel;
          }
        }
      }
      break;
    case 4:
      // t rises to the middle and falls again: a width of 5 gives 0, 0.4, 0.8, 0.4, 0.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(x, y, std::min(x, w - 1 - x) / (w / 2.0));
      break;
    case 5:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(x, y, std::min(y, h - 1 - y) / (h / 2.0));
      break;
    default:
      // The platform bitmap stays as made (black); the conversion adds alpha.
      std::fill(image->m_pixels.begin(), image->m_pixels.end(), kAlphaMask);
      break;
  }
  return image;
}

// The bitmap must not be null and must have at least three bytes per pixel, or four with
// keepAlpha, as p[3] is then read. The smooth flag counts only together with removeBackground.
CBitmap32* CBitmap32::FromRows(TBitmap* bitmap, bool keepAlpha, bool removeBackground, bool smooth) {
  auto* image = new CBitmap32();
  if (!image->Allocate(bitmap->GetWidth(), bitmap->GetHeight())) return image;
  const int bpp = bitmap->BytesPerPixel();
  for (int y = 0; y < image->m_height; ++y) {
    uint8_t* row = nullptr;
    int pitch = 0;
    // One row that cannot be locked makes the whole image invalid, so no half-filled picture gets
    // out.
    if (!bitmap->Lock(y, &row, &pitch)) {
      image->Free();
      return image;
    }
    uint32_t* out = image->m_pixels.data() + static_cast<size_t>(y) * image->m_width;
    for (int x = 0; x < image->m_width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * bpp;
      const uint32_t alpha = keepAlpha ? static_cast<uint32_t>(p[3]) << 24 : kAlphaMask;
      out[x] = alpha | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
    bitmap->Unlock();
  }
  if (removeBackground) {
    image->RemoveBackground();
    if (smooth) image->SmoothEdges();
  }
  return image;
}

// A bitmap that still needs conversion gives an invalid image here, while FromTBitmapAlpha
// converts it first.
CBitmap32* CBitmap32::FromTBitmapOpaque(TBitmap* bitmap, bool removeBackground, bool smooth) {
  if (bitmap == nullptr || bitmap->NeedsConversion()) return new CBitmap32();
  return FromRows(bitmap, false, removeBackground, smooth);
}

CBitmap32* CBitmap32::FromTBitmapAlpha(TBitmap* bitmap, bool removeBackground, bool smooth) {
  if (bitmap == nullptr) return new CBitmap32();
  // The conversion changes the caller's own bitmap, not a copy.
  if (bitmap->NeedsConversion()) bitmap->ConvertTo32();
  // Only a 32-bit bitmap keeps its alpha.
  if (bitmap->GetType() != TBitmap::kType32) return new CBitmap32();
  return FromRows(bitmap, true, removeBackground, smooth);
}

CBitmap32* CBitmap32::FromTBitmap(TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha) {
  return keepAlpha ? FromTBitmapAlpha(bitmap, removeBackground, smooth)
                   : FromTBitmapOpaque(bitmap, removeBackground, smooth);
}

CBitmap32* CBitmap32::Copy(const CBitmap32* image) {
  auto* copy = new CBitmap32();
  if (image != nullptr && image->m_valid) copy->Assign(*image);
  return copy;
}

// The part must lie wholly inside the source; it is not clipped. From an image 100 wide, x = 90
// with width 20 reaches 110 and gives an invalid image. The sums are made in 64 bits so that a
// huge width cannot wrap.
CBitmap32* CBitmap32::FromPart(const CBitmap32* image, int x, int y, int width, int height) {
  auto* part = new CBitmap32();
  if (image == nullptr || !image->m_valid || x < 0 || y < 0) return part;
  if (static_cast<int64_t>(x) + width > image->m_width || static_cast<int64_t>(y) + height > image->m_height) return part;
  if (!part->Allocate(width, height)) return part;
  for (int row = 0; row < height; ++row) {
    std::memcpy(part->m_pixels.data() + static_cast<size_t>(row) * width,
                image->m_pixels.data() + static_cast<size_t>(y + row) * image->m_width + x,
                static_cast<size_t>(width) * 4);
  }
  return part;
}

// readOk tells whether the record was read as expected, not whether there is a picture: an unknown
// version or a cleared valid flag gives true with an invalid image.
CBitmap32* CBitmap32::FromStream(ByteStream& stream, bool* readOk) {
  auto* image = new CBitmap32();
  bool ok = false;
  int32_t version = 0;
  if (Stream_ReadInt(stream, &version)) {
    if (version != 540 && version != 800) {
      ok = true;  // another version: an invalid image, nothing reported
    } else {
      int32_t valid = 1;
      // Only version 540 stores a valid flag; for 800 the preset 1 stands and the sizes follow
      // directly.
      if (version == 540 && !Stream_ReadInt(stream, &valid)) {
        // cut short
      } else if (valid == 0) {
        ok = true;  // an invalid image: nothing follows the flag
      } else {
        ok = image->ReadPixelRecord(stream, version);
      }
    }
  }
  // A record that breaks off may have filled part of the pixels already, so they are dropped.
  if (!ok) image->Free();
  if (readOk != nullptr) *readOk = ok;
  return image;
}

// Both versions start with width and height. Version 540 then has a compressed block, version 800
// a byte length and raw pixels; either must match the size worked out by Allocate exactly.
bool CBitmap32::ReadPixelRecord(ByteStream& stream, int32_t version) {
  int32_t width = 0;
  int32_t height = 0;
  if (!Stream_ReadInt(stream, &width) || !Stream_ReadInt(stream, &height) || !Allocate(width, height)) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(m_pixels.data());
  if (version == 540) {
    ByteStream* inflated = Stream_ReadCompressed(stream);
    const bool ok = inflated != nullptr && inflated->size == m_byteSize;
    if (ok) std::memcpy(bytes, inflated->data, static_cast<size_t>(m_byteSize));
    delete inflated;
    return ok;
  }
  int32_t length = 0;
  // The length is compared before any bytes are read, so the read cannot run past the end of
  // m_pixels.
  return Stream_ReadInt(stream, &length) && length == m_byteSize &&
         Stream_Remaining(stream) >= static_cast<uint64_t>(length) && stream.ReadBytes(bytes, length) == static_cast<uint32_t>(length);
}

void CBitmap32::Assign(const CBitmap32& other) {
  if (&other == this) return;
  m_valid = other.m_valid;
  m_width = other.m_width;
  m_height = other.m_height;
  m_byteSize = other.m_byteSize;
  m_pixels = other.m_pixels;
}

// The edges are inclusive. The box starts inside out, so the first pixel with any alpha sets all
// four sides. A fully transparent image keeps that start: at 8 by 4, left is 7 and right is 0.
RectI CBitmap32::OpaqueBounds() const {
  RectI box;
  if (!m_valid || m_pixels.empty()) return box;
  box = {m_width - 1, m_height - 1, 0, 0};
  for (int y = 0; y < m_height; ++y) {
    const uint32_t* row = m_pixels.data() + static_cast<size_t>(y) * m_width;
    for (int x = 0; x < m_width; ++x) {
      if (alphaOf(row[x]) == 0) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

void CBitmap32::RemoveBackground() {
  if (!m_valid) return;
  // The bottom left pixel sets the key colour. Every pixel of that colour loses its alpha, also
  // inside the picture, not just those connected to the corner.
  const uint32_t key = m_pixels[static_cast<size_t>(m_height - 1) * m_width] & kColourMask;
  for (uint32_t& p : m_pixels) {
    if ((p & kColourMask) == key) p &= kColourMask;
  }
  // The cleared pixels still carry the key colour, which would show at the edges under filtered
  // drawing.
  BleedTransparent();
}

// Gives each transparent pixel the colour of its first visible neighbour, tried left, right,
// above, below. Its alpha stays 0, so it never serves as a source itself: the colour spreads one
// pixel deep and the scan order does not matter.
void CBitmap32::BleedTransparent() {
  if (!m_valid) return;
  const int w = m_width;
  const int h = m_height;
  uint32_t* px = m_pixels.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t& p = px[static_cast<size_t>(y) * w + x];
      if (alphaOf(p) != 0) continue;
      const int nx[4] = {x - 1, x + 1, x, x};
      const int ny[4] = {y, y, y - 1, y + 1};
      for (int i = 0; i < 4; ++i) {
        if (nx[i] < 0 || nx[i] >= w || ny[i] < 0 || ny[i] >= h) continue;
        const uint32_t q = px[static_cast<size_t>(ny[i]) * w + nx[i]];
        if (alphaOf(q) == 0) continue;
        p = (p & kAlphaMask) | (q & kColourMask);
        break;
      }
    }
  }
}

// Each transparent pixel takes 32 from the alpha of every visible pixel in the 3 by 3 block around
// it. An opaque pixel with three transparent neighbours ends at 255 - 96 = 159. The work is done
// in place, so a faint pixel that drops to 0 before the scan reaches it counts as transparent too.
void CBitmap32::SmoothEdges() {
  if (!m_valid || m_width == 0 || m_height == 0) return;
  const int w = m_width;
  const int h = m_height;
  uint32_t* px = m_pixels.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (alphaOf(px[static_cast<size_t>(y) * w + x]) != 0) continue;
      for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy) {
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) {
          uint32_t& q = px[static_cast<size_t>(yy) * w + xx];
          // Without the test the subtraction would wrap a low alpha round to a high one. A full
          // 255 stops at 31 after seven cuts.
          if (alphaOf(q) >= 32) q -= 32u << 24;
        }
      }
    }
  }
}

// Only the low byte is used, so 256 gives 0, not full alpha.
void CBitmap32::SetAlpha(int alpha) {
  if (!m_valid) return;
  const uint32_t a = static_cast<uint32_t>(alpha & 0xFF) << 24;
  for (uint32_t& p : m_pixels) p = (p & kColourMask) | a;
}

// Uses the other image's brightness as a mask, on the area both share; pixels beyond it keep their
// alpha. The smaller value wins, so a mask can only lower alpha: mask colour 0x306090 averages to
// (48 + 96 + 144) / 3 = 96, which cuts 200 to 96 but leaves 50.
void CBitmap32::SetAlphaFromBitmap(const CBitmap32* other) {
  if (!m_valid || other == nullptr || !other->m_valid) return;
  const int w = std::min(m_width, other->m_width);
  const int h = std::min(m_height, other->m_height);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t o = other->m_pixels[static_cast<size_t>(y) * other->m_width + x];
      const uint32_t grey = ((o >> 16 & 0xFF) + (o >> 8 & 0xFF) + (o & 0xFF)) / 3;
      uint32_t& p = m_pixels[static_cast<size_t>(y) * m_width + x];
      p = (p & kColourMask) | std::min(alphaOf(p), grey) << 24;
    }
  }
}

// Takes the nearest source pixel, rounded down, without blending: going from 4 columns to 2 keeps
// columns 0 and 2, and from 2 to 4 reads 0, 0, 1, 1. A refused size leaves the image as it was.
void CBitmap32::Resize(int newWidth, int newHeight) {
  if (!m_valid || (newWidth == m_width && newHeight == m_height)) return;
  if (!GR_ImageSizeOk(newWidth, newHeight)) return;
  std::vector<uint32_t> out(static_cast<size_t>(newWidth) * newHeight, 0);
  for (int y = 0; y < newHeight; ++y) {
    const int64_t sy = static_cast<int64_t>(y) * m_height / newHeight;
    for (int x = 0; x < newWidth; ++x) {
      const int64_t sx = static_cast<int64_t>(x) * m_width / newWidth;
      out[static_cast<size_t>(y) * newWidth + x] = m_pixels[static_cast<size_t>(sy) * m_width + sx];
    }
  }
  m_pixels.swap(out);
  m_width = newWidth;
  m_height = newHeight;
  m_byteSize = newWidth * newHeight * 4;
}

// Width and height keep their old values, so later code must test m_valid and not the size.
void CBitmap32::Free() {
  m_pixels.clear();
  m_pixels.shrink_to_fit();
  m_byteSize = 0;
  m_valid = false;
}

// Gives null for an invalid image. If a row cannot be locked, the copy stops there and the bitmap
// is still returned with the rows done so far.
TBitmap* CBitmap32::ToPlatformBitmap(int type) const {
  if (!m_valid) return nullptr;
  auto* bitmap = TBitmap_Create();
  bitmap->SetType(type);
  bitmap->SetWidth(m_width);
  bitmap->SetHeight(m_height);
  const int bpp = bitmap->BytesPerPixel();
  for (int y = 0; y < m_height; ++y) {
    uint8_t* row = nullptr;
    int pitch = 0;
    if (!bitmap->Lock(y, &row, &pitch)) break;
    // Memory order of a word is blue, green, red, alpha: the 24-bit rows
    // take the first three bytes of each.
    const auto* in = reinterpret_cast<const uint8_t*>(m_pixels.data() + static_cast<size_t>(y) * m_width);
    for (int x = 0; x < m_width; ++x) std::memcpy(row + x * bpp, in + x * 4, static_cast<size_t>(bpp));
    bitmap->Unlock();
  }
  return bitmap;
}

TBitmap* CBitmap32::ToTBitmap() const { return ToPlatformBitmap(TBitmap::kType32); }

TBitmap* CBitmap32::ToTBitmap24() const { return ToPlatformBitmap(TBitmap::kType24); }

// Writes the version 540 form whatever version the image was read from. An invalid image is just
// the version and a 0 flag, which FromStream takes as a complete record.
bool CBitmap32::WriteToStream(ByteStream& stream) const {
  stream.WriteInt(540);
  stream.WriteInt(m_valid ? 1 : 0);
  if (!m_valid) return true;
  stream.WriteInt(m_width);
  stream.WriteInt(m_height);
  ByteStream pixels(0);
  // The stream lies directly over the memory of m_pixels, which the vector goes on owning, hence
  // the borrowed mark.
  pixels.borrowed = true;
  pixels.InitOverMemory(const_cast<uint32_t*>(m_pixels.data()), static_cast<uint32_t>(m_byteSize));
  stream.WriteCompressed(&pixels);
  return true;
}
