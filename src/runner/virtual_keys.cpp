// The virtual key table: options.ini declarations, the per-frame hit test
// against the held pointers, and the saved-game section.
#include "runner/virtual_keys.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "runner/input_state.h"
#include "render/vertex_batch.h"
#include "runner/runner_services.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/constants.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"

const float* (*g_VirtualKeyWindowToGui)() = nullptr;
VirtualKeyDrawHooks g_VirtualKeyDrawHooks;

namespace {

VirtualKey* s_table = nullptr;
// The hit mask of the last update, bit i for slot i; comparing it with the new one tells a fresh
// press from a hold.
uint32_t s_previousMask = 0;
char* s_textureName = nullptr;  // from options.ini; nothing reads it

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A missing key reads as 0 or the empty text.
const char* iniText(IOptionsIni& ini, const char* section, const char* key) {
  const char* text = ini.FindKey(section, key);
  return text != nullptr ? text : "";
}

// Only the leading number counts, so "12px" gives 12 and plain text gives 0. The clamp matters
// where long is wider than 32 bits.
int32_t iniInt(IOptionsIni& ini, const char* section, const char* key) {
  const long v = std::strtol(iniText(ini, section, key), nullptr, 10);
  return int32_t(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

int constantValue(const char* name) {
  const RValue* v = Constant_FindNoCase(name);
  if (v == nullptr) return 0;
  // The conversion takes a non-const value, so it gets a copy and the constant table's entry stays
  // out of its reach.
  RValue copy = *v;
  return int(RValue_GetInt32(&copy));
}

// A "VK_" name gives the low byte of its constant, and other text the code of its first character,
// so "A" gives 65. Mouse names, empty text and leading white space give 0, which leaves the slot
// to its mouse button.
int iniKeyCode(const char* text) {
  if (startsWith(text, "VK_")) return constantValue(text) & 0xFF;
  if (startsWith(text, "MB_") || text[0] == 0 || std::isspace(static_cast<unsigned char>(text[0]))) return 0;
  return static_cast<unsigned char>(text[0]);
}

bool readS32(IBuffer* buffer, int32_t* out) {
  RValue v;
  RValue_SetReal(&v, 0);
  if (buffer->Read(buffer_s32, &v) != BUFFER_OK) return false;
  *out = RValue_GetInt32(&v);
  RValue_Free(&v);
  return true;
}

bool readS16(IBuffer* buffer, int16_t* out) {
  RValue v;
  RValue_SetReal(&v, 0);
  if (buffer->Read(buffer_s16, &v) != BUFFER_OK) return false;
  *out = int16_t(RValue_GetInt32(&v));
  RValue_Free(&v);
  return true;
}

void writeNumber(IBuffer* buffer, int32_t type, double value) {
  RValue v;
  RValue_SetReal(&v, value);
  buffer->Write(type, &v);
}

}  // namespace

// An existing table is kept with its contents, so several entry points can call this without
// losing declared keys.
void VirtualKey_CreateTable() {
  if (s_table != nullptr) return;
  s_table = static_cast<VirtualKey*>(QB_ALLOC(sizeof(VirtualKey) * VIRTUAL_KEY_SLOTS));
  std::memset(s_table, 0, sizeof(VirtualKey) * VIRTUAL_KEY_SLOTS);
  // The zero fill has already marked each slot free; only the id differs from zero.
  for (int i = 0; i < VIRTUAL_KEY_SLOTS; ++i) s_table[i].id = int16_t(i);
  s_previousMask = 0;
}

void VirtualKey_FreeTable() {
  MemFree(s_table);
  s_table = nullptr;
  MemFree(s_textureName);
  s_textureName = nullptr;
  s_previousMask = 0;
}

VirtualKey* VirtualKey_Table() { return s_table; }

// Takes the lowest free slot, which keeps keys within the first 32 that can be hit for as long as
// possible. The slot is not reserved: it stays free until the caller sets its flags.
VirtualKey* VirtualKey_FindFree() {
  if (s_table == nullptr) return nullptr;
  for (int i = 0; i < VIRTUAL_KEY_SLOTS; ++i) {
    if (s_table[i].flags == 0) return &s_table[i];
  }
  return nullptr;
}

void VirtualKey_Clear(int index) {
  if (s_table == nullptr || index < 0 || index >= VIRTUAL_KEY_SLOTS) return;
  // The id belongs to the slot rather than to the key in it, so it outlives the reset.
  const int16_t id = s_table[index].id;
  s_table[index] = VirtualKey{};
  s_table[index].id = id;
}

void VirtualKey_ClearAll() {
  for (int i = 0; i < VIRTUAL_KEY_SLOTS; ++i) VirtualKey_Clear(i);
}

// The declarations take effect: the table is made here when start-up has not
// made it yet, since options.ini is read before the input start-up.
void VirtualKey_LoadIni(IOptionsIni& ini) {
  VirtualKey_CreateTable();
  const int count = iniInt(ini, "IO_VIRTUAL_BUTTONS", "NUM_BUTTONS");
  const char* texture = ini.FindKey("IO_VIRTUAL_BUTTONS", "TEXTURE");
  if (texture != nullptr) {
    // Releases the name from an earlier load before the pointer is replaced.
    MemFree(s_textureName);
    const size_t n = std::strlen(texture) + 1;
    s_textureName = static_cast<char*>(QB_ALLOC(uint32_t(n)));
    std::memcpy(s_textureName, texture, n);
  }
  for (int i = 0; i < count; ++i) {
    // The search is repeated for each button and relies on the flags set at the end of the
    // previous round. Slots in use are passed over, so button i need not land in slot i.
    VirtualKey* slot = VirtualKey_FindFree();
    if (slot == nullptr) break;  // a full table silently skips the rest
    char section[32];
    std::snprintf(section, sizeof section, "IO_BUTTON_%d", i);
    slot->x = iniInt(ini, section, "X");
    slot->y = iniInt(ini, section, "Y");
    slot->width = iniInt(ini, section, "W");
    slot->height = iniInt(ini, section, "H");
    slot->u = iniInt(ini, section, "U");
    slot->v = iniInt(ini, section, "V");
    slot->right = slot->x + slot->width;
    slot->bottom = slot->y + slot->height;
    slot->key = iniKeyCode(iniText(ini, section, "KEY"));
    const char* button = iniText(ini, section, "BUTTON");
    slot->button = startsWith(button, "MB_") ? constantValue(button) : 0;
    slot->flags = 1;
  }
}

// Works in two passes: the held pointers are turned into a mask of hit slots, then that mask and
// the previous one decide what each slot reports. Results are OR-ed into the input state, so input
// already recorded there is never cleared by a virtual key.
void VirtualKey_Update() {
  if (s_table == nullptr) return;
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float* m = g_VirtualKeyWindowToGui != nullptr ? g_VirtualKeyWindowToGui() : nullptr;
  if (m == nullptr) m = kIdentity;
  uint32_t mask = 0;
  for (PointerRecord& p : g_PointerSnapshot) {
    // The top bit of the state marks a pointer that is held; the others cannot hit a key.
    if ((uint32_t(p.state) & 0x80000000u) == 0) continue;
    const float px = float(p.x), py = float(p.y);
    // The translation sits in elements 12 and 13. With a scale of 0.5 and an offset of 10, window
    // x 200 becomes GUI x 110; fractions are cut off.
    const int gx = int(m[0] * px + m[4] * py + m[12]);
    const int gy = int(m[1] * px + m[5] * py + m[13]);
    for (int i = 0; i < 32; ++i) {
      const VirtualKey& k = s_table[i];
      // The right and bottom edges are exclusive: a key at x 10 with width 20 covers 10 to 29, so
      // neighbours that share an edge are not both hit. Overlapping keys are.
      if ((k.flags & 1) != 0 && k.x <= gx && gx < k.right && k.y <= gy && gy < k.bottom) mask |= 1u << i;
    }
    // The snapshot entry is used up, so a second update without a new snapshot does not see this
    // pointer as held.
    p.state = 0;
  }
  // With a previous mask of 011 and a new one of 110, the changed bits are 101: slot 2 is pressed,
  // slot 0 released, and slot 1 stays down.
  const uint32_t changed = mask ^ s_previousMask;
  InputState& s = g_IOState;
  for (int i = 0; i < VIRTUAL_KEY_SLOTS; ++i) {
    const VirtualKey& k = s_table[i];
    if ((k.flags & 1) == 0) continue;
    // The index test must come first, since shifting a 32-bit value by 32 or more is undefined.
    const bool held = i < 32 && (mask >> i & 1) != 0;
    const bool flipped = i < 32 && (changed >> i & 1) != 0;
    // Slots from a saved game may name any key: only codes the state holds
    // are driven.
    if (k.key != 0) {
      if (k.key < 0 || k.key >= IO_KEY_COUNT) continue;
      // The three flags exclude each other for one slot: the first update of a touch sets pressed
      // only, later ones down only, and the first without it released.
      s.keyPressed[k.key] |= uint8_t(held && flipped);
      s.keyDown[k.key] |= uint8_t(held && !flipped);
      s.keyReleased[k.key] |= uint8_t(!held && flipped);
    } else if (k.button >= 1 && k.button <= IO_BUTTON_COUNT) {
      // Button numbers start at 1, the state arrays at 0.
      const int b = k.button - 1;
      s.mousePressed[0][b] |= uint8_t(held && flipped);
      s.mouseDown[0][b] |= uint8_t(held && !flipped);
      s.mouseReleased[0][b] |= uint8_t(!held && flipped);
    }
  }
  s_previousMask = mask;
}

// Writes the marker and the slot count, then twelve numbers per slot. Free slots are written too,
// so each key returns to the same position and its handle stays valid after loading.
void VirtualKey_SaveState(IBuffer* buffer) {
  VirtualKey_CreateTable();
  writeNumber(buffer, buffer_s32, VIRTUAL_KEY_SAVE_MARKER);
  writeNumber(buffer, buffer_s32, VIRTUAL_KEY_SLOTS);
  for (int i = 0; i < VIRTUAL_KEY_SLOTS; ++i) {
    const VirtualKey& k = s_table[i];
    writeNumber(buffer, buffer_s16, k.flags);
    writeNumber(buffer, buffer_s16, k.id);
    // This order is the saved format and must match the indexes used in VirtualKey_LoadState; a
    // new order would misread existing saves.
    const int32_t words[10] = {k.x, k.y, k.right, k.bottom, k.width, k.height, k.u, k.v, k.key, k.button};
    for (int32_t w : words) writeNumber(buffer, buffer_s32, w);
  }
}

// Reads into a copy so that a refused section leaves the table unchanged; a
// count above the table's 128 slots is refused rather than written past it.
bool VirtualKey_LoadState(IBuffer* buffer) {
  int32_t marker = 0, count = 0;
  if (!readS32(buffer, &marker) || marker != VIRTUAL_KEY_SAVE_MARKER) return false;
  if (!readS32(buffer, &count) || count < 0 || count > VIRTUAL_KEY_SLOTS) return false;
  VirtualKey_CreateTable();
  VirtualKey loaded[VIRTUAL_KEY_SLOTS];
  // Starting from the live table lets slots beyond the saved count keep their contents: with a
  // count of 100, slots 100 to 127 are unchanged.
  std::memcpy(loaded, s_table, sizeof loaded);
  for (int i = 0; i < count; ++i) {
    VirtualKey& k = loaded[i];
    int32_t words[10];
    if (!readS16(buffer, &k.flags) || !readS16(buffer, &k.id)) return false;
    for (int32_t& w : words) {
      if (!readS32(buffer, &w)) return false;
    }
    k.x = words[0];
    k.y = words[1];
    k.right = words[2];
    k.bottom = words[3];
    k.width = words[4];
    k.height = words[5];
    k.u = words[6];
    k.v = words[7];
    k.key = words[8];
    k.button = words[9];
  }
  // The only write to the live table, reached once every read has succeeded.
  std::memcpy(s_table, loaded, sizeof loaded);
  return true;
}

// Each key takes 12 floats, so the caller's array must hold maxKeys * 12. Only the visible bit is
// looked at.
int VirtualKey_BuildVertices(float* xy, int maxKeys) {
  if (s_table == nullptr) return 0;
  const VirtualKeyDrawHooks& h = g_VirtualKeyDrawHooks;
  int ox = 0, oy = 0, ww = 0, wh = 0, gw = -1, gh = -1;
  if (h.appSurfaceOffset != nullptr) h.appSurfaceOffset(&ox, &oy);
  if (h.windowSize != nullptr) h.windowSize(&ww, &wh);
  if (h.guiSize != nullptr) h.guiSize(&gw, &gh);
  const float W = float(gw > 0 ? gw : ww), H = float(gh > 0 ? gh : wh);
  // Both sizes are divisors below, so an unknown window and GUI size ends here.
  if (W <= 0 || H <= 0) return 0;
  // The GUI is stretched over the window less the offset on both sides. With a window 1000 wide,
  // an offset of 100 and a GUI 400 wide, GUI x 100 maps to 100 / 400 * 800 + 100 = 300.
  auto mapX = [&](int gx) { return float(gx) / W * float(ww - 2 * ox) + float(ox); };
  auto mapY = [&](int gy) { return float(gy) / H * float(wh - 2 * oy) + float(oy); };
  int n = 0;
  for (int i = 0; i < VIRTUAL_KEY_SLOTS && n < maxKeys; ++i) {
    const VirtualKey& k = s_table[i];
    if ((k.flags & 2) == 0) continue;
    const float l = mapX(k.x), t = mapY(k.y), r = mapX(k.right), b = mapY(k.bottom);
    // Two triangles that share the diagonal from the top-right... no, from right-bottom to
    // left-top.
    const float corners[12] = {l, t, r, t, r, b, r, b, l, b, l, t};
    std::memcpy(xy + n * 12, corners, sizeof corners);
    ++n;
  }
  return n;
}

void VirtualKey_DrawAll() {
  if (s_table == nullptr) return;
  int visible = 0;
  for (int i = 0; i < VIRTUAL_KEY_SLOTS; ++i) visible += (s_table[i].flags & 2) != 0 ? 1 : 0;
  if (visible == 0) return;
  const VirtualKeyDrawHooks& h = g_VirtualKeyDrawHooks;
  if (h.beginOverlay != nullptr) h.beginOverlay();
  // Room for all the slots, matching the limit passed below.
  float xy[VIRTUAL_KEY_SLOTS * 12];
  const int n = VirtualKey_BuildVertices(xy, VIRTUAL_KEY_SLOTS);
  if (n > 0) {
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, nullptr, VF_TEX_COLOUR_POS, n * 6));
    if (v != nullptr) {
      for (int i = 0; i < n * 6; ++i) v[i] = Vertex_TexColourPos{0, 0, 0xFFFFFFFFu, xy[i * 2], xy[i * 2 + 1], 0.5f};
    }
  }
  // Also reached when no vertices could be allocated, so an overlay begun above is ended.
  if (h.endOverlay != nullptr) h.endOverlay();
}

