// The GPU state block: the wanted value of every render and sampler state,
// the value last handed to the renderer, a dirty bit for each state whose two
// values differ, and a 32-level stack of saved wanted sets. Setters only mark
// states dirty; the batch flushes before accepting vertices while anything is
// dirty, and the flush sends the dirty states (Apply).
#pragma once
#include <cstdint>

class IBuffer;

constexpr int GPU_RENDER_STATES = 36;
constexpr int GPU_SAMPLER_STAGES = 8;
constexpr int GPU_SAMPLER_PER_STAGE = 10;
constexpr int GPU_SAMPLER_STATES = GPU_SAMPLER_STAGES * GPU_SAMPLER_PER_STAGE;
constexpr int GPU_STACK_LEVELS = 32;

// One numbering shared by the gpu_* built-ins, the block and the renderer.
enum RenderStateId : int {
  RS_ZTESTENABLE = 1, RS_FILLMODE = 2, RS_SHADEMODE = 3, RS_ZWRITEENABLE = 4, RS_ALPHATESTENABLE = 5,
  RS_SRCBLEND = 6, RS_DESTBLEND = 7, RS_CULLMODE = 8, RS_ZFUNC = 9, RS_ALPHAREF = 10, RS_ALPHAFUNC = 11,
  RS_ALPHABLENDENABLE = 12, RS_FOGENABLE = 13, RS_FOGCOLOR = 15, RS_FOGTABLEMODE = 16, RS_FOGSTART = 17,
  RS_FOGEND = 18, RS_RANGEFOGENABLE = 20, RS_LIGHTING = 21, RS_FOGVERTEXMODE = 23, RS_COLORWRITEENABLE = 24,
  RS_STENCILENABLE = 25, RS_STENCILFAIL = 26, RS_STENCILZFAIL = 27, RS_STENCILPASS = 28, RS_STENCILFUNC = 29,
  RS_STENCILREF = 30, RS_STENCILMASK = 31, RS_STENCILWRITEMASK = 32, RS_SEPARATEALPHABLENDENABLE = 33,
  RS_SRCBLENDALPHA = 34, RS_DESTBLENDALPHA = 35,
};

enum SamplerStateId : int {
  SS_MAGFILTER = 0, SS_MINFILTER = 1, SS_ADDRESSU = 2, SS_ADDRESSV = 3, SS_MIPFILTER = 4, SS_MINMIP = 5,
  SS_MAXMIP = 6, SS_MIPBIAS = 7, SS_MAXANISO = 8, SS_MIPENABLE = 9,
};

struct GPUStateKey {
  const char* key;
  int id;        // render state id, or sampler state id for the last 10 rows
  bool isFloat;  // the word holds float bits
};
constexpr int GPU_STATE_KEYS = 28;
constexpr int GPU_STATE_RENDER_KEYS = 18;
extern const GPUStateKey GPUStateKeyTable[GPU_STATE_KEYS];

// Settings kept beside the block and reset with it (their setters are the
// draw settings).
struct GR_DrawSettings {
  uint8_t perspective = 1;
  uint8_t hiddenSurface = 1;
  uint8_t interpolation[GPU_SAMPLER_STAGES] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t repeat[GPU_SAMPLER_STAGES] = {};
  uint8_t fogEnabled = 0;
  uint32_t fogColour = 0;  // red in the lowest byte, alpha in the top byte
  float fogStart = 0.0f;
  float fogEnd = 1.0f;
};
extern GR_DrawSettings g_DrawSettings;

class GPUState {
 public:
  static void Reset();
  // id 0-35 / stage 0-7, state 0-9: callers keep to the ranges.
  static void SetRenderState(int id, uint32_t value);
  static void SetSamplerState(int stage, int state, uint32_t value);
  static void SetRenderStateFloat(int id, float value);
  // The wanted value; 0 outside the ranges.
  static uint32_t GetRenderState(int id);
  static uint32_t GetSamplerState(int stage, int state);
  static uint32_t AnyDirty();
  static void Apply();
  static void ApplyAll();
  static void Push();
  static void Pop();
  static int StackCount();
  // The wanted render states 1 to 35 as 35 little-endian words, one write.
  static void WriteRenderStates(IBuffer* buffer);
  // Makes the block the renderer's (GR_D3D_SetGPUStateBlock).
  static void Install();
};
