/*
 * Fills g_GameHeader from the header chunk in two passes over the same payload. Both start with
 * takePayload, which reads the version byte and checks the length that version needs, so the
 * fixed-offset reads that follow stay inside the chunk. GameHeader_Prescan copies the names and
 * passes the layout, caption, save folder and constant settings on to other modules.
 * ReadGameHeader takes the ids, room order and game speed; it uses the layerFormat stored by the
 * prescan, so the prescan has to come first.
 */
#include "runner/game_header.h"

#include <cstring>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "base/message_box.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/runner_services.h"
#include "runner/runner_text.h"
#include "runner/startup.h"
#include "vm/object_base.h"

GameHeader g_GameHeader;

namespace {

constexpr uint32_t kDefaultDebuggerPort = 6502;

// Where the room order's count sits, by bytecode version.
uint32_t roomOrderOffset(uint8_t v) {
  // From version 10 on, each step makes room for fields placed before the count: version 13 has a
  // word at 120, so the count sits at 124, and version 14 has another at 124, which moves it to
  // 128.
  if (v < 8) return 36;
  if (v <= 9) return 100;
  if (v == 10) return 104;
  if (v == 11) return 112;
  if (v == 12) return 120;
  if (v == 13) return 124;
  return 128;
}

// The payload size a header of version v needs for the fields it has.
uint32_t fixedSize(uint8_t v) {
  // Covers the fields read at fixed offsets, not the room order count. Version 8 needs 72 because
  // its last such field, the flags word, starts at 68; its count at 100 is checked separately in
  // ReadGameHeader.
  if (v >= 14) return 128;
  if (v >= 13) return 124;
  if (v >= 12) return 120;
  if (v >= 11) return 112;
  if (v >= 10) return 104;
  if (v >= 8) return 72;
  return 48;
}

// Gives 0 for a word that does not fit, so the length must be checked beforehand wherever 0 could
// pass for real data.
uint32_t u32(const GameChunk& c, uint32_t offset) {
  uint32_t v = 0;
  Chunk_ReadU32(c, offset, &v);
  return v;
}

// The low word comes first: the words 1 and 2 in file order give 0x200000001.
uint64_t u64(const GameChunk& c, uint32_t offset) {
  return uint64_t(u32(c, offset)) | uint64_t(u32(c, offset + 4)) << 32;
}

// The result is false in every case, so a caller can print the message and fail in one return
// statement.
bool tooShort(const GameChunk& c, const char* what, uint32_t need) {
  char tag[5];
  ChunkTag_Text(c.tag, tag);
  g_OutputConsole->Output("Game data: chunk %s is %u bytes, %s needs %u\n", tag, c.length, what, need);
  return false;
}

// Copies the name at the image offset held in the payload field; offset 0
// gives the empty text. False (and the empty text) when the offset or its
// text lies outside the image.
bool copyName(const GameChunk& c, uint32_t field, char** out) {
  MemFree(*out);
  uint32_t offset = u32(c, field);
  const char* text = Chunk_ImageText(c, offset);
  *out = Runner_CopyText(text != nullptr ? text : "");
  // A null text has two meanings: with offset 0 the name is simply absent, which is valid, while
  // with another offset the reference is broken.
  if (text != nullptr || offset == 0) return true;
  char tag[5];
  ChunkTag_Text(c.tag, tag);
  g_OutputConsole->Output("Game data: chunk %s names a text at offset %u outside the file (%u bytes)\n",
                          tag, offset, c.baseSize);
  return false;
}

// Keeps the payload and its version; false when the payload is too short
// for the fields of that version.
bool takePayload(const GameChunk& c, GameHeader& h) {
  // The version is byte 1, so two bytes must exist before the full length for that version can be
  // looked up.
  if (c.length < 2) return tooShort(c, "the bytecode version", 2);
  h.payload = c.payload;
  h.payloadLength = c.length;
  h.bytecodeVersion = c.payload[1];
  uint32_t need = fixedSize(h.bytecodeVersion);
  return c.length >= need || tooShort(c, "a header of its version", need);
}

void readWindow(const GameChunk& c, GameHeader& h) {
  if (h.bytecodeVersion < 8) return;
  h.windowWidth = u32(c, 60);
  h.windowHeight = u32(c, 64);
  h.flags = u32(c, 68);
  // Both passes reload the flags from the payload, so the command-line switch has to be applied on
  // each call.
  if (g_Switches.inAWindow) h.flags &= ~kHeaderFullScreen;
  h.scriptObjectMode = (h.flags & kHeaderScriptObjects) != 0;
  g_ScriptObjectMode = h.scriptObjectMode;  // the interpreter's and the object records' switch
}

}  // namespace

