// The load-time proof over one code entry's decoded instructions: every
// path from the entry's start keeps the value stack above its base, every
// consumer meets an entry of the kind and width it reads, every popenv its
// pushenv's record, every branch a target inside the code, and the depth a
// bound under the stack cap. The instruction loop relies on it and tests
// none of it per instruction.
#pragma once
#include <cstddef>
#include <cstdint>

struct VMInstr;

struct VMVerifyResult {
  bool ok = true;
  uint32_t offset = 0;     // byte offset of the refused instruction
  int32_t maxDepth = 0;    // largest depth in bytes over every path
  bool unbounded = false;  // some loop keeps growing the stack
  char message[160] = {};  // why the code was refused
};

// Walks `instrs` (count entries plus the end entry, branch targets already
// resolved to indexes in `arg`) from the instruction at byte `startOffset`.
VMVerifyResult VM_Verify(const VMInstr* instrs, int32_t count, const int32_t* offsetToIndex, uint32_t size,
                         uint32_t startOffset);

// False only in tests of the loop's own mechanics, whose hand-made programs
// replace handlers and break the stack discipline on purpose: refused code
// then still runs. The runner never clears it.
extern bool VM_VerifyEnforced;

// Decodes code record `index` of the loaded CODE chunk and verifies it from
// its start offset; false with "code entry NAME: WHY at offset N" in `text`.
bool Code_VerifyRecord(int32_t index, char* text, size_t textSize);
