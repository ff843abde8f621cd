// Collision masks and the precise pixel tests of sprites.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "graphics/image_limits.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"

namespace {

// Kind and marker numbers for the profiler scope around the sprite-against-sprite test; the
// single-sprite tests push no marker.
constexpr int kProfilerKind = 6;
constexpr int kProfilerPreciseCollision = 3;

// Truncation toward zero as the x86 conversion does it: NaN and values
// outside int32 give the "integer indefinite" value INT32_MIN, which every
// frame test below then finds outside the frame (a scale of 0 maps to
// infinity).
int32_t truncToInt32(double v) {
  // The bounds lie one outside the int32 range and are exclusive because truncation pulls
  // fractions inward: 2147483647.5 still converts to 2147483647. The negated form sends NaN to the
  // fallback as well, since casting such values would be undefined.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Flooring first matters just left of or above the frame: -0.5 becomes -1 and is outside, whereas
// plain truncation would make it 0 and hit the first column.
int32_t floorToInt32(double v) { return truncToInt32(std::floor(v)); }

// One sprite placed in the room for a single-sprite test.
struct Placement {
  // Borrowed from the sprite's masks vector. It is valid only until the masks are freed or
  // rebuilt, so a Placement should not outlive the test it was made for.
  const std::vector<uint8_t>* mask;
  int w, h, ox, oy;
  int x, y;
  float xscale, yscale;
  double s, c;  // of angle x -pi / 180

  // Mask bytes are stored row by row, one per pixel, with 1 for solid. The range test guards the
  // index and also catches the INT32_MIN that truncToInt32 gives for unusable coordinates.
  bool SolidAt(int32_t mx, int32_t my) const {
    if (mx < 0 || my < 0 || mx >= w || my >= h) return false;
    return (*mask)[static_cast<size_t>(my) * static_cast<size_t>(w) + static_cast<size_t>(mx)] == 1;
  }
  // The rotated (general) mapping of a room point.
  bool RotatedSolid(double px, double py) const {
    const double dx = px - x;
    const double dy = py - y;
    // Inverse of the drawing transform: the offset from the sprite position is rotated back,
    // divided by the scale and moved by the origin. At angle 90, s is about -1 and c about 0, so a
    // point 10 above the position (dy = -10) maps to about column ox + 10.
    return SolidAt(floorToInt32((dx * c + dy * s) / xscale + ox), floorToInt32((dy * c - dx * s) / yscale + oy));
  }
};

}  // namespace

// The index wraps over the number of masks, not of frames, so a single mask serves every frame.
// The returned pointer refers into masks and ends with them.
const std::vector<uint8_t>* CSprite::MaskFor(int frame) const {
  if (masks.empty()) return nullptr;
  const int count = static_cast<int>(masks.size());
  int f = frame % count;
  // The remainder keeps the sign of the dividend: frame -1 with 4 masks gives -1, which becomes 3.
  if (f < 0) f += count;
  const std::vector<uint8_t>& mask = masks[static_cast<size_t>(f)];
  // A mask that does not have the frame size (a read that left it empty) has no solid pixel.
  if (mask.size() != static_cast<size_t>(width) * static_cast<size_t>(std::max(height, 0))) return nullptr;
  return &mask;
}

// Drops the unpacked masks but leaves the packed bytes alone, so a later precise test can build
// the masks again through UnpackMasks.
void CSprite::FreeMasks() {
  masks.clear();
  masksBuilt = false;
}

// Expands the packed one-bit masks on first use. The precise tests call it before they ask for a
// mask, and once masksBuilt is set it returns at once.
void CSprite::UnpackMasks() {
  if (masksBuilt || packedMaskCount <= 0 || packedMasks == nullptr) return;
  if (!GR_ImageSizeOk(width, height)) return;
  // Each packed row is padded to whole bytes: a width of 10 takes 2 bytes, so a mask 10 by 4 takes
  // 8.
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  const size_t maskBytes = rowBytes * static_cast<size_t>(height);
  // The frame size may have changed since the chunk was read: never read
  // past the bytes that were checked then.
  if (static_cast<size_t>(packedMaskCount) > packedMaskBytes / maskBytes) return;
  masks.assign(static_cast<size_t>(packedMaskCount), std::vector<uint8_t>(static_cast<size_t>(width) * height, 0));
  // With one mask for each frame the flag is true; with any other count MaskFor spreads the masks
  // over the frames by wrapping.
  maskPerFrame = packedMaskCount == frameCount;
  const uint8_t* in = packedMasks;
  for (auto& mask : masks) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = in + static_cast<size_t>(y) * rowBytes;
      for (int x = 0; x < width; ++x) {
        // The leftmost pixel sits in the highest bit. For x = 10 this reads byte 1 and shifts by 7
        // - 2 = 5.
        mask[static_cast<size_t>(y) * width + x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      }
    }
    in += maskBytes;
  }
  masksBuilt = true;
}

