// TXTR, TPAG and EMBI chunks and the PNG encoder of test pages.
#include "gamepack/texture_pages.h"

#include <array>
#include <stdexcept>

namespace gamepack {

namespace {

// Reflected CRC-32 as PNG uses it; the table is built on the first call. The complement on entry
// and exit lets a finished result be passed back as crc to go on over further bytes.
uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void putBE(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// The length counts the body alone while the CRC covers tag and body, so the two are joined before
// the checksum is taken.
void pngChunk(Bytes& out, const char* tag, const Bytes& body) {
  putBE(out, uint32_t(body.size()));
  Bytes tagged(tag, tag + 4);
  tagged.insert(tagged.end(), body.begin(), body.end());
  out.insert(out.end(), tagged.begin(), tagged.end());
  putBE(out, crc32(tagged.data(), tagged.size()));
}

}  // namespace

Bytes EncodePNG(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  // The product is formed in size_t, since width times height times 4 can pass 32 bits.
  if (rgba.size() != size_t(width) * height * 4) throw std::invalid_argument("EncodePNG: pixel count");
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  putBE(ihdr, width);
  putBE(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  pngChunk(out, "IHDR", ihdr);
  // Filter byte 0 before each row; stored deflate blocks of at most 65535 bytes.
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + ptrdiff_t(size_t(y) * width * 4),
               rgba.begin() + ptrdiff_t(size_t(y + 1) * width * 4));
  }
  Bytes z = {0x78, 0x01};
  size_t at = 0;
  // A do loop, so that empty raw data still gets its one final block.
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    // First byte of a stored block: 1 marks the last one. The length follows low byte first, then
    // its complement. A 4 x 4 page gives 4 * 17 = 68 raw bytes, so one block headed 01 44 00 BB
    // FF.
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
    at += n;
  } while (at < raw.size());
  // Adler-32 runs over the raw bytes, filter bytes included but block headers not, and is stored
  // big-endian at the end of the zlib data.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  putBE(z, b << 16 | a);
  pngChunk(out, "IDAT", z);
  pngChunk(out, "IEND", {});
  return out;
}

uint32_t TexturePages::AddPngPage(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
                                  uint32_t mipLimit) {
  return AddBlockPage(EncodePNG(width, height, rgba), 0, mipLimit);
}

uint32_t TexturePages::AddRawPage(uint32_t width, uint32_t height, uint32_t kind, const Bytes& pixels,
                                  uint32_t mipLimit) {
  ByteWriter w;
  w.Text("RAW ");
  w.U32(width);
  w.U32(height);
  w.U32(kind);
  w.Append(pixels);
  return AddBlockPage(w.Data(), 0, mipLimit);
}

uint32_t TexturePages::AddBlockPage(Bytes block, uint32_t flags, uint32_t mipLimit) {
  pages_.push_back({std::move(block), flags, mipLimit});
  return uint32_t(pages_.size() - 1);
}

// The index counts only this object's own entries; shared ones are laid out behind them, so it
// stays right however many are added later.
uint32_t TexturePages::AddEntry(TexturePageEntry entry) {
  entries_.push_back(entry);
  return uint32_t(entries_.size() - 1);
}

// The version belongs to the whole table, so the last call decides it.
void TexturePages::AddEmbedded(std::optional<std::string> name, std::optional<uint32_t> entry, uint32_t version) {
  embedded_.push_back({std::move(name), entry});
  embeddedVersion_ = version;
  hasEmbedded_ = true;
}

// The chunk pointer belongs to the writer of one build; a kept one would make PageTable return the
// chunk of an earlier build.
void TexturePages::Prepare(GameBuilder&) { table_ = nullptr; }

void TexturePages::ShareFrom(GameBuilder& game, TexturePages** pages, const void* owner,
                             std::vector<TexturePageEntry> entries) {
  // Once *pages is set, an empty list is passed on too, so that it replaces what an earlier build
  // shared.
  if (entries.empty() && *pages == nullptr) return;
  *pages = &game.Extension<TexturePages>();
  (*pages)->ShareEntries(owner, std::move(entries));
}

// A known owner's list is replaced in place, which keeps the order of the owners and so the
// layout.
void TexturePages::ShareEntries(const void* owner, std::vector<TexturePageEntry> entries) {
  for (auto& [who, list] : shared_) {
    if (who == owner) {
      list = std::move(entries);
      return;
    }
  }
  shared_.emplace_back(owner, std::move(entries));
}

