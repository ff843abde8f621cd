// The GPU state block and its stack.
#include "graphics/gpu_state.h"

#include <cstring>

#include "base/console.h"
#include "data/buffer.h"
#include "render/render_hooks.h"
#include "render/state_manager.h"

// Collects the render and sampler states that drawing asks for and sends the renderer those marked
// dirty. The setters write a wanted value and compare it with the sent value to decide the dirty
// bit; Apply sends the marked states and records them as sent. The renderer reaches this through
// the adapter that Install hands over. Push saves the wanted values and Pop feeds them back
// through the setters, so a restored set also waits for the next Apply. In the key table sampler
// ids restart at 0 after the 18 render rows, so a row's position tells the two kinds apart.
const GPUStateKey GPUStateKeyTable[GPU_STATE_KEYS] = {
    {"blendenable", RS_ALPHABLENDENABLE, false}, {"ztestenable", RS_ZTESTENABLE, false},
    {"zfunc", RS_ZFUNC, false}, {"zwriteenable", RS_ZWRITEENABLE, false}, {"fogenable", RS_FOGENABLE, false},
    {"fogcolor", RS_FOGCOLOR, false}, {"fogstart", RS_FOGSTART, true}, {"fogend", RS_FOGEND, true},
    {"cullmode", RS_CULLMODE, false}, {"srcblend", RS_SRCBLEND, false}, {"destblend", RS_DESTBLEND, false},
    {"srcblendalpha", RS_SRCBLENDALPHA, false}, {"destblendalpha", RS_DESTBLENDALPHA, false},
    {"sepalphaenable", RS_SEPARATEALPHABLENDENABLE, false}, {"colorwriteenable", RS_COLORWRITEENABLE, false},
    {"alphatestenable", RS_ALPHATESTENABLE, false}, {"alphatestref", RS_ALPHAREF, false},
    {"alphatestfunc", RS_ALPHAFUNC, false},
    {"magfilter", SS_MAGFILTER, false}, {"minfilter", SS_MINFILTER, false}, {"mipfilter", SS_MIPFILTER, false},
    {"addressu", SS_ADDRESSU, false}, {"addressv", SS_ADDRESSV, false}, {"mipmip", SS_MINMIP, true},
    {"maxmip", SS_MAXMIP, true}, {"mipbias", SS_MIPBIAS, true}, {"maxaniso", SS_MAXANISO, false},
    {"mipenable", SS_MIPENABLE, false},
};

GR_DrawSettings g_DrawSettings;

namespace {

// Indexed by render state id, so the order must follow RenderStateId: entry 12 is 1 (blending on),
// entries 6 and 7 are the blend factors 5 and 6, and entry 18 holds the bits of 1.0f for the fog
// end.
constexpr uint32_t kRenderDefaults[GPU_RENDER_STATES] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, 0x00000000, 0x3F800000, 0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8,
    0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 5, 6};
// 16.0f as bits for the maximum mip level.
constexpr uint32_t kSamplerDefaults[GPU_SAMPLER_PER_STAGE] = {1, 1, 0, 0, 1, 0, 0x41800000, 0, 16, 2};
// Bits 0 to 35 set. The 1 is widened first, because shifting a 32-bit value by 36 is undefined.
constexpr uint64_t kRenderAll = (uint64_t(1) << GPU_RENDER_STATES) - 1;

struct Level {
  uint32_t render[GPU_RENDER_STATES];
  uint32_t sampler[GPU_SAMPLER_STATES];
};

struct Block {
  uint64_t renderDirty;
  uint64_t samplerDirty[2];  // bit (stage x 10 + state) over two words
  // Holds what Apply last handed over or, after Reset, the defaults.
  uint32_t sentRender[GPU_RENDER_STATES];
  uint32_t sentSampler[GPU_SAMPLER_STATES];
  uint32_t wantedRender[GPU_RENDER_STATES];
  uint32_t wantedSampler[GPU_SAMPLER_STATES];
  // Cached result of testing the three dirty words; whoever changes one of them must refresh it,
  // or AnyDirty gives a stale answer.
  uint32_t anyDirty;
  Level stack[GPU_STACK_LEVELS];
  // Saved levels, 0 to 32; also the index of the next free slot.
  int32_t count;
};