// Builds one mask per frame from the alpha of the frame images, where any alpha above zero is
// solid. Old masks are freed first, so an early return leaves the sprite without built masks.
void CSprite::BuildMasks() {
  FreeMasks();
  if (kind != kSpriteBitmap || !precise || !transparent || frameCount <= 0 || images.empty()) return;
  if (HasGameDataPageEntries() || !GR_ImageSizeOk(width, height)) return;
  const size_t pixels = static_cast<size_t>(width) * height;
  masks.assign(static_cast<size_t>(frameCount), std::vector<uint8_t>(pixels, 0));
  for (size_t f = 0; f < masks.size() && f < images.size(); ++f) {
    const CBitmap32* image = images[f].get();
    // A missing, invalid or differently sized image leaves its mask all zero. The size must match
    // because the copy below uses one index for both buffers.
    if (image == nullptr || !image->IsValid() || image->GetWidth() != width || image->GetHeight() != height) continue;
    for (size_t i = 0; i < pixels; ++i) masks[f][i] = (image->Pixels()[i] >> 24) != 0 ? 1 : 0;
  }
  maskPerFrame = true;
  masksBuilt = true;
}

// Decodes run-length masks, with the runs of all masks lying one after another in runs. Having no
// input, or a sprite that is not precise, counts as success with no masks. On failure the old
// masks are already gone and masksBuilt stays false.
bool CSprite::BuildMasksFromRuns(const uint8_t* runs, size_t runBytes, const uint32_t* runLengths, int count) {
  FreeMasks();
  if (runs == nullptr || runLengths == nullptr || !precise || count <= 0) return true;
  if (!GR_ImageSizeOk(width, height)) return false;
  const size_t pixels = static_cast<size_t>(width) * height;
  // Decoded into a local vector and moved into place at the end, so a failure halfway leaves no
  // partly filled masks in the sprite.
  std::vector<std::vector<uint8_t>> built(static_cast<size_t>(count), std::vector<uint8_t>(pixels, 0));
  size_t position = 0;
  for (int i = 0; i < count; ++i) {
    const size_t length = runLengths[i];
    // Position never exceeds runBytes, because each length is checked before it is added. The
    // subtraction therefore cannot wrap, whereas position + length might.
    if (length > runBytes - position) return false;
    size_t filled = 0;
    for (size_t k = 0; k < length && filled < pixels; ++k) {
      const uint8_t run = runs[position + k];
      // The low seven bits hold the run length less one and the top bit holds the value: 0x85
      // writes six solid pixels, 0x05 six empty ones. The run is cut at the end of the mask, and
      // pixels that no run reaches stay empty.
      const size_t n = std::min<size_t>((run & 0x7Fu) + 1u, pixels - filled);
      std::fill_n(built[static_cast<size_t>(i)].begin() + static_cast<std::ptrdiff_t>(filled), n,
                  static_cast<uint8_t>(run >> 7));
      filled += n;
    }
    // Advances by the stated length even if the mask was full earlier, so that the next mask
    // starts at its own runs.
    position += length;
  }
  masks = std::move(built);
  masksBuilt = true;
  return true;
}