size_t TexturePages::EntryCount() const {
  size_t n = entries_.size();
  for (const auto& s : shared_) n += s.second.size();
  return n;
}

Chunk& TexturePages::PageTable(FormWriter& writer) {
  if (table_ == nullptr) table_ = &writer.Add("TPAG");
  return *table_;
}

// Count word, offset table, then 22-byte records. With two own entries and one owner sharing
// three, its k = 1 is at 4 + 4 * 5 + 22 * 3 = 90. The table's size depends on the total, so
// positions hold only once every owner has shared its list.
uint32_t TexturePages::SharedEntryPosition(const void* owner, size_t k) const {
  size_t index = entries_.size();
  for (const auto& [who, list] : shared_) {
    if (who == owner) {
      if (k >= list.size()) break;
      return uint32_t(4 + 4 * EntryCount() + 22 * (index + k));
    }
    index += list.size();
  }
  throw Error("page entry " + std::to_string(k) + " was not handed to the texture pages");
}

std::vector<std::string> TexturePages::Write(GameBuilder& game, FormWriter& writer, StringPool& pool) {
  std::vector<std::string> tags;
  Chunk* tpag = nullptr;
  uint32_t entriesAt = 0;
  const size_t count = EntryCount();
  if (count > 0) {
    tpag = &PageTable(writer);
    tags.push_back("TPAG");
    ByteWriter& p = tpag->Payload();
    p.U32(uint32_t(count));
    entriesAt = uint32_t(4 + 4 * count);
    for (size_t i = 0; i < count; ++i) tpag->ChunkOffset(*tpag, uint32_t(entriesAt + 22 * i));
    auto put = [&p](const TexturePageEntry& e) {
      // Eleven 16-bit fields make the 22 bytes used in the position sums.
      for (int16_t v : {e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight, e.targetX, e.targetY, e.targetWidth,
                        e.targetHeight, e.boundingWidth, e.boundingHeight, e.texture}) {
        p.U16(uint16_t(v));
      }
    };
    for (const TexturePageEntry& e : entries_) put(e);
    for (const auto& s : shared_)
      for (const TexturePageEntry& e : s.second) put(e);
    p.AlignTo(4);
  }
  if (!pages_.empty()) {
    Chunk& txtr = writer.Add("TXTR");
    tags.push_back("TXTR");
    ByteWriter& p = txtr.Payload();
    const bool layer = game.Header().major >= 2;
    const uint32_t recordSize = layer ? 12 : 8;
    const uint32_t recordsAt = uint32_t(4 + 4 * pages_.size());
    p.U32(uint32_t(pages_.size()));
    for (size_t i = 0; i < pages_.size(); ++i) txtr.ChunkOffset(txtr, uint32_t(recordsAt + recordSize * i));
    // Block positions are not known yet, so each record holds a zero word whose place is kept here
    // and filled in below.
    std::vector<uint32_t> dataSlots;
    for (const Page& page : pages_) {
      p.U32(page.flags);
      if (layer) p.U32(page.mipLimit);
      dataSlots.push_back(uint32_t(p.Size()));
      p.U32(0);
    }
    for (size_t i = 0; i < pages_.size(); ++i) {
      p.AlignTo(4);
      txtr.FixChunkOffsetAt(dataSlots[i], txtr, uint32_t(p.Size()));
      p.Append(pages_[i].block);
    }
    p.AlignTo(4);
  }
  if (hasEmbedded_) {
    Chunk& embi = writer.Add("EMBI");
    tags.push_back("EMBI");
    ByteWriter& p = embi.Payload();
    p.U32(embeddedVersion_);
    p.U32(uint32_t(embedded_.size()));
    for (const Embedded& e : embedded_) {
      embi.OptStringOffset(pool, e.name);
      // Only this object's own entries can be named; no entry, or an index past them, is written
      // as 0.
      if (e.entry && tpag != nullptr && *e.entry < entries_.size()) {
        embi.ChunkOffset(*tpag, uint32_t(entriesAt + 22 * *e.entry));
      } else {
        p.U32(0);
      }
    }
  }
  return tags;
}

}  // namespace gamepack
