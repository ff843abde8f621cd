// The pictures of the runner's own image table, drawn in code on first use:
// the white square, the particle shapes (white, the shape in the alpha
// channel, centred on (32, 32)), the debug font picture and two splash
// pictures (PNG files encoded here).
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/byte_stream.h"
#include "base/checksums.h"
#include "base/debug_font_bitmap.h"
#include "base/embedded_images.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putBE32(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A raw block of width × height white pixels whose alpha is alphaAt(x, y)
// in 0..1.
template <typename F>
Bytes rawWhite(uint32_t width, uint32_t height, F alphaAt) {
  Bytes out;
  out.reserve(16 + width * height * 4);
  out.insert(out.end(), {'R', 'A', 'W', ' '});
  putLE32(out, width);
  putLE32(out, height);
  putLE32(out, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double a = alphaAt(static_cast<int>(x), static_cast<int>(y));
      if (!(a > 0.0)) a = 0.0;
      if (a > 1.0) a = 1.0;
      out.insert(out.end(), {255, 255, 255, static_cast<uint8_t>(a * 255.0 + 0.5)});
    }
  return out;
}

// Coverage of pixel (x, y) by `inside(fx, fy)` (coordinates relative to the
// shape's centre), from 4 × 4 samples.
template <typename F>
double covered(int x, int y, F inside) {
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx)
      if (inside(x + (sx + 0.5) / 4.0 - 32.0, y + (sy + 0.5) / 4.0 - 32.0)) ++hits;
  return hits / 16.0;
}

double centreDistance(int x, int y) { return std::hypot(x + 0.5 - 32.0, y + 0.5 - 32.0); }

double centreAngle(int x, int y) { return std::atan2(y + 0.5 - 32.0, x + 0.5 - 32.0); }

struct Segment {
  double ax, ay, bx, by, width;
};

