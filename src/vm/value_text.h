// Text of values: the printable form (string conversion, console output and
// error texts), kind names, borrowed string text and the debug dump.
#pragma once
#include <cstdint>

struct RValue;
struct tagIConsole;

// A growable NUL-terminated text; data is MemAlloc'd and owned.
struct TextBuffer {
  char* data;
  uint32_t capacity;  // bytes
  uint32_t length;    // bytes, without the NUL
};

void TextBuffer_Init(TextBuffer* buffer, uint32_t capacity);
void TextBuffer_Free(TextBuffer* buffer);
// Makes room for n more bytes and their NUL; returns the write position.
char* TextBuffer_Reserve(TextBuffer* buffer, uint32_t n);
void TextBuffer_AppendText(TextBuffer* buffer, const char* text);  // null appends nothing
void TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value);
// Appends the printable form of value.
void RValue_AppendText(TextBuffer* buffer, const RValue* value);
// A MemAlloc'd text holding the printable form of value.
char* RValue_ToText(const RValue* value);

const char* RValue_KindName(const RValue* value);
// The text of a string value whose record exists (borrowed), else null.
const char* RValue_GetText(const RValue* value);
// Writes the value in debug notation, without a line end.
void RValue_Dump(tagIConsole* console, const RValue* value);