// Sets the bounding box according to mode and then fills one mask per frame according to shape.
// Mode 0 measures the pixels, 1 takes the full frame, 2 takes rect, and other values keep the
// current box. Shape 0 follows the pixels, 1 is a rectangle, 2 an ellipse and 3 a diamond; other
// shapes leave the masks empty. Vector and skeleton sprites return before their masks are touched.
void CSprite::CollisionMask(bool separate, int mode, const RectI& rect, int shape, uint32_t tolerance) {
  if (kind == kSpriteVector || kind == kSpriteSkeleton) return;
  FreeMasks();
  if (HasGameDataPageEntries() || frameCount <= 0 || !GR_ImageSizeOk(width, height)) return;
  const int w = width;
  const int h = height;
  const size_t pixels = static_cast<size_t>(w) * h;
  // Gives null for a frame whose image is missing, invalid or of another size, so the pixel loops
  // can index with w and h without further checks.
  auto imageOf = [&](size_t f) -> const CBitmap32* {
    if (f >= images.size() || !images[f] || !images[f]->IsValid()) return nullptr;
    const CBitmap32* image = images[f].get();
    return image->GetWidth() == w && image->GetHeight() == h ? image : nullptr;
  };
  // The alpha byte is compared in place (alpha x 16777216), as games expect:
  // any alpha above 0 beats every tolerance below 2^24.
  auto aboveTolerance = [&](uint32_t pixel) { return (pixel & 0xFF000000u) > tolerance; };

  switch (mode) {
    case 0: {
      // Starts inside out, so the first pixel above the tolerance sets all four edges. The box
      // grows over all frames together. If no pixel qualifies, right is still -1 and the box
      // becomes all zero.
      RectI box{w, h, -1, -1};
      for (int f = 0; f < frameCount; ++f) {
        const CBitmap32* image = imageOf(static_cast<size_t>(f));
        if (image == nullptr) continue;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            if (!aboveTolerance(image->Pixels()[static_cast<size_t>(y) * w + x])) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
          }
        }
      }
      if (box.right < 0) box = {};
      bboxLeft = box.left;
      bboxTop = box.top;
      bboxRight = box.right;
      bboxBottom = box.bottom;
      if (ownsPageEntries) {
        for (int f = 0; f < frameCount && static_cast<size_t>(f) < ownedPageEntries.size(); ++f) {
          TPageEntry& e = ownedPageEntries[static_cast<size_t>(f)];
          const CBitmap32* image = imageOf(static_cast<size_t>(f));
          // Without a usable image an inside-out rectangle is made up, which leads to the same 1
          // by 1 target as a fully transparent frame. Only entries the sprite owns are trimmed
          // here.
          const RectI opaque = image != nullptr ? image->OpaqueBounds() : RectI{w - 1, h - 1, 0, 0};
          if (opaque.right < opaque.left || opaque.bottom < opaque.top) {
            e.targetX = 0;
            e.targetY = 0;
            e.targetWidth = 1;
            e.targetHeight = 1;
            continue;
          }
          // Owned entries cover their whole texture, so the trimmed source
          // rectangle starts at the trimmed edges (set, not added, so a
          // second call does not move it again).
          e.sourceX = static_cast<int16_t>(opaque.left);
          e.sourceY = static_cast<int16_t>(opaque.top);
          e.targetX = static_cast<int16_t>(opaque.left);
          e.targetY = static_cast<int16_t>(opaque.top);
          // Both edges are inclusive, hence the + 1: opaque columns 4 to 11 give a width of 8.
          // Source and target get the same size, so trimming does not scale the picture.
          e.sourceWidth = e.targetWidth = static_cast<int16_t>(opaque.right - opaque.left + 1);
          e.sourceHeight = e.targetHeight = static_cast<int16_t>(opaque.bottom - opaque.top + 1);
        }
      }
      break;
    }
    case 1:
      bboxLeft = 0;
      bboxTop = 0;
      bboxRight = w - 1;
      bboxBottom = h - 1;
      break;
    case 2:
      // Clamped into the frame, so for a frame 32 wide a right edge of 100 becomes 31.
      bboxLeft = std::clamp(rect.left, 0, w - 1);
      bboxTop = std::clamp(rect.top, 0, h - 1);
      bboxRight = std::clamp(rect.right, 0, w - 1);
      bboxBottom = std::clamp(rect.bottom, 0, h - 1);
      break;
    default:
      break;
  }

  masks.assign(static_cast<size_t>(frameCount), std::vector<uint8_t>(pixels, 0));
  maskPerFrame = true;
  // The fill limits are cut to the frame because a box kept from earlier may reach beyond it. The
  // centre and radii below use the uncut box, so cutting does not distort the shape.
  const int left = std::max(bboxLeft, 0);
  const int top = std::max(bboxTop, 0);
  const int right = std::min(bboxRight, w - 1);
  const int bottom = std::min(bboxBottom, h - 1);
  const int cx = (bboxLeft + bboxRight) / 2;
  const int cy = (bboxTop + bboxBottom) / 2;
  // The half pixel keeps the edge pixels inside and the radius of a one-pixel box above zero. For
  // a box from 0 to 8, cx is 4 and rx is 4.5, so x = 0 and x = 8 both lie at about 0.89 of the
  // radius.
  const float rx = static_cast<float>(cx - bboxLeft) + 0.5f;
  const float ry = static_cast<float>(cy - bboxTop) + 0.5f;
  for (int f = 0; f < frameCount; ++f) {
    std::vector<uint8_t>& mask = masks[static_cast<size_t>(f)];
    if (shape == 0) {
      const CBitmap32* image = imageOf(static_cast<size_t>(f));
      if (image == nullptr) continue;
      // Pixel-shaped masks ignore the bounding box and test the whole frame against the tolerance.
      for (size_t i = 0; i < pixels; ++i) mask[i] = aboveTolerance(image->Pixels()[i]) ? 1 : 0;
      continue;
    }
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        bool solid = false;
        const float dx = static_cast<float>(x - cx) / rx;
        const float dy = static_cast<float>(y - cy) / ry;
        if (shape == 1) {
          solid = true;
        } else if (shape == 2) {
          solid = rx > 0 && ry > 0 && dx * dx + dy * dy < 1.0f;
        } else if (shape == 3) {
          solid = rx > 0 && ry > 0 && std::fabs(dx) + std::fabs(dy) < 1.0f;
        }
        mask[static_cast<size_t>(y) * w + x] = solid ? 1 : 0;
      }
    }
  }
  if (!separate) {
    for (size_t f = 1; f < masks.size(); ++f) {
      for (size_t i = 0; i < pixels; ++i) masks[f][i] |= masks[0][i];
    }
  }
  masksBuilt = true;
}

