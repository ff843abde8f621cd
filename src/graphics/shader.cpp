// The shader table from the SHDR chunk, each entry's program, and the
// pending/current switch that sends the bv_ uniforms to the new shader.
#include "graphics/shader.h"

#include <cstring>
#include <memory>

#include "base/console.h"
#include "graphics/lights.h"
#include "render/draw_services.h"
#include "render/shader_program.h"
#include "render/vertex_batch.h"
#include "vm/error.h"

namespace {

// A shader's position here is its id. The table holds pointers, so a CShader stays at its address
// while the vector grows and s_pending and s_current can point at it.
std::vector<std::unique_ptr<CShader>> s_shaders;
CShader* s_pending = nullptr;
CShader* s_current = nullptr;
// True exactly while s_pending and s_current differ, which means a switch is still to be sent.
bool s_changed = false;

const char* const kInvalidShader = "Invalid shader";

// Copies the bytes because a word in the image need not be aligned.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reads one SHDR entry; every failure names the field.
class EntryReader {
 public:
  // Word positions are relative to the entry, while Text and Block take offsets from the start of
  // the image.
  EntryReader(const uint8_t* image, uint32_t size, uint32_t entry) : m_image(image), m_size(size), m_entry(entry) {}

  // The word at entry + `at`; false past the image.
  bool Word(uint64_t at, uint32_t* out, const char* what) {
    // The sum is done in 64 bits, so an entry offset near 0xFFFFFFFF fails the test instead of
    // wrapping round to a small address.
    if (uint64_t(m_entry) + at + 4 > m_size) return Fail(std::string(what) + " past the end of the file");
    *out = readU32(m_image + m_entry + at);
    return true;
  }
  // A NUL-terminated text at an image offset (0: none).
  bool Text(uint32_t offset, const char** out, const char* what) {
    *out = nullptr;
    if (offset == 0) return true;
    // The terminator has to lie inside the image too, so later strcmp and %s uses of the text stop
    // before its end.
    if (offset >= m_size || std::memchr(m_image + offset, 0, m_size - offset) == nullptr)
      return Fail(std::string(what) + " at " + std::to_string(offset) + " is not a text inside the file");
    *out = reinterpret_cast<const char*>(m_image + offset);
    return true;
  }
  // An address inside the image (0: none), with the bytes available from it.
  bool Block(uint32_t offset, const uint8_t** out, uint32_t* available, const char* what) {
    *out = nullptr;
    if (available) *available = 0;
    if (offset == 0) return true;
    if (offset >= m_size) return Fail(std::string(what) + " offset " + std::to_string(offset) + " past the file");
    *out = m_image + offset;
    if (available) *available = m_size - offset;
    return true;
  }
  // Returns false so a check can record its reason and leave in one statement. readEntry stops at
  // the first failure, so that reason is the one printed.
  bool Fail(const std::string& what) {
    m_error = what;
    return false;
  }
  const std::string& Error() const { return m_error; }

