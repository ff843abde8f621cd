/*
 * Turns a sprite described in the text source into a stored record. SpriteSection reads the key
 * lines into a SpriteAsset and hands it to Sprites::Add, which files it in a slot. At build time
 * Prepare passes the frames' page entries to the shared texture pages, and Write then lays out the
 * records behind a table of slot offsets. Prepare has to run before Write, because Write reaches
 * the entries through pages_ and finds them by counting frames in the order Prepare listed them.
 */
#include "gamepack/sprites.h"

#include <algorithm>

#include "gamepack/source.h"
#include "gamepack/texture_pages.h"

namespace gamepack {

std::optional<PageEntryFields> PageEntryLine(const SourceLine& l, SourceContext& c) {
  // Only the bare word counts as "no entry"; a quoted "none" falls through to the count check and
  // fails there.
  if (l.tokens.size() == 2 && !l.tokens[1].quoted && l.tokens[1].text == "none") return std::nullopt;
  c.Count(l, 11, 11);
  int16_t v[11];
  // Int refuses anything outside the 16-bit range, so the cast cannot change a value. The fields
  // follow the key, hence i + 1.
  for (size_t i = 0; i < 11; ++i) v[i] = int16_t(c.Int(l, i + 1, -32768, 32767));
  return PageEntryFields{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
}

Bytes PackSpriteMask(const std::vector<uint8_t>& pixels, int32_t width, int32_t height) {
  // The product is taken in size_t, after the sign checks, so large sizes do not overflow int32_t.
  if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height))
    throw Error("a sprite mask needs width x height pixels (" + std::to_string(width) + " x " +
                std::to_string(height) + "), got " + std::to_string(pixels.size()));
  // Each row starts on a fresh byte. With width 10 a row takes (10 + 7) / 8 = 2 bytes, and pixel x
  // = 9 lands in byte 1 as 0x80 >> 1 = 0x40.
  const size_t rowBytes = (size_t(width) + 7) / 8;
  Bytes out(rowBytes * size_t(height), 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (pixels[size_t(y) * size_t(width) + size_t(x)] != 0)
        out[size_t(y) * rowBytes + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
  return out;
}

Bytes SkeletonPayload(const std::string& json, const std::string& atlas, const Bytes& png, uint32_t pageWidth,
                      uint32_t pageHeight) {
  Bytes out;
  // Words are written low byte first, whatever the host's byte order.
  auto word = [&](uint32_t w) {
    for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
  };
  for (uint32_t w : {0u, uint32_t(json.size()), uint32_t(atlas.size()), uint32_t(png.size()), pageWidth, pageHeight})
    word(w);
  for (const std::string* text : {&json, &atlas}) {
    // The key restarts for each text, so the atlas can be decoded without the JSON. It runs 0x71,
    // then 113 × 114 mod 256 = 0x52, then 82 × 83 mod 256 = 0x96.
    uint8_t k = 0x71;
    for (char ch : *text) {
      out.push_back(uint8_t(uint8_t(ch) + k));
      k = uint8_t(k * (k + 1));
    }
  }
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

uint32_t Sprites::Add(SpriteAsset sprite, std::optional<uint32_t> index) {
  // The default slot is one past the end, so gaps left by explicit indexes are not filled: after
  // index 5 in an empty list, the next sprite without an index gets 6.
  const uint32_t slot = index ? *index : uint32_t(slots_.size());
  if (slot < slots_.size() && slots_[slot]) throw Error("sprite slot " + std::to_string(slot) + " is taken twice");
  if (slot >= slots_.size()) slots_.resize(slot + 1);
  slots_[slot] = std::move(sprite);
  return slot;
}

void Sprites::Prepare(GameBuilder& game) {
  // Every frame's page entry goes into the one TPAG chunk of the texture
  // pages, in slot and frame order, after the pages' own entries.
  std::vector<PageEntryFields> entries;
  for (const auto& s : slots_)
    if (s)
      for (const auto& f : s->frames)
        if (f) entries.push_back(*f);
  // `this` is the key to this batch of entries; Write passes the same pointer to
  // SharedEntryPosition to find them again.
  TexturePages::ShareFrom(game, &pages_, this, std::move(entries));
}

std::vector<std::string> Sprites::Write(GameBuilder& game, FormWriter& writer, StringPool& pool) {
  const bool layerFormat = game.Header().major >= 2;
  std::vector<std::string> tags;

  Chunk& sprt = writer.Add("SPRT");
  tags.push_back("SPRT");
  ByteWriter& p = sprt.Payload();
  p.U32(uint32_t(slots_.size()));
  const size_t slotsAt = p.Size();
  // Reserves the offset table. Filled slots are patched once their record's position is known;
  // empty slots keep 0.
  for (size_t i = 0; i < slots_.size(); ++i) p.U32(0);
  // Runs on across sprites instead of restarting for each one. A frame without an entry does not
  // advance it, just as Prepare leaves such frames out of its list.
  size_t entry = 0;
  // The TPAG offset of each frame's entry (0 for none), in frame order.
  auto frameEntries = [&](const SpriteAsset& s) {
    for (const auto& f : s.frames) {
      if (f) {
        sprt.ChunkOffset(pages_->PageTable(writer), pages_->SharedEntryPosition(this, entry++));
      } else {
        p.U32(0);
      }
    }
  };
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    const SpriteAsset& s = *slots_[i];
    sprt.FixChunkOffsetAt(uint32_t(slotsAt + 4 * i), sprt, uint32_t(p.Size()));
    sprt.StringOffset(pool, s.name);
    // The box is stored as left, right, bottom, top, which differs from the left, top, right,
    // bottom order of the source's 'bbox' line.
    for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop}) p.I32(v);
    p.U32(s.transparent);
    p.U32(s.smooth);
    p.U32(s.preload);
    p.I32(s.bboxMode);
    p.U32(s.precise);
    p.I32(s.originX);
    p.I32(s.originY);
    if (s.versioned) {
      // Stands where an unversioned record has its frame count, so -1 tells the two forms apart.
      p.I32(-1);
      p.U32(s.version);
      p.U32(s.kind);
      if (layerFormat) {
        p.F32(s.speed);
        p.U32(s.speedType);
      }
    }
    // Tested before the general payload case, because a vector sprite normally has kind 1 and
    // would otherwise be written from `payload`.
    if (s.vector) {
      p.U32(s.vector->version);
      if (s.vector->version >= 8) {
        p.U32(uint32_t(s.frames.size()));
        frameEntries(s);
      } else if (!s.frames.empty()) {
        throw Error("sprite '" + s.name + "': vector data below version 8 has no page entries");
      }
      p.Append(VectorData(*s.vector));
      continue;
    }
    if (s.versioned && s.kind != 0) {
      p.Append(s.payload);
      p.AlignTo(4);
      continue;
    }
    // In the layer format an unversioned sprite without frames gets two zero words, this one and
    // the count below. With three frames it gets a single 3, followed by three offsets.
    if (!s.versioned) p.I32(int32_t(s.frames.size()));
    // The count word follows whenever the header's count is still 0, which a
    // versioned record's always is; outside the layer format a versioned
    // record has no frames at all.
    if (layerFormat && (s.versioned || s.frames.empty())) p.U32(uint32_t(s.frames.size()));
    if (!s.versioned || layerFormat) {
      frameEntries(s);
    } else if (!s.frames.empty()) {
      throw Error("sprite '" + s.name + "': a versioned record outside the layer format has no frames");
    }
    // Masks follow one another without padding between them; only the end of the record is
    // aligned. Two 10 x 3 masks take 6 + 6 = 12 bytes.
    p.U32(uint32_t(s.masks.size()));
    for (const auto& m : s.masks) p.Append(PackSpriteMask(m, s.width, s.height));
    p.AlignTo(4);  // the next record starts on a word
  }
  return tags;
}

