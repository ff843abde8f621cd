// Virtual keys: on-screen rectangles that act as a keyboard key or a mouse
// button while a pointer holds them down. A fixed table of 128 slots; only
// slots 0..31 can be hit (the hit mask has 32 bits). Main thread only.
#pragma once
#include <cstdint>

class IBuffer;
class IOptionsIni;

constexpr int VIRTUAL_KEY_SLOTS = 128;
constexpr int32_t VIRTUAL_KEY_SAVE_MARKER = 851;

struct VirtualKey {
  int16_t flags;  // bit 0 in use (hit-tested), bit 1 visible; 0 free
  int16_t id;     // the slot's own index
  int32_t x, y;   // top-left, GUI coordinates
  int32_t right, bottom;
  int32_t width, height;
  int32_t u, v;    // texture origin, stored only
  int32_t key;     // 1..255; 0 drives a mouse button
  int32_t button;  // 1..3 when key is 0
};

// The window-to-GUI 4x4 row-major matrix of the hit test; null reads as the
// identity. Installed by the views when they land.
extern const float* (*g_VirtualKeyWindowToGui)();

// What drawing the visible keys asks of the overlay and the display; null
// entries are skipped (begin/end) or read as the window size and no offset.
struct VirtualKeyDrawHooks {
  void (*beginOverlay)();
  void (*endOverlay)();
  void (*appSurfaceOffset)(int* left, int* top);
  void (*windowSize)(int* width, int* height);
  void (*guiSize)(int* width, int* height);  // -1 each: follow the window
};
extern VirtualKeyDrawHooks g_VirtualKeyDrawHooks;

// Creates the zero-filled table when it does not exist yet (start-up does it
// before options.ini is read, so the ini declarations find free slots).
void VirtualKey_CreateTable();
void VirtualKey_FreeTable();
// The slot table, null before it is created.
VirtualKey* VirtualKey_Table();

VirtualKey* VirtualKey_FindFree();
void VirtualKey_Clear(int index);
void VirtualKey_ClearAll();
// Reads the IO_VIRTUAL_BUTTONS and IO_BUTTON_<i> sections into free slots.
void VirtualKey_LoadIni(IOptionsIni& ini);
void VirtualKey_Update();
// Draws the visible keys as white rectangles over the finished frame; with no
// visible key nothing is drawn and no overlay state is touched.
void VirtualKey_DrawAll();
// The corners of the visible keys in window coordinates, six vertices (two
// triangles) per key, as VirtualKey_DrawAll sends them; returns the count
// of keys written (at most `maxKeys`).
int VirtualKey_BuildVertices(float* xy, int maxKeys);
// virtual_key_add and the other virtual-key built-ins.
void VirtualKey_RegisterBuiltins();
void VirtualKey_SaveState(IBuffer* buffer);
// False for a section without the marker, a slot count outside 0..128 or a
// section cut short; the table is then left as it was.
bool VirtualKey_LoadState(IBuffer* buffer);