 private:
  const uint8_t* m_image;
  uint32_t m_size;
  uint32_t m_entry;
  std::string m_error;
};

// Fixed words come first: name at 0, kind at 4, six texts from 8, vertex field at 32, pixel field
// at 36, attribute count at 40, names from 44. The texts and blocks are stored as pointers into
// the image, not copies, so the image must outlive the shaders.
bool readEntry(EntryReader& r, CShader* s) {
  uint32_t word = 0;
  if (!r.Word(0, &word, "name offset") || !r.Text(word, &s->name, "name")) return false;
  uint32_t kindWord = 0;
  if (!r.Word(4, &kindWord, "kind")) return false;
  // The top bit only says that a version word follows the attributes; 0x80000001 is kind 1 with
  // the extension.
  s->kind = int(kindWord & 0x7FFFFFFF);
  const bool extended = (kindWord & 0x80000000u) != 0;
  static const char* const kTextNames[6] = {"text 1", "text 2", "text 3", "text 4", "text 5", "text 6"};
  for (int i = 0; i < 6; ++i)
    if (!r.Word(8 + 4 * uint32_t(i), &word, kTextNames[i]) || !r.Text(word, &s->texts[i], kTextNames[i]))
      return false;
  if (!r.Word(32, &word, "vertex field") || !r.Block(word, &s->vertex, &s->vertexAvailable, "vertex field"))
    return false;
  if (!r.Word(36, &word, "pixel field") || !r.Block(word, &s->pixel, &s->pixelAvailable, "pixel field"))
    return false;
  uint32_t count = 0;
  if (!r.Word(40, &count, "attribute count")) return false;
  // The whole table must lie in the file before anything is allocated for it.
  uint32_t last = 0;
  // Reading the last name's word proves the table fits: for a count of 3 it is at 44 + 8 = 52. A
  // huge bogus count fails here, before the assign.
  if (count > 0 && !r.Word(44 + 4 * (uint64_t(count) - 1), &last, "attribute table")) return false;
  s->attributes.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i)
    if (!r.Word(44 + 4 * uint64_t(i), &word, "attribute name") || !r.Text(word, &s->attributes[i], "attribute name"))
      return false;
  if (!extended) return true;
  // The extension starts right after the attribute names, so 3 attributes put the version word at
  // 56.
  const uint64_t at = 44 + 4 * uint64_t(count);
  uint32_t version = 0;
  if (!r.Word(at, &version, "version")) return false;
  if (version >= 1) {
    // Four offset and size pairs fill the 32 bytes after the version word, from at + 4 to at + 35,
    // so the version 2 words begin at at + 36.
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t offset = 0, size = 0;
      if (!r.Word(at + 4 + 8 * i, &offset, "extra block") || !r.Word(at + 8 + 8 * i, &size, "extra block size") ||
          !r.Block(offset, &s->pairs[i].address, nullptr, "extra block"))
        return false;
      s->pairs[i].sizeBytes = size;
    }
  }
  if (version >= 2) {
    uint32_t a = 0, b = 0;
    if (!r.Word(at + 36, &a, "offset A") || !r.Block(a, &s->extraA, nullptr, "offset A")) return false;
    if (!r.Word(at + 44, &b, "offset B") || !r.Block(b, &s->extraB, nullptr, "offset B")) return false;
  }
  return true;
}

// The error text a lone field holds, cut at its NUL or the end of the file.
std::string fieldText(const uint8_t* field, uint32_t available) {
  const void* end = std::memchr(field, 0, available);
  const size_t n = end != nullptr ? size_t(static_cast<const uint8_t*>(end) - field) : available;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// Builds the shader's program from its two fields; false when it has none.
bool createProgram(CShader* s) {
  // Stays -1 on each failing path, which marks a shader without a program.
  s->program = -1;
  // Two fields are a pair of program blobs; a single one holds an error text instead, handled at
  // the end.
  if (s->vertex != nullptr && s->pixel != nullptr) {
    ShaderProgramSource source;
    std::string why;
    // A blob that does not parse returns without setting hasError, which makes Shader_Load give
    // the shader the general invalid text.
    if (!ShaderBlob_Parse(s->vertex, s->vertexAvailable, &source.vertexBlob, &why)) {
      g_OutputConsole->Output("SHDR: shader \"%s\": vertex blob: %s\n", s->name ? s->name : "", why.c_str());
      return false;
    }
    if (!ShaderBlob_Parse(s->pixel, s->pixelAvailable, &source.pixelBlob, &why)) {
      g_OutputConsole->Output("SHDR: shader \"%s\": pixel blob: %s\n", s->name ? s->name : "", why.c_str());
      return false;
    }
    // The flags keep an absent text apart from one that is present but empty.
    source.hasVertexText = s->texts[0] != nullptr;
    source.hasFragmentText = s->texts[1] != nullptr;
    if (s->texts[0]) source.vertexText = s->texts[0];
    if (s->texts[1]) source.fragmentText = s->texts[1];
    // A missing name becomes an empty string so that the following attributes keep their
    // positions.
    for (const char* a : s->attributes) source.attributes.emplace_back(a ? a : "");
    const int program = ShaderProgram_Create(source, 0);
    if (program < 0) {
      s->hasError = true;
      // A result of -1 blames the vertex stage (0), any other negative result the pixel stage (1).
      s->errorStage = program == -1 ? 0 : 1;
      s->errorText = program == -1 ? "Vertex shader not compatible with this device"
                                   : "Pixel shader not compatible with this device";
      return false;
    }
    s->program = program;
    // Slots and uniforms are looked up once here, so Shader_Apply needs no search by name.
    s->baseTextureSlot = ShaderProgram_FindSampler(program, "bv_BaseTexture");
    s->matricesUniform = ShaderProgram_FindUniform(program, "bv_Matrices");
    s->lightsDirection = ShaderProgram_FindUniform(program, "bv_Lights_Direction");
    s->lightsPosRange = ShaderProgram_FindUniform(program, "bv_Lights_PosRange");
    s->lightsColour = ShaderProgram_FindUniform(program, "bv_Lights_Colour");
    s->ambientColour = ShaderProgram_FindUniform(program, "bv_AmbientColour");
    s->lightingEnabled = ShaderProgram_FindUniform(program, "bv_LightingEnabled");
    return true;
  }
  if (s->vertex != nullptr || s->pixel != nullptr) {
    s->hasError = true;
    // The stage reported is the one whose field is present, since that field carries the message.
    s->errorStage = s->vertex != nullptr ? 0 : 1;
    s->errorText = s->vertex != nullptr ? fieldText(s->vertex, s->vertexAvailable) : fieldText(s->pixel, s->pixelAvailable);
  }
  return false;
}

// A shader's error text as a non-fatal report under the shader's own header.
// The event context is put back afterwards so later reports of the running
// event keep their own header.
void reportError(const CShader* s) {
  if (!s->hasError) return;
  const EventContext saved = g_EventContext;
  g_EventContext.eventType = -1;
  g_EventContext.shaderName = s->name;
  g_EventContext.shaderStage = s->errorStage;
  Error_Report(s->errorText.c_str(), false);
  g_EventContext = saved;
}

// The count is in floats, not vectors, hence the 4 * LIGHT_COUNT of the callers.
void sendFloats(int uniform, const float* values, int count) { ShaderProgram_SetUniformFloatArray(uniform, count, values); }

}  // namespace