Block s_block;

void recompute() {
  s_block.anyDirty = (s_block.renderDirty | s_block.samplerDirty[0] | s_block.samplerDirty[1]) != 0 ? 1u : 0u;
}

// Stage 6, state 5 is index 65, which lands in word 1 (65 >> 6) at bit 1 (65 & 63).
void setSamplerBit(int index, bool on) {
  const uint64_t bit = uint64_t(1) << (index & 63);
  uint64_t& word = s_block.samplerDirty[index >> 6];
  word = on ? (word | bit) : (word & ~bit);
}

bool samplerBit(int index) { return (s_block.samplerDirty[index >> 6] >> (index & 63) & 1) != 0; }

// The renderer's view of the block.
class Adapter final : public IGPUStateBlock {
 public:
  uint32_t AnyDirty() const override { return GPUState::AnyDirty(); }
  void Apply() override { GPUState::Apply(); }
  uint32_t GetSamplerState(int stage, int state) const override { return GPUState::GetSamplerState(stage, state); }
};
Adapter s_adapter;

// The block starts in its reset state when the program starts.
struct StartupReset {
  // Runs after the constant tables are ready, but its order against static objects in other source
  // files is not fixed, so states set from their constructors may be overwritten.
  StartupReset() { GPUState::Reset(); }
} s_startupReset;

}  // namespace

void GPUState::Reset() {
  for (int i = 1; i < GPU_RENDER_STATES; ++i) s_block.sentRender[i] = kRenderDefaults[i];
  for (int i = 0; i < GPU_SAMPLER_STATES; ++i) s_block.sentSampler[i] = kSamplerDefaults[i % GPU_SAMPLER_PER_STAGE];
  std::memcpy(s_block.wantedRender, s_block.sentRender, sizeof(s_block.sentRender));
  std::memcpy(s_block.wantedSampler, s_block.sentSampler, sizeof(s_block.sentSampler));
  // Everything is marked even though wanted and sent now agree, so that the next Apply sends the
  // full set whatever the renderer holds.
  s_block.renderDirty = kRenderAll;
  s_block.samplerDirty[0] = ~uint64_t(0);
  // 80 sampler states leave 16 for the second word: bits 0 to 15.
  s_block.samplerDirty[1] = (uint64_t(1) << (GPU_SAMPLER_STATES - 64)) - 1;
  recompute();
  s_block.count = 0;
  g_DrawSettings = GR_DrawSettings();
}

void GPUState::SetRenderState(int id, uint32_t value) {
  if (value == s_block.wantedRender[id]) return;
  const uint64_t bit = uint64_t(1) << id;
  // Going back to the sent value cancels the pending change: with 5 sent, setting 2 marks the
  // state and setting 5 again clears the mark, so Apply makes no call for it.
  if (value == s_block.sentRender[id]) {
    s_block.renderDirty &= ~bit;
  } else {
    s_block.renderDirty |= bit;
  }
  s_block.wantedRender[id] = value;
  recompute();
}

void GPUState::SetRenderStateFloat(int id, float value) {
  uint32_t bits;
  // Copies the bit pattern rather than converting the number: 1.0f becomes 0x3F800000, not 1.
  std::memcpy(&bits, &value, 4);
  SetRenderState(id, bits);
}

void GPUState::SetSamplerState(int stage, int state, uint32_t value) {
  const int index = stage * GPU_SAMPLER_PER_STAGE + state;
  if (value == s_block.wantedSampler[index]) return;
  setSamplerBit(index, value != s_block.sentSampler[index]);
  s_block.wantedSampler[index] = value;
  recompute();
}

uint32_t GPUState::GetRenderState(int id) {
  // 0 is also a legal state value, so a caller cannot tell a bad id from a state that is 0.
  return id >= 0 && id < GPU_RENDER_STATES ? s_block.wantedRender[id] : 0;
}

uint32_t GPUState::GetSamplerState(int stage, int state) {
  if (stage < 0 || stage >= GPU_SAMPLER_STAGES || state < 0 || state >= GPU_SAMPLER_PER_STAGE) return 0;
  return s_block.wantedSampler[stage * GPU_SAMPLER_PER_STAGE + state];
}

