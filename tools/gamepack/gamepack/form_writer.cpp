/*
 * Builds a chunked game file whose parts refer to each other by file offset, and splits such a
 * file into chunks again. While chunks are being filled, each offset is a zero word plus a note of
 * what it should point at. Finishing lays the chunks out, which fixes the payload positions, and
 * then patches the noted words in a copy of each payload. Texts go through one pool, and the
 * string chunk is made from it at the very end, so texts have to be interned before that.
 */
#include "gamepack/form_writer.h"

namespace gamepack {

// The new id is the current count, so ids are dense and equal the position in texts_. Entries are
// not removed, and an id stays valid.
uint32_t StringPool::Intern(std::string_view text) {
  auto it = index_.find(std::string(text));
  if (it != index_.end()) return it->second;
  uint32_t id = uint32_t(texts_.size());
  texts_.emplace_back(text);
  index_.emplace(texts_.back(), id);
  return id;
}

int64_t StringPool::Find(std::string_view text) const {
  auto it = index_.find(std::string(text));
  return it == index_.end() ? -1 : int64_t(it->second);
}

// The slot's position is taken before the placeholder is appended, so the fix-up refers to the
// word written here.
void Chunk::StringOffset(StringPool& pool, std::string_view text) {
  Fixup f;
  f.at = uint32_t(payload_.Size());
  f.stringId = pool.Intern(text);
  fixups_.push_back(f);
  payload_.U32(0);
}

void Chunk::OptStringOffset(StringPool& pool, const std::optional<std::string>& text) {
  if (text) {
    StringOffset(pool, *text);
  } else {
    payload_.U32(0);
  }
}

void Chunk::ChunkOffset(const Chunk& target, uint32_t targetPos) {
  FixChunkOffsetAt(uint32_t(payload_.Size()), target, targetPos);
  payload_.U32(0);
}

// Appends nothing: the four bytes at `at` have to exist by the time Finish patches them. The
// target is kept as a pointer, so the chunk has to live until then.
void Chunk::FixChunkOffsetAt(uint32_t at, const Chunk& target, uint32_t targetPos) {
  Fixup f;
  f.at = at;
  f.target = &target;
  f.targetPos = targetPos;
  fixups_.push_back(f);
}

// Chunks are held by pointer, so the returned reference stays good while more are added. The
// length test matters because the layout counts a fixed 8-byte header per chunk.
Chunk& FormWriter::Add(std::string tag) {
  if (tag.size() != 4) throw Error("chunk tag '" + tag + "' is not 4 characters");
  chunks_.push_back(std::make_unique<Chunk>(std::move(tag)));
  return *chunks_.back();
}

Chunk& FormWriter::AddStringChunk() {
  strings_ = &Add("STRG");
  return *strings_;
}

Chunk* FormWriter::Find(std::string_view tag) {
  for (auto& c : chunks_)
    if (c->Tag() == tag) return c.get();
  return nullptr;
}

// Runs once the content is complete, as it appends the string table to the STRG payload.
Bytes FormWriter::Finish() {
  if (strings_) {
    // The pool is complete only now: every other chunk has interned its texts.
    ByteWriter& p = strings_->Payload();
    p.U32(uint32_t(pool_.Count()));
    size_t tableAt = p.Size();
    p.Zeros(4 * pool_.Count());
    textPos_.assign(pool_.Count(), 0);
    for (uint32_t i = 0; i < pool_.Count(); ++i) {
      const std::string& t = pool_.Text(i);
      strings_->FixChunkOffsetAt(uint32_t(tableAt + 4 * i), *strings_, uint32_t(p.Size()));
      p.U32(uint32_t(t.size()));
      // Remembers the byte after the length word, which is what other chunks point at. A pool
      // holding just "ab" has its table at 4, the length word at 8 and the text at 12.
      textPos_[i] = uint32_t(p.Size());
      p.Text(t);
      p.U8(0);
      p.AlignTo(4);
    }
  }

  std::vector<Chunk*> out;
  if (order_) {
    std::vector<bool> used(chunks_.size(), false);
    for (const std::string& tag : *order_) {
      bool found = false;
      for (size_t i = 0; i < chunks_.size() && !found; ++i) {
        if (!used[i] && chunks_[i]->Tag() == tag) {
          used[i] = found = true;
          out.push_back(chunks_[i].get());
        }
      }
      if (!found) throw Error("chunk order names " + tag + ", which this game does not have");
    }
  } else {
    for (auto& c : chunks_) out.push_back(c.get());
  }

  // The first chunk header is at 8 and its payload at 16. If that payload has 20 bytes, the next
  // header is at 36 and its payload at 44.
  std::unordered_map<const Chunk*, uint32_t> payloadAt;
  uint64_t pos = 8;
  for (Chunk* c : out) {
    payloadAt[c] = uint32_t(pos + 8);
    pos += 8 + c->Size();
  }
  // Positions above were cut to 32 bits; this test throws before such a position is written
  // anywhere.
  if (pos > 0xFFFFFFFFull) throw Error("game file larger than 4 GiB");

  ByteWriter file;
  file.Text("FORM");
  file.U32(uint32_t(pos - 8));
  for (Chunk* c : out) {
    // A copy is patched, so the chunk's own payload keeps its placeholders.
    Bytes payload = c->Payload().Data();
    for (const Fixup& f : c->Fixups()) {
      uint32_t value = 0;
      if (f.stringId >= 0) {
        auto s = strings_ ? payloadAt.find(strings_) : payloadAt.end();
        if (s != payloadAt.end()) value = s->second + textPos_.at(size_t(f.stringId));
      } else {
        auto t = payloadAt.find(f.target);
        if (t != payloadAt.end()) value = t->second + f.targetPos;
      }
      StoreU32(payload.data() + f.at, value);
    }
    file.Text(c->Tag());
    file.U32(uint32_t(payload.size()));
    file.Append(payload);
  }
  return file.Data();
}

// A failure returns the chunks accepted so far, so a caller learns of damage through *problem and
// not from an empty list.
std::vector<ChunkInfo> ListChunks(const Bytes& file, std::string* problem) {
  std::vector<ChunkInfo> chunks;
  auto fail = [&](std::string why) {
    if (problem) *problem = std::move(why);
    return chunks;
  };
  if (file.size() < 8) return fail("file shorter than the 8-byte container header");
  if (std::memcmp(file.data(), "FORM", 4) != 0) return fail("file does not begin with FORM");
  uint32_t length = LoadU32(file.data() + 4);
  // Widened before the addition, since a length near 4 GiB would wrap in 32 bits.
  if (uint64_t(length) + 8 != file.size())
    return fail("container length " + std::to_string(length) + " is not the file size minus 8 (" +
                std::to_string(file.size() - 8) + ")");
  size_t pos = 8;
  while (pos < file.size()) {
    if (file.size() - pos < 8)
      return fail("chunk header at " + std::to_string(pos) + " runs past the end of the file");
    ChunkInfo c;
    c.tag.assign(reinterpret_cast<const char*>(file.data() + pos), 4);
    c.offset = uint32_t(pos);
    c.length = LoadU32(file.data() + pos + 4);
    // Compared by subtraction, which cannot go below zero because the header test above left at
    // least 8 bytes.
    if (c.length > file.size() - pos - 8)
      return fail("chunk " + c.tag + " at " + std::to_string(pos) + " has length " +
                  std::to_string(c.length) + ", past the end of the file");
    chunks.push_back(c);
    pos += 8 + size_t(c.length);
  }
  if (problem) problem->clear();
  return chunks;
}

}  // namespace gamepack