// Replaces the whole table. A malformed chunk or entry leaves it empty and returns false, but a
// shader whose program cannot be made stays in the table with an error text, so the ids after it
// do not shift.
bool Shader_Load(const uint8_t* image, uint32_t imageSize, uint32_t payloadOffset, uint32_t length) {
  Shader_FreeAll();
  if (image == nullptr || uint64_t(payloadOffset) + length > imageSize || length < 4) {
    g_OutputConsole->Output("SHDR: chunk at offset %u, length %u, does not fit the game data (%u bytes)\n",
                            payloadOffset, length, imageSize);
    return false;
  }
  const uint32_t count = readU32(image + payloadOffset);
  // The count word and one offset per entry must fit: 3 entries need 16 bytes.
  if (uint64_t(count) * 4 + 4 > length) {
    g_OutputConsole->Output("SHDR: %u entry offsets do not fit the chunk's %u bytes\n", count, length);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = readU32(image + payloadOffset + 4 + 4 * i);
    if (entry == 0) continue;  // no shader index: the next shader takes it
    auto s = std::make_unique<CShader>();
    EntryReader reader(image, imageSize, entry);
    if (!readEntry(reader, s.get())) {
      g_OutputConsole->Output("SHDR: shader %u, entry at offset %u: %s\n", i, entry, reader.Error().c_str());
      Shader_FreeAll();
      return false;
    }
    s->index = int(s_shaders.size());
    // The raw pointer is taken first because the move below empties s.
    CShader* shader = s.get();
    s_shaders.push_back(std::move(s));
    // Errors that createProgram already described keep their own text; only failures without one
    // get the general text.
    if (!createProgram(shader) && !shader->hasError) {
      g_OutputConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                              shader->name ? shader->name : "");
      shader->hasError = true;
      shader->errorText = kInvalidShader;
    }
  }
  return true;
}

// The pending and current pointers refer to the shaders just destroyed, so they are cleared with
// them.
void Shader_FreeAll() {
  s_shaders.clear();
  s_pending = s_current = nullptr;
  s_changed = false;
  ShaderProgram_FreeAll();
}

int Shader_Count() { return int(s_shaders.size()); }

