// Shader programs: a game shader's GLSL pair compiled and linked into one GL
// program, with the parsed compiled-shader blobs of its entry (their inputs
// give the attribute usages; their bytecode is never run), the uniforms and
// samplers found by GL introspection over a CPU shadow, and a vertex array per
// vertex format drawn with it. Programs live in one table for the whole run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One compiled-shader blob as stored in the game data: header counts and the
// tables, every name copied. The texture table is never read.
struct ShaderBlob {
  struct ConstantBuffer {
    std::string name;
    uint32_t slot = 0, sizeBytes = 0;
  };
  struct Uniform {
    std::string name;
    uint32_t buffer = 0, offset = 0, sizeBytes = 0, type = 0, columns = 0, rows = 0, elements = 0;
  };
  struct Sampler {
    std::string name;
    uint32_t slot = 0;
  };
  struct Input {
    std::string name;  // the semantic
    uint32_t index = 0;
  };
  uint32_t word0 = 0;
  std::vector<ConstantBuffer> buffers;
  std::vector<Uniform> uniforms;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  std::vector<uint8_t> bytecode;
};

// Parses the blob at `blob`, of which `available` bytes may be read. False,
// with `error` naming the field, when a count, offset, name or uniform extent
// leaves the blob or its tables.
bool ShaderBlob_Parse(const uint8_t* blob, size_t available, ShaderBlob* out, std::string* error);

// Usage code of a semantic name (case-insensitive; unknown names are
// TEXCOORD) and the name of a code ("INVALID" outside 0-14).
int ShaderProgram_UsageOf(const char* semantic);
const char* ShaderProgram_UsageName(int code);

// What a program is made from: the GLSL texts (null: that stage fails), the
// parsed blobs and the attribute names bound to locations 0, 1, ... before linking.
struct ShaderProgramSource {
  std::string vertexText, fragmentText;
  bool hasVertexText = false, hasFragmentText = false;
  ShaderBlob vertexBlob, pixelBlob;
  std::vector<std::string> attributes;
};

// The program index, or -1 when the vertex stage did not compile, -2 when the
// fragment stage did not compile or the pair did not link (the GL log goes to
// the console; nothing is added).
int ShaderProgram_Create(const ShaderProgramSource& source, uint8_t flag);
int ShaderProgram_Count();

// Register slot of the sampler `name` or "sampler__" + name, uniform index of
// `name` or "_" + name; -1 for a bad program index or no match.
int ShaderProgram_FindSampler(int program, const char* name);
int ShaderProgram_FindUniform(int program, const char* name);

// The shader draws use: set by the shader selection. `active` with program -1
// is a shader without a program (draws fall back to the built-in pair 2).
// `kind` decides the matrix write; `baseStage` is where a draw's texture goes
// (-1: nowhere).
void ShaderProgram_SetCurrent(bool active, int program, int kind, int matricesUniform, int baseStage);
bool ShaderProgram_HasCurrent();
int ShaderProgram_CurrentProgram();
int ShaderProgram_CurrentMatricesUniform();
int ShaderProgram_BaseTextureStage();

// The setters work on the current program; false, writing nothing, for a
// negative index, no current shader, a bad program or an index past its
// uniforms. `count` values are 4 bytes each (64 for matrices).
bool ShaderProgram_SetUniformFloats(int uniform, int count, const double* values4);
bool ShaderProgram_SetUniformInts(int uniform, int count, const double* values4);
bool ShaderProgram_SetUniformFloatArray(int uniform, int count, const float* values);
bool ShaderProgram_SetUniformIntArray(int uniform, int count, const int32_t* values);
bool ShaderProgram_SetUniformMatrices(int uniform, int count, const float* matrices);

// The bytes a uniform holds in the shadow (tests and the read-back of values).
std::vector<uint8_t> ShaderProgram_UniformBytes(int program, int uniform);
// Input layouts cached so far for a program (failed ones included).
int ShaderProgram_LayoutCount(int program);

// Draws `count` vertices of `format` from GL buffer `buffer` with the current
// program; false (with the console line) when no input layout results.
bool ShaderProgram_Draw(uint32_t topology, int first, int count, uint32_t format, uint32_t stride, uint32_t buffer,
                        uint32_t base);

// Device loss: the GL objects go, the blobs, texts and shadows stay.
void ShaderProgram_ReleaseAll();
void ShaderProgram_RecreateAll();
// Drops every program (a new game).
void ShaderProgram_FreeAll();