bool GameHeader_Prescan(const GameChunk& c) {
  GameHeader& h = g_GameHeader;
  if (!takePayload(c, h)) return false;
  h.debuggerDisabled = c.payload[0];
  bool ok = copyName(c, 8, &h.configName);
  // copyName stands left of && so that it runs even after an earlier name failed; otherwise the
  // remaining names would keep their old contents.
  ok = copyName(c, 40, &h.projectName) && ok;
  ok = copyName(c, 4, &h.gameName) && ok;
  h.gameId = int32_t(u32(c, 20));
  h.majorVersion = u32(c, 44);
  readWindow(c, h);
  h.steamMode = g_Switches.steam || (h.bytecodeVersion >= 8 && (h.flags & kHeaderSteam) != 0);
  if (h.bytecodeVersion >= 10) {
    ok = copyName(c, 100, &h.displayName) && ok;
  } else {
    MemFree(h.displayName);
    h.displayName = Runner_CopyText("");
  }
  h.reserved64 = h.bytecodeVersion >= 11 ? u64(c, 104) : 0;
  h.featureMask = h.bytecodeVersion >= 12 ? u64(c, 112) : ~uint64_t(0);
  h.steamAppId = h.bytecodeVersion >= 13 ? u32(c, 120) : 0;
  h.debuggerPort = h.bytecodeVersion >= 14 ? u32(c, 124) : kDefaultDebuggerPort;
  h.dataFormat = 800;
  h.bytecode15 = h.bytecodeVersion >= 15;
  g_StartupConsole->Output("InitBVLFunctions\n");
  h.layerFormat = h.majorVersion >= 2;
  // Layer-format games fold their console line ends; fatal messages carry
  // the game's display name.
  Console_SetNewFormat(h.layerFormat);
  MessageBox_SetCaption(h.displayName);
  Text_SetLayerFormat(h.layerFormat);
  // The save area follows the project name and the configuration-folder flag.
  LoadSave_SetProjectName(h.projectName);
  LoadSave_SetSaveInConfigFolder((h.flags & kHeaderAppData) != 0);
  // A second header chunk must not register the rows twice.
  if (g_RunnerServices.constantsRegister) {
    if (g_RunnerServices.constantsFree) g_RunnerServices.constantsFree();
    g_RunnerServices.constantsRegister(h.layerFormat, h.steamMode);
  }
  InitBVLFunctions();
  return ok;
}

bool ReadGameHeader(const GameChunk& c) {
  GameHeader& h = g_GameHeader;
  if (!takePayload(c, h)) return false;
  h.gameId = int32_t(u32(c, 20));
  for (int i = 0; i < 4; ++i) h.gameIdentifier[i] = u32(c, 24 + 4 * i);
  h.lastInstanceId = u32(c, 12);
  h.lastTileId = u32(c, 16);
  if (g_RunnerServices.setInstanceIdBase) g_RunnerServices.setInstanceIdBase(h.lastInstanceId);
  if (g_RunnerServices.setTileIdBase) g_RunnerServices.setTileIdBase(h.lastTileId);
  readWindow(c, h);

  uint32_t at = roomOrderOffset(h.bytecodeVersion);
  uint32_t count = 0;
  if (!Chunk_ReadU32(c, at, &count)) return tooShort(c, "the room order count", at + 4);
  // Computed in 64 bits so that a huge count cannot wrap past the check. With version 14 and 3
  // rooms, the order ends at 128 + 4 + 12 = 144.
  uint64_t end = uint64_t(at) + 4 + uint64_t(count) * 4;
  if (end > c.length) return tooShort(c, "its room order", end > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(end));
  // The former order is released only after the new one is known to fit, so a failed check leaves
  // pointer and count matching.
  MemFree(h.roomOrder);
  h.roomOrder = nullptr;
  h.roomOrderCount = count;
  if (count > 0) {
    h.roomOrder = static_cast<uint32_t*>(MemAlloc(count * 4, __FILE__, __LINE__, false));
    for (uint32_t i = 0; i < count; ++i) h.roomOrder[i] = u32(c, at + 4 + 4 * i);
  }
  if (h.scriptObjectMode && g_RunnerServices.jsInitGlobalObjects) g_RunnerServices.jsInitGlobalObjects();

  h.hasGameSpeed = false;
  if (h.bytecodeVersion >= 14 && h.layerFormat) {
    // The speed lies 40 bytes behind the last room index, so its place depends on the room count:
    // an end of 144 puts it at 184 and requires 188 bytes.
    uint64_t speedAt = end + 40;
    if (speedAt + 4 > c.length) return tooShort(c, "its game speed", uint32_t(speedAt + 4));
    uint32_t bits = u32(c, uint32_t(speedAt));
    float fps;
    // The word holds the bit pattern of a float, so it is copied and not converted: 0x42700000
    // becomes 60.0.
    std::memcpy(&fps, &bits, 4);
    h.hasGameSpeed = true;
    h.gameSpeed = fps;
    if (g_RunnerServices.gameTimerSetFps) g_RunnerServices.gameTimerSetFps(h.gameSpeed);
  }
  return true;
}

void GameHeader_Free() {
  MemFree(g_GameHeader.gameName);
  MemFree(g_GameHeader.configName);
  MemFree(g_GameHeader.projectName);
  MemFree(g_GameHeader.displayName);
  MemFree(g_GameHeader.roomOrder);
  // Clearing the whole record also drops the freed pointers, so a later prescan does not free them
  // again. The script-object switch is a copy outside the record and needs its own reset.
  g_GameHeader = GameHeader{};
  g_ScriptObjectMode = false;
}