// ---- precise tests ----

namespace {

// Shared start of the single-sprite tests: 1 = answer true (no masks),
// 0 = answer false (no frames), -1 = go on with `p` set up.
int prepare(CSprite& sprite, int frame, int x, int y, float xscale, float yscale, float angle,
            const std::vector<uint8_t>* mask, Placement* p) {
  // Without built masks the sprite counts as solid everywhere, so the precise test adds no
  // restriction of its own.
  if (!sprite.masksBuilt || sprite.masks.empty()) return 1;
  // Masks exist but MaskFor found none of the frame's size, so nothing can be hit. The frame
  // itself was already used by the caller when it chose the mask.
  if (sprite.frameCount <= 0 || mask == nullptr) return 0;
  (void)frame;
  // The angle is negated, which makes RotatedSolid undo the sprite's rotation.
  const double a = angle * -3.1415927 / 180;
  *p = {mask, sprite.width, sprite.height, sprite.originX, sprite.originY, x, y, xscale, yscale, std::sin(a),
        std::cos(a)};
  return -1;
}

// The scales must be exactly 1, while the angle may be off by a tiny amount. Such a placement
// needs only integer offsets, with no division or rotation.
bool unrotated(float xscale, float yscale, float angle) {
  return xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
}

// Every pixel of the inclusive rectangle (clipped to `box`) against `inside`.
template <typename Inside>
bool walkRegion(const Placement& p, bool unrotated, int64_t left, int64_t top, int64_t right, int64_t bottom,
                Inside inside) {
  // The counters are 64 bits wide, so a bottom or right edge at the int limit cannot overflow the
  // increment. Limits that cross make the region empty, and the answer is then false.
  for (int64_t py = top; py <= bottom; ++py) {
    for (int64_t px = left; px <= right; ++px) {
      // The shape test runs before the mask lookup, so pixels outside the shape are not mapped
      // into the frame at all.
      if (!inside(px, py)) continue;
      const bool solid = unrotated ? p.SolidAt(truncToInt32(static_cast<double>(px - p.x + p.ox)),
                                               truncToInt32(static_cast<double>(py - p.y + p.oy)))
                                   : p.RotatedSolid(static_cast<double>(px), static_cast<double>(py));
      if (solid) return true;
    }
  }
  return false;
}

}  // namespace

bool CSprite::PrecisePoint(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle,
                           int px, int py) {
  (void)box;
  // Must come before MaskFor, since unpacking fills the masks vector that the returned pointer
  // refers to.
  UnpackMasks();
  Placement p;
  const int start = prepare(*this, frame, x, y, xscale, yscale, angle, MaskFor(frame), &p);
  if (start >= 0) return start == 1;
  if (std::fabs(angle) < 0.0001f) {
    // int / float and + int are single-precision steps, then the floor.
    const float mx = static_cast<float>(px - x) / xscale + static_cast<float>(originX);
    const float my = static_cast<float>(py - y) / yscale + static_cast<float>(originY);
    return p.SolidAt(floorToInt32(mx), floorToInt32(my));
  }
  return p.RotatedSolid(px, py);
}

