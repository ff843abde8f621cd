/*
 * Moves instances across the room's edges and switches the grid and vertex functions between their
 * checked and unchecked versions.
 */
#include "runner/run_commands.h"

#include "data/ds_builtins.h"
#include "graphics/sprite.h"
#include "graphics/vertex_buffer.h"
#include "world/instance.h"
#include "world/room.h"

void Command_MoveWrap(CInstance* instance, bool horizontal, bool vertical) {
  if (instance == nullptr || g_RunRoom == nullptr) return;
  float w = 0, h = 0;
  if (CSprite* sprite = Sprite_Data(instance->i_spriteindex)) {
    w = float(sprite->width) * instance->i_imagescalex;
    h = float(sprite->height) * instance->i_imagescaley;
  }
  const float roomWidth = float(g_RunRoom->width), roomHeight = float(g_RunRoom->height);
  float x = instance->i_x, y = instance->i_y;
  if (horizontal) {
    // The speed test stops the second line from undoing the first: in a room 640 wide, a sprite 32
    // wide at x -5 moving left lands on 667, which is past the right edge, yet its negative speed
    // keeps it there.
    if (instance->i_hspeed < 0 && x < 0) x = roomWidth + x + w;
    if (instance->i_hspeed > 0 && x >= roomWidth) x = x - roomWidth - w;
  }
  if (vertical) {
    if (instance->i_vspeed < 0 && y < 0) y = roomHeight + y + h;
    if (instance->i_vspeed > 0 && y >= roomHeight) y = y - roomHeight - h;
  }
  instance->SetPosition(x, y);
}

void Run_SetReleaseMode(bool on) {
  // The flag is inverted because the selectors take whether to check.
  DsGrid_SelectAccessors(!on);
  VertexBuffer_SelectWriters(!on);
}
