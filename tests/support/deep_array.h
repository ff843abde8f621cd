// A chain of one-element arrays, each holding the one before, around the
// number 1: deeper than the binary value form reads when depth passes
// VALUE_SERIALISE_MAX_DEPTH. The caller owns the value.
#pragma once
#include "vm/rvalue.h"

inline RValue DeepArrayChain(int depth) {
  RValue chain;
  RValue_SetReal(&chain, 1);
  for (int i = 0; i < depth; ++i) {
    RValue next;
    RValue_SetUndefined(&next);
    RValue_WriteElement(&next, &chain, 0);
    RValue_Free(&chain);
    chain = next;
  }
  return chain;
}
