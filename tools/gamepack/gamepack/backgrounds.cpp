/*
 * Holds backgrounds in numbered slots, writes them as the BGND chunk and prints such a chunk back
 * as comment lines. A [background] section fills one asset and hands it to Add. Prepare must run
 * before Write, because it passes the page entries on to the shared texture pages, and Write then
 * refers to them by their position in that list. Write and the dump rely on the same record
 * layout, so a change to one needs the other changed too.
 */
#include "gamepack/backgrounds.h"

#include <climits>

#include "gamepack/assembler.h"
#include "gamepack/dump.h"
#include "gamepack/source.h"
#include "gamepack/texture_pages.h"

namespace gamepack {

// An explicit index may leave a gap: index 5 on an empty list makes six slots with 0 to 4 empty,
// and the next add without an index gets 6. Filling a gap later is allowed, while a slot already
// filled throws.
uint32_t Backgrounds::Add(BackgroundAsset background, std::optional<uint32_t> index) {
  const uint32_t slot = index ? *index : uint32_t(slots_.size());
  if (slot < slots_.size() && slots_[slot])
    throw Error("background slot " + std::to_string(slot) + " is taken twice");
  if (slot >= slots_.size()) slots_.resize(slot + 1);
  slots_[slot] = std::move(background);
  return slot;
}

// Collects entries in slot order, skipping empty slots and backgrounds without an entry. ShareFrom
// gets the address of pages_, which starts null and which Write dereferences.
void Backgrounds::Prepare(GameBuilder& game) {
  std::vector<PageEntryFields> entries;
  for (const auto& b : slots_)
    if (b && b->entry) entries.push_back(*b->entry);
  TexturePages::ShareFrom(game, &pages_, this, std::move(entries));
}

std::vector<std::string> Backgrounds::Write(GameBuilder&, FormWriter& writer, StringPool& pool) {
  Chunk& chunk = writer.Add("BGND");
  ByteWriter& p = chunk.Payload();
  p.U32(uint32_t(slots_.size()));
  const size_t slotsAt = p.Size();
  // Reserves one zero word per slot, patched once its record's position is known; an empty slot
  // keeps the zero.
  for (size_t i = 0; i < slots_.size(); ++i) p.U32(0);
  // Counts entries, not slots, and must step exactly as Prepare collected them: with entries in
  // slots 0 and 3 only, slot 3 uses shared entry 1.
  size_t entry = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    const BackgroundAsset& b = *slots_[i];
    chunk.FixChunkOffsetAt(uint32_t(slotsAt + 4 * i), chunk, uint32_t(p.Size()));
    chunk.StringOffset(pool, b.name);
    p.I32(b.transparent);
    p.I32(b.smooth);
    p.I32(b.preload);
    if (b.entry) {
      chunk.ChunkOffset(pages_->PageTable(writer), pages_->SharedEntryPosition(this, entry++));
    } else {
      p.U32(0);
    }
    // The closing 0 fills the word at record offset 52, so that the 64-bit frame time starts at 56
    // and the frame words at 64.
    for (int32_t v : {b.tileVersion, b.tileWidth, b.tileHeight, b.borderX, b.borderY, b.columns, b.framesPerTile,
                      b.tileCount, 0})
      p.I32(v);
    p.U64(uint64_t(b.frameTimeUs));
    for (int32_t f : b.frames) p.I32(f);
  }
  return {"BGND"};
}

