/*
 * Collects fonts in numbered slots and writes them, with their glyphs and a table of character
 * codes, as the FONT chunk; it also parses the two source sections that fill them. Parsing adds
 * fonts during loading. At build time a preparation step hands the fonts' page entries to the
 * shared texture pages, and the write step then refers to those entries by their running number.
 * Both steps walk the slots in the same order and skip fonts without an entry, which is what keeps
 * the numbers in agreement.
 */
#include "gamepack/fonts.h"

#include "gamepack/source.h"
#include "gamepack/texture_pages.h"

namespace gamepack {

// An explicit index beyond the end grows the table with empty slots: index 3 on an empty table
// leaves 0 to 2 empty, and the next font without an index gets 4. A slot that already holds a font
// throws before anything is changed.
uint32_t Fonts::Add(FontAsset font, std::optional<uint32_t> index) {
  const uint32_t slot = index ? *index : uint32_t(slots_.size());
  if (slot < slots_.size() && slots_[slot]) throw Error("font slot " + std::to_string(slot) + " is taken twice");
  if (slot >= slots_.size()) slots_.resize(slot + 1);
  slots_[slot] = std::move(font);
  return slot;
}

void Fonts::SetCharacter(uint32_t entry, uint16_t code) {
  if (entry >= characters_.size()) throw Error("the font character table has 256 entries, not " +
                                               std::to_string(entry + 1));
  characters_[entry] = code;
}

// Gathers the page entries in slot order and passes them on together with the address of pages_,
// through which Write later finds their positions. It therefore has to run before Write.
void Fonts::Prepare(GameBuilder& game) {
  std::vector<PageEntryFields> entries;
  for (const auto& f : slots_)
    if (f && f->entry) entries.push_back(*f->entry);
  TexturePages::ShareFrom(game, &pages_, this, std::move(entries));
}

// The count and slot table come first, then each font followed directly by its glyph records, and
// at the end the character table. An empty slot keeps its 0 and gets no record.
std::vector<std::string> Fonts::Write(GameBuilder&, FormWriter& writer, StringPool& pool) {
  Chunk& font = writer.Add("FONT");
  ByteWriter& p = font.Payload();
  p.U32(uint32_t(slots_.size()));
  const size_t slotsAt = p.Size();
  for (size_t i = 0; i < slots_.size(); ++i) p.U32(0);
  size_t entry = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    const FontAsset& f = *slots_[i];
    font.FixChunkOffsetAt(uint32_t(slotsAt + 4 * i), font, uint32_t(p.Size()));
    font.StringOffset(pool, f.name);
    font.StringOffset(pool, f.typeface);
    p.I32(f.size);
    p.I32(f.bold);
    p.I32(f.italic);
    p.U32(f.range);
    p.I32(f.last);
    if (f.entry) {
      // entry advances just for fonts that have a page entry, matching the list Prepare built. If
      // fonts 0 and 2 have one and font 1 does not, font 2 uses number 1.
      font.ChunkOffset(pages_->PageTable(writer), pages_->SharedEntryPosition(this, entry++));
    } else {
      p.U32(0);
    }
    p.F32(f.scaleX);
    p.F32(f.scaleY);
    p.I32(int32_t(f.glyphs.size()));
    const size_t glyphSlots = p.Size();
    for (size_t g = 0; g < f.glyphs.size(); ++g) p.U32(0);
    for (size_t g = 0; g < f.glyphs.size(); ++g) {
      const FontGlyphFields& gl = f.glyphs[g];
      font.FixChunkOffsetAt(uint32_t(glyphSlots + 4 * g), font, uint32_t(p.Size()));
      p.U16(gl.code);
      // With the code before them these seven values make 16 bytes; the last is the number of
      // kerning pairs, each 4 bytes more. A glyph with two pairs takes 24 bytes.
      for (int16_t v : {gl.x, gl.y, gl.width, gl.height, gl.shift, gl.offset, int16_t(gl.pairs.size())})
        p.U16(uint16_t(v));
      for (const auto& [character, amount] : gl.pairs) {
        p.U16(uint16_t(character));
        p.U16(uint16_t(amount));
      }
    }
    p.AlignTo(4);
  }
  for (uint16_t c : characters_) p.U16(c);
  return {"FONT"};
}

namespace {

Fonts& fonts(SourceContext& c) { return c.builder.Extension<Fonts>(); }

}  // namespace