uint32_t GPUState::AnyDirty() { return s_block.anyDirty; }

void GPUState::Apply() {
  if (s_block.renderDirty != 0) {
    for (int id = 0; id < GPU_RENDER_STATES; ++id) {
      if (!(s_block.renderDirty >> id & 1)) continue;
      GR_D3D_SetRenderState(uint32_t(id), s_block.wantedRender[id]);
      // Recording the value here is what lets later setter calls recognise a change that has been
      // undone.
      s_block.sentRender[id] = s_block.wantedRender[id];
    }
    s_block.renderDirty = 0;
  }
  if (s_block.samplerDirty[0] != 0 || s_block.samplerDirty[1] != 0) {
    for (int i = 0; i < GPU_SAMPLER_STATES; ++i) {
      if (!samplerBit(i)) continue;
      GR_D3D_SetSamplerState(uint32_t(i / GPU_SAMPLER_PER_STAGE), uint32_t(i % GPU_SAMPLER_PER_STAGE),
                             s_block.wantedSampler[i]);
      s_block.sentSampler[i] = s_block.wantedSampler[i];
    }
    s_block.samplerDirty[0] = s_block.samplerDirty[1] = 0;
  }
  s_block.anyDirty = 0;
}

void GPUState::ApplyAll() {
  s_block.renderDirty = kRenderAll;
  // The OR keeps pending bits of stages 1 to 7, so those stages still send their changed states
  // but are not sent in full.
  s_block.samplerDirty[0] |= (uint64_t(1) << GPU_SAMPLER_PER_STAGE) - 1;  // stage 0 only
  recompute();
  Apply();
}

void GPUState::Push() {
  // With 32 levels held, a further push saves nothing, and the next Pop then restores the 32nd
  // saved set.
  if (s_block.count >= GPU_STACK_LEVELS) {
    g_OutputConsole->Output("GPU state stack has run out of space\n");
    return;
  }
  Level& level = s_block.stack[s_block.count];
  // Saves wanted rather than sent values, so changes not yet applied are part of the level. The
  // dirty bits and g_DrawSettings are not saved.
  std::memcpy(level.render, s_block.wantedRender, sizeof(level.render));
  std::memcpy(level.sampler, s_block.wantedSampler, sizeof(level.sampler));
  ++s_block.count;
}

void GPUState::Pop() {
  // An empty stack used to restore level 0 (all zeros when nothing was ever
  // pushed), which made every later drawing vanish: it now changes nothing.
  if (s_block.count <= 0) {
    g_OutputConsole->Output("Attempting to drop below bottom of GPU state stack\n");
    return;
  }
  --s_block.count;
  const Level& level = s_block.stack[s_block.count];
  // Going through the setters marks just the states that differ from what was sent; copying the
  // arrays back would leave the dirty bits wrong.
  for (int id = 0; id < GPU_RENDER_STATES; ++id) SetRenderState(id, level.render[id]);
  for (int i = 0; i < GPU_SAMPLER_STATES; ++i) {
    SetSamplerState(i / GPU_SAMPLER_PER_STAGE, i % GPU_SAMPLER_PER_STAGE, level.sampler[i]);
  }
}

int GPUState::StackCount() { return s_block.count; }

void GPUState::WriteRenderStates(IBuffer* buffer) {
  if (buffer == nullptr) return;
  uint8_t bytes[4 * (GPU_RENDER_STATES - 1)];
  for (int id = 1; id < GPU_RENDER_STATES; ++id) {
    const uint32_t v = s_block.wantedRender[id];
    // Shifting gives the same byte order on every host: 0x3F800000 is stored as 00 00 80 3F. State
    // 1 starts at byte 0 and state 35 at byte 136.
    for (int b = 0; b < 4; ++b) bytes[(id - 1) * 4 + b] = uint8_t(v >> (8 * b));
  }
  buffer->WriteBytes(bytes, 4, GPU_RENDER_STATES - 1);
}

// The adapter is a static object, so the pointer stays valid while the program runs.
void GPUState::Install() { GR_D3D_SetGPUStateBlock(&s_adapter); }
