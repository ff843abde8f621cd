// The [texture_page] section of the text source: one PNG page of the TXTR
// chunk, painted from a fill colour, rectangles and PNG files. Pages are
// numbered in source order (after none added from C++); sprite frames name
// them by number. An `embedded` line names a rectangle of the page in the
// EMBI chunk.
#include <png.h>

#include <algorithm>
#include <string>

#include "gamepack/source.h"
#include "gamepack/texture_pages.h"

namespace gamepack {

namespace {

constexpr int64_t kMaxSide = 8192;

// 0xAARRGGBB as the page's R, G, B, A bytes.
void paint(std::vector<uint8_t>& rgba, int64_t width, int64_t x0, int64_t y0, int64_t w, int64_t h, uint32_t argb) {
  const uint8_t px[4] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
  for (int64_t y = y0; y < y0 + h; ++y)
    for (int64_t x = x0; x < x0 + w; ++x)
      for (int k = 0; k < 4; ++k) rgba[size_t((y * width + x) * 4 + k)] = px[k];
}

// A PNG file's pixels as R, G, B, A bytes, or the reason it cannot be read.
struct PngImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::string error;
};

PngImage decodePng(const Bytes& file) {
  PngImage out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    out.error = image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  if (image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    out.error = "larger than " + std::to_string(kMaxSide) + " pixels a side";
    return out;
  }
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    out.error = image.message;
    return out;
  }
  out.width = image.width;
  out.height = image.height;
  return out;
}

// Copies the image's pixels (alpha included) onto the page at x0, y0.
void blit(std::vector<uint8_t>& rgba, int64_t width, int64_t x0, int64_t y0, const PngImage& image) {
  const size_t row = size_t(image.width) * 4;
  for (uint32_t y = 0; y < image.height; ++y)
    std::copy_n(image.rgba.begin() + long(y * row), row, rgba.begin() + long(((y0 + y) * width + x0) * 4));
}

}  // namespace

void TexturePageSection(const Section& s, SourceContext& c) {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  struct Embedded {
    std::string name;
    int16_t x, y, w, h;
  };
  std::vector<Embedded> embedded;
  for (const SourceLine& l : s.lines) {
    if (l.code) c.Fail(l.line, "'" + l.tokens[0].text + "' takes no code block");
    const std::string& k = l.tokens[0].text;
    auto colour = [&](size_t i) { return uint32_t(c.Int(l, i, 0, UINT32_MAX)); };
    if (k == "size") {
      c.Count(l, 2, 2);
      if (!rgba.empty()) c.Fail(l.line, "a texture page's size comes once, before it is painted");
      width = c.Int(l, 1, 1, kMaxSide);
      height = c.Int(l, 2, 1, kMaxSide);
      rgba.assign(size_t(width * height * 4), 0);
    } else if (k == "fill" || k == "rect") {
      if (rgba.empty()) c.Fail(l.line, "'" + k + "' needs the page's size first");
      if (k == "fill") {
        c.Count(l, 1, 1);
        paint(rgba, width, 0, 0, width, height, colour(1));
        continue;
      }
      c.Count(l, 5, 5);
      const int64_t x = c.Int(l, 1, 0, width - 1), y = c.Int(l, 2, 0, height - 1);
      const int64_t w = c.Int(l, 3, 0, width - x), h = c.Int(l, 4, 0, height - y);
      paint(rgba, width, x, y, w, h, colour(5));
    } else if (k == "image") {
      if (rgba.empty()) c.Fail(l.line, "'image' needs the page's size first");
      c.Count(l, 3, 3);
      const std::string file = c.Text(l, 1);
      const PngImage image = decodePng(c.ReadBesideSource(l, file));
      if (!image.error.empty()) c.Fail(l.line, "cannot decode PNG " + file + ": " + image.error);
      const int64_t x = c.Int(l, 2, 0, width - 1), y = c.Int(l, 3, 0, height - 1);
      if (x + image.width > width || y + image.height > height)
        c.Fail(l.line, file + " is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                           " pixels and does not fit the page at " + std::to_string(x) + ", " + std::to_string(y));
      blit(rgba, width, x, y, image);
    } else if (k == "embedded") {
      if (rgba.empty()) c.Fail(l.line, "'embedded' needs the page's size first");
      c.Count(l, 5, 5);
      const int64_t x = c.Int(l, 2, 0, width - 1), y = c.Int(l, 3, 0, height - 1);
      const int64_t w = c.Int(l, 4, 1, width - x), h = c.Int(l, 5, 1, height - y);
      embedded.push_back({c.Text(l, 1), int16_t(x), int16_t(y), int16_t(w), int16_t(h)});
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [texture_page] (known: size fill rect image embedded)");
    }
  }
  if (rgba.empty()) c.Fail(s.line, "[texture_page] needs a size");
  TexturePages& pages = c.builder.Extension<TexturePages>();
  const uint32_t page = pages.AddPngPage(uint32_t(width), uint32_t(height), rgba);
  for (const Embedded& e : embedded)
    pages.AddEmbedded(e.name, pages.AddEntry({e.x, e.y, e.w, e.h, 0, 0, e.w, e.h, e.w, e.h, int16_t(page)}));
}

}  // namespace gamepack
