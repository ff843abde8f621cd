// Shaders: the SHDR chunk. Each entry holds a name, a kind, six source
// texts (the runner compiles the first two as its GLSL vertex and fragment
// pair), a vertex and a pixel field (a compiled-shader blob, or an error text
// when the other field is absent), attribute names and, for extended entries,
// four extra blocks (version 1) and two further offsets (version 2).
//
//   auto& s = builder.Extension<gamepack::Shaders>();
//   gamepack::ShaderAsset a{.name = "sh_colour", .texts = {vertexGlsl, fragmentGlsl}};
//   a.vertex.inputs = {{"POSITION", 0}, {"COLOR", 0}};
//   a.attributes = {"in_Position", "in_Colour"};
//   s.AddShader(std::move(a));
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"

namespace gamepack {

struct ShaderBlobAsset {
  struct Buffer {
    std::string name;
    uint32_t slot = 0, size = 0;
  };
  struct Uniform {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, type = 3, columns = 4, rows = 1, elements = 0;
  };
  struct Sampler {
    std::string name;
    uint32_t slot = 0;
  };
  struct Input {
    std::string semantic;
    uint32_t index = 0;
  };
  uint32_t word0 = 0;
  std::vector<Buffer> buffers;
  std::vector<Uniform> uniforms;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  Bytes bytecode;
};

// One field of an entry: absent, a blob, or an error text.
struct ShaderField {
  enum Kind { kAbsent, kBlob, kError } kind = kBlob;
  ShaderBlobAsset blob;
  std::string error;
};

struct ShaderAsset {
  std::string name;
  uint32_t kind = 1;
  std::optional<std::string> texts[6];  // absent texts are offset 0
  ShaderField vertex, pixel;
  std::vector<std::optional<std::string>> attributes;  // absent names are offset 0
  std::optional<uint32_t> extendedVersion;  // set: bit 31 of the kind word and the version
  Bytes extra[4];                            // version 1 and up: {offset, size} of each (empty: 0, 0)
  std::optional<Bytes> extraA, extraB;       // version 2 and up
};

class Shaders : public ChunkExtension {
 public:
  // Slot = the next one, or the given index (gaps are written as offset 0);
  // registers asset "shader".
  uint32_t AddShader(ShaderAsset shader, std::optional<uint32_t> index = {});
  void Prepare(GameBuilder& game) override;
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;

 private:
  std::vector<std::optional<ShaderAsset>> shaders_;
};

// A compiled-shader blob's bytes (offsets count from the blob's start).
Bytes WriteShaderBlob(const ShaderBlobAsset& blob);

struct Section;
class SourceContext;
// [shader NAME]: see the README.
void ShaderSection(const Section& section, SourceContext& context);

class FileView;
struct ChunkInfo;
// The SHDR entries as comment lines (the chunk itself is dumped raw).
std::string DumpShaderChunk(const FileView& file, const ChunkInfo& chunk);

}  // namespace gamepack