namespace {

// "#" and "1" are solid, "." and "0" empty: one quoted text per mask row.
std::vector<uint8_t> MaskRows(const SourceLine& l, SourceContext& c, int32_t width, int32_t height) {
  // tokens[0] is the key, so the rows are the tokens after it.
  if (l.tokens.size() - 1 != size_t(height))
    c.Fail(l.line, "'mask' takes one row text per pixel row (" + std::to_string(height) + "), got " +
                       std::to_string(l.tokens.size() - 1));
  std::vector<uint8_t> pixels;
  for (size_t i = 1; i < l.tokens.size(); ++i) {
    const std::string& row = l.tokens[i].text;
    if (row.size() != size_t(width))
      c.Fail(l.line, "mask row " + std::to_string(i) + " has " + std::to_string(row.size()) + " pixels, not " +
                         std::to_string(width));
    for (char ch : row) {
      if (ch != '#' && ch != '1' && ch != '.' && ch != '0') c.Fail(l.line, "mask pixels are # or . (1 or 0)");
      pixels.push_back(ch == '#' || ch == '1');
    }
  }
  return pixels;
}

// Paints a rectangle of an R, G, B, A page with the 0xAARRGGBB colour.
void paintPage(std::vector<uint8_t>& rgba, int64_t width, int64_t x0, int64_t y0, int64_t w, int64_t h,
               uint32_t argb) {
  // Reorders the colour into the page's byte order: 0xFF204060 becomes 20 40 60 FF. Pixels are
  // overwritten, not blended, and nothing is clipped here, so callers must keep the rectangle
  // inside the page.
  const uint8_t px[4] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
  for (int64_t y = y0; y < y0 + h; ++y)
    for (int64_t x = x0; x < x0 + w; ++x) std::copy(px, px + 4, rgba.begin() + (y * width + x) * 4);
}

}  // namespace

