/*
 * Builds g_GameOptions from defaults, command-line switches, the OPTN chunk and options.ini.
 * GameOptions_Load picks one of two chunk layouts by the sign of the first word; both loaders fill
 * the same fields and finish in readConstants. Neither loader sets every field, so the result also
 * depends on what GameOptions_Reset and GameOptions_ResetPass left there. GameOptions_ReadIni
 * writes over some of the same fields, and for vertex buffers, sync method and sleep margin it
 * yields to a switch given on the command line. Several values are also pushed to the timing
 * module or the runner services as soon as they are known.
 */
#include "runner/game_options.h"

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/runner_services.h"

GameOptions g_GameOptions;

namespace {

constexpr int kDefaultSleepMarginMs = 10;

uint32_t u32(const GameChunk& c, uint32_t offset) {
  uint32_t v = 0;
  Chunk_ReadU32(c, offset, &v);
  return v;
}

bool tooShort(const GameChunk& c, const char* what, uint64_t need) {
  g_OutputConsole->Output("Game data: chunk OPTN is %u bytes, %s needs %llu\n", c.length, what,
                          static_cast<unsigned long long>(need));
  return false;
}

bool isSet(uint32_t flags, int bit) { return (flags >> bit & 1) != 0; }

// The pairs of name and value offsets at `at`. "@@SleepMargin" and
// "@@DrawColour" configure the run; every other pair becomes a constant.
bool readConstants(const GameChunk& c, uint32_t at, uint32_t count) {
  // The 64-bit sum matters: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and pass. In
  // the new layout, 3 pairs starting at 64 need 88 bytes.
  if (uint64_t(at) + uint64_t(count) * 8 > c.length) {
    return tooShort(c, "its named constants", uint64_t(at) + uint64_t(count) * 8);
  }
  // Keeps the array size within the 32-bit multiplication used for the allocation below.
  if (uint64_t(count) * sizeof(NamedConstant) > 0x7FFFFFFFu) {
    g_OutputConsole->Output("Game data: chunk OPTN counts %u named constants, too many\n", count);
    return false;
  }
  GameOptions& o = g_GameOptions;
  MemFree(o.constants);
  o.constants = nullptr;
  o.constantCount = 0;
  if (count > 0) {
    // Sized for all pairs, though fewer may be stored: unnamed pairs and the two "@@" settings
    // take no slot, so constantCount is the number to iterate by.
    o.constants = static_cast<NamedConstant*>(MemAlloc(count * uint32_t(sizeof(NamedConstant)), __FILE__,
                                                       __LINE__, true));
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameOffset = u32(c, at + 8 * i);
    uint32_t valueOffset = u32(c, at + 8 * i + 4);
    if (nameOffset == 0) continue;  // no name: nothing to define
    const char* name = Chunk_ImageText(c, nameOffset);
    // An absent value counts as empty text. The offset has to be tested here because
    // Chunk_ImageText returns null both for 0 and for an offset outside the image.
    const char* value = valueOffset == 0 ? "" : Chunk_ImageText(c, valueOffset);
    if (name == nullptr || value == nullptr) {
      g_OutputConsole->Output("Game data: chunk OPTN constant %u has a text outside the file (%u, %u)\n", i,
                              nameOffset, valueOffset);
      // The constants stored so far stay in the array, and constantCount matches them.
      return false;
    }
    if (std::strcmp(name, "@@SleepMargin") == 0) {
      o.sleepMarginMs = std::atoi(value);
      Timing_SetSleepMargin(o.sleepMarginMs);
    } else if (std::strcmp(name, "@@DrawColour") == 0) {
      // Base 0 lets the text choose its notation: "0x10" gives 16, "16" gives 16 and "010" gives
      // 8.
      o.drawColour = uint32_t(std::strtoul(value, nullptr, 0));
      o.drawColourSet = true;
      if (g_RunnerServices.setDrawColour) g_RunnerServices.setDrawColour(o.drawColour);
    } else {
      o.constants[o.constantCount++] = NamedConstant{name, value};
      // The version numbers are parsed in addition to being stored, so they remain ordinary
      // constants too.
      if (std::strcmp(name, "VersionMajor") == 0) {
        o.versionMajor = std::atoi(value);
        o.versionSet = true;
      } else if (std::strcmp(name, "VersionMinor") == 0) {
        o.versionMinor = std::atoi(value);
        o.versionSet = true;
      }
    }
  }
  return true;
}

bool loadNewLayout(const GameChunk& c, uint8_t bytecodeVersion, bool layerFormat) {
  GameOptions& o = g_GameOptions;
  if (c.length < 64) return tooShort(c, "the new layout", 64);
  // Each option is one bit of this word. For example, 0x208201 has bits 0, 9, 15 and 21 set: full
  // screen, full-screen key, freeze while inactive and every error fatal.
  uint32_t f = u32(c, 8);  // low half of the 64-bit option word
  o.fullScreen = isSet(f, 0) && !g_Switches.inAWindow;
  o.bit1 = isSet(f, 1);
  o.newAudio = isSet(f, 2);
  o.bit3 = isSet(f, 3);
  o.showCursor = isSet(f, 4);
  o.bit5 = isSet(f, 5);
  o.bit6 = isSet(f, 6);
  o.changeDisplayMode = isSet(f, 7);
  o.bit8 = isSet(f, 8);
  o.fullScreenKey = isSet(f, 9);
  for (int i = 0; i < 5; ++i) o.bits10to14[i] = isSet(f, 10 + i);
  o.freezeWhileInactive = isSet(f, 15);
  o.bit16 = isSet(f, 16);
  o.bit17 = isSet(f, 17);
  o.bit18 = isSet(f, 18);
  o.bit20 = isSet(f, 20);
  o.everyErrorFatal = isSet(f, 21);
  o.unsetVariablesAreErrors = isSet(f, 22);
  // For bytecode versions below 5 the bit is ignored and the field keeps its earlier value, since
  // GameOptions_Reset does not touch it either.
  if (bytecodeVersion >= 5) o.bit23 = isSet(f, 23);
  o.bit24 = isSet(f, 24);
  o.bit25 = isSet(f, 25);
  // Layer-format games get the collision tree whatever the bit says.
  o.collisionTree = isSet(f, 26) || layerFormat;
  o.integerBoxes = isSet(f, 27);
  o.valueA = u32(c, 16);
  o.windowColour = u32(c, 20);
  o.colourDepthIndex = u32(c, 24);
  o.resolutionIndex = u32(c, 28);
  o.frequencyIndex = u32(c, 32);
  o.valueB = u32(c, 36);
  o.valueC = u32(c, 40);
  o.optionText = u32(c, 52);
  o.valueD = u32(c, 56) != 0 ? 1 : 0;
  if (g_RunnerServices.setWindowColour) g_RunnerServices.setWindowColour(o.windowColour);
  // The count is the last word of the fixed part, and the pairs follow directly behind it.
  return readConstants(c, 64, u32(c, 60));
}

bool loadOldLayout(const GameChunk& c, uint8_t bytecodeVersion) {
  GameOptions& o = g_GameOptions;
  if (c.length < 144) return tooShort(c, "the old layout", 144);
  // Here an option takes a whole word instead of a bit, and any nonzero value turns it on.
  auto on = [&c](uint32_t offset) { return u32(c, offset) != 0; };
  o.fullScreen = on(0) && !g_Switches.inAWindow;
  o.bit1 = on(4);
  o.newAudio = on(8);
  o.bit3 = on(12);
  o.showCursor = on(16);
  o.valueA = u32(c, 20);
  o.bit5 = on(24);
  o.bit6 = on(28);
  o.windowColour = u32(c, 32);
  o.changeDisplayMode = on(36);
  o.colourDepthIndex = u32(c, 40);
  o.resolutionIndex = u32(c, 44);
  o.frequencyIndex = u32(c, 48);
  o.bit8 = on(52);
  o.valueB = u32(c, 56);
  o.fullScreenKey = on(60);
  // Reads the words at 64, 68, 72, 76 and 80; the next field follows at 84.
  for (int i = 0; i < 5; ++i) o.bits10to14[i] = on(64 + 4 * uint32_t(i));
  o.valueC = u32(c, 84);
  o.freezeWhileInactive = on(88);
  // This layout has no words for these two, and GameOptions_Reset leaves them alone, so without
  // the clearing they would carry over from an earlier load.
  o.bit24 = false;
  o.bit25 = false;
  o.bit16 = on(92);
  o.optionText = u32(c, 104);
  o.bit17 = on(108);
  o.valueD = u32(c, 112) != 0 ? 1 : 0;
  o.bit18 = on(116);
  o.bit20 = on(124);
  o.everyErrorFatal = on(128);
  o.unsetVariablesAreErrors = on(132);
  if (bytecodeVersion >= 5) o.bit23 = on(136);
  if (g_RunnerServices.setWindowColour) g_RunnerServices.setWindowColour(o.windowColour);
  return readConstants(c, 144, u32(c, 140));
}

// Reports presence separately because a missing key and a key set to 0 both return 0. Text that is
// not a number also reads as 0, but counts as present.
int readIniInt(IOptionsIni& ini, const char* section, const char* key, bool* present) {
  const char* text = ini.FindKey(section, key);
  *present = text != nullptr;
  return text != nullptr ? std::atoi(text) : 0;
}

}  // namespace