// Hit when a solid pixel lies in the overlap of rect and the sprite's box. Both are inclusive, and
// the whole overlap counts as inside, so only the mask decides.
bool CSprite::PreciseRectangle(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle,
                               const RectI& rect) {
  UnpackMasks();
  Placement p;
  const int start = prepare(*this, frame, x, y, xscale, yscale, angle, MaskFor(frame), &p);
  if (start >= 0) return start == 1;
  return walkRegion(p, unrotated(xscale, yscale, angle), std::max(rect.left, box.left), std::max(rect.top, box.top),
                    std::min(rect.right, box.right), std::min(rect.bottom, box.bottom),
                    [](int64_t, int64_t) { return true; });
}

bool CSprite::PreciseEllipse(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle,
                             const RectI& rect) {
  UnpackMasks();
  Placement p;
  const int start = prepare(*this, frame, x, y, xscale, yscale, angle, MaskFor(frame), &p);
  if (start >= 0) return start == 1;
  // The sums are formed in 64 bits so that large coordinates cannot overflow. The divisions are
  // whole-number ones: left 10 and right 21 give centre 15 and radius 5.
  const float cx = static_cast<float>((static_cast<int64_t>(rect.left) + rect.right) / 2);
  const float cy = static_cast<float>((static_cast<int64_t>(rect.top) + rect.bottom) / 2);
  const float rx = static_cast<float>((static_cast<int64_t>(rect.right) - rect.left) / 2);
  const float ry = static_cast<float>((static_cast<int64_t>(rect.bottom) - rect.top) / 2);
  return walkRegion(p, unrotated(xscale, yscale, angle), std::max(rect.left, box.left), std::max(rect.top, box.top),
                    std::min(rect.right, box.right), std::min(rect.bottom, box.bottom),
                    [&](int64_t px, int64_t py) {
                      const float dx = (static_cast<float>(px) - cx) / rx;
                      const float dy = (static_cast<float>(py) - cy) / ry;
                      // Points exactly on the outline count as inside: with centre 15 and radius
                      // 5, x = 20 on the middle row gives exactly 1.
                      return dx * dx + dy * dy <= 1.0f;
                    });
}

// Slanted lines are sampled once per step along their longer axis, so no row or column is skipped
// between the ends. The box limits only that axis; the frame test in SolidAt takes care of the
// other.
bool CSprite::PreciseLine(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle,
                          int x1, int y1, int x2, int y2) {
  if (x1 == x2 || y1 == y2) {
    return PreciseRectangle(frame, box, x, y, xscale, yscale, angle,
                            RectI{x1, std::min(y1, y2), x2, std::max(y1, y2)});
  }
  UnpackMasks();
  Placement p;
  const int start = prepare(*this, frame, x, y, xscale, yscale, angle, MaskFor(frame), &p);
  if (start >= 0) return start == 1;
  if (std::abs(static_cast<int64_t>(x2) - x1) < std::abs(static_cast<int64_t>(y2) - y1)) {
    // Both ends are swapped together, so the loop can run upward from y1 while the slope still
    // describes the same line.
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const float slope = static_cast<float>(x2 - x1) / static_cast<float>(y2 - y1);
    for (int64_t py = std::max(y1, box.top); py <= std::min(box.bottom, y2); ++py) {
      // From (0, 0) to (2, 8) the slope is 0.25, so row 6 is sampled at x = 1.5. The fractional
      // position goes through RotatedSolid, which also handles angle 0.
      const float px = slope * static_cast<float>(py - y1) + static_cast<float>(x1);
      if (p.RotatedSolid(px, static_cast<double>(py))) return true;
    }
    return false;
  }
  // The flatter case, including exact diagonals, steps by column in the same way with x and y
  // exchanged.
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const float slope = static_cast<float>(y2 - y1) / static_cast<float>(x2 - x1);
  for (int64_t px = std::max(x1, box.left); px <= std::min(box.right, x2); ++px) {
    const float py = slope * static_cast<float>(px - x1) + static_cast<float>(y1);
    if (p.RotatedSolid(static_cast<double>(px), py)) return true;
  }
  return false;
}

namespace {

// One sprite of a sprite-against-sprite test.
struct Side {
  // Both pointers are borrowed for the length of one test.
  const CSprite* sprite;
  const std::vector<uint8_t>* mask;  // null: solid everywhere inside the frame
  int x, y;
  float xscale, yscale, angle;
  double s, c;

