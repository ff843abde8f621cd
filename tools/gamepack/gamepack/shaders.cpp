/*
 * Builds the SHDR chunk from [shader] sections and prints such a chunk as text. ShaderSection
 * parses a section into a ShaderAsset, AddShader gives it a slot, Prepare registers the names, and
 * Write lays out the entries, each followed by the data its words point to. WriteShaderBlob makes
 * the block for a vertex or pixel field, with offsets counted from the block's own start.
 * DumpShaderChunk reads entries back by fixed distances, so a change to the entry layout in Write
 * has to be made there too.
 */
#include "gamepack/shaders.h"

#include "gamepack/dump.h"
#include "gamepack/source.h"

namespace gamepack {

namespace {

// Appends `name` NUL-terminated to the blob's name area; its offset, or 0 for an empty name.
uint32_t blobName(ByteWriter& names, size_t namesStart, const std::string& name) {
  // 0 can't be mistaken for a real offset, since the names come after a header of 52 bytes.
  if (name.empty()) return 0;
  const uint32_t at = uint32_t(namesStart + names.Size());
  names.Text(name);
  names.U8(0);
  return at;
}

}  // namespace

// Lays the blob out as header, buffers, uniforms, samplers, inputs, bytecode and names. All
// positions are worked out first because the header and records refer forward. With one buffer,
// one uniform, one input and 10 bytes of bytecode, the buffers start at 52, uniforms at 72, inputs
// at 104, bytecode at 124 and names at 134.
Bytes WriteShaderBlob(const ShaderBlobAsset& b) {
  // Thirteen words: word0, six counts or sizes, then six offsets. This and the record sizes 20,
  // 32, 12 and 20 below must match what the loops write, or the offsets point to the wrong place.
  constexpr uint32_t kHeader = 52;
  const uint32_t buffersAt = kHeader;
  const uint32_t uniformsAt = buffersAt + 20 * uint32_t(b.buffers.size());
  const uint32_t samplersAt = uniformsAt + 32 * uint32_t(b.uniforms.size());
  const uint32_t inputsAt = samplersAt + 12 * uint32_t(b.samplers.size());
  const uint32_t bytecodeAt = inputsAt + 20 * uint32_t(b.inputs.size());
  const size_t namesStart = bytecodeAt + b.bytecode.size();
  // Names gather in a second writer while the records are written, so a record can hold its name's
  // offset before the name is in the blob.
  ByteWriter names;
  ByteWriter w;
  w.U32(b.word0);
  w.U32(uint32_t(b.buffers.size()));
  w.U32(uint32_t(b.uniforms.size()));
  w.U32(uint32_t(b.samplers.size()));
  w.U32(0);  // textures
  w.U32(uint32_t(b.inputs.size()));
  w.U32(uint32_t(b.bytecode.size()));
  // An empty list gets offset 0, although its computed position equals the start of the next part.
  w.U32(b.buffers.empty() ? 0 : buffersAt);
  w.U32(b.uniforms.empty() ? 0 : uniformsAt);
  w.U32(b.samplers.empty() ? 0 : samplersAt);
  w.U32(0);
  w.U32(b.inputs.empty() ? 0 : inputsAt);
  w.U32(b.bytecode.empty() ? 0 : bytecodeAt);
  for (const auto& e : b.buffers) {
    w.U32(blobName(names, namesStart, e.name));
    w.U32(e.slot);
    w.U32(0);
    w.U32(0);
    w.U32(e.size);
  }
  for (const auto& e : b.uniforms) {
    w.U32(blobName(names, namesStart, e.name));
    for (uint32_t v : {e.buffer, e.offset, e.size, e.type, e.columns, e.rows, e.elements}) w.U32(v);
  }
  for (const auto& e : b.samplers) {
    w.U32(blobName(names, namesStart, e.name));
    w.U32(e.slot);
    w.U32(0);
  }
  for (const auto& e : b.inputs) {
    w.U32(blobName(names, namesStart, e.semantic));
    w.U32(e.index);
    w.Zeros(12);
  }
  w.Append(b.bytecode);
  w.Append(names.Data());
  w.AlignTo(4);
  return w.Data();
}

// Gaps before an explicit index stay empty, and an index already filled is an error. Without an
// index the shader goes after the last slot, not into a gap.
uint32_t Shaders::AddShader(ShaderAsset shader, std::optional<uint32_t> index) {
  const uint32_t at = index ? *index : uint32_t(shaders_.size());
  if (at >= shaders_.size()) shaders_.resize(at + 1);
  if (shaders_[at]) throw Error("shader index " + std::to_string(at) + " is used twice");
  shaders_[at] = std::move(shader);
  return at;
}

void Shaders::Prepare(GameBuilder& game) {
  for (size_t i = 0; i < shaders_.size(); ++i)
    if (shaders_[i]) game.RegisterAsset("shader", shaders_[i]->name, uint32_t(i));
}

std::vector<std::string> Shaders::Write(GameBuilder&, FormWriter& writer, StringPool& pool) {
  if (shaders_.empty()) return {};
  Chunk& c = writer.Add("SHDR");
  ByteWriter& p = c.Payload();
  p.U32(uint32_t(shaders_.size()));
  // Each word stays 0 until its shader's entry is placed, so an empty slot reads as offset 0.
  const size_t table = p.Size();
  for (size_t i = 0; i < shaders_.size(); ++i) p.U32(0);
  for (size_t i = 0; i < shaders_.size(); ++i) {
    if (!shaders_[i]) continue;
    const ShaderAsset& a = *shaders_[i];
    c.FixChunkOffsetAt(uint32_t(table + 4 * i), c, uint32_t(p.Size()));
    c.StringOffset(pool, a.name);
    // The top bit says that a version word follows the attributes; ShaderSection masks it out of
    // the kind given in the source.
    p.U32(a.extendedVersion ? (a.kind | 0x80000000u) : a.kind);
    for (const auto& t : a.texts) c.OptStringOffset(pool, t);
    // Two offset words, vertex then pixel, patched after the entry is complete. They stay 0 when
    // the field has neither a blob nor an error text.
    const size_t fields = p.Size();
    p.U32(0);
    p.U32(0);
    p.U32(uint32_t(a.attributes.size()));
    for (const auto& name : a.attributes) c.OptStringOffset(pool, name);
    // Positions of the optional slots. 0 can mean "not written" because the count and table
    // already precede any entry.
    size_t pairs = 0, extras = 0;
    if (a.extendedVersion) {
      p.U32(*a.extendedVersion);
      // The version decides the length of the entry: from 1 on it has four pairs of offset and
      // length, from 2 on three more words. With version 2 and no attributes, the version is at
      // byte 44, the pairs at 48 and the last three words at 80. Extra data set for a version
      // without its slot is not written.
      if (*a.extendedVersion >= 1) {
        pairs = p.Size();
        for (const Bytes& e : a.extra) {
          p.U32(0);
          p.U32(uint32_t(e.size()));
        }
      }
      if (*a.extendedVersion >= 2) {
        extras = p.Size();
        p.U32(0);
        p.U32(0);  // not read
        p.U32(0);
      }
    }
    // The fields, blocks and blobs follow the entry.
    auto place = [&](size_t slot, const Bytes& bytes) {
      p.AlignTo(4);
      c.FixChunkOffsetAt(uint32_t(slot), c, uint32_t(p.Size()));
      p.Append(bytes);
    };
    auto field = [&](size_t slot, const ShaderField& f) {
      if (f.kind == ShaderField::kBlob) {
        place(slot, WriteShaderBlob(f.blob));
      } else if (f.kind == ShaderField::kError) {
        // The error text is stored with a closing NUL and has no length word.
        Bytes text(f.error.begin(), f.error.end());
        text.push_back(0);
        place(slot, text);
      }
    };
    field(fields, a.vertex);
    field(fields + 4, a.pixel);
    if (pairs != 0)
      for (size_t k = 0; k < 4; ++k)
        if (!a.extra[k].empty()) place(pairs + 8 * k, a.extra[k]);
    // These are optionals, so a block that is given but empty still gets an offset, unlike an
    // empty block in the pairs above. The middle word at extras + 4 stays 0.
    if (extras != 0) {
      if (a.extraA) place(extras, *a.extraA);
      if (a.extraB) place(extras + 8, *a.extraB);
    }
    p.AlignTo(4);
  }
  return {"SHDR"};
}

namespace {

// "vertex_..." and "pixel_..." keys: the field they describe.
ShaderField* fieldOf(ShaderAsset& a, const std::string& key, std::string* rest) {
  // For "vertex_input" this returns the vertex field and sets rest to "input". The returned
  // pointer leads into the asset, so it is valid just as long as that asset is.
  for (auto [prefix, field] : {std::pair{"vertex_", &a.vertex}, std::pair{"pixel_", &a.pixel}}) {
    const std::string pre = prefix;
    if (key.compare(0, pre.size(), pre) == 0) {
      *rest = key.substr(pre.size());
      return field;
    }
  }
  return nullptr;
}

uint32_t u32(const SourceContext& c, const SourceLine& l, size_t i) { return uint32_t(c.Int(l, i, INT32_MIN, UINT32_MAX)); }

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

void ShaderSection(const Section& s, SourceContext& c) {
  if (s.name.empty()) c.Fail(s.line, "[shader] needs a name: [shader NAME]");
  ShaderAsset a;
  a.name = s.name;
  std::optional<uint32_t> index;
  // Shared by the two errors below: an unknown key, and a known prefix with an unknown rest.
  const char* const known =
      "index kind extended vertex fragment vertex_file fragment_file text attribute no_attribute extra extra_a extra_b "
      "and per field (vertex_ or pixel_): blob error none input buffer uniform sampler bytecode word0";
  for (const SourceLine& l : s.lines) {
    const std::string& k = l.tokens[0].text;
    if (l.code) c.Fail(l.line, "'" + k + "' takes no code block");
    std::string rest;
    if (k == "index") {
      c.Count(l, 1, 1);
      index = uint32_t(c.Int(l, 1, 0, 1 << 20));
    } else if (k == "kind") {
      c.Count(l, 1, 1);
      a.kind = u32(c, l, 1) & 0x7FFFFFFF;
    } else if (k == "extended") {
      c.Count(l, 1, 1);
      a.extendedVersion = u32(c, l, 1);
    } else if (k == "vertex" || k == "fragment") {
      c.Count(l, 1, 1);
      // Shorthand for texts 1 and 2. The text key can set the same slots, and the later line wins.
      a.texts[k == "vertex" ? 0 : 1] = c.OptText(l, 1);
    } else if (k == "vertex_file" || k == "fragment_file") {
      c.Count(l, 1, 1);
      const Bytes b = c.ReadBesideSource(l, c.Text(l, 1));
      a.texts[k == "vertex_file" ? 0 : 1] = std::string(b.begin(), b.end());
    } else if (k == "text") {
      c.Count(l, 2, 2);
      // Source numbers run from 1 to 6, array positions from 0 to 5.
      a.texts[c.Int(l, 1, 1, 6) - 1] = c.OptText(l, 2);
    } else if (k == "attribute") {
      c.Count(l, 1, 1);
      a.attributes.push_back(c.Text(l, 1));
    } else if (k == "no_attribute") {
      c.Count(l, 0, 0);
      // Keeps a place without a name: it still counts as an attribute and holds the position of
      // those after it.
      a.attributes.push_back(std::nullopt);
    } else if (k == "extra") {
      c.Count(l, 2, 2);
      a.extra[c.Int(l, 1, 0, 3)] = textBytes(c.Text(l, 2));
    } else if (k == "extra_a" || k == "extra_b") {
      c.Count(l, 1, 1);
      (k == "extra_a" ? a.extraA : a.extraB) = textBytes(c.Text(l, 1));
    } else if (ShaderField* f = fieldOf(a, k, &rest)) {
      // The list, bytecode and word0 keys fill the blob without touching the kind. Write emits the
      // blob just when the kind is kBlob, so a vertex_blob line may stand before or after the
      // lines that fill it.
      ShaderBlobAsset& b = f->blob;
      if (rest == "blob") {
        c.Count(l, 0, 0);
        f->kind = ShaderField::kBlob;
      } else if (rest == "none") {
        c.Count(l, 0, 0);
        f->kind = ShaderField::kAbsent;
      } else if (rest == "error") {
        c.Count(l, 1, 1);
        f->kind = ShaderField::kError;
        f->error = c.Text(l, 1);
      } else if (rest == "input") {
        c.Count(l, 2, 2);
        b.inputs.push_back({c.Text(l, 1), u32(c, l, 2)});
      } else if (rest == "buffer") {
        c.Count(l, 3, 3);
        b.buffers.push_back({c.Text(l, 1), u32(c, l, 2), u32(c, l, 3)});
      } else if (rest == "uniform") {
        c.Count(l, 8, 8);
        b.uniforms.push_back({c.Text(l, 1), u32(c, l, 2), u32(c, l, 3), u32(c, l, 4), u32(c, l, 5), u32(c, l, 6),
                              u32(c, l, 7), u32(c, l, 8)});
      } else if (rest == "sampler") {
        c.Count(l, 2, 2);
        b.samplers.push_back({c.Text(l, 1), u32(c, l, 2)});
      } else if (rest == "bytecode") {
        c.Count(l, 1, 1);
        b.bytecode = textBytes(c.Text(l, 1));
      } else if (rest == "word0") {
        c.Count(l, 1, 1);
        b.word0 = u32(c, l, 1);
      } else {
        c.Fail(l.line, "unknown key '" + k + "' in [shader]; known: " + known);
      }
    } else {
      c.Fail(l.line, "unknown key '" + k + "' in [shader]; known: " + known);
    }
  }
  c.builder.Extension<Shaders>().AddShader(std::move(a), index);
}

std::string DumpShaderChunk(const FileView& f, const ChunkInfo& chunk) {
  std::string out = "\n";
  auto line = [&](const std::string& s) { out += "; " + s + "\n"; };
  const uint64_t start = chunk.Payload();
  // A word that can't be read counts as 0, so a table entry outside the file shows up as an empty
  // slot.
  auto word = [&](uint64_t at) { return f.U32(at).value_or(0); };
  const uint32_t n = word(start);
  // Widened to 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
  // A count of 3 needs 16 bytes.
  if (uint64_t(n) * 4 + 4 > chunk.length) {
    line("SHDR: the entry table leaves the chunk");
    return out;
  }
  auto text = [&](uint32_t at) {
    if (at == 0) return std::string("none");
    const auto t = f.TextAt(at);
    return t ? QuoteText(*t) : "<bad offset " + std::to_string(at) + ">";
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = word(start + 4 + 4 * uint64_t(i));
    const std::string slot = "shader " + std::to_string(i);
    if (at == 0) {
      line(slot + ": empty");
      continue;
    }
    // 44 bytes are the fixed part of an entry: name, kind, six texts, two fields and the attribute
    // count.
    if (uint64_t(at) + 44 > f.Size()) {
      line(slot + ": the entry at " + std::to_string(at) + " leaves the file");
      continue;
    }
    const uint32_t kind = word(at + 4);
    const uint32_t attributes = word(at + 40);
    std::string s = slot + " " + text(word(at)) + " kind " + std::to_string(kind & 0x7FFFFFFF);
    // The version word follows the attribute list, so its place depends on the full count, not on
    // the 64 names printed at most.
    if (kind & 0x80000000u) s += " extended " + std::to_string(word(at + 44 + 4 * uint64_t(attributes)));
    s += " vertex field " + std::to_string(word(at + 32)) + " pixel field " + std::to_string(word(at + 36));
    line(s);
    for (int t = 0; t < 6; ++t) {
      const uint32_t offset = word(at + 8 + 4 * uint64_t(t));
      // Prints where a text lies, not what it says, numbered from 1 like the text key.
      if (offset != 0) line("  text " + std::to_string(t + 1) + " at " + std::to_string(offset));
    }
    std::string names = "  attributes";
    for (uint32_t k = 0; k < attributes && k < 64; ++k)
      names += " " + text(word(at + 44 + 4 * uint64_t(k)));
    line(names);
  }
  return out;
}

}  // namespace gamepack
