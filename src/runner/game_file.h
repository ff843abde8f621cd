// The game data file: a "FORM" container of tagged chunks, read whole into
// one image that stays loaded for the run (asset records point into it).
#pragma once
#include <cstdint>

// One chunk of the image. Offsets inside a payload count from `base`.
struct GameChunk {
  const uint8_t* base;  // the whole data image
  uint32_t baseSize;    // bytes in the image
  const uint8_t* payload;
  uint32_t length;      // payload bytes; the payload lies inside the image
  uint32_t tag;         // four characters in file order, as a little-endian word
};

// Little-endian word at `offset` of the payload; false when it does not fit.
bool Chunk_ReadU32(const GameChunk& chunk, uint32_t offset, uint32_t* out);
// The NUL-terminated text at an image offset, or null for offset 0 and for
// an offset or text that runs outside the image.
const char* Chunk_ImageText(const GameChunk& chunk, uint32_t offset);

constexpr uint32_t ChunkTag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// Result of walking the container.
enum class ContainerCheck {
  kOk,
  kTooShort,        // fewer than 8 bytes
  kLengthMismatch,  // bytes 4-7 are not the image size minus 8
  kChunkOutside,    // a chunk header or payload runs past the end
};

// Calls visit for every chunk from offset 8 in file order (length 0 chunks
// included; the caller decides). Stops at the first chunk that does not fit
// and reports it in *badOffset (the chunk's file offset). visit returns false
// to stop the walk early.
ContainerCheck GameFile_Walk(const uint8_t* image, uint32_t size,
                             bool (*visit)(const GameChunk& chunk, void* user), void* user,
                             uint32_t* badOffset);

// Tag text for messages: the four bytes with anything unprintable as '?'.
void ChunkTag_Text(uint32_t tag, char out[5]);

// What the prescan keeps for the load pass and for the interpreter.
struct GameDataState {
  uint8_t* image;       // the whole data file, or null
  uint32_t imageSize;
  bool imageMapped;     // image is a private mapping of the file (else MemAlloc'd)
  const uint8_t* stringsTable;  // STRG: count then offsets
  uint32_t stringCount;
  const uint8_t* codeTable;     // CODE: count then offsets
  uint32_t codeCount;
  bool hasCode;
  const uint8_t* variPayload;
  uint32_t variWords;
  const uint8_t* texturePageTable;  // TPAG payload
  uint32_t texturePageLength;
  const uint8_t* globalInitCodes;   // GLOB: the code indices, after the count
  uint32_t globalInitCount;
  // Debug-information file beside the game.
  uint8_t* debugImage;
  uint32_t debugImageSize;
  const uint8_t* debugDbgi;
  const uint8_t* debugScpt;
  const uint8_t* debugInst;
  uint32_t debugInstCount;
  const uint8_t* debugDbgiChunk;  // whole DBGI and SCPT payloads, count included
  uint32_t debugDbgiLength;
  const uint8_t* debugScptChunk;
  uint32_t debugScptLength;
  bool fromBundle;  // the file was found at its path (else in the save area)
};

extern GameDataState g_GameData;

// Reads options.ini, the debug-information file and the whole data file of
// the current game file path. Returns false when there is no data: a game
// launched by a game change then requests its end, any other run marks
// start-up failed (the process ends with exit code 1 after shutdown).
bool RunnerLoadGame();
// First pass: header, strings, code table, variables. False when the
// container is broken (the message has been printed).
bool PrescanGameData(const uint8_t* image, uint32_t size);
// Second pass: every chunk to its reader. False fails the load.
bool LoadGameData();
// Frees the image and the debug-information file. options.ini stays: a
// game launched by a game change keeps its parent's.
void GameData_Free();
// Frees options.ini (the next pass that is no game change, and the process end).
void GameData_FreeOptionsIni();

// Parses a debug-information image (kept in g_GameData).
void DebugInfo_Parse(uint8_t* image, uint32_t size);
