// The game's shaders: the SHDR chunk's entries as `CShader` records in the
// shader table (each with its program, Part of the renderer's shader
// programs), the pending and current shader with the lazy switch that hands
// the bv_ uniforms (matrices, lights, ambient colour, lighting flag) to a new
// shader, and the shader built-ins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CShader {
  int index = -1;
  const char* name = nullptr;  // in the game data image
  int kind = 1;
  const char* texts[6] = {};  // GLSL vertex and fragment first; the rest kept unused
  const uint8_t* vertex = nullptr;  // blob, or error text when the pixel field is absent
  const uint8_t* pixel = nullptr;
  uint32_t vertexAvailable = 0, pixelAvailable = 0;  // image bytes from the field on
  struct Pair {
    const uint8_t* address;
    uint32_t sizeBytes;
  } pairs[4] = {};
  const uint8_t* extraA = nullptr;
  const uint8_t* extraB = nullptr;
  bool hasError = false;
  std::string errorText;
  uint8_t errorStage = 0;  // 0 vertex, 1 pixel
  std::vector<const char*> attributes;  // null for an absent name
  int program = -1;
  int baseTextureSlot = -1;
  int matricesUniform = -1, lightsDirection = -1, lightsPosRange = -1, lightsColour = -1, ambientColour = -1,
      lightingEnabled = -1;
};

// Reads the SHDR chunk at `payloadOffset` (`length` bytes) of the image:
// every offset counts from the image's start. False, with a console line
// naming SHDR, the entry and the field, when the chunk or an entry does not
// fit the image. Blobs that do not parse fail only their shader.
bool Shader_Load(const uint8_t* image, uint32_t imageSize, uint32_t payloadOffset, uint32_t length);
void Shader_FreeAll();
int Shader_Count();
CShader* Shader_Get(int id);
bool Shader_Exists(int id);
// Id of the first shader named `name` (case-sensitive), -1 if none.
int Shader_Find(const char* name);

// The pending shader (what game code asked for) and its switch to current.
void Shader_SetPending(CShader* shader);
void Shader_Apply();
// Ids for the renderer's hooks: -1 none.
int Shader_GetCurrentId();
int Shader_GetPendingId();
// What the clear and the layer drawing use: make `id` (-1 none) pending and apply it.
void Shader_SetCurrentId(int id);
// The shader_set and shader_reset built-ins' work, for the layer drawing's
// shader service: select shader `id` (-1 none; a bad id reports
// "Illegal shader handle"), or reset to none.
void Shader_Select(int id);
void Shader_Reset();
// Applies the pending shader when it differs from the current one.
void Shader_ApplyIfChanged();

// Registers the shader built-ins, texture_set_stage and the texel sizes.
void Shader_RegisterBuiltins();