// Sets the values that apply when the chunk leaves an option out or has an unknown layout version,
// so it has to run before GameOptions_Load, which does not call it.
void GameOptions_Reset() {
  GameOptions& o = g_GameOptions;
  o.fullScreen = false;
  o.bit1 = false;
  o.bit3 = false;
  o.showCursor = true;
  o.valueA = 100;
  o.bit5 = o.bit6 = false;
  o.windowColour = 0xFFFFFF;
  o.changeDisplayMode = false;
  o.colourDepthIndex = o.resolutionIndex = o.frequencyIndex = 0;
  o.bit8 = false;
  o.valueB = o.valueC = 0;
  o.fullScreenKey = true;
  for (bool& b : o.bits10to14) b = true;
  o.freezeWhileInactive = false;
  o.bit16 = true;
  o.optionText = 0;
  o.bit17 = false;
  o.valueD = 255;
  o.bit18 = true;
  o.showErrorDialog = true;
  g_Switches.noErrors = false;  // -noerrors lasts only until the load pass
  o.bit20 = false;
  o.everyErrorFatal = false;
  o.unsetVariablesAreErrors = false;
  // Only the array is released here; the texts its entries refer to are not freed.
  MemFree(o.constants);
  o.constants = nullptr;
  o.constantCount = 0;
  o.versionSet = false;
  o.versionMajor = o.versionMinor = 0;
  // Not reset here: the new-audio option, bits 23 to 25, the collision tree
  // and integer boxes keep what they were.
}

