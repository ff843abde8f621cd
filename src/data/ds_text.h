// Text forms of the containers: upper-case hexadecimal of a little-endian
// byte sequence (form id, counts, values). Games keep these texts in save
// files, so the layouts, including the older ones the readers accept, are
// fixed. Every reader checks the counts against the bytes the text holds and
// refuses malformed text.
#pragma once
#include <cstdint>

class ByteStream;
struct RValue;

enum DsValueLayout { DS_LAYOUT_CURRENT = 0, DS_LAYOUT_OLDEST = 1, DS_LAYOUT_PREVIOUS = 2 };

void DsValue_Write(ByteStream* stream, const RValue* value);
// Releases *value, then reads one value. False when the bytes run out or an
// array is malformed; *value is then undefined (or a partly read array).
bool DsValue_Read(RValue* value, ByteStream* stream, int layout);
// One number (up to 16 hexadecimal digits, sign and exponent byte first) or
// one text (hexadecimal byte pairs) of the old map form; *cursor is left on
// the ':' or ',' or NUL that ended it. False for malformed digits.
bool DsLegacy_ReadHexNumber(const char** cursor, double* out);
// *out is a MemAlloc'd text (the caller frees it).
bool DsLegacy_ReadHexText(const char** cursor, char** out);