void BackgroundSection(const Section& s, SourceContext& c) {
  static const char* kKeys = "index transparent smooth preload entry tiles frames";
  if (s.name.empty()) c.Fail(s.line, "[background] needs a name: [background NAME]");
  BackgroundAsset a;
  a.name = s.name;
  std::optional<uint32_t> index;
  // A repeated key overwrites the earlier value, except that further frames lines append to the
  // list.
  for (const SourceLine& l : s.lines) {
    if (l.code) c.Fail(l.line, "'" + l.tokens[0].text + "' takes no code block");
    const std::string& k = l.tokens[0].text;
    auto i32 = [&](size_t i) { return int32_t(c.Int(l, i, INT32_MIN, INT32_MAX)); };
    if (k == "index") {
      c.Count(l, 1, 1);
      index = uint32_t(c.Int(l, 1, 0, 1 << 20));
    } else if (k == "transparent" || k == "smooth" || k == "preload") {
      c.Count(l, 0, 1);
      (k == "transparent" ? a.transparent : k == "smooth" ? a.smooth : a.preload) = c.Bool(l, 1) ? 1 : 0;
    } else if (k == "entry") {
      a.entry = PageEntryLine(l, c);
    } else if (k == "tiles") {
      // tiles VERSION WIDTH HEIGHT BORDER_X BORDER_Y COLUMNS FRAMES COUNT FRAME_TIME_US
      c.Count(l, 9, 9);
      a.tileVersion = i32(1);
      a.tileWidth = i32(2);
      a.tileHeight = i32(3);
      a.borderX = i32(4);
      a.borderY = i32(5);
      a.columns = i32(6);
      a.framesPerTile = i32(7);
      a.tileCount = i32(8);
      a.frameTimeUs = c.Int(l, 9, INT64_MIN, INT64_MAX);
    } else if (k == "frames") {
      for (size_t i = 1; i < l.tokens.size(); ++i) a.frames.push_back(i32(i));
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [background] (known: " + kKeys + ")");
    }
  }
  // Without an index line the slot is known only once Add returns, so the name is registered
  // afterwards.
  const uint32_t slot = c.builder.Extension<Backgrounds>().Add(std::move(a), index);
  c.builder.RegisterAsset("background", s.name, slot);
}

}  // namespace gamepack

namespace gamepack {

std::string DumpBackgroundChunk(const FileView& f, const ChunkInfo& chunk) {
  std::string out = "\n";
  auto line = [&](const std::string& s) { out += "; " + s + "\n"; };
  const uint64_t start = chunk.Payload(), end = start + chunk.length;
  // Counts in 32-bit words and in 64-bit arithmetic, so a huge record count from the file can't
  // wrap around and pass.
  auto fits = [&](uint64_t at, uint64_t words) { return at >= start && at + 4 * words <= end; };
  auto word = [&](uint64_t at) { return *f.U32(at); };
  auto i32 = [&](uint64_t at) { return std::to_string(int32_t(word(at))); };
  if (!fits(start, 1) || !fits(start + 4, word(start))) {
    line("BGND: the record table leaves the chunk");
    return out;
  }
  const uint32_t n = word(start);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = word(start + 4 + 4 * uint64_t(i));
    const std::string slot = "background " + std::to_string(i);
    if (at == 0) {
      line(slot + ": empty");
      continue;
    }
    // 16 words are the 64 fixed bytes of a record, up to the end of the frame time.
    if (!fits(at, 16)) {
      line(slot + ": the record at " + std::to_string(at) + " leaves the chunk");
      continue;
    }
    const auto name = f.TextAt(word(at));
    std::string s = slot + " " + (name ? QuoteText(*name) : "<bad name offset>") + " transparent " + i32(at + 4) +
                    " smooth " + i32(at + 8) + " preload " + i32(at + 12);
    const uint32_t entry = word(at + 16);
    if (entry == 0) {
      s += " entry none";
    } else if (f.U16(uint64_t(entry) + 20)) {
      s += " entry";
      for (int k = 0; k < 11; ++k) s += " " + std::to_string(int16_t(*f.U16(uint64_t(entry) + 2 * k)));
    } else {
      s += " entry <bad offset " + std::to_string(entry) + ">";
    }
    line(s);
    // The tile words are printed from version 2 up; frame words are not printed.
    if (int32_t(word(at + 20)) >= 2) {
      std::string t = "  tiles " + i32(at + 20);
      for (uint64_t k = 24; k <= 48; k += 4) t += " " + i32(at + k);
      t += " " + std::to_string(int64_t(uint64_t(word(at + 56)) | uint64_t(word(at + 60)) << 32));
      line(t);
    }
  }
  return out;
}

}  // namespace gamepack