void SpriteSection(const Section& s, SourceContext& c) {
  static const char* kKeys =
      "index size origin bbox bbox_mode transparent smooth preload precise versioned version kind speed frame "
      "mask u32 bytes json atlas page page_rect vector {";
  if (s.name.empty()) c.Fail(s.line, "[sprite] needs a name: [sprite NAME]");
  SpriteAsset a;
  a.name = s.name;
  std::optional<uint32_t> index;
  // A skeleton sprite: its JSON and atlas files and one painted page.
  std::string json, atlas;
  bool skeleton = false;
  int64_t pageW = 0, pageH = 0;
  std::vector<uint8_t> page;
  for (const SourceLine& l : s.lines) {
    const std::string& k = l.tokens[0].text;
    // Without a code block 'vector' does not match here and ends up as an unknown key.
    if (k == "vector" && l.code) {
      c.Count(l, 0, 0);
      a.vector = VectorBlock(*l.code, c);
      a.versioned = true;
      a.kind = 1;
      continue;
    }
    if (l.code) c.Fail(l.line, "'" + l.tokens[0].text + "' takes no code block");
    auto i32 = [&](size_t i) { return int32_t(c.Int(l, i, INT32_MIN, INT32_MAX)); };
    if (k == "index") {
      c.Count(l, 1, 1);
      // The upper limit also bounds how far Add can grow the slot list, since it creates every
      // slot below the index.
      index = uint32_t(c.Int(l, 1, 0, 1 << 20));
    } else if (k == "size") {
      c.Count(l, 2, 2);
      a.width = i32(1);
      a.height = i32(2);
    } else if (k == "origin") {
      c.Count(l, 2, 2);
      a.originX = i32(1);
      a.originY = i32(2);
    } else if (k == "bbox") {
      c.Count(l, 4, 4);
      a.bboxLeft = i32(1);
      a.bboxTop = i32(2);
      a.bboxRight = i32(3);
      a.bboxBottom = i32(4);
    } else if (k == "bbox_mode") {
      c.Count(l, 1, 1);
      a.bboxMode = i32(1);
    } else if (k == "transparent" || k == "smooth" || k == "preload" || k == "precise" || k == "versioned") {
      c.Count(l, 0, 1);
      bool& flag = k == "transparent" ? a.transparent
                   : k == "smooth"    ? a.smooth
                   : k == "preload"   ? a.preload
                   : k == "precise"   ? a.precise
                                      : a.versioned;
      flag = c.Bool(l, 1);
    } else if (k == "version" || k == "kind") {
      // The range takes signed and unsigned spellings of a word, so -1 and 4294967295 store the
      // same bits. Giving either key makes the record versioned.
      c.Count(l, 1, 1);
      (k == "version" ? a.version : a.kind) = uint32_t(c.Int(l, 1, INT32_MIN, UINT32_MAX));
      a.versioned = true;
    } else if (k == "speed") {
      c.Count(l, 1, 2);
      // A speed does not make the record versioned by itself, and Write stores it only in
      // versioned records of the layer format.
      a.speed = float(c.Real(l, 1));
      if (l.tokens.size() > 2) a.speedType = uint32_t(c.Int(l, 2, INT32_MIN, UINT32_MAX));
    } else if (k == "frame") {
      a.frames.push_back(PageEntryLine(l, c));
    } else if (k == "mask") {
      // Rows are checked against the size read so far, so 'size' has to come before 'mask'; until
      // then the size is 1 x 1.
      a.masks.push_back(MaskRows(l, c, a.width, a.height));
    } else if (k == "u32") {
      for (size_t i = 1; i < l.tokens.size(); ++i) {
        const uint32_t w = uint32_t(c.Int(l, i, INT32_MIN, UINT32_MAX));
        // 'u32' and 'bytes' lines append to the same payload, so their order in the source is
        // their order in the record.
        for (int b = 0; b < 4; ++b) a.payload.push_back(uint8_t(w >> (8 * b)));
      }
    } else if (k == "json" || k == "atlas") {
      c.Count(l, 1, 1);
      const Bytes file = c.ReadBesideSource(l, c.Text(l, 1));
      (k == "json" ? json : atlas).assign(file.begin(), file.end());
      skeleton = true;
    } else if (k == "page") {
      c.Count(l, 2, 3);
      pageW = c.Int(l, 1, 1, 4096);
      pageH = c.Int(l, 2, 1, 4096);
      // Starts as transparent black, 4 bytes per pixel; the 4096 limits cap it at 64 MiB. Another
      // 'page' line discards what was painted before.
      page.assign(size_t(pageW * pageH * 4), 0);
      if (l.tokens.size() > 3) paintPage(page, pageW, 0, 0, pageW, pageH, uint32_t(c.Int(l, 3, 0, UINT32_MAX)));
    } else if (k == "page_rect") {
      if (page.empty()) c.Fail(l.line, "'page_rect' needs 'page W H' first");
      c.Count(l, 5, 5);
      // The limits of w and h depend on x and y, which keeps paintPage inside the buffer: on a
      // page 64 wide, x = 60 allows w from 0 to 4. A zero size paints nothing.
      const int64_t x = c.Int(l, 1, 0, pageW - 1), y = c.Int(l, 2, 0, pageH - 1);
      const int64_t w = c.Int(l, 3, 0, pageW - x), h = c.Int(l, 4, 0, pageH - y);
      paintPage(page, pageW, x, y, w, h, uint32_t(c.Int(l, 5, 0, UINT32_MAX)));
    } else if (k == "bytes") {
      c.Count(l, 1, 1);
      const std::string t = c.Text(l, 1);
      // Only the characters are added, with no length and no terminator.
      a.payload.insert(a.payload.end(), t.begin(), t.end());
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [sprite] (known: " + kKeys + ")");
    }
  }
  // Done after the loop so that the skeleton keys can come in any order. The result replaces any
  // payload and kind given by other lines.
  if (skeleton) {
    if (json.empty() || atlas.empty() || page.empty())
      c.Fail(s.line, "a skeleton [sprite] needs 'json', 'atlas' and 'page'");
    a.versioned = true;
    a.kind = 2;
    a.payload = SkeletonPayload(json, atlas, EncodePNG(uint32_t(pageW), uint32_t(pageH), page), uint32_t(pageW),
                                uint32_t(pageH));
  }
  const uint32_t slot = c.builder.Extension<Sprites>().Add(std::move(a), index);
  // Uses the slot Add returned, which is the real one even when no 'index' was given. The name
  // comes from the section because `a` has been moved from.
  c.builder.RegisterAsset("sprite", s.name, slot);
}

}  // namespace gamepack
