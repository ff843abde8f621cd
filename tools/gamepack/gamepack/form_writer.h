// The FORM container writer: chunks with 32-bit offset fix-ups, the string
// pool behind the STRG chunk, and chunk order under the caller's control.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gamepack/bytes.h"

namespace gamepack {

// Every text of a game file, each stored once. Index order is the order of
// first interning; it is also the STRG entry index that `.s` operands name.
class StringPool {
 public:
  uint32_t Intern(std::string_view text);
  // Index of a text already interned, or -1.
  int64_t Find(std::string_view text) const;
  size_t Count() const { return texts_.size(); }
  const std::string& Text(uint32_t index) const { return texts_.at(index); }
  const std::vector<std::string>& Texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  std::unordered_map<std::string, uint32_t> index_;
};

class Chunk;

// One 32-bit slot of a payload that receives a file offset once the layout
// is known: the offset of a pooled text (the byte after its length word), or
// of a position inside some chunk's payload.
struct Fixup {
  uint32_t at = 0;            // position of the slot in this chunk's payload
  int64_t stringId = -1;      // pooled text, or -1
  const Chunk* target = nullptr;
  uint32_t targetPos = 0;     // position inside target's payload
};

class Chunk {
 public:
  explicit Chunk(std::string tag) : tag_(std::move(tag)) {}
  const std::string& Tag() const { return tag_; }
  ByteWriter& Payload() { return payload_; }
  const ByteWriter& Payload() const { return payload_; }
  size_t Size() const { return payload_.Size(); }

  // Appends a 32-bit slot holding the file offset of the pooled text.
  void StringOffset(StringPool& pool, std::string_view text);
  // As StringOffset, or a 0 slot ("none") when text is empty-optional.
  void OptStringOffset(StringPool& pool, const std::optional<std::string>& text);
  // Appends a 32-bit slot holding the file offset of targetPos in target.
  void ChunkOffset(const Chunk& target, uint32_t targetPos);
  // Makes the existing slot at `at` a fix-up to a position in target.
  void FixChunkOffsetAt(uint32_t at, const Chunk& target, uint32_t targetPos);
  const std::vector<Fixup>& Fixups() const { return fixups_; }

 private:
  std::string tag_;
  ByteWriter payload_;
  std::vector<Fixup> fixups_;
};

// Collects chunks and writes the container: "FORM", the length (file size
// minus 8), then each chunk as tag, payload length and payload. Offsets of
// fix-ups whose target is not written (left out by SetOrder) become 0.
class FormWriter {
 public:
  explicit FormWriter(StringPool& pool) : pool_(pool) {}

  // Adds a chunk; chunks are written in the order added unless SetOrder is
  // given. Tags need not be unique (tests write duplicates on purpose).
  Chunk& Add(std::string tag);
  // Adds the STRG chunk, whose payload is made from the pool at Finish:
  // count, that many offsets of entries, entries {u32 length, bytes, NUL}
  // padded to 4 bytes. Pooled texts are referred to by the byte after the
  // length word; the STRG table points at the length word.
  Chunk& AddStringChunk();
  Chunk* Find(std::string_view tag);
  // Writes exactly these tags in this order (a repeated tag takes the next
  // chunk with that tag); chunks not named are left out.
  void SetOrder(std::vector<std::string> tags) { order_ = std::move(tags); }
  Bytes Finish();

 private:
  StringPool& pool_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  Chunk* strings_ = nullptr;
  std::vector<uint32_t> textPos_;  // per pooled text: position in STRG payload
  std::optional<std::vector<std::string>> order_;
};

// A chunk as found in a container.
struct ChunkInfo {
  std::string tag;
  uint32_t offset = 0;   // file offset of the tag
  uint32_t length = 0;   // payload length
  uint32_t Payload() const { return offset + 8; }
};

// Walks a container without trusting it: stops at the first chunk header or
// payload that does not fit, and says why in *problem (when given).
std::vector<ChunkInfo> ListChunks(const Bytes& file, std::string* problem = nullptr);

}  // namespace gamepack
