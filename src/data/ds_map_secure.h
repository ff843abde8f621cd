// Secure map files: a map's JSON text in Base64 behind an 80-character
// header derived from the machine identifier alone, so that only the machine
// that wrote a file or buffer reads it back.
#pragma once

// A new 81-byte MemAlloc'd text: the header and a zero byte.
char* DsSecure_MakeHeader();
// True when the first 80 characters of text are this machine's header.
bool DsSecure_CheckHeader(const char* text);

// Registers ds_map_secure_save, _load, _save_buffer and _load_buffer.
void Ds_RegisterSecureMapBuiltins();