void GameOptions_ResetPass() {
  GameOptions& o = g_GameOptions;
  MemFree(o.debugIp);
  o.debugIp = nullptr;
  o.debugPingPort = 0;
  o.newDebugger = false;
  o.traceScripts = false;
  o.debugMode = false;
  // When both switches are given, multiVb wins: the method is 0 with multiVb, 2 with noVb alone
  // and 1 with neither.
  o.vertexBufferMethod = g_Switches.multiVb ? 0 : (g_Switches.noVb ? 2 : 1);
  o.manualVsync = g_Switches.manualVsync;
  o.sleepMarginMs = g_Switches.sleepMarginSet ? g_Switches.sleepMarginMs : kDefaultSleepMarginMs;
  Timing_SetSleepMargin(o.sleepMarginMs);
  o.drawColourSet = false;
}

bool GameOptions_Load(const GameChunk& c, uint8_t bytecodeVersion, bool layerFormat) {
  uint32_t first = 0;
  if (!Chunk_ReadU32(c, 0, &first)) return tooShort(c, "its first value", 4);
  // In the old layout this word is the full-screen option itself, so the sign can mark the new
  // one: 1 means old layout with full screen on, 0x80000000 means new layout.
  if (int32_t(first) < 0) {
    uint32_t layout = 0;
    if (!Chunk_ReadU32(c, 4, &layout)) return tooShort(c, "its layout version", 8);
    if (layout != 2) {
      g_OutputConsole->Output("Game data: chunk OPTN has layout version %u, expected 2; options left at "
                              "their defaults\n", layout);
      // An unknown layout version is not treated as a failure, so the caller sees success and no
      // option is changed.
      return true;
    }
    return loadNewLayout(c, bytecodeVersion, layerFormat);
  }
  return loadOldLayout(c, bytecodeVersion);
}

