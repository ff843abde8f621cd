/*
 * Has the value's text appended to a growing buffer, then trims that block and hands it over.
 */
#include "vm/value_new_text.h"

#include "base/mem_alloc.h"
#include "vm/value_text.h"

void Value_ToNewText(const RValue* value, uint32_t startCapacity, char** out) {
  TextBuffer buffer;
  TextBuffer_Init(&buffer, startCapacity);
  buffer.data[0] = '\0';
  RValue_AppendText(&buffer, value);
  *out = static_cast<char*>(QB_REALLOC(buffer.data, buffer.length + 1));
}