  // Takes frame coordinates that are already mapped back. The range test comes first, so a null
  // mask is solid only within the frame.
  bool SolidAtFrame(int32_t u, int32_t v) const {
    if (u < 0 || v < 0 || u >= sprite->width || v >= sprite->height) return false;
    return mask == nullptr || (*mask)[static_cast<size_t>(v) * sprite->width + u] != 0;
  }
};

}  // namespace

// Walks the overlap of the two boxes and looks for one room pixel that is solid in both sprites.
// Each pixel is mapped back into either frame separately, so the sprites may differ in scale,
// angle and origin.
bool CSprite::PreciseCollision(int frame, const RectI& box, int x, int y, float xscale, float yscale, float angle,
                               CSprite* other, int otherFrame, const RectI& otherBox, int otherX, int otherY,
                               float otherXscale, float otherYscale, float otherAngle) {
  if (other == nullptr || frameCount <= 0 || other->frameCount <= 0) return false;
  Sprite_Graphics().ProfilerPush(kProfilerKind, kProfilerPreciseCollision);
  // Both sprites are unpacked before any mask pointer is taken, because unpacking replaces the
  // contents of the masks vector.
  UnpackMasks();
  other->UnpackMasks();
  Side sides[2] = {{this, nullptr, x, y, xscale, yscale, angle, 0, 1},
                   {other, nullptr, otherX, otherY, otherXscale, otherYscale, otherAngle, 0, 1}};
  const int frames[2] = {frame, otherFrame};
  for (int i = 0; i < 2; ++i) {
    CSprite* s = i == 0 ? this : other;
    if (s->masksBuilt && !s->masks.empty()) {
      sides[i].mask = s->MaskFor(frames[i]);
      // A mask of the wrong size has no solid pixel: use an empty stand-in.
      static const std::vector<uint8_t> kNone;
      if (sides[i].mask == nullptr) sides[i].mask = &kNone;
    }
    const double a = sides[i].angle * -3.1415927 / 180;
    sides[i].s = std::sin(a);
    sides[i].c = std::cos(a);
  }
  // A zero scale gives an infinite reciprocal and so does not count as 1. All four scales must
  // pass for the integer path.
  const bool unitScales = 1.0f / xscale == 1.0f && 1.0f / yscale == 1.0f && 1.0f / otherXscale == 1.0f &&
                          1.0f / otherYscale == 1.0f;
  // One rotated sprite sends both through the general mapping; for the other, the sine of 0 and
  // cosine of 1 leave its offsets unrotated.
  const bool unrotated = angle == 0.0f && otherAngle == 0.0f;
  const int64_t left = std::max(box.left, otherBox.left);
  const int64_t right = std::min(box.right, otherBox.right);
  const int64_t top = std::max(box.top, otherBox.top);
  const int64_t bottom = std::min(box.bottom, otherBox.bottom);
  auto solid = [&](const Side& side, int64_t px, int64_t py) {
    if (side.mask != nullptr && side.mask->empty()) return false;
    const int ox = side.sprite->originX;
    const int oy = side.sprite->originY;
    if (unitScales && unrotated) {
      return side.SolidAtFrame(truncToInt32(static_cast<double>(px - side.x + ox)),
                               truncToInt32(static_cast<double>(py - side.y + oy)));
    }
    if (unrotated) {
      const float u = static_cast<float>(px - side.x) / side.xscale + static_cast<float>(ox);
      const float v = static_cast<float>(py - side.y) / side.yscale + static_cast<float>(oy);
      return side.SolidAtFrame(truncToInt32(u), truncToInt32(v));
    }
    const double dx = static_cast<double>(px - side.x);
    const double dy = static_cast<double>(py - side.y);
    const double u = (dy * side.s + dx * side.c) / side.xscale + ox;
    const double v = (dy * side.c - dx * side.s) / side.yscale + oy;
    // Tested before the truncation, because -0.5 would truncate to 0 and count as the first
    // column. The negated form also rejects NaN.
    if (!(u >= 0 && u < side.sprite->width && v >= 0 && v < side.sprite->height)) return false;
    return side.SolidAtFrame(truncToInt32(u), truncToInt32(v));
  };
  bool hit = false;
  // The hit flag ends both loops in place of a return, so the profiler pop below is reached on
  // each path that pushed.
  for (int64_t py = top; py <= bottom && !hit; ++py) {
    for (int64_t px = left; px <= right; ++px) {
      if (solid(sides[0], px, py) && solid(sides[1], px, py)) {
        hit = true;
        break;
      }
    }
  }
  Sprite_Graphics().ProfilerPop();
  return hit;
}
