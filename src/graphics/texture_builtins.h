// The texture and UV built-ins: the textures of sprite frames, backgrounds
// and fonts, their texture coordinates on their pages, the size and
// existence of texture ids, and the global texture settings.
#pragma once
#include <cstdint>

// The backgrounds' and fonts' texture values, installed by their owners at
// start-up. A null member, or false, answers "no such asset".
struct TextureAssetHooks {
  bool (*backgroundTexture)(int32_t background, int32_t* textureValue) = nullptr;
  bool (*fontTexture)(int32_t font, int32_t* textureValue) = nullptr;
};
extern TextureAssetHooks g_TextureAssetHooks;

// The UVs of a texture value: left, top, right, bottom on the page's texture,
// the left and top trim, and the source size over the bounding size. A value
// that names no live page entry (-1, a texture id, a stray number) gives
// 0, 0, 1, 1, 0, 0, 1, 1.
void Texture_ValueUVs(int64_t value, double uvs[8]);

// Gives the texture rows of the graphics set their handlers.
void Texture_RegisterBuiltins();