namespace {

#define VK_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// An argument the script left out reads as 0.
int intArg(int argc, RValue* args, int index) { return index < argc ? Arg_GetInt32(args, index) : 0; }

// The slot of a handle (slot index + 1); null, with the error report, for a
// handle outside the table.
VirtualKey* slotOf(int argc, RValue* args) {
  const int handle = intArg(argc, args, 0);
  if (s_table == nullptr || handle < 1 || handle > VIRTUAL_KEY_SLOTS) {
    Error_Report("Illegal virtual key handle", false);
    return nullptr;
  }
  return &s_table[handle - 1];
}

VK_HANDLER(F_VirtualKeyAdd) {
  VirtualKey_CreateTable();
  VirtualKey* k = VirtualKey_FindFree();
  if (k == nullptr) {
    RValue_SetReal(result, -1);
    return;
  }
  k->x = intArg(argc, args, 0);
  k->y = intArg(argc, args, 1);
  k->width = intArg(argc, args, 2);
  k->height = intArg(argc, args, 3);
  k->right = k->x + k->width;
  k->bottom = k->y + k->height;
  k->key = intArg(argc, args, 4);
  k->button = 0;
  k->u = k->v = 0;
  // In use but not yet visible: the key reacts to pointers at once and is drawn only after a show
  // call.
  k->flags = 1;
  // The handle is the slot index plus 1, so slot 0 gives 1 and no valid handle is 0 or the -1 of a
  // full table.
  RValue_SetReal(result, double(k - s_table) + 1);
}
VK_HANDLER(F_VirtualKeyDelete) {
  // The handle is checked first; the freed slot, and with it the same handle, can be given to a
  // later key.
  if (slotOf(argc, args) != nullptr) VirtualKey_Clear(intArg(argc, args, 0) - 1);
}
VK_HANDLER(F_VirtualKeyShow) {
  if (VirtualKey* k = slotOf(argc, args)) k->flags = int16_t(k->flags | 2);
}
VK_HANDLER(F_VirtualKeyHide) {
  // Only the visible bit is removed, so a hidden key still responds to pointers.
  if (VirtualKey* k = slotOf(argc, args)) k->flags = int16_t(k->flags & ~2);
}

}  // namespace

// Each handler is registered under two names, so a change to one affects both spellings.
void VirtualKey_RegisterBuiltins() {
  Function_Add("Quob_AddVirtualKey", F_VirtualKeyAdd, 5);
  Function_Add("virtual_key_add", F_VirtualKeyAdd, 5);
  Function_Add("Quob_DeleteVirtualKey", F_VirtualKeyDelete, 1);
  Function_Add("virtual_key_delete", F_VirtualKeyDelete, 1);
  Function_Add("Quob_ShowVirtualKey", F_VirtualKeyShow, 1);
  Function_Add("virtual_key_show", F_VirtualKeyShow, 1);
  Function_Add("Quob_HideVirtualKey", F_VirtualKeyHide, 1);
  Function_Add("virtual_key_hide", F_VirtualKeyHide, 1);
}
