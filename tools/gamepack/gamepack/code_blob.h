// Compiled expressions as a debugger client sends them to a running game
// (watches and breakpoint conditions): the expression's name, its bytecode,
// the places where the game must fill in variable and function ids, its own
// string table and the words the game turns into pushes of those strings.
#pragma once

#include <string>
#include <string_view>

#include "gamepack/bytes.h"

namespace gamepack {

// Assembles `text` (new-form assembly, see the README) and writes the blob:
//   name                  u32 n, n bytes with the NUL
//   code                  u32 L, L bytes
//   variable links        u32 V; V x (name, u32 k, k x (u32 scope, u32 offset))
//   function links        u32 F; F x (name, u32 k, k x u32 offset)
//   strings               u32 S; S x text (u32 n, n bytes with the NUL)
//   constant markers      u32 P; P x u32 offset
// A link's offset is that of its instruction word: the game patches the
// operand after it (scope 0 global, 1 instance, 2 local, 3 any). Every
// push.s takes its text from the blob's own table: its operand is the
// table index and a marker names the operand's offset.
Bytes BuildCodeBlob(std::string_view name, std::string_view text);

}  // namespace gamepack