double squaredDistanceToSegment(double px, double py, const Segment& s) {
  const double dx = s.bx - s.ax, dy = s.by - s.ay;
  double t = ((px - s.ax) * dx + (py - s.ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double ex = px - (s.ax + t * dx), ey = py - (s.ay + t * dy);
  return ex * ex + ey * ey;
}

constexpr double kPi = 3.14159265358979323846;

struct Star {
  double x[10], y[10];
};

// Five points, the first straight up; outer radius 30, inner 12.
const Star& starVertices() {
  static const Star star = [] {
    Star s{};
    for (int i = 0; i < 10; ++i) {
      const double r = (i % 2 == 0) ? 30.0 : 12.0;
      const double angle = -kPi / 2 + i * kPi / 5;
      s.x[i] = r * std::cos(angle);
      s.y[i] = r * std::sin(angle);
    }
    return s;
  }();
  return star;
}

bool insideStar(double fx, double fy) {
  const Star& s = starVertices();
  bool inside = false;
  for (int i = 0, j = 9; i < 10; j = i++)
    if ((s.y[i] > fy) != (s.y[j] > fy) && fx < (s.x[j] - s.x[i]) * (fy - s.y[i]) / (s.y[j] - s.y[i]) + s.x[i]) inside = !inside;
  return inside;
}

// Six arms, each with two pairs of branches.
const std::vector<Segment>& snowflakeSegments() {
  static const std::vector<Segment> segments = [] {
    std::vector<Segment> list;
    for (int arm = 0; arm < 6; ++arm) {
      const double a = arm * kPi / 3;
      const double ux = std::cos(a), uy = std::sin(a);
      list.push_back({0, 0, 28 * ux, 28 * uy, 1.3});
      for (double at : {12.0, 20.0}) {
        const double bx = at * ux, by = at * uy;
        const double len = at == 12.0 ? 8.0 : 6.0;
        for (double side : {-1.0, 1.0}) {
          const double b = a + side * kPi / 4;
          list.push_back({bx, by, bx + len * std::cos(b), by + len * std::sin(b), 1.0});
        }
      }
    }
    return list;
  }();
  return segments;
}

bool insideSnowflake(double fx, double fy) {
  for (const Segment& s : snowflakeSegments())
    if (squaredDistanceToSegment(fx, fy, s) <= s.width * s.width) return true;
  return false;
}

double gaussian(double d, double sigma) { return std::exp(-(d * d) / (2 * sigma * sigma)); }

Bytes particleShape(int shape) {
  switch (shape) {
    case 0:  // pixel: x and y 30..34
      return rawWhite(64, 64, [](int x, int y) { return (x >= 30 && x <= 34 && y >= 30 && y <= 34) ? 1.0 : 0.0; });
    case 1:  // disk
      return rawWhite(64, 64, [](int x, int y) { return covered(x, y, [](double fx, double fy) { return fx * fx + fy * fy <= 900; }); });
    case 2:  // square: 3..60 on both axes
      return rawWhite(64, 64, [](int x, int y) { return (x >= 3 && x <= 60 && y >= 3 && y <= 60) ? 1.0 : 0.0; });
    case 3:  // line: x 4..59, y 27..37
      return rawWhite(64, 64, [](int x, int y) { return (x >= 4 && x <= 59 && y >= 27 && y <= 37) ? 1.0 : 0.0; });
    case 4:  // star
      return rawWhite(64, 64, [](int x, int y) { return covered(x, y, insideStar); });
    case 5:  // circle: a thin outline
      return rawWhite(64, 64, [](int x, int y) {
        return covered(x, y, [](double fx, double fy) {
          const double d2 = fx * fx + fy * fy;
          return d2 >= 26 * 26 && d2 <= 30 * 30;
        });
      });
    case 6:  // ring: a soft band
      return rawWhite(64, 64, [](int x, int y) { return gaussian(centreDistance(x, y) - 22, 4.5); });
    case 7:  // sphere: bright centre falling off to the rim
      return rawWhite(64, 64, [](int x, int y) {
        const double r = centreDistance(x, y) / 30;
        return r >= 1 ? 0.0 : std::sqrt(1 - r * r);
      });
    case 8:  // flare: a soft core with a horizontal and a vertical streak
      return rawWhite(64, 64, [](int x, int y) {
        const double fx = x + 0.5 - 32, fy = y + 0.5 - 32;
        const double core = gaussian(std::hypot(fx, fy), 7);
        const double h = std::exp(-std::fabs(fy) / 1.2) * std::fmax(0.0, 1 - std::fabs(fx) / 31);
        const double v = std::exp(-std::fabs(fx) / 1.2) * std::fmax(0.0, 1 - std::fabs(fy) / 31);
        return core + 0.8 * (h + v);
      });
    case 9:  // spark: four thin rays, two long and two short
      return rawWhite(64, 64, [](int x, int y) {
        const double fx = x + 0.5 - 32, fy = y + 0.5 - 32;
        const double r = std::hypot(fx, fy);
        const double straight = std::exp(-std::fmin(std::fabs(fx), std::fabs(fy)) / 0.9) * std::fmax(0.0, 1 - r / 30);
        const double diagonal =
            std::exp(-std::fabs(std::fabs(fx) - std::fabs(fy)) / 1.2) * std::fmax(0.0, 1 - r / 16);
        return straight + 0.7 * diagonal + gaussian(r, 2.5);
      });
    case 10:  // explosion: a ragged burst
      return rawWhite(64, 64, [](int x, int y) {
        const double theta = centreAngle(x, y);
        const double d = centreDistance(x, y);
        const double edge = 22 + 5 * std::sin(7 * theta) + 3 * std::sin(13 * theta + 1.3);
        const double body = std::fmin(1.0, std::fmax(0.0, (edge - d) / 3 + 0.5));
        return body * (0.75 + 0.25 * std::cos(d / 3 + 2 * theta));
      });
    case 11:  // cloud: overlapping soft puffs
      return rawWhite(64, 64, [](int x, int y) {
        static const double kPuffs[5][3] = {{0, 2, 12}, {-11, 5, 9}, {11, 6, 9}, {-5, -6, 9}, {7, -5, 8}};
        const double fx = x + 0.5 - 32, fy = y + 0.5 - 32;
        double a = 0;
        for (const auto& p : kPuffs) a += gaussian(std::hypot(fx - p[0], fy - p[1]), p[2] * 0.6);
        return a * 0.8;
      });
    case 12:  // smoke: a soft puff with swirls
      return rawWhite(64, 64, [](int x, int y) {
        const double d = centreDistance(x, y), theta = centreAngle(x, y);
        return gaussian(d, 12) * (0.7 + 0.3 * std::sin(3 * theta + d / 3));
      });
    default:  // 13 snow: a six-armed flake
      return rawWhite(64, 64, [](int x, int y) { return covered(x, y, insideSnowflake); });
  }
}

double debugFontAlpha(int x, int y) {
  const int column = x / 8, row = y / 16, cellX = x % 8, cellY = y % 16;
  const int code = kDebugFontFirst + row * 32 + column;
  if (code > kDebugFontLast || cellY >= 13) return 0;
  if (code <= 126) {
    const char level = kDebugFontRows[code - 32][cellY][cellX];
    return (level <= '9' ? level - '0' : level - 'a' + 10) / 15.0;
  }
  // Codes past the printable range: a hollow box.
  const bool edge = (cellX == 1 || cellX == 6) ? (cellY >= 2 && cellY <= 10) : ((cellY == 2 || cellY == 10) && cellX >= 1 && cellX <= 6);
  return edge ? 1.0 : 0.0;
}

void appendChunk(Bytes& png, const char type[4], const uint8_t* data, uint32_t length) {
  putBE32(png, length);
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  if (length > 0) png.insert(png.end(), data, data + length);
  // Our CRC-32 is kept uninverted; PNG wants the usual value.
  putBE32(png, ~Crc32_Bytes(png.data() + start, length + 4));
}

// Paints the pixels of row span [x0, x1) (clipped to the row) in `colour`.
void paintSpan(uint8_t* row, uint32_t width, double x0, double x1, const uint8_t colour[3]) {
  const double first = std::ceil(x0 - 0.5), last = std::ceil(x1 - 0.5);  // pixel centres inside
  const uint32_t begin = first < 0 ? 0 : static_cast<uint32_t>(first);
  const uint32_t end = last > width ? width : (last < 0 ? 0 : static_cast<uint32_t>(last));
  for (uint32_t x = begin; x < end; ++x) {
    row[4 * x] = colour[0];
    row[4 * x + 1] = colour[1];
    row[4 * x + 2] = colour[2];
  }
}

// Paints the part of the disc (cx, cy, r) that row y crosses.
void paintDiscRow(uint8_t* row, uint32_t width, double dy, double cx, double r, const uint8_t colour[3]) {
  if (dy * dy > r * r) return;
  const double half = std::sqrt(r * r - dy * dy);
  paintSpan(row, width, cx - half, cx + half, colour);
}

// A splash picture: a vertical gradient with a ring and a disc at the centre
// and three dots below, as an RGBA PNG. Rows are painted as spans and
// deflated one at a time, with the Sub filter so flat runs cost almost
// nothing: this runs at every start-up.
Bytes splashPng(uint32_t width, uint32_t height) {
  static const uint8_t kDisc[3] = {236, 196, 72}, kRing[3] = {112, 178, 228}, kDot[3] = {200, 200, 210};
  const double cx = width / 2.0, cy = height / 2.0;
  const double radius = (width < height ? width : height) / 7.0;
  std::vector<uint8_t> line(width * 4), filtered(width * 4 + 1);

  Bytes idat;
  z_stream zs{};
  zs.zalloc = ZLib_Alloc;
  zs.zfree = ZLib_Free;
  // Run-length matching suits the filtered rows and is much faster.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return {};
  uint8_t out[16384];
  for (uint32_t y = 0; y < height; ++y) {
    const double t = double(y) / (height - 1);
    const uint8_t back[3] = {static_cast<uint8_t>(18 + 40 * t), static_cast<uint8_t>(22 + 10 * t),
                             static_cast<uint8_t>(44 + 50 * t)};
    for (uint32_t x = 0; x < width; ++x) {
      line[4 * x] = back[0];
      line[4 * x + 1] = back[1];
      line[4 * x + 2] = back[2];
      line[4 * x + 3] = 255;
    }
    const double dy = y + 0.5 - cy;
    paintDiscRow(line.data(), width, dy, cx, radius * 1.53, kRing);
    paintDiscRow(line.data(), width, dy, cx, radius * 1.37, back);
    paintDiscRow(line.data(), width, dy, cx, radius, kDisc);
    for (int dot = -1; dot <= 1; ++dot)
      paintDiscRow(line.data(), width, y + 0.5 - (cy + radius * 2.2), cx + dot * radius * 0.6, radius * 0.12, kDot);

    filtered[0] = 1;  // Sub
    for (uint32_t i = 0; i < width * 4; ++i) filtered[1 + i] = static_cast<uint8_t>(line[i] - (i >= 4 ? line[i - 4] : 0));
    zs.next_in = filtered.data();
    zs.avail_in = static_cast<uInt>(filtered.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = out;
      zs.avail_out = sizeof(out);
      deflate(&zs, flush);
      idat.insert(idat.end(), out, out + (sizeof(out) - zs.avail_out));
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  putBE32(header, width);
  putBE32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  appendChunk(png, "IHDR", header.data(), static_cast<uint32_t>(header.size()));
  appendChunk(png, "IDAT", idat.data(), static_cast<uint32_t>(idat.size()));
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

Bytes buildTable() {
  std::vector<Bytes> images;
  images.push_back(rawWhite(64, 64, [](int, int) { return 1.0; }));
  for (int shape = 0; shape < 14; ++shape) images.push_back(particleShape(shape));
  images.push_back(rawWhite(256, 128, debugFontAlpha));
  images.push_back(splashPng(1024, 1024));
  images.push_back(splashPng(1920, 1080));

  Bytes table(0x100, 0);
  auto setLE32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) table[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  setLE32(0, static_cast<uint32_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    setLE32(4 + 8 * i, static_cast<uint32_t>(images[i].size()));
    setLE32(8 + 8 * i, static_cast<uint32_t>(table.size()));
    table.insert(table.end(), images[i].begin(), images[i].end());
  }
  return table;
}

}  // namespace

const uint8_t* EmbeddedImages_BuiltinTable() {
  static const Bytes table = buildTable();
  return table.data();
}