void GameOptions_ReadIni(IOptionsIni& ini) {
  GameOptions& o = g_GameOptions;
  bool present = false;
  int v = readIniInt(ini, "Windows", "VertexBufferMethod", &present);
  // A value outside 0 to 2 is ignored, which leaves the method chosen in GameOptions_ResetPass.
  if (present && !g_Switches.multiVb && !g_Switches.noVb && v >= 0 && v <= 2) o.vertexBufferMethod = v;
  v = readIniInt(ini, "Windows", "AlternateSyncMethod", &present);
  if (present && !g_Switches.manualVsync) o.manualVsync = v != 0;
  v = readIniInt(ini, "Windows", "SleepMargin", &present);
  if (present && !g_Switches.sleepMarginSet) {
    // Negative margins become 0: "-5" is stored as 0.
    o.sleepMarginMs = v < 0 ? 0 : v;
    Timing_SetSleepMargin(o.sleepMarginMs);
  }

  // The orientation keys are read for the orientation setting, which does
  // nothing on this platform.
  v = readIniInt(ini, "DEFAULT", "Debug", &present);
  // Debug=0 switches debug mode off even if it was on before, but leaves the overlay flags and the
  // physics error handler as they are. Trace below can only switch tracing on.
  if (present) {
    g_Switches.debugMode = v != 0;
    o.debugMode = v != 0;
    if (v != 0) {
      g_Switches.overlayFlags = 2;
      g_Switches.physicsErrorHandler = true;
    }
  }
  v = readIniInt(ini, "DEFAULT", "Trace", &present);
  if (present && v != 0) {
    g_Switches.traceScripts = true;
    o.traceScripts = true;
  }
  v = readIniInt(ini, "DEFAULT", "NewDebugger", &present);
  if (present) o.newDebugger = v != 0;
  if (const char* ip = ini.FindKey("DEFAULT", "debugIP")) {
    size_t n = std::strlen(ip);
    const char* colon = std::strchr(ip, ':');
    // Splits off the port at the first colon: "myhost:6510" gives a host length of 6, a copy of 7
    // bytes with its terminator, and port 6510. Without a colon the whole text is the host.
    size_t hostLength = colon != nullptr ? size_t(colon - ip) : n;
    MemFree(o.debugIp);
    o.debugIp = static_cast<char*>(MemAlloc(uint32_t(hostLength + 1), __FILE__, __LINE__, false));
    std::memcpy(o.debugIp, ip, hostLength);
    o.debugIp[hostLength] = '\0';
    if (colon != nullptr) {
      o.debugPingPort = std::atoi(colon + 1);
      // A port selects the new debugger even if NewDebugger=0 was read just above, so this block
      // has to stay after that key.
      o.newDebugger = true;
    }
    g_OutputConsole->Output("debugIP=%s Port=%d\n", o.debugIp, o.debugPingPort);
  }
}

void GameOptions_Free() {
  MemFree(g_GameOptions.constants);
  MemFree(g_GameOptions.debugIp);
  // Unlike GameOptions_Reset, this replaces the whole record, including the options that otherwise
  // survive from one load to the next.
  g_GameOptions = GameOptions{};
}
