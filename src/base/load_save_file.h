// LoadSaveFile handles: a whole file held in memory, read and written there
// and written back into the save area on close. Nothing reaches the disk
// between open and close.
#pragma once
#include <cstdint>

class GrowBlock;

struct LoadSaveFile {
  GrowBlock* buffer;  // the whole file; its position is the file position
  uint8_t textFlag;   // the mode text contained 't'
  char* writePath;    // owned name to write back to; null for read-only handles
  uint8_t writable;   // written back on close
};

// Modes: 't' text, 'r' or 'a' read the file (game folder, then save area),
// 'a' append, 'w', 'a' or '+' writable. Null when reading was asked, nothing
// was found and the mode is not writable. In text mode a leading UTF-8
// byte-order mark is skipped (and kept in the buffer).
LoadSaveFile* LoadSaveFOpen_Open(const char* name, const char* mode);
// A read-only handle over a copy of `length` bytes (no write-back path).
LoadSaveFile* LoadSaveFOpen_OpenMemory(const void* data, uint32_t length);
// Writes the buffer back when writable (an empty buffer makes an empty
// file), then frees everything. Null does nothing.
void LoadSaveFOpen_Close(LoadSaveFile* file);
uint32_t LoadSaveFOpen_Read(void* out, uint32_t size, uint32_t count, LoadSaveFile* file);
uint32_t LoadSaveFOpen_Write(const void* data, uint32_t size, uint32_t count, LoadSaveFile* file);
// The byte at the position (position + 1); at or past the end 0xFF, and the
// position still moves on.
int LoadSaveFOpen_GetC(LoadSaveFile* file);
// Skips white space, parses a number as strtod does (C locale); returns the
// characters consumed (0 and *out 0.0 when none).
int LoadSaveFOpen_ReadNumber(LoadSaveFile* file, double* out);
// Writes text with every lone LF turned into CR LF; returns the bytes written.
uint32_t LoadSaveFOpen_WriteText(LoadSaveFile* file, const char* text);
// origin 0 from the start, 1 from the position, 2 back from the end (offset
// counts backwards, clamped to the size); other origins change nothing.
// Negative results clamp to 0; beyond the size is allowed. Returns the position.
uint32_t LoadSaveFOpen_Seek(LoadSaveFile* file, int64_t offset, int origin);
uint32_t LoadSaveFOpen_Tell(const LoadSaveFile* file);
uint32_t LoadSaveFOpen_Size(const LoadSaveFile* file);
bool LoadSaveFOpen_EOF(const LoadSaveFile* file);
bool LoadSaveFOpen_EOL(const LoadSaveFile* file);