// Fills a local font from the section's lines, then adds it and registers its name. Lines take
// effect in order, so a repeated key overwrites the earlier value, while each glyph line appends a
// glyph.
void FontSection(const Section& s, SourceContext& c) {
  static const char* kKeys = "index typeface size bold italic range first charset antialias last entry scale glyph";
  if (s.name.empty()) c.Fail(s.line, "[font] needs a name: [font NAME]");
  FontAsset a;
  a.name = s.name;
  std::optional<uint32_t> index;
  for (const SourceLine& l : s.lines) {
    if (l.code) c.Fail(l.line, "'" + l.tokens[0].text + "' takes no code block");
    const std::string& k = l.tokens[0].text;
    auto i32 = [&](size_t i) { return int32_t(c.Int(l, i, INT32_MIN, INT32_MAX)); };
    auto i16 = [&](size_t i) { return int16_t(c.Int(l, i, -32768, 32767)); };
    if (k == "index") {
      c.Count(l, 1, 1);
      // The upper limit bounds the slot table, which Add grows to index + 1 entries.
      index = uint32_t(c.Int(l, 1, 0, 1 << 20));
    } else if (k == "typeface") {
      c.Count(l, 1, 1);
      a.typeface = c.Text(l, 1);
    } else if (k == "size" || k == "last") {
      c.Count(l, 1, 1);
      (k == "size" ? a.size : a.last) = i32(1);
    } else if (k == "bold" || k == "italic") {
      c.Count(l, 0, 1);
      (k == "bold" ? a.bold : a.italic) = c.Bool(l, 1) ? 1 : 0;
    } else if (k == "range") {
      c.Count(l, 1, 1);
      // Replaces the whole packed word, so a range line after first, charset or antialias discards
      // what they set. Those three replace just their own bits and can come in any order among
      // themselves.
      a.range = uint32_t(c.Int(l, 1, 0, UINT32_MAX));
    } else if (k == "first") {
      c.Count(l, 1, 1);
      a.range = (a.range & 0xFFFF0000u) | uint32_t(c.Int(l, 1, 0, 0xFFFF));
    } else if (k == "charset") {
      c.Count(l, 1, 1);
      a.range = (a.range & 0xFF00FFFFu) | uint32_t(c.Int(l, 1, 0, 255)) << 16;
    } else if (k == "antialias") {
      // Stored plus one in the top byte, so 0 there means "not given".
      c.Count(l, 1, 1);
      // The limit of 254 keeps the value plus one inside the byte. First 32, charset 1 and
      // antialias 3 give 0x04010020.
      a.range = (a.range & 0x00FFFFFFu) | uint32_t(c.Int(l, 1, 0, 254) + 1) << 24;
    } else if (k == "entry") {
      a.entry = PageEntryLine(l, c);
    } else if (k == "scale") {
      c.Count(l, 2, 2);
      a.scaleX = float(c.Real(l, 1));
      a.scaleY = float(c.Real(l, 2));
    } else if (k == "glyph") {
      // glyph CODE X Y W H SHIFT OFFSET [pairs CHAR AMOUNT ...]
      if (l.tokens.size() < 8) c.Fail(l.line, "'glyph' takes code x y width height shift offset [pairs C A ...]");
      FontGlyphFields g;
      g.code = uint16_t(c.Int(l, 1, 0, 0xFFFF));
      g.x = i16(2);
      g.y = i16(3);
      g.width = i16(4);
      g.height = i16(5);
      g.shift = i16(6);
      g.offset = i16(7);
      size_t i = 8;
      if (i < l.tokens.size()) {
        // What follows "pairs" must be an even number of tokens. "pairs 65 -1" after the seven
        // values makes 11 tokens, and 11 - 8 - 1 = 2 passes; a bare "pairs" passes too and adds no
        // kerning.
        if (l.tokens[i].text != "pairs" || (l.tokens.size() - i - 1) % 2 != 0)
          c.Fail(l.line, "a glyph's kerning follows 'pairs' as character amount pairs");
        for (++i; i + 1 < l.tokens.size(); i += 2) g.pairs.emplace_back(i16(i), i16(i + 1));
      }
      a.glyphs.push_back(std::move(g));
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [font] (known: " + kKeys + ")");
    }
  }
  // The name is registered under the slot Add returns, since without an index line the number is
  // not known before.
  const uint32_t slot = fonts(c).Add(std::move(a), index);
  c.builder.RegisterAsset("font", s.name, slot);
}

// Each line sets consecutive entries: "characters 65 97 98" sets entry 65 to 97 and entry 66 to
// 98. A line that runs past entry 255 ends in SetCharacter's error.
void FontCharactersSection(const Section& s, SourceContext& c) {
  for (const SourceLine& l : s.lines) {
    if (l.code || l.tokens[0].text != "characters")
      c.Fail(l.line, "[font_characters] takes lines 'characters ENTRY CODE...'");
    if (l.tokens.size() < 3) c.Fail(l.line, "'characters' takes the first entry and one or more codes");
    const uint32_t start = uint32_t(c.Int(l, 1, 0, 255));
    for (size_t i = 2; i < l.tokens.size(); ++i)
      fonts(c).SetCharacter(start + uint32_t(i - 2), uint16_t(c.Int(l, i, 0, 0xFFFF)));
  }
}

}  // namespace gamepack
