// Text copies of the runner core, in allocator blocks (release with MemFree).
#pragma once
#include <cstddef>

// A NUL-terminated copy of the first n bytes of text.
char* Runner_CopyText(const char* text, size_t n);
// A copy of a NUL-terminated text.
char* Runner_CopyText(const char* text);
