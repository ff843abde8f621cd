// Back-end textures: the CPU side (size, format, pixels or the encoded block
// they came from) and a GPU part made lazily on first use, which can be
// dropped at any time and made again. Also the render-target stack, the eight
// texture stages, the white texture and the screen target.
#pragma once
#include <cstdint>

struct TextureGPU;

// Texture flags.
constexpr uint32_t TEX_MIP_MARKED = 0x10;
constexpr uint32_t TEX_KEEP_ON_FLUSH = 0x40;
constexpr uint32_t TEX_NO_DEPTH = 0x80;  // a render target made without depth flags 4 or 8

// Creation flags of GR_D3D_CreateTexture.
constexpr uint32_t TEXC_RENDER_TARGET = 0x2;
constexpr uint32_t TEXC_DEPTH_SWITCH = 0x4;  // surfaces get depth buffers
constexpr uint32_t TEXC_DEPTH = 0x8;
constexpr uint32_t TEXC_MIPMAP = 0x20;
constexpr uint32_t TEXC_KEEP = 0x40;

struct Texture {
  int format = 0;
  int width = 0;
  int height = 0;
  int mipLimit = 0;       // largest mip level when mip-marked; 0 no limit
  uint32_t flags = 0;     // TEX_*
  TextureGPU* gpu = nullptr;
  uint32_t* cpu = nullptr;          // width x height pixels (+16 bytes), or none
  const uint8_t* source = nullptr;  // encoded PNG or RAW block, or none
  uint32_t sourceLength = 0;
  Texture* next = nullptr;          // global list, newest first
};

struct TextureInfo {
  int width;
  int height;
  int bitsPerPixel;
  int format;
};

Texture* GR_D3D_CreateTexture(int width, int height, int mipLimit, uint32_t flags, int format);
Texture* GR_D3D_CreateTextureFromPixels(const uint32_t* pixels, int width, int height, TextureInfo* info);
Texture* GR_D3D_CreateTextureFromImage(const uint8_t* block, uint32_t length, TextureInfo* info);
void GR_D3D_ReadImageSize(Texture* texture);
bool GR_D3D_UpdateTexture(Texture* texture, int unused, int width, int height, const uint32_t* pixels);
bool GR_D3D_UploadTextureRect(Texture* texture, int x, int y, int width, int height);
int GR_D3D_GetMaxTextureSize();
int GR_D3D_RoundPow2(int value);
void GR_D3D_ScaleTexture(int newWidth, int newHeight, uint32_t* out, int width, int height, const uint32_t* in);
// The maximum side from the device (min of 16384 and what the GL allows).
void GR_D3D_UpdateMaxTextureSize();
void GR_D3D_SetMaxTextureSize(int side);

// Mip modes: 0 none wanted, 1 always, 2 for mip-marked textures; -1 internal
// callers that never remake an existing part.
Texture* GR_D3D_CreateTextureGPU(Texture* texture, int mipMode);
void GR_D3D_EnsureTextureGPU(Texture* texture, bool resolve, int mipMode);
void GR_D3D_PrefetchTexture(Texture* texture);
void GR_D3D_FlushTexture(Texture* texture);
void GR_D3D_ReleaseTextureGPU(Texture* texture);
void GR_D3D_FreeTexture(Texture* texture);
// Releases the GPU part of every texture (kept ones too when `all`).
void GR_D3D_FlushAllTextures(bool all);
Texture* GR_D3D_GetTextureList();

void GR_D3D_PreloadTexture(Texture* texture);
void GR_D3D_SetTexturePriority(Texture* texture, int priority);
void GR_D3D_ClearTextureFlagBit0(Texture* texture);

void GR_D3D_BindTexture(int stage, Texture* texture);
void GR_D3D_BindTextureStage(int stage, Texture* texture, bool forced);
void GR_D3D_ResetTextureStages();
Texture* GR_D3D_GetStageTexture(int stage);

bool GR_D3D_PushRenderTarget();
bool GR_D3D_PopRenderTarget();
bool GR_D3D_SetRenderTarget(int index, Texture* texture);
void GR_D3D_ApplyRenderTargets();
void GR_D3D_ForgetTarget(Texture* texture);
int GR_D3D_GetRenderTargetLevel();
Texture* GR_D3D_GetRenderTarget(int level, int index);
Texture* GR_D3D_GetDepthTarget(int level);

void GR_D3D_CreateWhiteTexture();
void GR_D3D_CreateScreenTarget();
void GR_D3D_RecreateScreenTarget();
void GR_D3D_FreeScreenTargets();
Texture* GR_D3D_GetScreenTarget();
Texture* GR_D3D_GetWhiteTexture();

// Facts about a texture's GPU part, for tests and the debug views.
struct TextureGPUInfo {
  bool exists;
  int mipLevels;
  uint32_t flags;  // 1 needs resolve, 2 multisampled twin, 4 mip-capable, 8 mips made
  uint32_t glTexture;
  bool hasDepth;
};
TextureGPUInfo GR_D3D_GetTextureGPUInfo(const Texture* texture);

int GR_D3D_GetTextureBindCount();
void GR_D3D_ResetTextureBindCount();