CShader* Shader_Get(int id) { return id >= 0 && id < int(s_shaders.size()) ? s_shaders[size_t(id)].get() : nullptr; }

bool Shader_Exists(int id) { return Shader_Get(id) != nullptr; }

// Matches case exactly; with duplicate names the lowest index wins, and -1 means not found.
int Shader_Find(const char* name) {
  if (name == nullptr) return -1;
  for (const auto& s : s_shaders)
    if (s->name != nullptr && std::strcmp(s->name, name) == 0) return s->index;
  return -1;
}

// Only records the choice; nothing is sent until Shader_Apply. Comparing with s_current means that
// going from A to B and back to A before an apply leaves nothing to do.
void Shader_SetPending(CShader* shader) {
  if (shader == s_pending) return;
  s_pending = shader;
  s_changed = shader != s_current;
}

void Shader_Apply() {
  // Vertices already batched belong to the old shader, so they go out before the switch.
  FlushBatch();
  s_current = s_pending;
  s_changed = false;
  CShader* s = s_current;
  // A shader's error is reported each time it is applied, not when it is loaded.
  if (s != nullptr) reportError(s);
  if (s == nullptr) {
    ShaderProgram_SetCurrent(false, -1, 1, -1, 0);
    return;
  }
  ShaderProgram_SetCurrent(true, s->program, s->kind, s->matricesUniform, s->baseTextureSlot);
  float matrices[5][16];
  for (int slot = 0; slot < 5; ++slot) GR_D3D_GetMatrix(slot, matrices[slot]);
  ShaderProgram_SetUniformMatrices(s->matricesUniform, 5, &matrices[0][0]);
  const LightTable& t = g_LightTable;
  // Unpacks the lowest byte first: 0x00FF0080 gives 128/255 (about 0.5), 0, 1, 0.
  const float ambient[4] = {float(t.ambient & 0xFF) / 255.0f, float((t.ambient >> 8) & 0xFF) / 255.0f,
                            float((t.ambient >> 16) & 0xFF) / 255.0f, float(t.ambient >> 24) / 255.0f};
  sendFloats(s->ambientColour, ambient, 4);
  sendFloats(s->lightsDirection, &t.direction[0][0], 4 * LIGHT_COUNT);
  float colours[LIGHT_COUNT][4];
  // Scaling by the enabled value makes a light with 0 there black, so its direction and position
  // can still be sent unchanged.
  for (int i = 0; i < LIGHT_COUNT; ++i)
    for (int c = 0; c < 4; ++c) colours[i][c] = t.colour[i][c] * t.enabled[i];
  sendFloats(s->lightsColour, &colours[0][0], 4 * LIGHT_COUNT);
  sendFloats(s->lightsPosRange, &t.positionRange[0][0], 4 * LIGHT_COUNT);
  const double lighting[4] = {t.lightingEnabled ? 1.0 : 0.0, 0, 0, 0};
  ShaderProgram_SetUniformInts(s->lightingEnabled, 1, lighting);
}

int Shader_GetCurrentId() { return s_current != nullptr ? s_current->index : -1; }
int Shader_GetPendingId() { return s_pending != nullptr ? s_pending->index : -1; }

// Applies even when the id is already current, so the uniforms are sent again. An unknown id gives
// a null shader, which turns shaders off without an error.
void Shader_SetCurrentId(int id) {
  Shader_SetPending(Shader_Get(id));
  Shader_Apply();
}

// An id of -1 selects no shader; any other unknown id is reported and leaves the selection as it
// was. Unlike Shader_SetCurrentId, it sends nothing when the shader is already current.
void Shader_Select(int id) {
  if (id != -1 && !Shader_Exists(id)) {
    Error_Report("Illegal shader handle", false);
    return;
  }
  Shader_SetPending(Shader_Get(id));
  if (s_changed) Shader_Apply();
}

void Shader_Reset() {
  // Flushes even when no shader is set, since Shader_Apply below runs only on a change.
  FlushBatch();
  Shader_SetPending(nullptr);
  if (s_changed) Shader_Apply();
}

// Carries out a switch left waiting by Shader_SetPending, and costs one test otherwise.
void Shader_ApplyIfChanged() {
  if (s_changed) Shader_Apply();
}
